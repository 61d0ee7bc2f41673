// Membership bookkeeping: opening a cluster, taking observations out of
// the head, middle and tail of a list, closing gaps (with every parameter
// and statistic travelling with its cluster), the self-check message, and
// the initial partition with the order of its random deviates.
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "random/uniform.h"
#include "sampler/ppm.h"
#include "support/rand.h"
#include "tests/helpers/state.h"
#include "tests/helpers/testutil.h"

namespace {

const int32_t kSeed1 = 1234567890, kSeed2 = 123456789;

// n observations, p0 responses, one covariate of each used kind (the
// categorical one with two levels) so that all similarity statistics
// exist; no observation in any cluster.
void make_state(int n_obs, int resp, int cov) {
  testutil::make_state({n_obs, resp, cov, cov ? std::vector<int>{2} : std::vector<int>{}, cov});
  testutil::clear_partition();
}

// Runs fn and returns what it printed; fails on a fatal exit.
std::string printed(const std::function<void()>& fn) {
  testutil::Captured c = testutil::capture(fn);
  EXPECT_FALSE(c.exited);
  return c.out;
}

void build(const std::vector<int>& labels) {
  EXPECT_EQ(printed([&] {
              for (size_t i = 0; i < labels.size(); i++) add_class(static_cast<int>(i), labels[i]);
            }),
            "");
}

std::vector<int> list_of(int k) {
  std::vector<int> v;
  for (int i = mdp.first[k]; i != -1 && v.size() <= static_cast<size_t>(n); i = mdp.next[i]) v.push_back(i);
  return v;
}

// Every invariant of the partition, checked independently of check_class.
std::string inconsistency() {
  std::ostringstream e;
  int K = mdp.n_class;
  std::vector<int> seen(n, 0);
  for (int k = 0; k < K; k++) {
    if (mdp.count[k] <= 0) e << "count[" << k << "] not positive; ";
    int last = -1, len = 0;
    for (int i = mdp.first[k]; i != -1 && len <= n; last = i, i = mdp.next[i], len++) {
      if (mdp.member[i] != k) e << "member[" << i << "] != " << k << "; ";
      if (mdp.prev[i] != last) e << "prev[" << i << "] != " << last << "; ";
      seen[i]++;
    }
    if (len != mdp.count[k]) e << "list " << k << " has " << len << " entries, count " << mdp.count[k] << "; ";
  }
  for (int k = K; k < n; k++)
    if (mdp.count[k] != 0 || mdp.first[k] != -1) e << "spare slot " << k << " not empty; ";
  for (int i = 0; i < n; i++) {
    if (mdp.member[i] == -1) {
      if (seen[i] != 0 || mdp.next[i] != -1 || mdp.prev[i] != -1) e << "taken-out " << i << " still linked; ";
    } else if (seen[i] != 1 || mdp.member[i] >= K) {
      e << "observation " << i << " listed " << seen[i] << " times; ";
    }
  }
  return e.str();
}

// Distinct values for every per-cluster array of a slot, derived from tag.
double tag_value(int tag, int field, int i, int j) { return tag * 1000 + field * 100 + i * 10 + j; }

void for_each_entry(int slot, const std::function<void(double&, int, int, int)>& f) {
  if (p0 > 1) {
    double*** mats[] = {mdp.V, mdp.Vt, mdp.Vj, mdp.V_cd_inv, mdp.Vt_cd_inv};
    for (int m = 0; m < 5; m++)
      for (int i = 0; i < p0; i++)
        for (int j = 0; j < p0; j++) f(mats[m][slot][i][j], m, i, j);
    for (int i = 0; i < p0; i++) {
      f(mdp.mu[slot][i], 5, i, 0);
      f(mdp.mj[slot][i], 6, i, 0);
    }
  } else {
    double* xs[] = {mdp.mu1, mdp.V1, mdp.Vt1, mdp.mj1, mdp.Vj1};
    for (int m = 0; m < 5; m++) f(xs[m][slot], m, 0, 0);
  }
  for (int j = 0; j < p1; j++) {
    f(sim.mj1[slot][j], 7, j, 0);
    f(sim.sj1[slot][j], 8, j, 0);
  }
  for (int j = 0; j < p2; j++)
    for (int h = 0; h <= dta.mx_q2; h++) f(sim.pij2[slot][j][h], 9, j, h);
  for (int j = 0; j < p4; j++) {
    f(sim.aj4[slot][j], 10, j, 0);
    f(sim.bj4[slot][j], 11, j, 0);
  }
}

void fill_slot(int slot, int tag) {
  for_each_entry(slot, [&](double& x, int m, int i, int j) { x = tag_value(tag, m, i, j); });
}

int mismatches(int slot, int tag) {
  int bad = 0;
  for_each_entry(slot, [&](double& x, int m, int i, int j) { bad += x != tag_value(tag, m, i, j); });
  return bad;
}

}  // namespace

TEST(AddClass, OpensClusterKAndJoinsAtTheHead) {
  make_state(6, 1, 0);
  iter = 0;
  build({0, 0, 1});
  iter = 7;
  mdp.updated[0] = mdp.updated[2] = 1;
  EXPECT_EQ(printed([] { add_class(3, 2); }), "");
  EXPECT_EQ(mdp.n_class, 3);
  EXPECT_EQ(mdp.count[2], 1);
  EXPECT_EQ(mdp.new_[2], 7);
  EXPECT_EQ(mdp.updated[2], 0);
  EXPECT_EQ(list_of(2), std::vector<int>({3}));

  iter = 8;
  EXPECT_EQ(printed([] { add_class(4, 0); }), "");
  EXPECT_EQ(mdp.n_class, 3);
  EXPECT_EQ(mdp.updated[0], 0);
  EXPECT_EQ(mdp.new_[0], 0);
  EXPECT_EQ(list_of(0), std::vector<int>({4, 1, 0}));
  EXPECT_EQ(inconsistency(), "");
}

struct TakeOutCase {
  const char* name;
  std::vector<int> labels;
  int taken;
  int K;
  std::vector<int> tags;  // slot s holds the parameters first tagged tags[s]
  std::vector<std::vector<int>> lists;
  std::vector<int> updated, new_;
};

// Before the move every slot is current (updated 1) and new_[k] = 10 + k.
const TakeOutCase kTakeOut[] = {
    {"close the first of three", {0, 1, 1, 2, 2}, 0, 2, {2, 1, 0}, {{4, 3}, {2, 1}}, {1, 1, 0}, {12, 11, 12}},
    {"close the middle of three", {0, 1, 2, 2, 0}, 1, 2, {0, 2, 1}, {{4, 0}, {3, 2}}, {1, 1, 0}, {10, 12, 12}},
    {"close the last of three", {0, 1, 1, 2, 0}, 3, 2, {0, 1, 2}, {{4, 0}, {2, 1}}, {1, 1, 0}, {10, 11, 12}},
    {"leave a cluster of two", {0, 1, 1, 2, 2}, 2, 3, {0, 1, 2}, {{0}, {1}, {4, 3}}, {1, 0, 1}, {10, 11, 12}},
};

class TakeOut : public ::testing::TestWithParam<int> {};

TEST_P(TakeOut, ClustersStayPackedAndCarryTheirParameters) {
  for (const TakeOutCase& c : kTakeOut) {
    SCOPED_TRACE(c.name);
    make_state(6, GetParam(), 1);
    build(c.labels);
    for (int k = 0; k < 3; k++) {
      fill_slot(k, k);
      mdp.updated[k] = 1;
      mdp.new_[k] = 10 + k;
    }
    EXPECT_EQ(printed([&] { take_out(c.taken); }), "");
    EXPECT_EQ(mdp.n_class, c.K);
    EXPECT_EQ(mdp.member[c.taken], -1);
    EXPECT_EQ(inconsistency(), "");
    for (int s = 0; s < 3; s++) {
      SCOPED_TRACE(s);
      EXPECT_EQ(mismatches(s, c.tags[s]), 0);
      EXPECT_EQ(mdp.updated[s], c.updated[s]);
      EXPECT_EQ(mdp.new_[s], c.new_[s]);
      EXPECT_EQ(list_of(s), s < c.K ? c.lists[s] : std::vector<int>());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ResponseColumns, TakeOut, ::testing::Values(1, 2));

TEST(TakeOut, HeadMiddleOrTailOfAListOfThree) {
  struct Case {
    int taken;
    std::vector<int> rest;
  } cases[] = {{2, {1, 0}}, {1, {2, 0}}, {0, {2, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    make_state(4, 1, 0);
    build({0, 0, 0, 1});
    EXPECT_EQ(list_of(0), std::vector<int>({2, 1, 0}));
    EXPECT_EQ(printed([&] { take_out(c.taken); }), "");
    EXPECT_EQ(list_of(0), c.rest);
    EXPECT_EQ(mdp.count[0], 2);
    EXPECT_EQ(inconsistency(), "");
    // Back in, it becomes the head.
    EXPECT_EQ(printed([&] { add_class(c.taken, 0); }), "");
    EXPECT_EQ(list_of(0)[0], c.taken);
    EXPECT_EQ(inconsistency(), "");
  }
}

TEST(CheckClass, ReportsEveryEntryBeyondTheCountAndGoesOn) {
  const std::string msg0 = "\n*** Error: class 0 is bogous.\n";
  const std::string msg1 = "\n*** Error: class 1 is bogous.\n";
  struct Case {
    int k, count;
    std::string out;
  } cases[] = {
      {0, 1, msg0 + msg0},  // list of three, count 1
      {0, 5, ""},           // a list shorter than the count goes unnoticed
      {1, 0, msg1},
      {0, 3, ""},
  };
  for (const Case& c : cases) {
    make_state(4, 1, 0);
    build({0, 0, 0, 1});
    mdp.count[c.k] = c.count;
    EXPECT_EQ(printed(check_class), c.out);
  }
}

// The check after a single move runs only in a checked build; the once
// per sweep check is check_class itself, which every build runs at the end
// of a sweep and of an initialisation.
TEST(CheckClass, AfterAMoveOnlyInACheckedBuild) {
  make_state(4, 1, 0);
  build({0, 0, 0, 1});
  mdp.count[0] = 1;
#ifdef PPMCOV_CHECKED
  const std::string expected = "\n*** Error: class 0 is bogous.\n\n*** Error: class 0 is bogous.\n";
#else
  const std::string expected = "";
#endif
  EXPECT_EQ(printed(check_after_move), expected);
}

namespace {

void univariate_priors() {
  mdp.s = 4;
  mdp.S1 = 2.0;
  mdp.B1 = 1.0;
  mdp.mean1 = 0.0;
}

}  // namespace

TEST(InitConfig, ListsFollowTheStartingLabels) {
  const int N = 5;
  struct Case {
    std::vector<int> labels;
    int K;
  } cases[] = {{{0, 0, 0, 0, 0}, 1}, {{0, 1, 2, 3, 4}, 5}, {{0, 1, 0, 1, 0}, 2}};
  for (const Case& c : cases) {
    make_state(N, 1, 0);
    univariate_priors();
    for (int i = 0; i < N; i++) {
      member0[i] = c.labels[i];
      dta.Y[i][0] = i;
    }
    EXPECT_EQ(printed(init_config), "");
    EXPECT_EQ(mdp.n_class, c.K);
    EXPECT_EQ(inconsistency(), "");
    for (int k = 0; k < c.K; k++) {
      std::vector<int> expected;
      for (int i = N - 1; i >= 0; i--)
        if (c.labels[i] == k) expected.push_back(i);
      EXPECT_EQ(list_of(k), expected);
      EXPECT_EQ(mdp.updated[k], 1);
    }
  }
}

// n covariance draws from the prior by slot, then K mean draws by cluster.
TEST(InitConfig, DeviateOrder) {
  make_state(3, 1, 0);
  univariate_priors();
  int labels[] = {0, 1, 0};
  for (int i = 0; i < 3; i++) {
    member0[i] = labels[i];
    dta.Y[i][0] = 1.0 + i;
  }
  iter = 5;
  mdp.new_[2] = 99;  // left over from an earlier partition
  mdp.updated[2] = 1;
  setall(kSeed1, kSeed2);
  EXPECT_EQ(printed(init_config), "");
  double next = norm_rand();

  setall(kSeed1, kSeed2);
  for (int k = 0; k < 3; k++) EXPECT_EQ(mdp.V1[k], 1 / gamdev_ab(2.0, 4.0)) << k;
  double z0 = norm_rand(), z1 = norm_rand();
  EXPECT_EQ(next, norm_rand());
  // Cluster 0 = {0, 2} with ybar 2, cluster 1 = {1} with ybar 2.
  double v0 = 1 / (1 + 2 / mdp.V1[0]), v1 = 1 / (1 + 1 / mdp.V1[1]);
  EXPECT_NEAR(mdp.Vj1[0], v0, 1e-14);
  EXPECT_NEAR(mdp.mj1[0], v0 * 2 * 2 / mdp.V1[0], 1e-14);
  EXPECT_NEAR(mdp.mu1[0], mdp.mj1[0] + std::sqrt(v0) * z0, 1e-14);
  EXPECT_NEAR(mdp.Vj1[1], v1, 1e-14);
  EXPECT_NEAR(mdp.mu1[1], mdp.mj1[1] + std::sqrt(v1) * z1, 1e-14);
  EXPECT_EQ(mdp.new_[0], 5);
  EXPECT_EQ(mdp.new_[1], 5);
  EXPECT_EQ(mdp.new_[2], 0);
  EXPECT_EQ(mdp.updated[2], 0);
}

TEST(InitConfig, RecomputesTheInverseScaleAndItsFactor) {
  make_state(3, 2, 0);
  mdp.s = 5;
  double S[2][2] = {{4, 2}, {2, 5}};
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) {
      mdp.S[i][j] = S[i][j];
      mdp.B[i][j] = mdp.B_inv[i][j] = (i == j);
      mdp.S_inv[i][j] = mdp.S_cd_inv[i][j] = -1.0;
      dta.Y[0][j] = dta.Y[1][j] = dta.Y[2][j] = j;
    }
  member0[0] = member0[1] = 0;
  member0[2] = 1;
  EXPECT_EQ(printed(init_config), "");
  double S_inv[2][2] = {{5.0 / 16, -1.0 / 8}, {-1.0 / 8, 1.0 / 4}};
  double** U = mdp.S_cd_inv;
  EXPECT_EQ(U[1][0], 0.0);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) {
      EXPECT_NEAR(mdp.S_inv[i][j], S_inv[i][j], 1e-15);
      EXPECT_NEAR(U[0][i] * U[0][j] + U[1][i] * U[1][j], S_inv[i][j], 1e-15);
    }
  EXPECT_EQ(mdp.n_class, 2);
  EXPECT_EQ(inconsistency(), "");
}

TEST(ReinitializeConfig, RestoresTheStartingLabelsAfterAnyMoves) {
  const int N = 8;
  int labels[N] = {0, 1, 0, 2, 1, 0, 2, 2};
  make_state(N, 1, 1);
  univariate_priors();
  for (int i = 0; i < N; i++) {
    member0[i] = labels[i];
    dta.Y[i][0] = 0.5 * i;
  }
  sim.B1[0] = sim.V1[0] = 1.0;
  sim.pi2[0][0] = sim.pi2[0][1] = 1.0;
  sim.a4[0] = sim.b4[0] = 1.0;
  EXPECT_EQ(printed(init_config), "");

  // Deterministic scramble: move observations between clusters and into new ones.
  EXPECT_EQ(printed([&] {
              for (int t = 0; t < 40; t++) {
                int i = (7 * t + 3) % N;
                take_out(i);
                add_class(i, (5 * t + 1) % (mdp.n_class + 1));
              }
            }),
            "");
  EXPECT_EQ(inconsistency(), "");

  setall(kSeed1, kSeed2);
  EXPECT_EQ(printed(reinitialize_config), "");
  double next = norm_rand();
  EXPECT_EQ(inconsistency(), "");
  EXPECT_EQ(mdp.n_class, 3);
  for (int i = 0; i < N; i++) EXPECT_EQ(mdp.member[i], labels[i]) << i;
  EXPECT_EQ(list_of(2), std::vector<int>({7, 6, 3}));
  std::vector<double> V1(mdp.V1, mdp.V1 + N), mu1(mdp.mu1, mdp.mu1 + 3);

  // The same deviates as a first initialisation.
  setall(kSeed1, kSeed2);
  EXPECT_EQ(printed(init_config), "");
  EXPECT_EQ(next, norm_rand());
  for (int k = 0; k < N; k++) EXPECT_EQ(mdp.V1[k], V1[k]);
  for (int k = 0; k < 3; k++) EXPECT_EQ(mdp.mu1[k], mu1[k]);
}

// The categorical and count statistics come from member counts kept by the
// moves; they must equal, bit for bit, what a walk over the members gives.
TEST(MemberCounts, StatisticsEqualAWalkOverTheMembersAfterAnyMoves) {
  const int N = 12;
  make_state(N, 1, 1);
  univariate_priors();
  sim.B1[0] = sim.V1[0] = 1.0;
  sim.pi2[0][0] = 0.5;
  sim.pi2[0][1] = 1.5;
  sim.a4[0] = 2.0;
  sim.b4[0] = 0.5;
  const int col_cat = p0 + p1, col_cnt = p0 + p1 + p2;
  for (int i = 0; i < N; i++) {
    member0[i] = i % 3;
    dta.Y[i][0] = 0.5 * i;
    dta.Y[i][col_cat] = i % 2;
    dta.Y[i][col_cnt] = (7 * i) % 5;
  }
  EXPECT_EQ(printed(init_config), "");
  ASSERT_EQ(sim.counted, 1);
  EXPECT_EQ(printed([&] {
              for (int t = 0; t < 60; t++) {
                int i = (5 * t + 2) % N;
                take_out(i);
                add_class(i, (3 * t + 1) % (mdp.n_class + 1));
              }
            }),
            "");
  ASSERT_EQ(sim.counted, 1);
  for (int k = 0; k <= mdp.n_class; k++) {
    setup_pij2(0, k);
    setup_aj4(0, k);
    std::vector<double> counted(sim.pij2[k][0], sim.pij2[k][0] + 3);
    double aj = sim.aj4[k][0], bj = sim.bj4[k][0];
    sim.counted = 0;
    setup_pij2(0, k);
    setup_aj4(0, k);
    sim.counted = 1;
    for (int h = 0; h < 3; h++) EXPECT_EQ(counted[h], sim.pij2[k][0][h]) << k << " " << h;
    EXPECT_EQ(aj, sim.aj4[k][0]) << k;
    EXPECT_EQ(bj, sim.bj4[k][0]) << k;
  }
}

// An invalid level switches the counts off, and the walk then reports it
// as it would have without them.
TEST(MemberCounts, AnInvalidLevelIsReportedByTheWalk) {
  const int N = 4;
  make_state(N, 1, 1);
  univariate_priors();
  sim.B1[0] = sim.V1[0] = 1.0;
  sim.pi2[0][0] = sim.pi2[0][1] = 1.0;
  sim.a4[0] = sim.b4[0] = 1.0;
  for (int i = 0; i < N; i++) member0[i] = 0;
  dta.Y[2][p0 + p1] = 2.5;
  testutil::Captured c = testutil::capture(init_config);
  EXPECT_TRUE(c.exited);
  EXPECT_EQ(sim.counted, 0);
  EXPECT_EQ(c.out, "\n\n *** Error in setup_pi2 \nY[2,2] is not integer!\n");
}
