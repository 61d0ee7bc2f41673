// Gibbs schedule: burn-in, reinitialisation, output and prediction periods,
// and the trace files that the driver empties and closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sampler/ppm.h"
#include "tests/helpers/state.h"
#include "tests/helpers/testutil.h"

namespace {

using testutil::restart_stream;

struct Schedule {
  const char* name;
  int niter, ndiscard, nreinit, npi, npred;
  std::set<int> post_burnin;  // iterations counted by the cluster tally
  std::set<int> written;      // iterations with a periodic trace record
};

std::set<int> range(int a, int b) {
  std::set<int> s;
  for (int i = a; i <= b; i++) s.insert(i);
  return s;
}

std::set<int> join(std::set<int> a, const std::set<int>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Six univariate observations without covariates in two starting clusters;
// no hyperparameter updates, no console report, no prediction.
void make_state() {
  testutil::make_state({6, 1});
  double y[] = {-1.0, -1.2, -0.8, 1.1, 0.9, 1.0};
  for (int i = 0; i < n; i++) {
    dta.Y[i][0] = y[i];
    member0[i] = i < 3 ? 0 : 1;
  }
  mdp.cens = 0;
  mdp.s = 4;
  mdp.S1 = 0.5;
  mdp.B1 = 1.0;
  mdp.mean1 = 0.0;
  mdp.alpha = 1.0;
  mdp.a0 = 1.0;
  mdp.b0 = 1.0;
  mdp.verbose = -1;
  mdp.py = mdp.pyvec = 0;
  S_prior = B_prior = m_prior = 0;
  // a fresh cluster-number tally for every run
  nclass = nullptr;
  nclass_initialized = 0;
  max_nclass = 0;
}

// The iteration numbers that open the lines of a trace file.
std::vector<int> leading_numbers(const std::string& text) {
  std::vector<int> v;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    int it;
    if (l >> it) v.push_back(it);
  }
  return v;
}

void PrintTo(const Schedule& c, std::ostream* os) { *os << c.name; }

class GibbsSchedule : public ::testing::TestWithParam<Schedule> {};

TEST_P(GibbsSchedule, BurnInReinitialisationAndOutputPeriods) {
  const Schedule& c = GetParam();
  std::string dir = testutil::make_temp_dir("gibbs");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);

  make_state();
  n_iter = c.niter;
  n_discard = c.ndiscard;
  n_reinitialize = c.nreinit;
  n_pi = c.npi;
  n_predupdate = c.npred;
  auto r = testutil::capture([] {
    init_output();
    init_config();
    gibbs();
    finish();
  });
  ASSERT_EQ(chdir(old), 0);
  ASSERT_FALSE(r.exited) << r.out << r.err;
  EXPECT_EQ(r.out, "");  // verbose -1: no report
  EXPECT_EQ(iter, c.niter);

  double tallied = 0;
  if (nclass_initialized)
    for (int k = 0; k <= n; k++) tallied += nclass[k];
  EXPECT_EQ(tallied, (double)c.post_burnin.size());

  std::vector<int> want_written(c.written.begin(), c.written.end());
  EXPECT_EQ(leading_numbers(testutil::read_file(dir + "/par.mdp")), want_written);
  std::vector<int> want_members = want_written;
  want_members.push_back(c.niter);  // the record of finish
  EXPECT_EQ(leading_numbers(testutil::read_file(dir + "/member.mdp")), want_members);
  EXPECT_EQ(testutil::file_exists(dir + "/pj.mdp"), !c.written.empty());
  for (const char* f : {"mj1.mdp", "pij2.mdp", "aj4.mdp", "B.mdp"})
    EXPECT_EQ(testutil::read_file(dir + "/" + f), "") << f;
  if (c.written.empty()) {
    for (const char* f : {"par.mdp", "S.mdp", "mean.mdp"})
      EXPECT_EQ(testutil::read_file(dir + "/" + f), "") << f;
  }
}

// With npi = 1 the written iterations are exactly the post-burn-in ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, GibbsSchedule,
    ::testing::Values(
        Schedule{"noIterations", 0, 5, 100, 1, 1, {}, {}},
        Schedule{"noDiscard", 5, 0, 100, 1, 1, range(1, 4), range(1, 4)},
        Schedule{"firstOutputAtTen", 15, 5, 100, 10, 1, range(6, 14), {10}},
        Schedule{"reinitEvery50", 120, 20, 50, 1, 1, join(range(21, 49), range(71, 99)),
                 join(range(21, 49), range(71, 99))},
        Schedule{"reinitAtLastIteration", 10, 2, 9, 1, 1, range(3, 8), range(3, 8)},
        Schedule{"zeroPeriodsSwitchOff", 12, 2, 0, 0, 0, range(3, 11), {}},
        Schedule{"negativePeriods", 12, 2, -5, -2, -3, {3, 4, 8, 9}, {4, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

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
  make_state();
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

// One iteration consumes the stream in the order S, configuration, mean
// and covariance cluster by cluster, total mass, B, base mean.
TEST(Gibbs, OneIterationUpdatesInOrder) {
  start_with_hyperpriors();
  n_iter = 1;
  n_discard = 10;
  n_reinitialize = 100;
  n_pi = n_predupdate = 1;
  gibbs();
  Snapshot chain = snapshot();
  ASSERT_GE(mdp.n_class, 2);

  start_with_hyperpriors();
  iter = 0;
  sample_S();
  sample_config();
  for (int k = 0; k < mdp.n_class; k++) {
    sample_mu(k);
    sample_V(k);
  }
  sample_alpha();
  sample_B();
  sample_m();
  EXPECT_TRUE(chain == snapshot());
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

// ------------------------------------------------------------ whole runs

// The univariate example with some settings replaced (first token of a
// line is the setting's name).
std::string example_dir(const std::map<std::string, std::string>& settings) {
  std::string dir = testutil::make_temp_dir("gibbs-run");
  testutil::copy_dir_files(std::string(PPMCOV_SOURCE_DIR) + "/examples/univariate", dir);
  std::istringstream in(testutil::read_file(dir + "/init.mdp"));
  std::string line, out;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string key;
    l >> key;
    auto it = settings.find(key);
    out += (it == settings.end() ? line : " " + key + " " + it->second) + "\n";
  }
  testutil::write_file(dir + "/init.mdp", out);
  return dir;
}

double pj_total(const std::string& dir) {
  std::istringstream in(testutil::read_file(dir + "/pj.mdp"));
  double x, sum = 0;
  while (in >> x) sum += x;
  return sum;
}

struct RunCase {
  const char* name;
  const char *niter, *ndiscard, *nreinit, *npi, *npredupdate;
  std::vector<int> written;
  double tallied_at_last_write;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class GibbsRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(GibbsRun, TraceRecordsFollowTheSchedule) {
  const RunCase& c = GetParam();
  std::string dir = example_dir({{"niter", c.niter},
                                 {"ndiscard", c.ndiscard},
                                 {"nreinit", c.nreinit},
                                 {"npi", c.npi},
                                 {"npredupdate", c.npredupdate},
                                 {"verbose", "-1"}});
  auto r = testutil::run_ppmcov(dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(leading_numbers(testutil::read_file(dir + "/par.mdp")), c.written);
  std::vector<int> members = c.written;
  members.push_back(std::stoi(c.niter));
  EXPECT_EQ(leading_numbers(testutil::read_file(dir + "/member.mdp")), members);
  if (c.written.empty()) {
    EXPECT_FALSE(testutil::file_exists(dir + "/pj.mdp"));
    for (const char* f : {"S.mdp", "mean.mdp", "B.mdp"})
      EXPECT_EQ(testutil::read_file(dir + "/" + f), "") << f;
  } else {
    EXPECT_EQ(pj_total(dir), c.tallied_at_last_write);
  }
}

// reinitEvery12: post-burn-in iterations 6..11 and 18..23; the last
// write, at 20, has seen 6 + 3 of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, GibbsRun,
    ::testing::Values(RunCase{"noIterations", "0", "5", "0", "10", "20", {}, 0},
                      RunCase{"reinitEvery12", "30", "5", "12", "10", "20", {10, 20}, 9},
                      RunCase{"zeroPeriods", "20", "5", "0", "0", "0", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
