// Covariate similarity: per-cluster statistics, the model-based log
// similarity, its data checks, and Dahl's distance-based similarity.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sampler/ppm.h"
#include "tests/helpers/state.h"
#include "tests/helpers/testutil.h"

namespace {

// Works the covariate similarity out by hand on four rows and compares the sampler's results with
// it. SetUp writes hyperparameters, data and a partition into global state, from which the setup
// calls derive cluster statistics that logpr then reads, so a cluster's statistics must be set up
// before a row is scored there. The distance-based tests set sim.dahl to 1 where logpr is involved
// and run dahl_init first, because it derives sim.dstar from the current rows. Tests change this
// shared state freely and rely on SetUp to restore it.
constexpr double LN_2PI = 1.8378770664093453;

// One response, one continuous covariate (column 1), one categorical
// covariate with three levels (column 2) and one count (column 3).
constexpr int N_OBS = 4;
// Column 0 holds the response, so loops over the covariates start at CONT.
const int CONT = 1, CAT = 2, CNT = 3;

class Similarity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The state is made once for the whole executable, as in a run.
    testutil::make_state({N_OBS, 1, 1, {3}, 1});
  }

  // Also called by hand between the cases of the invalid-data test, to undo what the previous case
  // changed.
  void SetUp() override {
    // The distance tests lower n, so it has to be put back here.
    n = N_OBS;
    sim.dahl = 0;
    sim.V1[0] = 1.0;
    sim.mean1[0] = 1.0;
    sim.B1[0] = 2.0;
    sim.pi2[0][0] = 1.0;
    sim.pi2[0][1] = 2.0;
    sim.pi2[0][2] = 3.0;
    sim.a4[0] = 2.0;
    sim.b4[0] = 1.0;
    set_weights(1.0, 1.0, 1.0);
    const double rows[N_OBS][4] = {{0.1, 1.0, 0, 3}, {0.2, 3.0, 2, 5}, {0.3, -1.0, 1, 0}, {0.4, 0.5, 1, 1}};
    for (int i = 0; i < N_OBS; i++)
      for (int c = 0; c < 4; c++) dta.Y[i][c] = rows[i][c];
    // Rows 0 and 1 form cluster 0, rows 2 and 3 cluster 1. That makes n_class 2, and index 2 the
    // empty one.
    testutil::set_partition({0, 0, 1, 1});
  }

  static void set_weights(double a1, double a2, double a4) {
    sim.alpha1[0] = a1;
    sim.alpha2[0] = a2;
    sim.alpha4[0] = a4;
  }

  // The 0 is the covariate's index within its own kind, not its data column.
  static void setup_all(int k) {
    setup_mj1(0, k);
    setup_pij2(0, k);
    setup_aj4(0, k);
  }
};

// ------------------------------------------------------ model-based mode

TEST_F(Similarity, EmptyIndexHoldsThePriorAndScoresThePriorPredictive) {
  // The index one past the last cluster is valid and stands for a cluster without members.
  const int K = mdp.n_class;
  setup_all(K);
  EXPECT_EQ(sim.mj1[K][0], 1.0);
  EXPECT_EQ(sim.sj1[K][0], 2.0);
  EXPECT_EQ(sim.pij2[K][0][1], 2.0);
  // The slot after the three levels holds their total, 1 + 2 + 3 = 6, the divisor for a level's
  // probability.
  EXPECT_EQ(sim.pij2[K][0][3], 6.0);
  EXPECT_EQ(sim.aj4[K][0], 2.0);
  EXPECT_EQ(sim.bj4[K][0], 1.0);

  const double x[4] = {9.0, 2.5, 1, 3};
  // normal with mean 1 and variance V1 + B1 = 3 at 2.5
  const double cont = -0.5 * std::log(2 * M_PI * 3.0) - 1.5 * 1.5 / 6.0;
  // level 1: pi2 = 2 of a total of 6
  const double cat = std::log(2.0 / 6.0);
  // negative binomial, shape 2, success probability b/(b+1) = 1/2, at 3:
  // C(4, 3) (1/2)^2 (1/2)^3 = 1/8, times 3! since -log(y!) is left out
  const double cnt = std::log(0.125 * 6.0);
  struct Case {
    double a1, a2, a4;
  };
  // The first three cases isolate one covariate each; the last shows that unequal weights multiply
  // the log terms.
  for (const Case& c : {Case{1, 0, 0}, Case{0, 1, 0}, Case{0, 0, 1}, Case{0.5, 2.0, 1.5}}) {
    set_weights(c.a1, c.a2, c.a4);
    EXPECT_NEAR(logpr(x, 0, K), c.a1 * cont + c.a2 * cat + c.a4 * cnt, 1e-12)
        << c.a1 << " " << c.a2 << " " << c.a4;
  }
}

TEST_F(Similarity, ClusterStatisticsFromTheMembers) {
  // cluster 0: continuous 1 and 3, levels 0 and 2, counts 3 and 5
  setup_all(0);
  // Precisions add: 1/2 from the prior and 1 from each of two members make 2.5, whose inverse is
  // 0.4. In the mean below, the second 2.0 is the members' average.
  EXPECT_DOUBLE_EQ(sim.sj1[0][0], 1 / (1 / 2.0 + 2 / 1.0));        // 0.4
  EXPECT_DOUBLE_EQ(sim.mj1[0][0], 0.4 * (1.0 / 2.0 + 2 * 2.0 / 1.0));  // 1.8
  // Prior 1, 2, 3 plus one member at level 0 and one at level 2, then the total.
  const double levels[4] = {2.0, 2.0, 4.0, 8.0};
  for (int h = 0; h < 4; h++) EXPECT_EQ(sim.pij2[0][0][h], levels[h]) << h;
  // The shape grows by the sum of the counts, 2 + 3 + 5, and the rate by the number of members, 1
  // + 2.
  EXPECT_EQ(sim.aj4[0][0], 10.0);
  EXPECT_EQ(sim.bj4[0][0], 3.0);

  // a member's predictive at cluster 0: normal with mean 1.8 and variance 1.4
  set_weights(1, 0, 0);
  const double x[4] = {0, 2.0, 0, 0};
  EXPECT_NEAR(logpr(x, 0, 0), -0.5 * std::log(2 * M_PI * 1.4) - 0.2 * 0.2 / 2.8, 1e-12);
}

TEST_F(Similarity, ZeroWeightRemovesACovariatesInfluence) {
  setup_all(0);
  struct Case {
    int col;
    double a1, a2, a4, other;
  };
  // Each row gives one covariate weight 0 and then replaces its value; the replacement category 2
  // is still a valid level.
  const Case cases[] = {{CONT, 0, 1, 1, 40.0}, {CAT, 1, 0, 1, 2}, {CNT, 1, 1, 0, 17}};
  for (const Case& c : cases) {
    set_weights(c.a1, c.a2, c.a4);
    double x[4] = {0, 2.0, 1, 4};
    double base = logpr(x, 0, 0);
    x[c.col] = c.other;
    EXPECT_EQ(logpr(x, 0, 0), base) << "column " << c.col;
  }
}

TEST_F(Similarity, InvalidDataAndIndicesStopWithTheirMessages) {
  setup_all(0);
  setup_all(1);
  const double cat_high[4] = {0, 1.0, 3, 1};  // level 3 = q2[0]
  const double cat_half[4] = {0, 1.0, 1.5, 1};
  const double cnt_half[4] = {0, 1.0, 1, 2.5};
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string out;
  };
  // The 7 passed to logpr only labels the row in the messages, as the values come from the array.
  // In the case with index 3 the category is bad too, so its message shows that the index is
  // checked first.
  const Case cases[] = {
      {"category equal to q2 in logpr", [&] { logpr(cat_high, 7, 0); },
       "sample_config \ny[7][0]=3 out of range"},
      {"non-integer category in logpr", [&] { logpr(cat_half, 7, 0); }, "sample_config \ny[7][2] not integer"},
      {"non-integer count in logpr", [&] { logpr(cnt_half, 7, 0); }, "sample_config \ny[7][3] not integer"},
      {"cluster index above K", [&] { logpr(cat_high, 7, 3); }, "logpr \nl=3 > nclass=2."},
      {"category equal to q2 in a member", [&] { dta.Y[1][CAT] = 3; setup_pij2(0, 0); },
       "setup_pi2 \nY[1,2]=3 out of range for variable"},
      {"negative category in a member", [&] { dta.Y[0][CAT] = -1; setup_pij2(0, 0); },
       "setup_pi2 \nY[0,2]=-1 out of range for variable"},
      {"non-integer category in a member", [&] { dta.Y[1][CAT] = 1.5; setup_pij2(0, 0); },
       "setup_pi2 \nY[1,2] is not integer!"},
      {"category list longer than count", [&] { mdp.count[0] = 1; setup_pij2(0, 0); },
       "setup_pi2 \ncluster 0: size=2, does not match count[j]=1"},
      {"count 2.5 in a member", [&] { dta.Y[1][CNT] = 2.5; setup_aj4(0, 0); },
       "setup_aj4 \nY[1,3] is not integer!"},
      {"negative count in a member", [&] { dta.Y[0][CNT] = -2; setup_aj4(0, 0); }, "setup_aj4 \ny=-2 <0"},
      {"count list shorter than count", [&] { mdp.count[1] = 3; setup_aj4(0, 1); },
       "setupu_aj4 \ncluster 1: size=2 does not match count[j]=3"},
      {"continuous covariate index", [&] { setup_mj1(1, 0); }, "setup_mj1 \nj=1 or k=0 out of range."},
      {"continuous cluster index", [&] { setup_mj1(0, 3); }, "setup_mj1 \nj=0 or k=3 out of range."},
      {"categorical covariate index", [&] { setup_pij2(1, 0); }, "setup_pij2 \nj=1 or k=0 out of range."},
      {"count cluster index", [&] { setup_aj4(0, 3); }, "setup_aj4 \nj=0 or k=3 out of range."},
  };
  for (const Case& c : cases) {
    SetUp();
    auto r = testutil::capture(c.call);
    EXPECT_TRUE(r.exited) << c.label;
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, "\n\n *** Error in " + c.out + "\n") << c.label;
  }
}

// ---------------------------------------------------- distance-based mode

TEST_F(Similarity, DistancesOfTheCovariateColumns) {
  struct Case {
    double a[4], b[4], d;
  };
  const Case cases[] = {
      {{0, 1.0, 2, 3}, {0, 1.0, 2, 3}, 0.0},       // identical rows
      {{0, 1.0, 2, 3}, {5, 1.0, 2, 3}, 0.0},       // responses do not count
      {{0, 1.0, 2, 3}, {0, 1.0, 0, 3}, 10.0},      // one categorical difference
      {{0, 1.0, 2, 2}, {0, 3.5, 1, 5}, 25.25},     // 2.5^2 + 10 + 3^2
  };
  for (const Case& c : cases) {
    // Exact comparison works because these sums have exact binary values.
    EXPECT_EQ(dahl_dist(c.a, c.b), c.d);
    EXPECT_EQ(dahl_dist(c.b, c.a), c.d);
  }
}

TEST_F(Similarity, DistanceBoundIsJustAboveTheLargestPairwiseDistance) {
  // Only rows 0 and 1 count now: 2^2 + 10 + 2^2 = 18, so the bound is 1.01 times 18.
  n = 2;
  dahl_init();
  EXPECT_EQ(sim.dstar, 1.01 * dahl_dist(dta.Y[0], dta.Y[1]));

  // rows 1 and 2: 4^2 + 10 + 5^2 = 51, the largest of the six pairs
  n = N_OBS;
  // The bound does not follow n by itself, so it is computed again.
  dahl_init();
  EXPECT_EQ(sim.dstar, 1.01 * 51.0);
}

TEST_F(Similarity, DahlSimilaritySumsFourthPowersOverTheMembers) {
  sim.dahl = 1;
  dahl_init();
  const double x[4] = {0, 0.0, 1, 2};
  // Here d0 = 1 + 10 + 1 = 12 and d1 = 9 + 10 + 9 = 28, both below the bound of 51.51.
  const double d0 = dahl_dist(x, dta.Y[0]), d1 = dahl_dist(x, dta.Y[1]);
  const double expect = std::log(std::pow(sim.dstar - d0, 4) + std::pow(sim.dstar - d1, 4));
  EXPECT_NEAR(dahl_hil(x, 0), expect, 1e-12);
  EXPECT_EQ(logpr(x, 0, 0), dahl_hil(x, 0));
  // Without members there is nothing to sum; the result is 0, not the log of 0.
  EXPECT_EQ(dahl_hil(x, mdp.n_class), 0.0);
  EXPECT_EQ(logpr(x, 0, mdp.n_class), 0.0);
}

TEST_F(Similarity, DistanceBasedModeRefusesDataWithoutDistances) {
  sim.dahl = 1;
  // Copies row 0's covariates into every row but leaves the responses different, since those do
  // not enter a distance.
  for (int i = 0; i < N_OBS; i++)
    for (int c = CONT; c < 4; c++) dta.Y[i][c] = dta.Y[0][c];
  // Four equal rows and a single row without a partner both leave no positive distance, so they
  // share one message.
  for (int obs : {N_OBS, 1}) {
    n = obs;
    auto r = testutil::capture([] { dahl_init(); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n\n *** Error in init \nthe distance-based similarity (cov-dahl 1) needs at least "
                     "two observations whose covariates differ (n=" +
                         std::to_string(obs) + ", every pairwise covariate distance is 0).\n");
  }
}

}  // namespace
