// The iteration schedule as the trace files of whole runs show it: which
// iterations are burn-in, when the chain restarts, which iterations write
// trace records and prediction updates, what a run of no iterations writes,
// how zero and negative periods act, and the console report levels.  The
// table of schedules is also run in process, through the driver on a small
// model state.
//
// Every run starts from the small univariate regression case (30
// observations, covariates of three kinds, density grid and draws at three
// covariate vectors) with some settings replaced.  The start is all
// singletons (k0 = 30), so a restart shows as the report mark "t:30".
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run/run.h"
#include "sampler/ppm.h"
#include "tests/helpers/settings.h"
#include "tests/helpers/state.h"
#include "tests/helpers/testutil.h"

namespace {

namespace fs = std::filesystem;

const int kObs = 30;         // observations of the base case
const int kVectors = 3;      // covariate vectors of its prediction files
const int kGridPoints = 25;  // points of its density grid

// Settings to change, by name.
using Settings = std::map<std::string, std::string>;

// The base case with some settings replaced; settings it lacks, such as
// "member0", are appended.
std::string prepare(const Settings& settings) {
  Settings all = {{"k0", std::to_string(kObs)}, {"verbose", "0"}};
  for (const auto& s : settings) all[s.first] = s.second;
  return testutil::copy_with_settings(testutil::fixture("regression/uni_mixed"), "schedule", all);
}

std::string text(const std::string& dir, const std::string& file) {
  return testutil::read_file(dir + "/" + file);
}

using testutil::numbers;
using testutil::record_iterations;
using testutil::rows;
using testutil::total;

// Distinct iterations in the order met, for files with one line per cluster.
std::vector<int> distinct(const std::vector<int>& its) {
  std::vector<int> d;
  for (int t : its)
    if (d.empty() || d.back() != t) d.push_back(t);
  return d;
}

// The iteration labels of a univariate file that grows as one line of
// alternating iteration numbers and values ("S.mdp", "mean.mdp").
std::vector<int> alternating_iterations(const std::string& content) {
  std::istringstream in(content);
  std::vector<int> its;
  double t, value;
  while (in >> t >> value) its.push_back(static_cast<int>(t));
  return its;
}

// Iteration and number of clusters of every short report mark "t:K".
std::map<int, int> report_marks(const std::string& out) {
  std::map<int, int> marks;
  std::istringstream in(out);
  std::string word;
  while (in >> word) {
    size_t colon = word.find(':');
    if (colon != std::string::npos && colon > 0) marks[std::stoi(word)] = std::stoi(word.substr(colon + 1));
  }
  return marks;
}

// Iterations at which the chain jumped back to its start (all singletons).
// From the start a sweep merges only about one singleton, since a singleton
// is reconsidered with probability 1/K, so the jump is what marks a restart.
std::vector<int> restarts(const std::string& out) {
  std::vector<int> r;
  int before = kObs;
  for (const auto& m : report_marks(out)) {
    if (m.second == kObs && before < kObs) r.push_back(m.first);
    before = m.second;
  }
  return r;
}

std::vector<int> range(int from, int to, int step = 1) {
  std::vector<int> v;
  for (int t = from; t <= to; t += step) v.push_back(t);
  return v;
}

std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One table of schedules, run end to end below and in process in
// GibbsSchedule.  Each case gives the periods, the iterations after the
// burn-in (those the cluster tally counts), the iterations with a periodic
// trace record, the number of prediction updates and the reinitialisations.
struct ScheduleCase {
  const char* name;
  int niter, ndiscard, nreinit, npi, npred;
  std::vector<int> post_burnin;
  std::vector<int> written;
  int updates;
  std::vector<int> restarted;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

// Total of "pj.mdp": the post-burn-in iterations up to the last record (no
// file without a record).
double tallied(const ScheduleCase& c) {
  if (c.written.empty()) return -1;
  double k = 0;
  for (int t : c.post_burnin) k += t <= c.written.back();
  return k;
}

const ScheduleCase kSchedules[] = {
    // No iteration: only the end-of-run record, labelled 0.
    {"noIterations", 0, 5, 1000, 5, 10, {}, {}, 0, {}},
    {"noIterationsZeroRestart", 0, 5, 0, 10, 20, {}, {}, 0, {}},
    {"noIterationsEveryPeriod", 0, 5, 100, 1, 1, {}, {}, 0, {}},
    // Without burn-in iteration 0 is still burn-in.
    {"noBurnIn", 12, 0, 1000, 1, 1, range(1, 11), range(1, 11), 11, {}},
    {"noBurnInShort", 5, 0, 100, 1, 1, range(1, 4), range(1, 4), 4, {}},
    // Burn-in 5: iterations 6.. are tallied, the first record is at 10.
    {"burnInThenEveryTenth", 35, 5, 1000, 10, 10, range(6, 34), {10, 20, 30}, 3, {}},
    {"firstOutputAtTen", 15, 5, 100, 10, 1, range(6, 14), {10}, 9, {}},
    {"burnInThenEvery", 12, 5, 1000, 1, 3, range(6, 11), range(6, 11), 2, {}},
    // Restarts at 50 and 100, each followed by 20 iterations of burn-in.
    {"restartEvery50", 120, 20, 50, 1, 7, join(range(21, 49), range(71, 99)),
     join(range(21, 49), range(71, 99)), 9, {50, 100}},
    {"restartEvery50PredictEvery", 120, 20, 50, 1, 1, join(range(21, 49), range(71, 99)),
     join(range(21, 49), range(71, 99)), 58, {50, 100}},
    // Restarts at 12 and 24; the last record, at 20, has seen 6 + 3
    // post-burn-in iterations.
    {"restartEvery12", 30, 5, 12, 10, 20, join(range(6, 11), range(18, 23)), {10, 20}, 1, {12, 24}},
    // A restart at the last iteration ends the run in burn-in.
    {"restartAtLastIteration", 10, 2, 9, 1, 1, range(3, 8), range(3, 8), 6, {9}},
    // A restart period of at least niter never restarts.
    {"restartPeriodOfNiter", 40, 5, 40, 5, 10, range(6, 39), range(10, 35, 5), 3, {}},
    // Zero periods switch their action off.
    {"zeroRestartPeriod", 40, 5, 0, 5, 10, range(6, 39), range(10, 35, 5), 3, {}},
    {"zeroTracePeriod", 40, 5, 1000, 0, 10, range(6, 39), {}, 3, {}},
    {"zeroPredictionPeriod", 40, 5, 1000, 5, 0, range(6, 39), range(10, 35, 5), 0, {}},
    {"allPeriodsZero", 30, 5, 0, 0, 0, range(6, 29), {}, 0, {}},
    {"allPeriodsZeroShort", 20, 5, 0, 0, 0, range(6, 19), {}, 0, {}},
    {"allPeriodsZeroBurnIn2", 12, 2, 0, 0, 0, range(3, 11), {}, 0, {}},
    // Negative periods act as their absolute values: restarts at 5 and 10.
    {"negativePeriods", 12, 2, -5, -2, -3, {3, 4, 8, 9}, {4, 8}, 2, {5, 10}},
};

Settings periods(const ScheduleCase& c) {
  return {{"niter", std::to_string(c.niter)},
          {"ndiscard", std::to_string(c.ndiscard)},
          {"nreinit", std::to_string(c.nreinit)},
          {"npi", std::to_string(c.npi)},
          {"npredupdate", std::to_string(c.npred)}};
}

class Schedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(Schedule, TraceFilesFollowTheSchedule) {
  const ScheduleCase& c = GetParam();
  std::string dir = prepare(periods(c));
  testutil::RunResult r = testutil::run_ppmcov(dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const int niter = c.niter;

  // Periodic records, and the one more that the end of the run appends.
  EXPECT_EQ(record_iterations(text(dir, "par.mdp")), c.written);
  EXPECT_EQ(alternating_iterations(text(dir, "S.mdp")), c.written);
  EXPECT_EQ(alternating_iterations(text(dir, "mean.mdp")), c.written);
  EXPECT_EQ(text(dir, "B.mdp"), "");  // no prior on B in the base case
  std::vector<int> with_final = join(c.written, {niter});
  EXPECT_EQ(record_iterations(text(dir, "member.mdp")), with_final);
  EXPECT_EQ(distinct(record_iterations(text(dir, "mu.mdp"))), with_final);
  EXPECT_EQ(distinct(record_iterations(text(dir, "V.mdp"))), with_final);
  for (const char* f : {"mj1.mdp", "pij2.mdp", "aj4.mdp"})
    EXPECT_EQ(distinct(record_iterations(text(dir, f))), with_final) << f;

  // The tally counts every post-burn-in iteration up to the last record.
  if (tallied(c) < 0) {
    EXPECT_FALSE(testutil::file_exists(dir + "/pj.mdp"));
  } else {
    EXPECT_EQ(total(text(dir, "pj.mdp")), tallied(c));
    EXPECT_EQ(rows(text(dir, "pj.mdp")).size(), 10u);
  }

  // One block per update plus the repeat written at the end of the run.
  std::vector<std::string> pi = rows(text(dir, "py-pi.mdp"));
  EXPECT_EQ(pi.size(), static_cast<size_t>(kVectors * (c.updates + 1)));
  EXPECT_EQ(rows(text(dir, "py-Si.mdp")).size(), pi.size());
  EXPECT_EQ(rows(text(dir, "pyvec-y.mdp")).size(), pi.size());
  if (c.updates == 0) {
    for (const char* f : {"py-p.mdp", "py-S.mdp", "py-pi.mdp", "py-Si.mdp", "pyvec-y.mdp"}) {
      std::vector<double> v = numbers(text(dir, f));
      EXPECT_EQ(v, std::vector<double>(v.size(), 0.0)) << f;
      EXPECT_FALSE(v.empty()) << f;
    }
    EXPECT_EQ(numbers(text(dir, "py-p.mdp")).size(), static_cast<size_t>(kVectors * kGridPoints));
  }

  EXPECT_EQ(restarts(r.out), c.restarted);
  std::map<int, int> marks = report_marks(r.out);
  ASSERT_EQ(marks.size(), static_cast<size_t>(niter));
  if (niter > 0) {
    EXPECT_EQ(marks.rbegin()->first, niter - 1);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, Schedule, ::testing::ValuesIn(kSchedules),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- in process

class GibbsSchedule : public ::testing::TestWithParam<ScheduleCase> {};

// The driver called directly on a small state: the same schedule as the
// whole program's.
TEST_P(GibbsSchedule, BurnInReinitialisationAndOutputPeriods) {
  const ScheduleCase& c = GetParam();
  std::string dir = testutil::make_temp_dir("gibbs");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);

  testutil::small_chain_state();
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

  double tally = 0;
  if (nclass_initialized)
    for (int k = 0; k <= n; k++) tally += nclass[k];
  EXPECT_EQ(tally, (double)c.post_burnin.size());

  EXPECT_EQ(record_iterations(text(dir, "par.mdp")), c.written);
  EXPECT_EQ(record_iterations(text(dir, "member.mdp")), join(c.written, {c.niter}));
  EXPECT_EQ(testutil::file_exists(dir + "/pj.mdp"), !c.written.empty());
  for (const char* f : {"mj1.mdp", "pij2.mdp", "aj4.mdp", "B.mdp"}) EXPECT_EQ(text(dir, f), "") << f;
  if (c.written.empty()) {
    for (const char* f : {"par.mdp", "S.mdp", "mean.mdp"}) EXPECT_EQ(text(dir, f), "") << f;
  }
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, GibbsSchedule, ::testing::ValuesIn(kSchedules),
                         [](const auto& info) { return std::string(info.param.name); });

// A run of no iterations writes the starting partition that k0 selects.
struct StartCase {
  const char* name;
  Settings settings;
  std::vector<int> member;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartingPartition : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartingPartition, EndRecordOfNoIterationsShowsIt) {
  const StartCase& c = GetParam();
  Settings s = c.settings;
  s["niter"] = "0";
  std::string dir = prepare(s);
  testutil::RunResult r = testutil::run_ppmcov(dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<double> record = numbers(text(dir, "member.mdp"));
  int clusters = 0;
  for (int m : c.member) clusters = std::max(clusters, m + 1);
  std::vector<double> want = {0, static_cast<double>(clusters)};
  for (int m : c.member) want.push_back(m);
  EXPECT_EQ(record, want);
  // Sizes in "mu.mdp": each cluster group holds iteration, size and mean.
  std::vector<double> mu = numbers(text(dir, "mu.mdp"));
  ASSERT_EQ(mu.size(), static_cast<size_t>(3 * clusters));
  for (int k = 0; k < clusters; k++) {
    int size = 0;
    for (int m : c.member) size += m == k;
    EXPECT_EQ(mu[3 * k], 0);
    EXPECT_EQ(mu[3 * k + 1], size) << "cluster " << k;
  }
  if (!HasFailure()) fs::remove_all(dir);
}

std::vector<int> pattern(int period) {
  std::vector<int> v;
  for (int i = 0; i < kObs; i++) v.push_back(i % period);
  return v;
}

std::string words(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += std::to_string(x) + " ";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartingPartition,
    ::testing::Values(StartCase{"oneCluster", {{"k0", "1"}}, pattern(1)},
                      StartCase{"singletons", {{"k0", std::to_string(kObs)}}, pattern(kObs)},
                      StartCase{"alternating", {{"k0", "-2"}}, pattern(2)},
                      StartCase{"explicit", {{"k0", "3"}, {"member0", words(pattern(3))}}, pattern(3)}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> output_files() {
  return {"par.mdp",   "mu.mdp",   "V.mdp",    "S.mdp",    "member.mdp", "B.mdp",     "mean.mdp",
          "mj1.mdp",   "pij2.mdp", "aj4.mdp",  "pj.mdp",   "py-y.mdp",   "py-x.mdp",  "py-p.mdp",
          "py-S.mdp",  "py-pi.mdp", "py-Si.mdp", "pyvec-x.mdp", "pyvec-y.mdp"};
}

void expect_same_outputs(const std::string& a, const std::string& b) {
  for (const std::string& f : output_files()) {
    bool in_a = testutil::file_exists(a + "/" + f);
    EXPECT_EQ(in_a, testutil::file_exists(b + "/" + f)) << f;
    if (in_a && testutil::file_exists(b + "/" + f)) {
      EXPECT_EQ(text(a, f), text(b, f)) << f;
    }
  }
}

// The remainder of a division by -d is 0 exactly when it is for d.
TEST(SchedulePeriods, NegativePeriodsActAsTheirAbsoluteValue) {
  Settings positive = {{"niter", "120"}, {"ndiscard", "20"}, {"nreinit", "50"}, {"npi", "4"}, {"npredupdate", "7"}};
  Settings negative = positive;
  negative["nreinit"] = "-50";
  negative["npi"] = "-4";
  negative["npredupdate"] = "-7";
  std::string a = prepare(positive), b = prepare(negative);
  testutil::RunResult ra = testutil::run_ppmcov(a), rb = testutil::run_ppmcov(b);
  ASSERT_EQ(ra.status, 0) << ra.out << ra.err;
  ASSERT_EQ(rb.status, 0) << rb.out << rb.err;
  EXPECT_EQ(restarts(ra.out), (std::vector<int>{50, 100}));
  EXPECT_EQ(ra.out, rb.out);
  expect_same_outputs(a, b);
  if (!HasFailure()) {
    fs::remove_all(a);
    fs::remove_all(b);
  }
}

// The short report: the mark of iteration 0 alone on the first line, then
// ten marks per line, each line ended after the mark of a multiple of 10.
std::string short_report(const std::map<int, int>& marks) {
  std::string s;
  for (const auto& m : marks) {
    s += std::to_string(m.first) + ":" + std::to_string(m.second) + " ";
    if (m.first % 10 == 0) s += "\n";
  }
  return s;
}

// The report levels change only the console: the chain and its files stay
// the same, since the report draws nothing.
TEST(ScheduleReport, LevelsChangeOnlyTheConsole) {
  const Settings base = {{"niter", "45"}, {"ndiscard", "5"}, {"nreinit", "1000"},
                         {"npi", "5"},    {"npredupdate", "10"}, {"pyvec", "0"}};
  std::map<std::string, std::string> dirs, outs;
  for (const char* level : {"-1", "0", "1", "2"}) {
    Settings s = base;
    s["verbose"] = level;
    dirs[level] = prepare(s);
    testutil::RunResult r = testutil::run_ppmcov(dirs[level]);
    ASSERT_EQ(r.status, 0) << level << r.out << r.err;
    outs[level] = r.out;
  }
  const std::string setup = "nobs " + std::to_string(kObs) + "\tp  4\npred_init\n";
  EXPECT_EQ(outs["-1"], setup);

  std::map<int, int> marks = report_marks(outs["0"]);
  ASSERT_EQ(marks.size(), 45u);
  EXPECT_EQ(outs["0"], setup + short_report(marks));
  EXPECT_EQ(outs["1"], outs["0"]);

  // A mark shows the state at the end of the previous iteration: the number
  // of clusters of the trace record of that iteration.
  std::istringstream par(text(dirs["0"], "par.mdp"));
  int t, k;
  double alpha, eta;
  int checked = 0;
  while (par >> t >> alpha >> eta >> k) {
    if (t + 1 < 45) {
      EXPECT_EQ(marks.at(t + 1), k) << "iteration " << t;
    }
    checked++;
  }
  EXPECT_EQ(checked, 7);  // iterations 10, 15, ..., 40

  // The detailed table: one row per iteration under a header repeated every
  // 20 rows, each row starting with the iteration and the number of clusters.
  std::istringstream table(outs["2"].substr(setup.size()));
  std::string line;
  int headers = 0, row = 0;
  while (std::getline(table, line)) {
    if (line.find("iter k (count1,2,3)") != std::string::npos) {
      EXPECT_EQ(row % 20, 0);
      headers++;
    }
    std::istringstream words(line);
    int it, kk;
    char paren;
    if (words >> it >> kk >> paren && paren == '(') {
      EXPECT_EQ(it, row);
      EXPECT_EQ(kk, marks.at(row));
      row++;
    }
  }
  EXPECT_EQ(row, 45);
  EXPECT_EQ(headers, 3);

  for (const char* level : {"-1", "1", "2"}) expect_same_outputs(dirs["0"], dirs[level]);
  if (!HasFailure())
    for (const auto& d : dirs) fs::remove_all(d.second);
}

}  // namespace
