// Gibbs driver: the order of the updates within an iteration, and the trace
// files that the driver empties.  The schedule of the periods is tested in
// tests/test_schedule.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run/run.h"
#include "sampler/ppm.h"
#include "tests/helpers/state.h"
#include "tests/helpers/testutil.h"

namespace {

using testutil::restart_stream;

struct Snapshot {
  double alpha, eta, S1, B1, mean1;
  std::vector<double> mu1, V1;
  std::vector<int> member;
  bool operator==(const Snapshot& o) const {
    return alpha == o.alpha && eta == o.eta && S1 == o.S1 && B1 == o.B1 && mean1 == o.mean1 &&
           mu1 == o.mu1 && V1 == o.V1 && member == o.member;
  }
};

Snapshot snapshot() {
  return Snapshot{mdp.alpha, mdp.eta, mdp.S1, mdp.B1, mdp.mean1,
                  std::vector<double>(mdp.mu1, mdp.mu1 + n + 1),
                  std::vector<double>(mdp.V1, mdp.V1 + n + 1),
                  std::vector<int>(mdp.member, mdp.member + n)};
}

// Starting state with every hyperparameter update switched on.
void start_with_hyperpriors() {
  testutil::small_chain_state();
  S_prior = B_prior = m_prior = 1;
  mdp.q = 2;
  mdp.R1_inv = 2.0;
  mdp.c = 3;
  mdp.C1 = 1.0;
  mdp.aa1 = 0.0;
  mdp.A1_inv = 1.0;
  restart_stream();
  init_config();
}

// The state reached from the start with every hyperparameter update on,
// after step.
Snapshot after(void (*step)()) {
  start_with_hyperpriors();
  iter = 0;
  step();
  return snapshot();
}

// An iteration of the driver, after its report, is one sweep.
TEST(Gibbs, OneIterationIsOneSweep) {
  n_discard = 10;
  n_reinitialize = 100;
  n_pi = n_predupdate = 1;
  Snapshot chain = after([] {
    n_iter = 1;
    gibbs();
  });
  ASSERT_GE(mdp.n_class, 2);
  EXPECT_TRUE(chain == after(sweep));
}

// A sweep consumes the stream in the order S, configuration, mean and
// covariance cluster by cluster, total mass, B, base mean: the expected
// order, written out here as the oracle of the one sweep.
TEST(Sweep, UpdatesInOrder) {
  Snapshot chain = after(sweep);
  EXPECT_TRUE(chain == after([] {
                sample_S();
                sample_config();
                for (int k = 0; k < mdp.n_class; k++) {
                  sample_mu(k);
                  sample_V(k);
                }
                sample_alpha();
                sample_B();
                sample_m();
              }));
  EXPECT_GE(mdp.n_class, 2);
}

// After an iteration every cluster's cached moments are stale (its
// covariance, B and the base mean were redrawn after them), and the
// new-cluster predictive that the prediction reads is that of the current
// B, base mean and the covariance the spare slot holds.
TEST(Gibbs, CachedMomentsFollowTheRedrawnParameters) {
  start_with_hyperpriors();
  n_iter = 2;
  n_discard = 0;
  n_reinitialize = 100;
  n_pi = 0;
  n_predupdate = 1;
  gibbs();
  const int K = mdp.n_class;
  for (int k = 0; k < K; k++) EXPECT_EQ(mdp.updated[k], 0) << k;
  EXPECT_EQ(mdp.updated[K], 1);
  EXPECT_EQ(mdp.mj1[K], mdp.mean1);
  EXPECT_EQ(mdp.Vj1[K], mdp.B1);
  EXPECT_EQ(mdp.Vt1[K], mdp.B1 + mdp.V1[K]);
}

TEST(InitOutput, EmptiesTheTenTraceFiles) {
  std::string dir = testutil::make_temp_dir("initout");
  const char* files[] = {"par.mdp",  "mu.mdp",   "V.mdp",    "S.mdp",    "member.mdp",
                         "B.mdp",    "mean.mdp", "mj1.mdp",  "pij2.mdp", "aj4.mdp"};
  for (const char* f : files) testutil::write_file(dir + "/" + f, "old content\n");
  testutil::write_file(dir + "/pj.mdp", "kept\n");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  auto r = testutil::capture([] { init_output(); });
  ASSERT_EQ(chdir(old), 0);
  ASSERT_FALSE(r.exited);
  for (const char* f : files) EXPECT_EQ(testutil::read_file(dir + "/" + f), "") << f;
  EXPECT_EQ(testutil::read_file(dir + "/pj.mdp"), "kept\n");
}

}  // namespace
