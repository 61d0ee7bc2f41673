// The cluster sums kept from contiguous member values must equal, bit for
// bit, a plain walk of each member list from the newest member to the
// oldest.  Random moves (tails and other members taken out, clusters
// opened and gaps closed), reinitialisations and whole sweeps run on data
// whose decimals have no exact binary form, so that a different order of
// additions shows in the bits; after every step every cached statistic is
// compared with the walk kept here as the reference.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run/run.h"
#include "sampler/ppm.h"
#include "support/bayes.h"
#include "support/matrix.h"
#include "support/nrutil.h"
#include "support/vector.h"
#include "tests/helpers/testutil.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ------------------------------------------------------- the reference

// Sum of column j over the members of cluster k, newest member first.
double walked_sum(int k, int j) {
  double s = 0.0;
  for (int i = mdp.first[k]; i != -1; i = mdp.next[i]) s += dta.Y[i][j];
  return s;
}

double walked_Sk1(int k) {
  double s = 0.0;
  for (int i = mdp.first[k]; i != -1; i = mdp.next[i]) s += (dta.Y[i][0] - mdp.mu1[k]) * (dta.Y[i][0] - mdp.mu1[k]);
  return s;
}

void walked_Sk(int k, double** S) {
  double z[8];
  A_zero(S, p0);
  for (int i = mdp.first[k]; i != -1; i = mdp.next[i]) {
    x_min_y(dta.Y[i], mdp.mu[k], z, p0);
    A_plus_rxxt(S, 1.0, z, S, p0);
  }
}

double walked_dahl(int i, int k) {
  if (mdp.count[k] == 0) return 0;
  double s = 0;
  for (int m = mdp.first[k]; m != -1; m = mdp.next[m])
    s += std::pow(sim.dstar - dahl_dist(dta.Y[i], dta.Y[m]), 4.0);
  return std::log(s);
}

// Mismatches between the kept statistics and the reference, described.
struct Tally {
  int checks = 0, bad = 0;
  int order_matters = 0;  // sums whose oldest-first walk gives other bits
  std::string first;
  void expect(bool ok, const std::string& what) {
    checks++;
    if (!ok && bad++ == 0) first = what;
  }
};

double walked_sum_oldest_first(int k, int j) {
  int last = -1;
  for (int i = mdp.first[k]; i != -1; i = mdp.next[i]) last = i;
  double s = 0.0;
  for (int i = last; i != -1; i = mdp.prev[i]) s += dta.Y[i][j];
  return s;
}

void compare_all(Tally& t, const std::string& step) {
  double** S = dmatrix(0, 7, 0, 7);
  double** R = dmatrix(0, 7, 0, 7);
  double ybar[8];
  for (int k = 0; k < mdp.n_class; k++) {
    std::ostringstream where;
    where << step << ", cluster " << k << " of " << mdp.n_class;
    const double* sums = member_sums(k);
    for (int j = 0; j < p0 + p1; j++) {
      double ref = walked_sum(k, j);
      t.expect(same_bits(sums[j], ref), where.str() + ", column " + std::to_string(j));
      if (!same_bits(walked_sum_oldest_first(k, j), ref)) t.order_matters++;
    }
    make_ybar(k, ybar);
    for (int j = 0; j < p0; j++)
      t.expect(same_bits(ybar[j], walked_sum(k, j) / mdp.count[k]), where.str() + ", response mean");
    for (int j = 0; j < p1; j++) {
      setup_mj1(j, k);
      double m = sim.mj1[k][j], v = sim.sj1[k][j];
      double ref_v, ref_m;
      nn_bayes1(1.0, 1 / sim.B1[j], sim.mean1[j], 1.0 / mdp.count[k], 1 / sim.V1[j],
                walked_sum(k, p0 + j) / mdp.count[k], &ref_v, &ref_m);
      t.expect(same_bits(m, ref_m) && same_bits(v, ref_v), where.str() + ", covariate mean");
    }
    if (p0 > 1) {
      make_Sk(k, S);
      walked_Sk(k, R);
      for (int a = 0; a < p0; a++)
        for (int b = 0; b < p0; b++) t.expect(same_bits(S[a][b], R[a][b]), where.str() + ", scatter");
    } else {
      t.expect(same_bits(make_Sk1(k), walked_Sk1(k)), where.str() + ", scatter");
    }
    if (sim.dahl == 1)
      for (int i = 0; i < n; i++) {
        double ref = walked_dahl(i, k);
        t.expect(same_bits(dahl_hil_obs(i, k), ref), where.str() + ", similarity (table)");
        t.expect(same_bits(dahl_hil(dta.Y[i], k), ref), where.str() + ", similarity");
      }
  }
  if (sim.dahl == 1)
    for (int i = 0; i < n; i++) {
      std::vector<double> c(mdp.n_class);
      dahl_hil_all(i, mdp.n_class, c.data());
      for (int k = 0; k < mdp.n_class; k++)
        t.expect(same_bits(c[k], walked_dahl(i, k)), step + ", similarities of all clusters");
    }
  free_dmatrix(S, 0, 7, 0, 7);
  free_dmatrix(R, 0, 7, 0, 7);
}

// --------------------------------------------------------- the inputs

struct Case {
  const char* name;
  int p0, p1;
  bool dahl;
};

std::string settings(const Case& c, int nobs) {
  std::ostringstream s;
  s << " n " << nobs << "\n p " << c.p0 + c.p1 + 2 << "\n p0 " << c.p0
    << "\n censoring 0\n p1 " << c.p1 << "\n p2 1\n q2 3\n p3 0\n p4 1\n cov-dahl " << c.dahl << "\n";
  s << " cov-Vj1";
  for (int j = 0; j < c.p1; j++) s << " 0.25";
  s << "\n cov-mean1";
  for (int j = 0; j < c.p1; j++) s << " 0";
  s << "\n cov-B1";
  for (int j = 0; j < c.p1; j++) s << " 1";
  s << "\n cov-alpha1";
  for (int j = 0; j < c.p1; j++) s << " 1";
  s << "\n cov-pi2 1 1 1\n cov-alpha2 1\n cov-a4 2\n cov-b4 0.5\n cov-alpha4 1\n"
       " niter 0\n m_prior 1\n B_prior 1\n S_prior 1\n ndiscard 0\n nreinit 0\n npi 0\n"
       " npredupdate 0\n nprintallpars 0\n verbose -1\n py 0\n pyvec 0\n";
  if (c.p0 == 2)
    s << " s 5\n S-init 0.4 0.1 0.1 0.4\n q 5\n R-inv 2.5 0 0 2.5\n B-scale 10\n c 4\n"
         " m-init 0 0\n aa 0 0\n A-inv 0.1 0 0 0.1\n";
  else
    s << " s 4\n S-init 0.5\n q 4\n R 0.5\n B-scale 8\n c 4\n m-init 0\n aa 0\n A 10\n";
  s << " alpha-init 1\n a0 1\n b0 1\n k0 -2\n";
  return s.str();
}

// Values of very different sizes with decimals that binary cannot hold,
// so that the bits of a sum depend on the order of its additions.
std::string data(const Case& c, int nobs, std::mt19937& g) {
  std::ostringstream s;
  s.precision(17);
  s << " Y\n";
  std::uniform_int_distribution<int> digits(-99999, 99999), level(0, 2), count(0, 9);
  const double scale[] = {1e3, 0.1, 1e-3, 10};
  for (int i = 0; i < nobs; i++) {
    for (int j = 0; j < c.p0 + c.p1; j++) s << digits(g) * 1e-5 * scale[(i + j) % 4] << " ";
    s << level(g) << " " << count(g) << "\n";
  }
  return s.str();
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MemberSums : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(MemberSums, EqualAPlainWalkFromTheNewestMemberAfterEveryStep) {
  const Case c = GetParam();
  const int nobs = 60;
  std::mt19937 g(20261222);
  const std::string dir = testutil::make_temp_dir("sums");
  testutil::write_file(dir + "/init.mdp", settings(c, nobs));
  testutil::write_file(dir + "/data.mdp", data(c, nobs, g));
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  Tally t;
  testutil::Captured run = testutil::capture([&] {
    init();
    init_config();
    compare_all(t, "initial partition");
    std::uniform_int_distribution<int> obs(0, nobs - 1);
    int tail = 0;  // sweep-like moves take observations in index order
    for (int move = 1; move <= 3000; move++) {
      int i = move % 3 == 0 ? obs(g) : tail++ % nobs;
      take_out(i);
      std::uniform_int_distribution<int> slot(0, mdp.n_class);
      add_class(i, slot(g));
      compare_all(t, "move " + std::to_string(move));
      if (move % 700 == 0) {
        reinitialize_config();
        compare_all(t, "reinitialisation after move " + std::to_string(move));
      }
      if (move % 500 == 0) {
        sweep();
        compare_all(t, "sweep after move " + std::to_string(move));
      }
    }
    if (sim.dahl == 1) {
      // Without the table every term is computed where it is used.
      dahl_table(false);
      compare_all(t, "without the table of pairwise terms");
      dahl_table(true);
    }
  });
  ASSERT_EQ(chdir(old), 0);
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(run.exited) << run.out << run.err;
  EXPECT_EQ(run.out.find("bogous"), std::string::npos) << run.out;
  EXPECT_GT(t.checks, 10000);
  EXPECT_EQ(t.bad, 0) << "first mismatch: " << t.first;
  // The data make the order of additions visible, so the comparison bites.
  EXPECT_GT(t.order_matters, 100);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemberSums,
                         ::testing::Values(Case{"one_response", 1, 2, false},
                                           Case{"two_responses", 2, 1, false},
                                           Case{"distance_based", 1, 2, true},
                                           // more columns than the walk keeps in registers
                                           Case{"seven_columns", 2, 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DistanceTable, MemoryBudgetIsAQuarterOfTheMachine) {
  const double have = machineMemory();
  if (have <= 0) {  // a machine that does not tell its memory gets no table
    EXPECT_FALSE(dahl_table_fits(2));
    return;
  }
  EXPECT_TRUE(dahl_table_fits(1000));
  // n x n doubles against a quarter of the memory.
  const int just = static_cast<int>(std::floor(std::sqrt(have / 4 / 8)));
  EXPECT_TRUE(dahl_table_fits(just - 1));
  EXPECT_FALSE(dahl_table_fits(just + 2));
}
