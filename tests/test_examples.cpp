// The bundled examples, run in full: their data are simulated with known
// groups (truth.txt), so a sound sampler must find the number of groups,
// put members of one group together and members of different groups
// apart, and give predictive densities and survival curves that behave
// like distributions.  Each example is run once and shared by the checks;
// a second run must reproduce every file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/helpers/testutil.h"

namespace {

namespace fs = std::filesystem;

struct Example {
  const char* name;
  int groups;                        // true number of groups
  std::vector<double> draw_means;    // group means of the response at the draw vectors
  std::vector<double> median;        // predictive medians at the grid vectors
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

// Univariate: response means -2, 0.5, 3 at the three covariate vectors.
// Censored: log survival times near 2.5 (young, untreated) and 1.0 (older,
// treated); a sampler that kept the censoring times instead of imputing
// above them would put the first median near 2.2.
const Example kExamples[] = {
    {"univariate", 3, {-2.0, 0.5, 3.0}, {-2.0, 0.5, 3.0}},
    {"bivariate", 4, {}, {}},
    {"censored", 2, {}, {2.5, 1.0}},
};

const std::vector<std::string> kOutputs = {
    "par.mdp",  "mu.mdp",   "V.mdp",    "S.mdp",    "member.mdp", "B.mdp",      "mean.mdp",
    "mj1.mdp",  "pij2.mdp", "aj4.mdp",  "pj.mdp",   "py-y.mdp",   "py-x.mdp",   "py-p.mdp",
    "py-S.mdp", "py-pi.mdp", "py-Si.mdp", "pyvec-x.mdp", "pyvec-y.mdp"};

struct ExampleRun {
  std::string dir;
  testutil::RunResult result;
};

ExampleRun run_example(const std::string& name) {
  ExampleRun r;
  r.dir = testutil::make_temp_dir("example-" + name);
  testutil::copy_dir_files(std::string(PPMCOV_SOURCE_DIR) + "/examples/" + name, r.dir);
  r.result = testutil::run_ppmcov(r.dir);
  return r;
}

// One run per example for the whole test program.
const ExampleRun& shared_run(const std::string& name) {
  static std::map<std::string, ExampleRun> runs;
  auto it = runs.find(name);
  if (it == runs.end()) it = runs.emplace(name, run_example(name)).first;
  return it->second;
}

using testutil::numbers;

// Rows of a table file, continuation lines (starting with a tab) joined.
std::vector<std::vector<double>> table(const std::string& content) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<double> v = numbers(line);
    if (line[0] == '\t' && !rows.empty())
      rows.back().insert(rows.back().end(), v.begin(), v.end());
    else
      rows.push_back(v);
  }
  return rows;
}

std::string file(const ExampleRun& r, const std::string& name) { return testutil::read_file(r.dir + "/" + name); }

std::string example_file(const Example& e, const std::string& name) {
  return std::string(PPMCOV_SOURCE_DIR) + "/examples/" + e.name + "/" + name;
}

void expect_cluster_number_mode(const ExampleRun& r, const Example& e) {
  std::vector<double> tally = numbers(file(r, "pj.mdp"));
  ASSERT_FALSE(tally.empty());
  int mode = static_cast<int>(std::max_element(tally.begin(), tally.end()) - tally.begin());
  EXPECT_EQ(mode, e.groups);
}

double pairs(double m) { return m * (m - 1) / 2; }

// Averaged over the recorded partitions: the share of pairs from one true
// group that share a cluster, and of pairs from different groups that do.
void expect_groups_separated(const ExampleRun& r, const Example& e) {
  std::vector<double> truth = numbers(testutil::read_file(example_file(e, "truth.txt")));
  const size_t n = truth.size();
  std::vector<double> group_size(e.groups, 0);
  for (double g : truth) group_size[static_cast<int>(g)]++;
  double same_pairs = 0;
  for (double m : group_size) same_pairs += pairs(m);
  const double different_pairs = pairs(static_cast<double>(n)) - same_pairs;

  double together_same = 0, together_different = 0;
  int records = 0;
  std::istringstream in(file(r, "member.mdp"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<double> rec = numbers(line);
    ASSERT_EQ(rec.size(), n + 2) << "record " << records;
    const int k = static_cast<int>(rec[1]);
    std::vector<double> in_cluster(k, 0), in_cell(k * e.groups, 0);
    for (size_t i = 0; i < n; i++) {
      int c = static_cast<int>(rec[i + 2]);
      ASSERT_TRUE(c >= 0 && c < k) << "record " << records << ", observation " << i;
      in_cluster[c]++;
      in_cell[c * e.groups + static_cast<int>(truth[i])]++;
    }
    double sharing = 0, sharing_same = 0;
    for (double m : in_cluster) sharing += pairs(m);
    for (double m : in_cell) sharing_same += pairs(m);
    together_same += sharing_same / same_pairs;
    together_different += (sharing - sharing_same) / different_pairs;
    records++;
  }
  ASSERT_GT(records, 100);
  EXPECT_GT(together_same / records, 0.85);
  EXPECT_LT(together_different / records, 0.05);
}

// Trapezoid rule on an equally spaced grid.
double integral(const std::vector<double>& f, double h) {
  double s = 0;
  for (size_t j = 0; j + 1 < f.size(); j++) s += (f[j] + f[j + 1]) / 2 * h;
  return s;
}

// Where a decreasing curve crosses 1/2, by linear interpolation.
double median(const std::vector<double>& y, const std::vector<double>& surv) {
  for (size_t j = 0; j + 1 < y.size(); j++)
    if (surv[j] >= 0.5 && surv[j + 1] < 0.5)
      return y[j] + (surv[j] - 0.5) / (surv[j] - surv[j + 1]) * (y[j + 1] - y[j]);
  return NAN;
}

void expect_distributions(const ExampleRun& r, const Example& e) {
  std::vector<double> y = numbers(file(r, "py-y.mdp"));
  auto dens = table(file(r, "py-p.mdp")), surv = table(file(r, "py-S.mdp"));
  ASSERT_GE(y.size(), 2u);
  const double h = y[1] - y[0];
  ASSERT_EQ(dens.size(), table(file(r, "py-x.mdp")).size());
  ASSERT_EQ(surv.size(), dens.size());
  for (size_t i = 0; i < dens.size(); i++) {
    ASSERT_EQ(dens[i].size(), y.size());
    ASSERT_EQ(surv[i].size(), y.size());
    // The grids cover the bulk of every predictive distribution.
    const double mass = integral(dens[i], h);
    EXPECT_NEAR(mass, 1.0, 0.01) << "vector " << i;
    for (size_t j = 0; j + 1 < y.size(); j++) EXPECT_LE(surv[i][j + 1], surv[i][j]) << "vector " << i << ", point " << j;
    EXPECT_LE(surv[i].front(), 1.0);
    EXPECT_GE(surv[i].back(), 0.0);
    // The survival curve falls by the mass the density puts on the grid.
    EXPECT_NEAR(surv[i].front() - surv[i].back(), mass, 0.01) << "vector " << i;
    if (!e.median.empty()) {
      EXPECT_NEAR(median(y, surv[i]), e.median[i], 0.15) << "vector " << i;
    }
  }
}

// The averaged density is the mean of the densities of the single updates
// (the last block of "py-pi.mdp" repeats the one before it).
void expect_average_of_updates(const ExampleRun& r) {
  auto dens = table(file(r, "py-p.mdp")), blocks = table(file(r, "py-pi.mdp"));
  const size_t nx = dens.size();
  ASSERT_EQ(blocks.size() % nx, 0u);
  const size_t updates = blocks.size() / nx - 1;
  ASSERT_GT(updates, 1u);
  for (size_t i = 0; i < nx; i++) EXPECT_EQ(blocks[updates * nx + i], blocks[(updates - 1) * nx + i]);
  for (size_t i = 0; i < nx; i++)
    for (size_t j = 0; j < dens[i].size(); j++) {
      double sum = 0;
      for (size_t u = 0; u < updates; u++) sum += blocks[u * nx + i][j];
      EXPECT_NEAR(dens[i][j], sum / updates, 1e-3 * dens[i][j] + 1e-12) << i << "," << j;
    }
}

void expect_draws_centred(const ExampleRun& r, const Example& e) {
  std::vector<double> draws = numbers(file(r, "pyvec-y.mdp"));
  const size_t nx = e.draw_means.size();
  ASSERT_EQ(draws.size() % nx, 0u);
  ASSERT_GT(draws.size() / nx, 50u);
  for (size_t i = 0; i < nx; i++) {
    double sum = 0;
    size_t count = 0;
    for (size_t d = i; d < draws.size(); d += nx, count++) sum += draws[d];
    EXPECT_NEAR(sum / count, e.draw_means[i], 0.25) << "vector " << i;
  }
}

class Examples : public ::testing::TestWithParam<Example> {
 protected:
  const ExampleRun& run() {
    const ExampleRun& r = shared_run(GetParam().name);
    EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    EXPECT_EQ(r.result.err, "");
    return r;
  }
};

// All checks of one run in one test, so that a test runner that starts
// every test in its own process runs each example only once for them.
// scripts/run-example.sh empties its working directory before a run, so it
// refuses any existing path that it did not make itself, before it builds
// anything; what was there stays.
TEST(RunExampleScript, RefusesADirectoryItDidNotMake) {
  namespace fs = std::filesystem;
  const std::string base = testutil::make_temp_dir("runex");
  fs::create_directory(base + "/mine");
  testutil::write_file(base + "/mine/keep.txt", "data");
  testutil::write_file(base + "/file", "data");
  fs::create_directory_symlink(base + "/mine", base + "/link");
  for (const char* target : {"mine", "file", "link"}) {
    SCOPED_TRACE(target);
    const std::string path = base + "/" + target;
    const std::string cmd = "'" PPMCOV_SOURCE_DIR "/scripts/run-example.sh' univariate '" + path +
                            "' > /dev/null 2> '" + base + "/err.txt'";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    EXPECT_NE(testutil::read_file(base + "/err.txt").find(path + " exists and was not made by"),
              std::string::npos);
  }
  EXPECT_EQ(testutil::read_file(base + "/mine/keep.txt"), "data");
  EXPECT_EQ(testutil::read_file(base + "/file"), "data");
  fs::remove_all(base);
}

TEST_P(Examples, RecoversTheSimulatedGroups) {
  const Example& e = GetParam();
  const ExampleRun& r = run();
  ASSERT_EQ(r.result.status, 0);
  {
    SCOPED_TRACE("number of clusters");
    expect_cluster_number_mode(r, e);
  }
  {
    SCOPED_TRACE("co-clustering");
    expect_groups_separated(r, e);
  }
  if (testutil::file_exists(example_file(e, "py-init.mdp"))) {
    SCOPED_TRACE("density grid");
    expect_distributions(r, e);
    expect_average_of_updates(r);
  }
  if (!e.draw_means.empty()) {
    SCOPED_TRACE("predictive draws");
    expect_draws_centred(r, e);
  }
}

TEST_P(Examples, SecondRunWritesIdenticalFiles) {
  const ExampleRun& first = run();
  ExampleRun second = run_example(GetParam().name);
  ASSERT_EQ(second.result.status, 0);
  EXPECT_EQ(first.result.out, second.result.out);
  for (const std::string& f : kOutputs) {
    bool present = testutil::file_exists(first.dir + "/" + f);
    EXPECT_EQ(present, testutil::file_exists(second.dir + "/" + f)) << f;
    if (present && testutil::file_exists(second.dir + "/" + f)) {
      EXPECT_TRUE(file(first, f) == file(second, f)) << f;
    }
  }
  if (!HasFailure()) fs::remove_all(second.dir);
}

INSTANTIATE_TEST_SUITE_P(Bundled, Examples, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
