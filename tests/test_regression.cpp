// End-to-end regression runs: small working directories under
// tests/fixtures/regression, each run with the ppmcov executable and every
// file it writes (and its standard output) compared byte for byte with the
// reviewed copies in the case's expected/ directory.  After a deliberate
// change of behaviour, tests/fixtures/regression/regenerate.sh rebuilds
// them; the differences must be read before they are committed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/helpers/testutil.h"

namespace {

namespace fs = std::filesystem;

struct RegressionCase {
  const char* name;
  const char* shows;
};

void PrintTo(const RegressionCase& c, std::ostream* os) { *os << c.name; }

const RegressionCase kCases[] = {
    {"uni_mixed", "one response; continuous, categorical and count covariates; density grid and draws"},
    {"biv_priors", "two responses; S, B and base mean sampled; grid of column 1 and draws; detailed report"},
    {"censored", "right-censored response imputed during sampling; survival grid and draws"},
    {"dahl", "distance-based similarity with all three covariate kinds; grid and draws"},
    {"reinit", "restart from the initial partition every 25 iterations"},
    {"verbose2", "detailed report without a prior on B, header repeated every 20 rows"},
    {"k0_n", "all singletons at the start; short report at level 1"},
    {"k0_minus2", "alternating two-cluster start; no covariates"},
    {"member0", "explicit starting partition; count covariate only"},
};

std::string case_dir(const std::string& name) { return testutil::fixture("regression/" + name); }

// Names of the regular files directly in dir.
std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) names.insert(e.path().filename().string());
  return names;
}

struct CaseRun {
  std::string dir;
  testutil::RunResult result;
  std::set<std::string> outputs;  // files the run created, inputs excluded
};

// Runs the case in a fresh directory holding only its input files, with
// extra lines (optional settings) appended to its "init.mdp".
CaseRun run_case(const std::string& name, const std::string& extra_settings = "") {
  CaseRun r;
  r.dir = testutil::make_temp_dir("regress-" + name);
  testutil::copy_dir_files(case_dir(name), r.dir);
  if (!extra_settings.empty())
    testutil::write_file(r.dir + "/init.mdp",
                         testutil::read_file(r.dir + "/init.mdp") + extra_settings);
  std::set<std::string> inputs = files_in(r.dir);
  r.result = testutil::run_ppmcov(r.dir);
  for (const std::string& f : files_in(r.dir))
    if (!inputs.count(f)) r.outputs.insert(f);
  return r;
}

// The first line on which two texts differ, for a readable failure.
std::string first_difference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int line = 1;; line++) {
    bool ha = static_cast<bool>(std::getline(a, la)), hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "texts differ only in the final line break";
    if (!ha || !hb || la != lb)
      return "line " + std::to_string(line) + ":\n  expected: " + (ha ? la : "<end>") +
             "\n  actual:   " + (hb ? lb : "<end>");
  }
}

void expect_same_text(const std::string& what, const std::string& want, const std::string& got) {
  if (want != got) ADD_FAILURE() << what << " differs, " << first_difference(want, got);
}

class Regression : public ::testing::TestWithParam<RegressionCase> {};

TEST_P(Regression, OutputsMatchTheReviewedFiles) {
  const std::string name = GetParam().name;
  const std::string expected = case_dir(name) + "/expected";
  ASSERT_TRUE(fs::is_directory(expected)) << "no expected files for " << name;

  CaseRun r = run_case(name);
  ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  EXPECT_EQ(r.result.err, "");
  expect_same_text("standard output", testutil::read_file(expected + "/stdout.txt"), r.result.out);

  std::set<std::string> want = files_in(expected);
  want.erase("stdout.txt");
  EXPECT_EQ(r.outputs, want) << "the set of files written differs";
  for (const std::string& f : want)
    if (r.outputs.count(f))
      expect_same_text(f, testutil::read_file(expected + "/" + f), testutil::read_file(r.dir + "/" + f));
  if (!HasFailure()) fs::remove_all(r.dir);
}

TEST_P(Regression, TwoRunsWriteIdenticalFiles) {
  const std::string name = GetParam().name;
  CaseRun a = run_case(name), b = run_case(name);
  ASSERT_EQ(a.result.status, 0);
  ASSERT_EQ(b.result.status, 0);
  EXPECT_EQ(a.result.out, b.result.out);
  ASSERT_EQ(a.outputs, b.outputs);
  for (const std::string& f : a.outputs)
    EXPECT_EQ(testutil::read_file(a.dir + "/" + f), testutil::read_file(b.dir + "/" + f)) << f;
  if (!HasFailure()) {
    fs::remove_all(a.dir);
    fs::remove_all(b.dir);
  }
}

// The running summaries of "loglik.mdp" from the rows of
// "loglik-draws.mdp" (whose numbers read back exactly), by their plain
// definition in the sampler's order: per observation, draw by draw, the
// running logs of the sums of the likelihoods and of their inverses, and
// Welford's mean and sum of squares.
std::vector<double> summaries_of(const std::vector<std::vector<double>>& draws, int n) {
  auto log_add = [](double a, double b) {
    if (a < b) std::swap(a, b);
    return b == -INFINITY ? a : a + std::log1p(std::exp(b - a));
  };
  std::vector<double> out;
  const double S = static_cast<double>(draws.size());
  for (int i = 0; i < n; i++) {
    double lik = -INFINITY, inv = -INFINITY, mean = 0, m2 = 0;
    for (size_t s = 0; s < draws.size(); s++) {
      const double l = draws[s][i];
      lik = log_add(lik, l);
      inv = log_add(inv, -l);
      const double d = l - mean;
      mean += d / static_cast<double>(s + 1);
      m2 += d * (l - mean);
    }
    out.insert(out.end(), {lik - std::log(S), inv - std::log(S), mean, S > 1 ? m2 / (S - 1) : 0.0});
  }
  return out;
}

// With both log-likelihood outputs on, every other file and the console
// are those of the reviewed run byte for byte (no random number is drawn
// and nothing of the chain changes); the matrix has one row per record of
// "par.mdp", at its iterations, and the running summaries are exactly
// those of the matrix.
TEST_P(Regression, LogLikelihoodOutputsLeaveTheChainUnchanged) {
  const std::string name = GetParam().name;
  const std::string expected = case_dir(name) + "/expected";
  CaseRun r = run_case(name, " loglik 1\n loglik-draws 1\n");
  ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  EXPECT_EQ(r.result.err, "");
  expect_same_text("standard output", testutil::read_file(expected + "/stdout.txt"), r.result.out);
  std::set<std::string> want = files_in(expected);
  want.erase("stdout.txt");
  for (const std::string& f : want)
    expect_same_text(f, testutil::read_file(expected + "/" + f), testutil::read_file(r.dir + "/" + f));
  want.insert({"loglik.mdp", "loglik-draws.mdp"});
  EXPECT_EQ(r.outputs, want);

  const std::vector<int> iters = testutil::record_iterations(testutil::read_file(r.dir + "/par.mdp"));
  std::vector<std::vector<double>> draws;
  std::vector<int> draw_iters;
  for (const std::string& row : testutil::rows(testutil::read_file(r.dir + "/loglik-draws.mdp"))) {
    std::vector<double> v = testutil::numbers(row);
    ASSERT_FALSE(v.empty());
    draw_iters.push_back(static_cast<int>(v[0]));
    draws.emplace_back(v.begin() + 1, v.end());
  }
  EXPECT_EQ(draw_iters, iters);
  ASSERT_FALSE(draws.empty());
  const int n = static_cast<int>(draws[0].size());
  for (const auto& d : draws) ASSERT_EQ(static_cast<int>(d.size()), n);

  const std::vector<double> got = testutil::numbers(testutil::read_file(r.dir + "/loglik.mdp"));
  ASSERT_EQ(got.size(), 2 + 4 * static_cast<size_t>(n));
  EXPECT_EQ(got[0], draw_iters.back());
  EXPECT_EQ(got[1], static_cast<double>(draws.size()));
  const std::vector<double> want_summaries = summaries_of(draws, n);
  for (size_t j = 0; j < want_summaries.size(); j++)
    ASSERT_EQ(got[2 + j], want_summaries[j]) << "observation " << j / 4 << ", column " << j % 4;
  if (!HasFailure()) fs::remove_all(r.dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, Regression, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A case directory that the table above leaves out would silently go
// unchecked.
TEST(RegressionTable, CoversEveryCaseDirectory) {
  std::set<std::string> listed;
  for (const RegressionCase& c : kCases) listed.insert(c.name);
  std::set<std::string> present;
  for (const auto& e : fs::directory_iterator(testutil::fixture("regression")))
    if (e.is_directory()) present.insert(e.path().filename().string());
  EXPECT_EQ(present, listed);
}

}  // namespace
