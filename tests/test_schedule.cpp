// The iteration schedule as the trace files of whole runs show it: which
// iterations are burn-in, when the chain restarts, which iterations write
// trace records and prediction updates, what a run of no iterations writes,
// how zero and negative periods act, and the console report levels.
//
// Every run starts from the small univariate regression case (30
// observations, covariates of three kinds, density grid and draws at three
// covariate vectors) with some settings replaced.  The start is all
// singletons (k0 = 30), so a restart shows as the report mark "t:30".
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/helpers/testutil.h"

namespace {

namespace fs = std::filesystem;

const int kObs = 30;         // observations of the base case
const int kVectors = 3;      // covariate vectors of its prediction files
const int kGridPoints = 25;  // points of its density grid

using Settings = std::map<std::string, std::string>;

// The base case with some settings replaced (the first word of a line of
// "init.mdp" is the setting's name); settings it lacks, such as "member0",
// are appended.
std::string prepare(const Settings& settings) {
  std::string dir = testutil::make_temp_dir("schedule");
  testutil::copy_dir_files(testutil::fixture("regression/uni_mixed"), dir);
  Settings all = {{"k0", std::to_string(kObs)}, {"verbose", "0"}};
  for (const auto& s : settings) all[s.first] = s.second;
  std::istringstream in(testutil::read_file(dir + "/init.mdp"));
  std::string line, out;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    auto it = all.find(key);
    if (it == all.end()) {
      out += line + "\n";
    } else {
      out += " " + key + " " + it->second + "\n";
      all.erase(it);
    }
  }
  for (const auto& s : all) out += " " + s.first + " " + s.second + "\n";
  testutil::write_file(dir + "/init.mdp", out);
  return dir;
}

std::string text(const std::string& dir, const std::string& file) {
  return testutil::read_file(dir + "/" + file);
}

// First number of every non-empty line: the iteration of each record of
// "par.mdp" and "member.mdp", of each cluster group line of "V.mdp" and of
// each record header of the covariate statistics files.
std::vector<int> line_iterations(const std::string& content) {
  std::vector<int> its;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    int t;
    if (line.find_first_not_of(" \t") != std::string::npos && line[0] == ' ' && words >> t) its.push_back(t);
  }
  return its;
}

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

using testutil::numbers;

double total(const std::string& content) {
  double s = 0;
  for (double x : numbers(content)) s += x;
  return s;
}

// Lines of a prediction file, continuation lines (starting with a tab)
// joined to their row.
std::vector<std::string> rows(const std::string& content) {
  std::vector<std::string> r;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '\t' && !r.empty())
      r.back() += line;
    else
      r.push_back(line);
  }
  return r;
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

struct ScheduleCase {
  const char* name;
  Settings settings;
  std::vector<int> written;     // iterations with trace records
  double tallied;               // total of "pj.mdp" (< 0: no such file)
  int updates;                  // prediction updates
  std::vector<int> restarted;   // reinitialisations
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

class Schedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(Schedule, TraceFilesFollowTheSchedule) {
  const ScheduleCase& c = GetParam();
  std::string dir = prepare(c.settings);
  testutil::RunResult r = testutil::run_ppmcov(dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const int niter = std::stoi(c.settings.at("niter"));

  // Periodic records, and the one more that the end of the run appends.
  EXPECT_EQ(line_iterations(text(dir, "par.mdp")), c.written);
  EXPECT_EQ(alternating_iterations(text(dir, "S.mdp")), c.written);
  EXPECT_EQ(alternating_iterations(text(dir, "mean.mdp")), c.written);
  EXPECT_EQ(text(dir, "B.mdp"), "");  // no prior on B in the base case
  std::vector<int> with_final = join(c.written, {niter});
  EXPECT_EQ(line_iterations(text(dir, "member.mdp")), with_final);
  EXPECT_EQ(distinct(line_iterations(text(dir, "mu.mdp"))), with_final);
  EXPECT_EQ(distinct(line_iterations(text(dir, "V.mdp"))), with_final);
  for (const char* f : {"mj1.mdp", "pij2.mdp", "aj4.mdp"})
    EXPECT_EQ(distinct(line_iterations(text(dir, f))), with_final) << f;

  // The tally counts every post-burn-in iteration up to the last record.
  if (c.tallied < 0) {
    EXPECT_FALSE(testutil::file_exists(dir + "/pj.mdp"));
  } else {
    EXPECT_EQ(total(text(dir, "pj.mdp")), c.tallied);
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

// Periods written as numbers; a period of 0 switches its action off.
ScheduleCase make(const char* name, int niter, int ndiscard, int nreinit, int npi, int npred,
                  std::vector<int> written, double tallied, int updates, std::vector<int> restarted) {
  return ScheduleCase{name,
                      {{"niter", std::to_string(niter)},
                       {"ndiscard", std::to_string(ndiscard)},
                       {"nreinit", std::to_string(nreinit)},
                       {"npi", std::to_string(npi)},
                       {"npredupdate", std::to_string(npred)}},
                      std::move(written),
                      tallied,
                      updates,
                      std::move(restarted)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Schedule,
    ::testing::Values(
        // No iteration: only the end-of-run record, labelled 0.
        make("noIterations", 0, 5, 1000, 5, 10, {}, -1, 0, {}),
        // Without burn-in iteration 0 is still burn-in.
        make("noBurnIn", 12, 0, 1000, 1, 1, range(1, 11), 11, 11, {}),
        // Burn-in 5: iterations 6.. are tallied, the first record is at 10.
        make("burnInThenEveryTenth", 35, 5, 1000, 10, 10, {10, 20, 30}, 25, 3, {}),
        make("burnInThenEvery", 12, 5, 1000, 1, 3, range(6, 11), 6, 2, {}),
        // Restarts at 50 and 100, each followed by 20 iterations of burn-in.
        make("restartEvery50", 120, 20, 50, 1, 7, join(range(21, 49), range(71, 99)), 58, 9, {50, 100}),
        // A restart period of at least niter never restarts.
        make("restartPeriodOfNiter", 40, 5, 40, 5, 10, range(10, 35, 5), 30, 3, {}),
        // Zero periods switch their action off.
        make("zeroRestartPeriod", 40, 5, 0, 5, 10, range(10, 35, 5), 30, 3, {}),
        make("zeroTracePeriod", 40, 5, 1000, 0, 10, {}, -1, 3, {}),
        make("zeroPredictionPeriod", 40, 5, 1000, 5, 0, range(10, 35, 5), 30, 0, {}),
        make("allPeriodsZero", 30, 5, 0, 0, 0, {}, -1, 0, {})),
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
