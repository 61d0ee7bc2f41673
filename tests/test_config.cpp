// Configuration sweep and the predictive likelihood of one response.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sampler/ppm.h"
#include "support/rand.h"
#include "tests/helpers/state.h"
#include "tests/helpers/testutil.h"

namespace {

using testutil::clear_partition;
using testutil::restart_stream;

const double LOG_2PI = 1.8378770664093453;

// A univariate-response state with nobs observations and np1 continuous
// covariates: base measure N(0, 1), every slot's variance 1, total mass 1.
void make_state(int nobs, int np1 = 0, int cens = 0) {
  testutil::make_state({nobs, 1, np1});
  mdp.cens = cens;
  mdp.mean1 = 0.0;
  mdp.B1 = 1.0;
  mdp.alpha = 1.0;
  mdp.verbose = -1;
  for (int k = 0; k <= n; k++) mdp.V1[k] = 1.0;
  for (int j = 0; j < p1; j++) {
    sim.V1[j] = 1.0;
    sim.mean1[j] = 0.0;
    sim.B1[j] = 4.0;
    sim.alpha1[j] = 1.0;
  }
}

// Builds the partition given by labels (first appearances in order 0, 1, ...).
void place(const std::vector<int>& labels) {
  clear_partition();
  for (int i = 0; i < n; i++) add_class(i, labels[i]);
}

void set_responses(const std::vector<double>& y) {
  for (int i = 0; i < n; i++) dta.Y[i][0] = y[i];
}

double survival(double c, double m, double s) { return 0.5 * std::erfc((c - m) / s / std::sqrt(2.0)); }

std::string fatal_text(const char* label, const std::string& msg) {
  return std::string("\n\n *** Error in ") + label + " \n" + msg + "\n";
}

// ---------------------------------------------------------------- loglik

struct UniCase {
  const char* name;
  int cens;
  int delta;
};

void PrintTo(const UniCase& c, std::ostream* os) { *os << c.name; }

class LoglikUni : public ::testing::TestWithParam<UniCase> {};

TEST_P(LoglikUni, MatchesNormalDensityOrSurvival) {
  const UniCase& c = GetParam();
  make_state(3, 0, c.cens);
  mdp.n_class = 2;
  dta.Y[1][0] = 0.7;
  dta.CY[1] = 1.2;
  dta.delta[1] = c.delta;
  mdp.mj1[2] = 0.4;
  mdp.Vt1[2] = 2.25;
  double m = -99.0, s = -99.0;
  double got = loglik(1, 2, &m, &s);

  double want = c.cens != 0 && c.delta == 0
                    ? std::log(survival(1.2, 0.4, 1.5))
                    : -0.5 * LOG_2PI - std::log(1.5) - (0.7 - 0.4) * (0.7 - 0.4) / (2 * 2.25);
  EXPECT_NEAR(got, want, 1e-12);
  if (c.cens == 0) {
    EXPECT_EQ(m, -99.0);  // untouched without censoring
    EXPECT_EQ(s, -99.0);
  } else {
    EXPECT_EQ(m, 0.4);
    EXPECT_EQ(s, 1.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, LoglikUni,
                         ::testing::Values(UniCase{"uncensored", 0, 0}, UniCase{"observed", 1, 1},
                                           UniCase{"censored", 1, 0},
                                           UniCase{"otherSwitchValue", 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Loglik, MultivariateNormalWithInverseCholeskyFactor) {
  testutil::make_state({2, 2});
  mdp.cens = 0;
  mdp.n_class = 1;
  // Vt = [[2, .5], [.5, 1]]; its inverse is [[1, -.5], [-.5, 2]] / 1.75.
  double i00 = 1 / 1.75, i01 = -0.5 / 1.75, i11 = 2 / 1.75;
  double a = std::sqrt(i00), b = i01 / a, cc = std::sqrt(i11 - b * b);
  double** U = mdp.Vt_cd_inv[1];
  U[0][0] = a;
  U[0][1] = b;
  U[1][0] = 0;
  U[1][1] = cc;
  mdp.mj[1][0] = 1.0;
  mdp.mj[1][1] = -1.0;
  dta.Y[0][0] = 1.5;
  dta.Y[0][1] = 0.25;
  double d0 = 0.5, d1 = 1.25;
  double quad = d0 * d0 * i00 + 2 * d0 * d1 * i01 + d1 * d1 * i11;
  double want = -LOG_2PI - 0.5 * std::log(1.75) - 0.5 * quad;
  double m = 0, s = 0;
  EXPECT_NEAR(loglik(0, 1, &m, &s), want, 1e-12);
}

TEST(Loglik, ClusterIndexBeyondSpareSlotStops) {
  make_state(4);
  mdp.n_class = 2;
  double m, s;
  auto r = testutil::capture([&] { loglik(0, 3, &m, &s); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, fatal_text("loglik", "l=3 > nclass=2."));
}

// ------------------------------------------------------- singleton rule

// All observations singletons and a total mass so large that a
// reconsidered singleton always opens a new cluster again: the partition
// stays all singletons with K = n, and an observation consumes one uniform
// when skipped (u > 1/K) and two (its own and the draw's) otherwise.
class SingletonRule : public ::testing::TestWithParam<int> {};

TEST_P(SingletonRule, UniformDrawnForEverySkippedObservation) {
  int nobs = GetParam();
  make_state(nobs);
  std::vector<int> labels(nobs);
  std::vector<double> y(nobs);
  for (int i = 0; i < nobs; i++) {
    labels[i] = i;
    y[i] = 0.5 * i;
  }
  set_responses(y);
  place(labels);
  mdp.alpha = 1e300;
  const int sweeps = 10;

  restart_stream();
  for (int s = 0; s < sweeps; s++) {
    sample_config();
    ASSERT_EQ(mdp.n_class, nobs);
  }
  double after = runif();

  restart_stream();
  int reconsidered = 0;
  for (int s = 0; s < sweeps; s++)
    for (int i = 0; i < nobs; i++)
      if (runif() <= 1.0 / nobs) {
        runif();
        reconsidered++;
      }
  EXPECT_EQ(after, runif());
  if (nobs == 1) {
    EXPECT_EQ(reconsidered, sweeps);  // 1/K = 1: always reconsidered
  } else {
    EXPECT_GT(reconsidered, 0);
    EXPECT_LT(reconsidered, sweeps * nobs / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SingletonRule, ::testing::Values(1, 4));

// ----------------------------------------------------------- total mass

TEST(SampleConfig, ZeroTotalMassNeverOpensACluster) {
  make_state(6);
  set_responses({-3, 0, 3, -2.5, 0.5, 2.5});
  place({0, 0, 1, 1, 2, 2});
  mdp.alpha = 0.0;
  restart_stream();
  int K = mdp.n_class;
  for (int s = 0; s < 40; s++) {
    sample_config();
    ASSERT_LE(mdp.n_class, K);
    K = mdp.n_class;
    int total = 0;
    for (int k = 0; k < K; k++) total += mdp.count[k];
    ASSERT_EQ(total, n);
  }
}

// --------------------------------------------------------- prior weights

// After a sweep the scratch arrays hold the scores of the last
// reconsidered observation.  When the last observation ends in a cluster
// of two or more it was reconsidered and joined an existing cluster, so
// its candidates were the K clusters now present, with the sizes now
// present less itself.
class PriorWeights : public ::testing::TestWithParam<int> {};

TEST_P(PriorWeights, WeightsOfExistingAndNewClusters) {
  int dahl = GetParam();
  make_state(8, 1);
  double y[] = {0, 0.2, 0.1, -0.1, 3, 3.2, 2.9, 3.1};
  double x[] = {0, 0.3, -0.2, 0.1, 2, 2.4, 1.8, 2.1};
  for (int i = 0; i < n; i++) {
    dta.Y[i][0] = y[i];
    dta.Y[i][1] = x[i];
  }
  sim.dahl = dahl;
  if (dahl == 1) dahl_init();
  place({0, 0, 0, 0, 0, 1, 1, 1});
  mdp.alpha = 1.3;
  restart_stream();

  int checked = 0, several = 0;
  for (int sweep = 0; sweep < 40; sweep++) {
    sample_config();
    int K = mdp.n_class, last = mdp.member[n - 1];
    if (mdp.count[last] < 2) continue;
    checked++;
    if (K >= 2) several++;

    std::vector<double> raw(K + 1);
    double sim_sum = 0;
    for (int l = 0; l < K; l++) {
      if (dahl == 1) {
        raw[l] = c_aux[l] + l_aux[l];  // no size term
        sim_sum += std::exp(c_aux[l]);
      } else {
        EXPECT_DOUBLE_EQ(pr_aux[l], std::log(mdp.count[l] - (l == last ? 1.0 : 0.0)));
        raw[l] = pr_aux[l] + c_aux[l] + l_aux[l];
      }
    }
    EXPECT_DOUBLE_EQ(pr_aux[K], std::log(1.3 / (K + 1)));
    raw[K] = pr_aux[K] + c_aux[K] + l_aux[K];
    if (dahl == 1) {
      EXPECT_NEAR(sim_sum, n - 1.0, 1e-12 * n);
      EXPECT_EQ(c_aux[K], 0.0);
    }
    double mx = raw[0];
    for (double r : raw) mx = std::max(mx, r);
    for (int l = 0; l <= K; l++) EXPECT_NEAR(q_aux[l], std::exp(raw[l] - mx), 1e-12) << "l=" << l;
  }
  EXPECT_GE(checked, 10);
  EXPECT_GE(several, 5);
}

INSTANTIATE_TEST_SUITE_P(Modes, PriorWeights, ::testing::Values(0, 1),
                         [](const auto& info) {
                           return std::string(info.param == 1 ? "distanceBased" : "modelBased");
                         });

// ------------------------------------------- covariance of the new cluster

TEST(SampleConfig, LoneObservationScoredWithItsOwnSlotCovariance) {
  make_state(1);
  set_responses({0.8});
  mdp.V1[0] = 7.0;
  mdp.V1[1] = 0.25;
  place({0});
  restart_stream();
  sample_config();
  EXPECT_EQ(mdp.n_class, 1);
  EXPECT_EQ(mdp.V1[0], 7.0);  // no fresh draw
  EXPECT_NEAR(l_aux[0], -0.5 * LOG_2PI - 0.5 * std::log(8.0) - 0.64 / 16.0, 1e-12);
}

// Slot 0 holds the singleton {2} with variance 1e-4, far from the others,
// so that nobody joins it and, with total mass 0, nobody opens a cluster.
// Once observation 2 is reconsidered, taking it out moves the pair {0, 1}
// to slot 0 and leaves its own variance at slot 1, the candidate new
// cluster; it then joins the pair and K falls to 1.
TEST(SampleConfig, NewClusterUsesCovarianceOfTheClusterJustClosed) {
  make_state(3);
  bool reconsidered = false;
  restart_stream();
  for (int attempt = 0; attempt < 30 && !reconsidered; attempt++) {
    set_responses({0.0, 0.1, 50.0});
    mdp.V1[0] = 1e-4;
    mdp.V1[1] = 0.5;
    mdp.V1[2] = 3.0;
    mdp.V1[3] = 5.0;
    clear_partition();
    add_class(2, 0);
    add_class(0, 1);
    add_class(1, 1);
    mdp.alpha = 0.0;
    sample_config();
    reconsidered = mdp.n_class == 1;
  }
  ASSERT_TRUE(reconsidered);
  EXPECT_EQ(mdp.V1[0], 0.5);
  EXPECT_EQ(mdp.V1[1], 1e-4);
  EXPECT_NEAR(mdp.Vt1[1], 1.0 + 1e-4, 1e-12);
  EXPECT_NEAR(l_aux[1], -0.5 * LOG_2PI - 0.5 * std::log(1.0001) - 2500.0 / (2 * 1.0001), 1e-9);
}

// The pair {0, 1} fills slot 0; the spare slot 1 holds the variance 5
// drawn under the S of its mark, and S has been drawn once since (the
// pair's variance belongs to that draw).  With total mass 0 nobody opens a
// cluster, so slot 1 stays the candidate for both observations.  A slot
// whose mark is the current draw of S is scored as it stands; a stale one
// draws its variance anew from the prior under the current S, one gamma
// deviate right after the first observation's uniform, and is marked
// current.
TEST(SampleConfig, SpareSlotDrawnAnewUnderTheCurrentScale) {
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale" : "current");
    make_state(2);
    set_responses({0.1, -0.2});
    place({0, 0});
    mdp.alpha = 0.0;
    mdp.s = 4;
    mdp.S1 = 0.5;
    mdp.n_S = 1;
    mdp.V_drawn[0] = 1;
    mdp.V_drawn[1] = stale ? 0 : 1;
    mdp.V1[1] = 5.0;
    restart_stream();
    sample_config();
    EXPECT_EQ(mdp.V_drawn[1], 1);
    restart_stream();
    runif();
    const double redrawn = 1 / gamdev_ab(2.0, 1.0);  // shape s/2, rate s S1/2
    EXPECT_EQ(mdp.V1[1], stale ? redrawn : 5.0);
  }
}

// Closing a gap moves a cluster's mark of S with its covariance.
TEST(SampleConfig, MarkOfTheScaleMovesWithTheCovariance) {
  make_state(3);
  place({0, 1, 1});
  mdp.V1[0] = 2.0;
  mdp.V_drawn[0] = 7;
  mdp.V1[1] = 3.0;
  mdp.V_drawn[1] = 8;
  take_out(0);
  EXPECT_EQ(mdp.n_class, 1);
  EXPECT_EQ(mdp.V1[0], 3.0);
  EXPECT_EQ(mdp.V_drawn[0], 8);
  EXPECT_EQ(mdp.V1[1], 2.0);
  EXPECT_EQ(mdp.V_drawn[1], 7);
}

// Slot 1 holds the far singleton {2} with cached statistics that differ
// from what its membership would give now (as after a covariance draw that
// followed its last location update).  While it keeps its membership the
// sweep scores it with the cached values and leaves them alone.
TEST(SampleConfig, UntouchedClusterKeepsItsCachedStatistics) {
  make_state(3);
  bool kept = false;
  restart_stream();
  for (int attempt = 0; attempt < 30 && !kept; attempt++) {
    set_responses({0.0, 0.1, 50.0});
    for (int k = 0; k <= n; k++) mdp.V1[k] = 1e-4;
    place({0, 0, 1});
    mdp.alpha = 0.0;
    mdp.mj1[1] = 49.0;
    mdp.Vt1[1] = 9.0;
    mdp.updated[1] = 1;
    sample_config();
    kept = mdp.n_class == 2;  // observation 2 was skipped
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(mdp.mj1[1], 49.0);
  EXPECT_EQ(mdp.Vt1[1], 9.0);
  // observation 1 was the last one scored
  EXPECT_NEAR(l_aux[1], -0.5 * LOG_2PI - std::log(3.0) - (0.1 - 49) * (0.1 - 49) / 18, 1e-9);
}

// ------------------------------------------------------------- censoring

TEST(SampleConfig, CensoredResponsesImputedAboveCensoringTime) {
  make_state(6, 0, 1);
  double cy[] = {0, 1.0, 0, 2.0, 0, 0.5};
  int delta[] = {1, 0, 1, 0, 1, 0};
  std::vector<double> y = {0.3, 0.0, -0.4, 1.0, 0.8, -0.5};
  set_responses(y);
  for (int i = 0; i < n; i++) {
    dta.CY[i] = cy[i];
    dta.delta[i] = delta[i];
  }
  place({0, 0, 0, 0, 0, 0});
  mdp.alpha = 0.0;  // one cluster of six: every observation is reconsidered
  restart_stream();
  sample_config();
  for (int i = 0; i < n; i++) {
    if (delta[i] == 0)
      EXPECT_GT(dta.Y[i][0], cy[i]) << "i=" << i;
    else
      EXPECT_EQ(dta.Y[i][0], y[i]) << "i=" << i;
  }
  // The last observation is censored: both candidates weigh it by its
  // survival probability under their predictive normal.
  for (int l = 0; l <= 1; l++) {
    EXPECT_EQ(m_aux[l], mdp.mj1[l]);
    EXPECT_EQ(s_aux[l], std::sqrt(mdp.Vt1[l]));
    EXPECT_NEAR(l_aux[l], std::log(survival(0.5, m_aux[l], s_aux[l])), 1e-9) << "l=" << l;
  }
}

TEST(SampleConfig, TinyPredictiveSdStopsAfterImputation) {
  make_state(3, 0, 1);
  set_responses({0.0, 0.5, 0.1});
  dta.delta[0] = 1;
  dta.delta[1] = 0;
  dta.delta[2] = 1;
  dta.CY[1] = 1.0;
  mdp.B1 = 1e-12;
  for (int k = 0; k <= n; k++) mdp.V1[k] = 1e-12;
  place({0, 0, 0});
  mdp.alpha = 0.0;
  restart_stream();
  auto r = testutil::capture([] { sample_config(); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, fatal_text("sample_config", "small sd for ind=1, k=0."));
  EXPECT_GT(dta.Y[1][0], 1.0);  // the response was replaced before the check
}

// ------------------------------------------------------ no valid weight

struct NoWeightCase {
  const char* name;
  std::vector<double> y;
  std::vector<int> labels;
  int obs;
};

void PrintTo(const NoWeightCase& c, std::ostream* os) { *os << c.name; }

class NoValidWeight : public ::testing::TestWithParam<NoWeightCase> {};

// With total mass 0 a lone observation has no candidate at all; a response
// at infinity has zero (or undefined) likelihood in every cluster.
TEST_P(NoValidWeight, StopsNamingTheObservation) {
  const NoWeightCase& c = GetParam();
  make_state((int)c.y.size());
  set_responses(c.y);
  place(c.labels);
  mdp.alpha = c.obs == 0 ? 0.0 : 1.0;
  restart_stream();
  auto r = testutil::capture([] { sample_config(); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  const std::string head = fatal_text("sample_config", "no valid cluster weight for observation " +
                                                          std::to_string(c.obs) +
                                                          " (all weights zero or not a number).");
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  // The line after it shows the quantities that enter the weights.
  const std::string next = " observation " + std::to_string(c.obs) + " of \"data.mdp\" (response ";
  EXPECT_EQ(r.out.substr(head.size(), next.size()), next);
  EXPECT_NE(r.out.find("a value of \"data.mdp\" or a setting of \"init.mdp\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoValidWeight,
    ::testing::Values(NoWeightCase{"zeroMassAlone", {0.5}, {0}, 0},
                      NoWeightCase{"infiniteResponse", {0.0, INFINITY, INFINITY}, {0, 1, 1}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
