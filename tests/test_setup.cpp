// Run setup: reading and checking "init.mdp" and "data.mdp", the derived
// hyperparameters, the starting labels, and the fatal messages with their
// stream and exit status, both in-process (init()) and end to end
// (build/ppmcov in a temporary working directory).
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run/run.h"
#include "sampler/ppm.h"
#include "tests/helpers/settings.h"
#include "tests/helpers/testutil.h"

namespace {

// ------------------------------------------------ building the inputs

// Column layout and switches of a generated run.
struct Design {
  // The members are also filled by position, as in Design{10, 3, 1, 1, 1, 0}, which means n = 10,
  // p0 = 3, p1 = p2 = p4 = 1 and cens = 0. Reordering or inserting a member silently changes what
  // those initialisers mean.
  int n = 10;
  int p0 = 1;
  int p1 = 1;
  int p2 = 1;  // every categorical covariate has two levels
  int p4 = 1;
  // A 1 makes data() write two extra columns after the response. They are not counted in p, so the
  // default design has p = 4 with or without censoring.
  int cens = 0;
};

using testutil::appended;
using testutil::cut_after;
using testutil::Entry;
using testutil::relabeled;
using testutil::Settings;
using testutil::text;
using testutil::with;

// The output is one blank-separated row without a line break at the end; an empty vector gives an
// empty string.
std::string join(const std::vector<double>& v) {
  std::string s;
  for (double x : v) {
    char buf[32];
    // Seventeen significant digits let a double survive the trip through text unchanged, so the
    // tests can compare what init() read with the value written. The longest such number with its
    // leading blank takes 25 characters, which fits the buffer.
    std::snprintf(buf, sizeof buf, "%s%.17g", s.empty() ? "" : " ", x);
    s += buf;
  }
  return s;
}

// A count of zero gives an empty string, which is how the "q2" entry ends up without a value when
// p2 = 0.
std::string repeat(const std::string& v, int times) {
  std::string s;
  for (int i = 0; i < times; i++) s += (i ? " " : "") + v;
  return s;
}

// A p0 x p0 scale matrix: the worked example [[4, 2], [2, 5]] for p0 = 2,
// a multiple of the identity otherwise.
std::string square(int p0, double diag, bool example) {
  // The example flag is needed because p0 = 2 is also used for "A-inv", which has to be the
  // identity: square(2, 1.0, false) gives "1 0 0 1", while square(2, 3.0, true) gives the worked
  // example.
  if (p0 == 2 && example) return "4 2\n2 5";
  std::vector<double> m(p0 * p0, 0.0);
  // The entries lie row by row, so the diagonal sits at multiples of p0 + 1: for p0 = 3 these are
  // the places 0, 4 and 8.
  for (int j = 0; j < p0; j++) m[j * p0 + j] = diag;
  return join(m);
}

Settings settings(const Design& d) {
  // p3 is left out of the sum because the settings below fix it at 0. A case that sets another
  // count has to adjust "p" as well, unless the mismatch is what it tests.
  const int p = d.p0 + d.p1 + d.p2 + d.p4;
  Settings s = {{"n", std::to_string(d.n)},   {"p", std::to_string(p)},
                {"p0", std::to_string(d.p0)}, {"censoring", std::to_string(d.cens)},
                {"p1", std::to_string(d.p1)}, {"p2", std::to_string(d.p2)},
                {"q2", repeat("2", d.p2)},    {"p3", "0"},
                {"p4", std::to_string(d.p4)}, {"cov-dahl", "0"}};
  // A covariate type with no columns contributes no entries at all, so the next label follows
  // directly, as the test without covariates requires.
  if (d.p1 > 0) {
    s.push_back({"cov-Vj1", repeat("1.0", d.p1)});
    s.push_back({"cov-mean1", repeat("0.0", d.p1)});
    s.push_back({"cov-B1", repeat("1.0", d.p1)});
    s.push_back({"cov-alpha1", repeat("1.0", d.p1)});
  }
  if (d.p2 > 0) {
    s.push_back({"cov-pi2", "1.0 1.0"});
    // Only the first categorical covariate has a label for its prior row; the others follow under
    // an empty label. A test can therefore reach row j by stepping j entries on from "cov-pi2".
    for (int j = 1; j < d.p2; j++) s.push_back({"", "1.0 1.0"});
    s.push_back({"cov-alpha2", repeat("1.0", d.p2)});
  }
  if (d.p4 > 0) {
    s.push_back({"cov-a4", repeat("1.0", d.p4)});
    s.push_back({"cov-b4", repeat("1.0", d.p4)});
    s.push_back({"cov-alpha4", repeat("1.0", d.p4)});
  }
  // This block comes after the covariate priors whatever the design, so a file cut after
  // "cov-alpha4" fails at "niter", the first entry here.
  Settings run = {{"niter", "2"},
                  {"m_prior", "1"},
                  {"B_prior", "1"},
                  {"S_prior", "1"},
                  {"ndiscard", "0"},
                  {"nreinit", "100"},
                  {"npi", "1"},
                  {"npredupdate", "100"},
                  {"nprintallpars", "0"},
                  {"verbose", "-1"},
                  {"py", "0"},
                  {"pyvec", "0"},
                  {"s", "4"}};
  s.insert(s.end(), run.begin(), run.end());
  // The two forms differ in labels and in meaning: the univariate one gives R and A themselves,
  // the multivariate one gives their inverses under "R-inv" and "A-inv". Using the wrong label for
  // a form is itself one of the fatal cases.
  if (d.p0 <= 1) {
    // The values differ enough to expose a mix-up: B-scale * S-init is 3 * 1.5 = 4.5, while
    // B-scale * R is 3 * 2 = 6, and both 1 / R = 0.5 and 1 / A = 0.25 differ from their inputs.
    Settings uni = {{"S-init", "1.5"}, {"q", "2"},        {"R", "2.0"},   {"B-scale", "3.0"},
                    {"c", "3"},        {"m-init", "0.5"}, {"aa", "0.25"}, {"A", "4.0"}};
    s.insert(s.end(), uni.begin(), uni.end());
  } else {
    // For p0 = 2 the matrices and the mean are chosen by hand so that their inverses are short
    // fractions. For other sizes, such as the p0 = 3 design, multiples of the identity are used.
    Settings multi = {{"S-init", square(d.p0, 3.0, true)},
                      {"q", "3"},
                      {"R-inv", d.p0 == 2 ? "2 0\n0 4" : square(d.p0, 2.0, false)},
                      {"B-scale", "2.0"},
                      {"c", "3"},
                      {"m-init", d.p0 == 2 ? "0.5 -0.5" : repeat("0.5", d.p0)},
                      {"aa", repeat("0.0", d.p0)},
                      {"A-inv", square(d.p0, 1.0, false)}};
    s.insert(s.end(), multi.begin(), multi.end());
  }
  // "k0" has to remain the last entry, because the tests that give explicit labels append
  // "member0" to the end and it must follow "k0" directly.
  Settings mass = {{"alpha-init", "1.0"}, {"a0", "1.0"}, {"b0", "2.0"}, {"k0", "1"}};
  s.insert(s.end(), mass.begin(), mass.end());
  return s;
}

// Value of column j of observation i: responses, continuous, categorical
// (levels 0 and 1), count.
double value(const Design& d, int i, int j) {
  // The four formulas give exact binary fractions or small whole numbers. In the default design
  // observation 3 is -0.25, 2.5, 1, 0: 0.25 * 3 - 1, then 0.5 * 3 + 1, then (3 + 2) % 2, then (3 +
  // 3) % 3.
  if (j < d.p0) return 0.25 * i - 1.0 + j;
  if (j < d.p0 + d.p1) return 0.5 * i + j;
  if (j < d.p0 + d.p1 + d.p2) return (i + j) % 2;
  return (i + j) % 3;
}

// Plain layout under " Y ", or the censored layout: response, indicator
// (alternating 1 and 0), censoring value, then the covariates.
std::string data(const Design& d) {
  const int p = d.p0 + d.p1 + d.p2 + d.p4;
  std::string t = d.cens ? "" : "Y\n";
  for (int i = 0; i < d.n; i++) {
    std::vector<double> row;
    // The response is written apart from the other columns so that the two censoring columns can
    // go between it and the rest. With the default sizes, row 0 reads "-1 1 0 0" in the plain
    // layout and "-1 1 -0.5 1 0 0" in the censored one.
    row.push_back(value(d, i, 0));
    if (d.cens) {
      row.push_back((i + 1) % 2);
      row.push_back(-0.5 + i);
    }
    // Starting at 1 keeps the column numbers of value() the same in both layouts; with p0 above 1
    // the further responses come first here.
    for (int j = 1; j < p; j++) row.push_back(value(d, i, j));
    t += join(row) + "\n";
  }
  return t;
}

// The plain layout with the value in row i, column j replaced by v.
std::string data_with(const Design& d, int i, int j, const std::string& v) {
  // The replacement is pasted in as text, so it can be something that no formula yields, such as
  // "nan" or "-inf". The heading is written whatever d.cens says, so this suits uncensored designs
  // only.
  const int p = d.p0 + d.p1 + d.p2 + d.p4;
  std::string t = "Y\n";
  for (int r = 0; r < d.n; r++) {
    for (int c = 0; c < p; c++)
      t += (c ? " " : "") + (r == i && c == j ? v : join({value(d, r, c)}));
    t += "\n";
  }
  return t;
}

// ----------------------------------------------------------- running

std::string setup_dir(const std::string& init_text, const std::string& data_text) {
  // Leaving out a file for an empty text is what lets the fatal cases ask for a missing "init.mdp"
  // or "data.mdp".
  std::string dir = testutil::make_temp_dir("setup");
  if (!init_text.empty()) testutil::write_file(dir + "/init.mdp", init_text);
  if (!data_text.empty()) testutil::write_file(dir + "/data.mdp", data_text);
  return dir;
}

// Runs init() in a fresh working directory holding the given files (an
// empty text: no such file), which is removed afterwards.
testutil::Captured run_init(const std::string& init_text, const std::string& data_text) {
  // init() opens its files by bare name, so the directory has to be current while it runs. This
  // makes the whole test process change directory for that time.
  const std::string dir = setup_dir(init_text, data_text);
  char old[4096];
  EXPECT_NE(getcwd(old, sizeof old), nullptr);
  EXPECT_EQ(chdir(dir.c_str()), 0);
  testutil::Captured c = testutil::capture([] { init(); });
  // The old directory is restored before the removal, so that the process does not stand in a
  // deleted directory. It also has to happen when init() ends in a fatal message, which works
  // because the capture returns and reports the exit instead of ending the test.
  EXPECT_EQ(chdir(old), 0);
  std::filesystem::remove_all(dir);
  return c;
}

// Settings are turned into file text here, so tests that need a malformed file can pass their own
// text to the other overload.
testutil::Captured run_init(const Settings& s, const std::string& data_text) {
  return run_init(text(s), data_text);
}

// Runs build/ppmcov likewise.
testutil::RunResult run_program(const std::string& init_text, const std::string& data_text) {
  // The directory is handed to the program's own process, so the current directory of the tests
  // stays as it is. Files the program writes are gone on return; a test that wants to look at them
  // has to use setup_dir() itself.
  const std::string dir = setup_dir(init_text, data_text);
  testutil::RunResult r = testutil::run_ppmcov(dir);
  std::filesystem::remove_all(dir);
  return r;
}

// It fits the designs with n = 10 and p = 4, with or without censoring. Other sizes spell out
// their own line.
const char* const console_10_4 = "nobs 10\tp  4\n";

// ----------------------------------------------------- accepted input

TEST(Setup, UnivariateSettingsAndDerivedPriors) {
  Design d;
  testutil::Captured c = run_init(settings(d), data(d));
  ASSERT_FALSE(c.exited) << c.out << c.err;
  // nobs, a blank, 10, a tab; p, two blanks, 4, a line break; nothing else.
  EXPECT_EQ(c.out, console_10_4);
  EXPECT_EQ(c.err, "");

  // init() leaves its results in global variables, which these checks read directly. A local
  // variable named n or p in a test would hide them and make the check meaningless.
  EXPECT_EQ(n, 10);
  EXPECT_EQ(dta.n_obs, 10);
  EXPECT_EQ(p, 4);
  EXPECT_EQ(dta.p, 4);
  EXPECT_EQ(p0, 1);
  EXPECT_EQ(dta.p0, 1);
  EXPECT_EQ(p1, 1);
  EXPECT_EQ(p2, 1);
  EXPECT_EQ(p3, 0);
  EXPECT_EQ(p4, 1);
  EXPECT_EQ(dta.q2[0], 2);
  EXPECT_EQ(dta.mx_q2, 2);
  EXPECT_EQ(mdp.cens, 0);
  EXPECT_EQ(n_iter, 2);
  EXPECT_EQ(n_reinitialize, 100);
  EXPECT_EQ(n_pi, 1);
  EXPECT_EQ(mdp.verbose, -1);
  EXPECT_EQ(mdp.s, 4);
  EXPECT_EQ(mdp.q, 2);
  EXPECT_EQ(mdp.c, 3);

  EXPECT_DOUBLE_EQ(mdp.S1, 1.5);
  EXPECT_DOUBLE_EQ(mdp.R1_inv, 0.5);  // 1 / R
  EXPECT_DOUBLE_EQ(mdp.B1, 4.5);      // B-scale * S
  EXPECT_DOUBLE_EQ(mdp.C1, 6.0);      // B-scale * R
  EXPECT_DOUBLE_EQ(mdp.mean1, 0.5);
  EXPECT_DOUBLE_EQ(mdp.aa1, 0.25);
  EXPECT_DOUBLE_EQ(mdp.A1_inv, 0.25);  // 1 / A
  EXPECT_DOUBLE_EQ(mdp.alpha, 1.0);
  EXPECT_DOUBLE_EQ(mdp.a0, 1.0);
  EXPECT_DOUBLE_EQ(mdp.b0, 2.0);

  for (int i = 0; i < n; i++) {
    // k0 = 1 in the default settings puts all observations into cluster 0.
    EXPECT_EQ(member0[i], 0);
    for (int j = 0; j < p; j++) EXPECT_DOUBLE_EQ(dta.Y[i][j], value(d, i, j)) << i << "," << j;
  }
}

// Multivariate form with S-init = [[4, 2], [2, 5]], R-inv = diag(2, 4),
// B-scale 2: S^-1 = [[5/16, -1/8], [-1/8, 1/4]], B = 2 S, C = 2 R.
TEST(Setup, MultivariateSettingsAndDerivedPriors) {
  Design d;
  d.p0 = 2;
  d.n = 6;
  testutil::Captured c = run_init(settings(d), data(d));
  ASSERT_FALSE(c.exited) << c.out << c.err;
  EXPECT_EQ(c.out, "nobs 6\tp  5\n");

  // The determinant of S is 4 * 5 - 2 * 2 = 16, so the inverse is [[5, -2], [-2, 4]] / 16. R is
  // diag(1/2, 1/4), the inverse of the given "R-inv", and doubling it gives C = diag(1, 1/2).
  const double S[2][2] = {{4, 2}, {2, 5}};
  const double S_inv[2][2] = {{5.0 / 16, -1.0 / 8}, {-1.0 / 8, 1.0 / 4}};
  const double C[2][2] = {{1.0, 0}, {0, 0.5}};
  const double R_inv[2][2] = {{2, 0}, {0, 4}};
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) {
      // Entries that are copied or scaled are compared within a few units in the last place. Those
      // that come out of a matrix inversion get a small absolute tolerance instead, which also
      // works where the exact value is 0, as off the diagonal of C.
      EXPECT_DOUBLE_EQ(mdp.S[i][j], S[i][j]);
      EXPECT_NEAR(mdp.S_inv[i][j], S_inv[i][j], 1e-15);
      EXPECT_DOUBLE_EQ(mdp.B[i][j], 2 * S[i][j]);
      EXPECT_NEAR(mdp.B_inv[i][j], S_inv[i][j] / 2, 1e-15);
      EXPECT_NEAR(mdp.C[i][j], C[i][j], 1e-15);
      EXPECT_DOUBLE_EQ(mdp.R_inv[i][j], R_inv[i][j]);
      EXPECT_DOUBLE_EQ(mdp.A_inv[i][j], i == j ? 1.0 : 0.0);
    }
  // The _cd_inv fields are upper-triangular U with U'U = the inverse.
  struct Factor {
    double** U;
    double** target;
  } factors[] = {{mdp.S_cd_inv, mdp.S_inv}, {mdp.B_cd_inv, mdp.B_inv}};
  for (const Factor& f : factors) {
    // The entry below the diagonal has to be exactly zero, since the product check that follows
    // could also be met by a factor that is not triangular.
    EXPECT_EQ(f.U[1][0], 0.0);
    // Entry (i, j) of U'U is the sum over the rows k of U[k][i] * U[k][j], written out for k = 0
    // and 1. Swapping the indices would test UU' instead, which in general is another matrix.
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++)
        EXPECT_NEAR(f.U[0][i] * f.U[0][j] + f.U[1][i] * f.U[1][j], f.target[i][j], 1e-15);
  }
  EXPECT_DOUBLE_EQ(mdp.mean[0], 0.5);
  EXPECT_DOUBLE_EQ(mdp.mean[1], -0.5);
  EXPECT_DOUBLE_EQ(mdp.aa[0], 0.0);
  EXPECT_EQ(mdp.q, 3);
  EXPECT_EQ(mdp.c, 3);
}

// With no covariates only " cov-dahl " is read of the similarity entries,
// and " q2 " is matched without a value.
TEST(Setup, NoCovariatesReadsOnlyTheSimilaritySwitch) {
  Design d;
  // p equals p0 = 1 now, so the data hold the response column alone and the settings go from
  // "cov-dahl" straight to "niter".
  d.p1 = d.p2 = d.p4 = 0;
  Settings s = settings(d);
  testutil::Captured c = run_init(s, data(d));
  ASSERT_FALSE(c.exited) << c.out << c.err;
  EXPECT_EQ(c.out, "nobs 10\tp  1\n");
  EXPECT_EQ(dta.mx_q2, 0);
  // "niter" is the first entry after the skipped blocks, so its right value shows that the reader
  // did not lose its place.
  EXPECT_EQ(n_iter, 2);
}

// Further categorical covariates: their prior rows follow " cov-pi2 "
// under a blank label; mx_q2 is the largest level count.
TEST(Setup, CategoricalPriorRowsFollowEachOther) {
  Design d;
  d.p2 = 2;
  Settings s = settings(d);
  // The second covariate now has three levels, so its prior row below needs three numbers. The
  // generated data use only the levels 0 and 1, which are valid for both covariates.
  s = with(s, "q2", "2 3");
  // The pointer refers into s, so the row must be changed before anything is added to s, which
  // could move the entries. The label check makes sure that the step of one did land on the second
  // prior row.
  Entry* second = testutil::find(s, "cov-pi2") + 1;
  ASSERT_EQ(second->label, "");
  second->value = "3 4 5";
  testutil::Captured c = run_init(s, data(d));
  ASSERT_FALSE(c.exited) << c.out << c.err;
  EXPECT_EQ(dta.mx_q2, 3);
  EXPECT_DOUBLE_EQ(sim.pi2[0][0], 1.0);
  EXPECT_DOUBLE_EQ(sim.pi2[0][1], 1.0);
  EXPECT_DOUBLE_EQ(sim.pi2[1][0], 3.0);
  EXPECT_DOUBLE_EQ(sim.pi2[1][2], 5.0);
  EXPECT_DOUBLE_EQ(sim.alpha2[1], 1.0);
}

// The distance bound is computed from the data only in the distance-based
// mode, so the data must already be in place when it is.
TEST(Setup, DistanceBoundOnlyWithDahlSimilarity) {
  Design d;
  for (int dahl : {0, 1}) {
    SCOPED_TRACE(dahl);
    // The globals outlive a call of init(), so the field is set to an impossible distance first.
    // If it is still -1 afterwards, init() did not touch it; without this a value from an earlier
    // run could pass for a new one.
    sim.dstar = -1;
    testutil::Captured c = run_init(with(settings(d), "cov-dahl", std::to_string(dahl)), data(d));
    ASSERT_FALSE(c.exited) << c.out << c.err;
    EXPECT_EQ(sim.dahl, dahl);
    if (dahl)
      EXPECT_GT(sim.dstar, 0);
    else
      EXPECT_EQ(sim.dstar, -1);
  }
}

// A case with labels gets a "member0" entry; the others leave the starting partition to k0 alone.
struct PartitionCase {
  const char* name;
  int n;
  int k0;
  std::string labels;  // under " member0 ", or empty
  std::vector<int> member0;
  int n_class0;
};

TEST(Setup, PartitionSelectors) {
  // The selector 1 starts with one cluster, a k0 equal to n with one cluster per observation, and
  // -2 with the labels 0 and 1 in turn. The remaining values of k0 shown here make init() read the
  // labels from the file. One case splits its labels over two lines, since a line break counts as
  // a blank.
  const PartitionCase cases[] = {
      {"one cluster", 1, 1, "", {0}, 1},
      {"singletons", 2, 2, "", {0, 1}, 2},
      {"alternating", 5, -2, "", {0, 1, 0, 1, 0}, 2},
      {"labels", 10, 3, "0 1 2 0 1\n2 0 1 2 2", {0, 1, 2, 0, 1, 2, 0, 1, 2, 2}, 3},
      // k0 only selects; the number of clusters follows the labels.
      {"labels with other k0", 4, 7, "1 0 0 1", {1, 0, 0, 1}, 7},
      {"every label used once", 4, 7, "3 1 0 2", {3, 1, 0, 2}, 7},
  };
  for (const PartitionCase& pc : cases) {
    SCOPED_TRACE(pc.name);
    Design d;
    d.n = pc.n;
    Settings s = with(settings(d), "k0", std::to_string(pc.k0));
    // Only these cases get the entry, because the other selectors do not need it.
    if (!pc.labels.empty()) s = appended(s, "member0", pc.labels);
    testutil::Captured c = run_init(s, data(d));
    ASSERT_FALSE(c.exited) << c.out << c.err;
    EXPECT_EQ(n_class0, pc.n_class0);
    // The left side is the global array filled by init(), the right side the expectation stored in
    // the case.
    for (int i = 0; i < pc.n; i++) EXPECT_EQ(member0[i], pc.member0[i]) << i;
  }
}

TEST(Setup, CensoredLayout) {
  Design d;
  d.cens = 1;
  testutil::Captured c = run_init(settings(d), data(d));
  ASSERT_FALSE(c.exited) << c.out << c.err;
  EXPECT_EQ(c.out, console_10_4);
  EXPECT_EQ(mdp.cens, 1);
  for (int i = 0; i < n; i++) {
    // The indicators run 1, 0, 1, 0 and the censoring values -0.5, 0.5, 1.5, so a swap of the two
    // columns or a shift by one row would show.
    EXPECT_EQ(dta.delta[i], (i + 1) % 2);
    EXPECT_DOUBLE_EQ(dta.CY[i], -0.5 + i);
    // Y has the same column numbers as in the plain layout: the indicator and the censoring value
    // go to their own arrays and leave no gap, so covariates start at column 1.
    for (int j = 0; j < p; j++) EXPECT_DOUBLE_EQ(dta.Y[i][j], value(d, i, j));
  }
}

// Settings that look odd but are valid: the periods 0 switch their action
// off; the prior degrees of freedom matter only when their prior is on;
// values beyond those needed are never read.
TEST(Setup, AcceptedEdgeSettings) {
  Design d;
  Design multi;
  multi.p0 = 2;
  const Design three{10, 3, 1, 1, 1, 0};
  const struct {
    const char* name;
    Settings s;
    std::string data_text;
  } cases[] = {
      {"zero periods",
       with(with(with(settings(d), "nreinit", "0"), "npi", "0"), "npredupdate", "0"), data(d)},
      {"negative periods", with(with(settings(d), "nreinit", "-5"), "npi", "-2"), data(d)},
      {"q < 0 with S fixed", with(with(settings(d), "S_prior", "0"), "q", "-1"), data(d)},
      {"c = 0 with B fixed", with(with(settings(d), "B_prior", "0"), "c", "0"), data(d)},
      {"c = p0 - 1", with(settings(three), "c", "2"), data(three)},
      {"s = p0", with(settings(multi), "s", "2"), data(multi)},
      {"extra values in data.mdp", settings(d), data(d) + "9 9 9\nnot a number\n"},
      {"optional settings off", appended(appended(settings(d), "loglik", "0"), "loglik-draws", "0"),
       data(d)},
      {"A = inf, a flat prior", with(settings(d), "A", "inf"), data(d)},
      {"A-inv = 0, a flat prior", with(settings(multi), "A-inv", "0 0 0 0"), data(multi)},
      {"A < 0 with the base mean fixed", with(with(settings(d), "m_prior", "0"), "A", "-1"), data(d)},
      {"R = 0 with S and B fixed",
       with(with(with(settings(d), "S_prior", "0"), "B_prior", "0"), "R", "0"), data(d)},
      {"alpha-init = 0", with(settings(d), "alpha-init", "0"), data(d)},
      {"hexadecimal data values", settings(d),
       " Y \n0x1e 0x1p-1 0 1e+1\n" + data(d).substr(data(d).find('\n', 4) + 1)},
      {"censored indicator 1.0", settings(Design{10, 1, 1, 1, 1, 1}),
       "2.5 1.0 0.0 0.5 1 2\n" + data(Design{10, 1, 1, 1, 1, 1})},
  };
  for (const auto& ac : cases) {
    SCOPED_TRACE(ac.name);
    testutil::Captured c = run_init(ac.s, ac.data_text);
    EXPECT_FALSE(c.exited) << c.out << c.err;
    EXPECT_EQ(c.err, "");
  }
  // The last case's first row: indicator 1.0 stored as 1.
  EXPECT_EQ(dta.delta[0], 1);
  EXPECT_DOUBLE_EQ(dta.Y[0][0], 2.5);
  EXPECT_DOUBLE_EQ(dta.Y[0][3], 2.0);
}

// The optional settings after k0 (and member0): each label once, in any
// order; absent ones keep their defaults.
TEST(Setup, OptionalSettingsInAnyOrder) {
  Design d;
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> lines;
    RUN_OPTIONS want;
  } cases[] = {
      {"none", {}, {-1, 0, 0}},
      {"seed", {{"seed", "12345"}}, {12345, 0, 0}},
      {"seed 0 and the largest", {{"seed", "2147483647"}}, {2147483647, 0, 0}},
      {"all three, reversed", {{"continue", "1"}, {"state", "0"}, {"seed", "0"}}, {0, 0, 1}},
      {"state", {{"state", "1"}}, {-1, 1, 0}},
  };
  for (const auto& oc : cases) {
    SCOPED_TRACE(oc.name);
    Settings s = settings(d);
    for (const auto& [label, value] : oc.lines) s = appended(s, label, value);
    testutil::Captured c = run_init(s, data(d));
    ASSERT_FALSE(c.exited) << c.out << c.err;
    EXPECT_EQ(options.seed, oc.want.seed);
    EXPECT_EQ(options.state, oc.want.state);
    EXPECT_EQ(options.continue_run, oc.want.continue_run);
  }
  // The explicit partition comes before them.
  Settings s = appended(with(settings(d), "k0", "2"), "member0", "0 1 0 1 0 1 0 1 0 1");
  testutil::Captured c = run_init(appended(s, "seed", "7"), data(d));
  ASSERT_FALSE(c.exited) << c.out << c.err;
  EXPECT_EQ(options.seed, 7);
  EXPECT_EQ(member0[3], 1);
}

// The optional settings after the initial partition: in either order, each
// one or both, and off when left out (also after a run that set them).
TEST(Setup, OptionalSettingsAfterThePartition) {
  Design d;
  const Settings member = with(with(settings(d), "k0", "3"), "member0", "0 1 2 0 1 2 0 1 2 0");
  const struct {
    const char* name;
    Settings s;
    int loglik, draws;
  } cases[] = {
      {"both, in order", appended(appended(settings(d), "loglik", "1"), "loglik-draws", "1"), 1, 1},
      {"both, reversed", appended(appended(settings(d), "loglik-draws", "1"), "loglik", "0"), 0, 1},
      {"summaries only, after member0", appended(member, "loglik", "1"), 1, 0},
      {"none", settings(d), 0, 0},
  };
  for (const auto& oc : cases) {
    SCOPED_TRACE(oc.name);
    testutil::Captured c = run_init(oc.s, data(d));
    ASSERT_FALSE(c.exited) << c.out << c.err;
    EXPECT_EQ(loglik_on, oc.loglik);
    EXPECT_EQ(loglik_draws_on, oc.draws);
  }
}

// ------------------------------------------------------ fatal input

enum Stream { Out, Err };

// The table is filled by position, so a new member has to be added to each row too.
struct FatalCase {
  const char* name;
  std::string init_text;  // empty: no "init.mdp"
  std::string data_text;  // empty: no "data.mdp"
  Stream stream;
  std::string message;  // the whole message on its stream, or a part of it
  // True compares the whole stream, which suits messages with a fixed text. False looks for the
  // message anywhere in it, which leaves the surrounding wording free to change.
  bool exact;
  // This also shows how far setup got. The line is printed in two steps, n and then p, so a bad n
  // that is refused at once leaves "nobs 0" and a tab, while a bad p0 comes after the full line.
  std::string console;  // setup lines on standard output before the message
};

// The fserror text, and the line after it that names the place at fault.
std::string fs_msg(const std::string& proc, const std::string& act, const std::string& what,
                   const std::string& where = "") {
  // An empty place leaves out the last line completely, as for a file that cannot be opened.
  return "\n ** Error  in function '" + proc + "',  trying to " + act + " '" + what +
         "'\n ** .. exiting program (from a function in 'interface').\n" +
         (where.empty() ? "" : " ** " + where + "\n");
}

// The err_msg text, and the line after it that names the value at fault.
std::string err_msg_text(const std::string& txt, const std::string& detail = "") {
  // The blank before the detail belongs to the expected output and is compared exactly in the
  // cases marked exact.
  return "\n\n *** Error in init \n" + txt + "\n" + (detail.empty() ? "" : " " + detail + "\n");
}

std::vector<FatalCase> fatal_cases() {
  Design d;
  Design multi;
  multi.p0 = 2;
  Design cens = d;
  cens.cens = 1;
  const std::string uni = text(settings(d));
  // The cause of a failed open, as the system gives it.
  const std::string no_file = "No such file or directory";
  const std::string dt = data(d);
  auto set = [&](const std::string& label, const std::string& v) {
    return text(with(settings(d), label, v));
  };
  auto set2 = [&](const std::string& l1, const std::string& v1, const std::string& l2,
                  const std::string& v2) { return text(with(with(settings(d), l1, v1), l2, v2)); };
  const std::string c10 = console_10_4;
  std::vector<FatalCase> cases = {
      {"no init.mdp", "", dt, Err, fs_msg("openIn", "open file", "init.mdp", no_file), true, ""},
      {"no data.mdp", uni, "", Err, fs_msg("openIn", "open file", "data.mdp", no_file), true, c10},
      {"missing value names its label", text(cut_after(settings(d), "cov-alpha4")), dt, Err,
       fs_msg("scanInt", "read int", " niter ", "in \"init.mdp\" at line 20: the file ends there"),
       true, c10},
      {"univariate file with R-inv", text(relabeled(settings(d), "R", "R-inv")), dt, Err,
       fs_msg("scanDouble", "read double", " R ",
              "in \"init.mdp\" at line 35: found \"-inv\" where a number belongs"),
       true, c10},
      {"short data matrix", uni, "Y\n1 2 3 4\n", Err,
       fs_msg("scanDoubleMatrix", "read double matrix", " Y ",
              "in \"data.mdp\" at line 3: the file ends there"),
       true, c10},
      // The C library's scanf takes "1e" for 1; it is no number.
      {"data value with a bare exponent", uni, "Y\n1 2 3 4\n2.5e+ 1 0 0\n", Err,
       fs_msg("scanDoubleMatrix", "read double matrix", " Y ",
              "in \"data.mdp\" at line 3: found \"2.5e+\" where a number belongs"),
       true, c10},
      {"data value 1e", uni, "Y\n1e 2 3 4\n", Err,
       fs_msg("scanDoubleMatrix", "read double matrix", " Y ",
              "in \"data.mdp\" at line 2: found \"1e\" where a number belongs"),
       true, c10},
      {"censoring with p0 = 2",
       text(cut_after(with(settings(multi), "censoring", "1"), "censoring")), data(multi), Out,
       err_msg_text("need p0=1 with censoring", "p0=2 and censoring=1 in \"init.mdp\""), true, "nobs 10\tp  5\n"},
      {"ordinal covariate", set2("p3", "1", "p", "5"), dt, Out,
       "\n *** ERROR # 0 in init***\n ordinal cov not yet implemented exiting program \n"
       " p3=1 in \"init.mdp\"\n",
       true,
       "nobs 10\tp  5\n"},
      {"columns do not add up", set("p", "5"), dt, Out,
       "\n *** ERROR # 5 in init***\n p0+p1+p2+p3+p4 != p, p= exiting program \n"
       " p=5 in \"init.mdp\", but p0+p1+p2+p3+p4 = 1+1+1+0+1 = 4\n",
       true,
       "nobs 10\tp  5\n"},
      {"censoring indicator 0.5", text(settings(cens)), "1.0 0.5 2.0 0 0 0\n", Out,
       err_msg_text("non-integer value for censoring indicator, line 0", "the indicator of observation 0 (counted from 0) in \"data.mdp\" is 0.5"), true,
       c10},
      {"censoring indicator nan", text(settings(cens)), "1.0 nan 2.0 0 0 0\n", Out,
       err_msg_text("non-integer value for censoring indicator, line 0", "the indicator of observation 0 (counted from 0) in \"data.mdp\" is nan"), true,
       c10},
      {"censoring indicator 2", text(settings(cens)), "1.0 2 2.0 0 0 0\n", Out,
       err_msg_text("delta[0]=2. Need 0 or 1.", "the indicator of observation 0 (counted from 0) in \"data.mdp\" is 2"), true, c10},
      {"censoring indicator -1 in row 2", text(settings(cens)),
       "1 1 0 0 0 0\n1 0 0 0 0 0\n1 -1 0 0 0 0\n", Out, err_msg_text("delta[2]=-1. Need 0 or 1.", "the indicator of observation 2 (counted from 0) in \"data.mdp\" is -1"),
       true, c10},
      {"censoring indicator beyond int", text(settings(cens)), "1 1e300 0 0 0 0\n", Out,
       err_msg_text("delta[0]=1e+300. Need 0 or 1.", "the indicator of observation 0 (counted from 0) in \"data.mdp\" is 1e+300"), true, c10},
      {"censored row ends early", text(settings(cens)),
       "1 1 0 0 0 0\n1 1 0 0 0 0\n1 0 0 0 0 0\n1 1\n", Err,
       fs_msg("init", "read response, indicator and censoring value of observation 3 from",
              "data.mdp"),
       true, c10},
      {"censored covariates end early", text(settings(cens)), "1 1 0 0 0\n", Err,
       fs_msg("scanDoubleArray", "read double array", " ",
              "in \"data.mdp\" at line 2: the file ends there"),
       true, c10},
      {"n = 0", set("n", "0"), dt, Out, "n=0 in \"init.mdp\"", false, "nobs 0\t"},
      {"n = -3", set("n", "-3"), dt, Out, "n=-3 in \"init.mdp\"", false, "nobs -3\t"},
      {"n = INT_MAX", set("n", std::to_string(INT_MAX)), dt, Out,
       "n=" + std::to_string(INT_MAX) + " in \"init.mdp\" is too large", false,
       "nobs " + std::to_string(INT_MAX) + "\t"},
      // Far beyond any memory: n + 1 slots of a million-level table.
      {"n beyond memory", set2("n", std::to_string(INT_MAX - 1), "q2", "1000000"), dt, Out,
       "n=" + std::to_string(INT_MAX - 1) + " observations with p=4 columns", false,
       "nobs " + std::to_string(INT_MAX - 1) + "\tp  4\n"},
      {"p0 = 0", set2("p0", "0", "p", "3"), dt, Out, "p0=0 in \"init.mdp\"", false,
       "nobs 10\tp  3\n"},
      {"censoring = 2", set("censoring", "2"), dt, Out, "censoring=2 in \"init.mdp\"", false, c10},
      {"censoring = -1", set("censoring", "-1"), dt, Out, "censoring=-1 in \"init.mdp\"", false,
       c10},
      {"p1 < 0", set2("p1", "-1", "p", "2"), dt, Out, "p1=-1 in \"init.mdp\"", false,
       "nobs 10\tp  2\n"},
      {"p2 < 0", set2("p2", "-1", "p", "2"), dt, Out, "p2=-1 in \"init.mdp\"", false,
       "nobs 10\tp  2\n"},
      {"p3 < 0", set2("p3", "-1", "p", "3"), dt, Out, "p3=-1 in \"init.mdp\"", false,
       "nobs 10\tp  3\n"},
      {"p4 < 0", set2("p4", "-1", "p", "2"), dt, Out, "p4=-1 in \"init.mdp\"", false,
       "nobs 10\tp  2\n"},
      {"q2 entry 0", set("q2", "0"), dt, Out, "q2[0]=0 in \"init.mdp\"", false, c10},
      {"s = 0 univariate", set("s", "0"), dt, Out, "s=0 in \"init.mdp\"", false, c10},
      {"s < p0", text(with(settings(multi), "s", "1")), data(multi), Out, "s=1 in \"init.mdp\"",
       false, "nobs 10\tp  5\n"},
      {"a0 = 0", set("a0", "0"), dt, Out, "a0=0 in \"init.mdp\"", false, c10},
      {"a0 < 0", set("a0", "-1.5"), dt, Out, "a0=-1.5 in \"init.mdp\"", false, c10},
      {"q < 0 with S_prior", set("q", "-1"), dt, Out, "q=-1 in \"init.mdp\"", false, c10},
      {"c = 0 with B_prior", set("c", "0"), dt, Out, "c=0 in \"init.mdp\"", false, c10},
      {"c < p0 - 1 with B_prior", text(with(settings(Design{10, 3, 1, 1, 1, 0}), "c", "1")),
       data(Design{10, 3, 1, 1, 1, 0}), Out, "c=1 in \"init.mdp\"", false, "nobs 10\tp  6\n"},
      {"member0 label n",
       text(appended(with(settings(d), "k0", "3"), "member0", "0 1 2 0 1 2 0 1 2 10")), dt, Out,
       "member0[9]=10 in \"init.mdp\"", false, c10},
      {"member0 label < 0",
       text(appended(with(settings(d), "k0", "3"), "member0", "0 1 -1 0 1 2 0 1 2 0")), dt, Out,
       "member0[2]=-1 in \"init.mdp\"", false, c10},
      {"member0 gap",
       text(appended(with(settings(d), "k0", "3"), "member0", "0 0 2 0 3 2 0 0 2 0")), dt, Out,
       "member0[4]=3 in \"init.mdp\" leaves cluster 1 unused", false, c10},
      {"member0 too few", text(appended(with(settings(d), "k0", "3"), "member0", "0 0 0")), dt, Err,
       fs_msg("scanIntArray", "read int array", " member0 ",
              "in \"init.mdp\" at line 46: the file ends there"),
       true, c10},
      {"S-init not positive definite", text(with(settings(multi), "S-init", "1 2 2 1")),
       data(multi), Err, "d_invert", false, "nobs 10\tp  5\n"},
  };
  // Values outside the domain of the model, refused where they are read;
  // the message names the setting (or data entry), the file and the value.
  const std::string c5 = "nobs 10\tp  5\n";
  auto set_multi = [&](const std::string& label, const std::string& v) {
    return text(with(settings(multi), label, v));
  };
  auto member0 = [&](const std::string& labels) {
    return text(appended(with(settings(d), "k0", "3"), "member0", labels));
  };
  const auto positive = [](const std::string& setting) {
    return setting + " in \"init.mdp\": must be a positive, finite number";
  };
  const std::vector<FatalCase> domain = {
      {"R = 0", set("R", "0"), dt, Out, positive("R=0"), false, c10},
      {"R = 1e308 with B-scale 3", set("R", "1e308"), dt, Out, positive("C = B-scale times R=inf"),
       false, c10},
      {"R = inf", set("R", "inf"), dt, Out, positive("R=inf"), false, c10},
      {"R = nan", set("R", "nan"), dt, Out, positive("R=nan"), false, c10},
      {"B-scale = 1e308", set2("B-scale", "1e308", "S-init", "2"), dt, Out,
       positive("B = B-scale times S-init=inf"), false, c10},
      {"B-scale = -inf", set("B-scale", "-inf"), dt, Out, positive("B-scale=-inf"), false, c10},
      {"S-init = 0", set("S-init", "0"), dt, Out, positive("S-init=0"), false, c10},
      {"A < 0", set("A", "-2"), dt, Out, "A=-2 in \"init.mdp\": must be a positive number", false,
       c10},
      {"A = -inf", set("A", "-inf"), dt, Out, "A=-inf in \"init.mdp\"", false, c10},
      {"m-init = nan", set("m-init", "nan"), dt, Out,
       "m-init=nan in \"init.mdp\": must be a finite number", false, c10},
      {"alpha-init < 0", set("alpha-init", "-1"), dt, Out,
       "alpha-init=-1 in \"init.mdp\": must be a non-negative, finite number", false, c10},
      {"a0 = inf", set("a0", "inf"), dt, Out, "a0=inf in \"init.mdp\": must be a finite number",
       false, c10},
      {"b0 = 0", set("b0", "0"), dt, Out, positive("b0=0"), false, c10},
      {"b0 = -inf", set("b0", "-inf"), dt, Out, positive("b0=-inf"), false, c10},
      {"cov-Vj1 < 0", set("cov-Vj1", "-0.25"), dt, Out, positive("cov-Vj1[0]=-0.25"), false, c10},
      {"cov-B1 = inf", set("cov-B1", "inf"), dt, Out, positive("cov-B1[0]=inf"), false, c10},
      {"cov-alpha1 < 0", set("cov-alpha1", "-1"), dt, Out,
       "cov-alpha1[0]=-1 in \"init.mdp\": must be a non-negative", false, c10},
      {"cov-pi2 = 0", set("cov-pi2", "1 0"), dt, Out, positive("cov-pi2[1]=0"), false, c10},
      {"cov-b4 < 0", set("cov-b4", "-0.5"), dt, Out, positive("cov-b4[0]=-0.5"), false, c10},
      {"cov-a4 = nan", set("cov-a4", "nan"), dt, Out, positive("cov-a4[0]=nan"), false, c10},
      {"niter < 0", set("niter", "-1"), dt, Out,
       "niter=-1 in \"init.mdp\": the number of iterations cannot be negative", false, c10},
      {"s + n beyond int", set2("s", "2147483640", "S_prior", "0"), dt, Out,
       "s=2147483640 in \"init.mdp\": s + n=10 degrees of freedom exceed 2147483647", false, c10},
      {"q + s n beyond int", set("q", "2147483640"), dt, Out,
       "q=2147483640 and s=4 in \"init.mdp\" with n=10: q + s n degrees of freedom exceed", false,
       c10},
      {"c + n beyond int", set("c", "2147483640"), dt, Out,
       "c=2147483640 in \"init.mdp\": c + n=10 degrees of freedom exceed", false, c10},
      {"k0 1e308", set("k0", "1e308"), dt, Err,
       fs_msg("scanInt", "read int", " k0 ",
              "in \"init.mdp\" at line 44: found \"1e308\" where a whole number belongs"),
       true, c10},
      {"n 8.5", set("n", "8.5"), dt, Err,
       fs_msg("scanInt", "read int", " n ",
              "in \"init.mdp\" at line 1: found \"8.5\" where a whole number belongs"),
       true, ""},
      {"last member0 label 1.5", member0("0 1 2 0 1 2 0 1 2 1.5"), dt, Err,
       fs_msg("scanIntArray", "read int array", " member0 ",
              "in \"init.mdp\" at line 45: found \"1.5\" where a whole number belongs"),
       true, c10},
      {"S-init 1e", set("S-init", "1e"), dt, Err,
       fs_msg("scanDouble", "read double", " S-init ",
              "in \"init.mdp\" at line 33: found \"1e\" where a number belongs"),
       true, c10},
      {"S-init nan off the diagonal", set_multi("S-init", "4 nan 2 5"), data(multi), Out,
       "S-init in \"init.mdp\" = [4 nan; 2 5]: must be a symmetric matrix of finite numbers",
       false, c5},
      {"S-init not symmetric", set_multi("S-init", "4 1 2 5"), data(multi), Out,
       "S-init in \"init.mdp\" = [4 1; 2 5]: must be a symmetric", false, c5},
      {"R-inv indefinite", set_multi("R-inv", "1 2 2 1"), data(multi), Err,
       "(from a function in 'matrix').\n ** R-inv in \"init.mdp\" = [1 2; 2 1] is not positive "
       "definite\n",
       false, c5},
      {"S-init indefinite names the setting", set_multi("S-init", "1 2 2 1"), data(multi), Err,
       " ** S-init in \"init.mdp\" = [1 2; 2 1] is not positive definite\n", false, c5},
      {"A-inv indefinite", set_multi("A-inv", "1 0 0 -1"), data(multi), Out,
       "A-inv in \"init.mdp\" = [1 0; 0 -1]: must be positive semi-definite", false, c5},
      {"response nan in observation 3", uni, data_with(d, 3, 0, "nan"), Out,
       "y[3][0]=nan in \"data.mdp\" (observation 3, column 0, counted from 0): a response must "
       "be a finite number",
       false, c10},
      {"continuous covariate inf", uni, data_with(d, 7, 1, "-inf"), Out,
       "y[7][1]=-inf in \"data.mdp\" (observation 7, column 1, counted from 0): a continuous "
       "covariate must be a finite number",
       false, c10},
      {"categorical level beyond q2", uni, data_with(d, 4, 2, "2"), Out,
       "Y[4,2]=2 out of range for variable\n in \"data.mdp\" observation 4, column 2 (counted "
       "from 0) holds 2: a categorical covariate with q2[0]=2 levels takes the values 0..1\n",
       false, c10},
      {"negative count", uni, data_with(d, 5, 3, "-1"), Out,
       "y=-1 <0\n in \"data.mdp\" observation 5, column 3 (counted from 0) holds -1: a count "
       "covariate takes whole numbers 0..2147483647\n",
       false, c10},
      {"p2 beyond p", set("p2", "2147483647"), dt, Out,
       "p2=2147483647 in \"init.mdp\": more categorical covariates than the p=4 columns", false,
       c10},
      {"unknown setting after k0", text(appended(settings(d), "junk", "1 2 3")), dt, Out,
       err_msg_text("unknown setting \"junk\" after k0 in \"init.mdp\": the settings that may "
                    "follow the initial partition are loglik, loglik-draws, seed, state, continue"),
       true, c10},
      {"member0 after a fixed start", text(appended(settings(d), "member0", repeat("0", 10))), dt,
       Out, "unknown setting \"member0\" after k0 in \"init.mdp\" (member0 labels are read only "
       "when k0 is none of 1, n and -2)", false, c10},
      {"optional setting twice",
       text(appended(appended(appended(settings(d), "loglik", "1"), "loglik-draws", "0"), "loglik",
                     "1")),
       dt, Out, err_msg_text("setting \"loglik\" given twice in \"init.mdp\""), true, c10},
      {"optional switch 2", text(appended(settings(d), "loglik-draws", "2")), dt, Out,
       err_msg_text("loglik-draws=2 in \"init.mdp\": need 0 (off) or 1 (on)"), true, c10},
      {"optional setting without its value", text(appended(settings(d), "loglik", "")), dt, Err,
       fs_msg("scanInt", "read int", " loglik ", "in \"init.mdp\" at line 46: the file ends there"),
       true, c10},
      {"censoring value inf", text(settings(cens)), "1 1 0 0 0 0\n1 0 inf 0 0 0\n" + repeat("1 1 0 0 0 0\n", 8), Out,
       "censoring value inf of observation 1 in \"data.mdp\"", false, c10},
  };
  cases.insert(cases.end(), domain.begin(), domain.end());
  auto optional = [&](const std::string& lines) { return uni + lines; };
  const std::vector<FatalCase> optionals = {
      {"negative seed", optional(" seed -1\n"), dt, Out,
       err_msg_text("seed=-1 in \"init.mdp\": need a whole number from 0 to 2147483647"), true,
       c10},
      {"continue 2", optional(" state 1\n continue 2\n"), dt, Out,
       err_msg_text("continue=2 in \"init.mdp\": need 0 (off) or 1 (on)"), true, c10},
      {"seed beyond int", optional(" seed 2147483648\n"), dt, Err,
       "found \"2147483648\" where a whole number belongs", false, c10},
  };
  cases.insert(cases.end(), optionals.begin(), optionals.end());
  return cases;
}

void expect_fatal(const FatalCase& fc, const std::string& out, const std::string& err) {
  // This is a reference to the stream that should carry the message; it is used only for the
  // search in the cases that are not exact.
  const std::string& on = fc.stream == Out ? out : err;
  if (fc.exact && fc.stream == Out)
    EXPECT_EQ(out, fc.console + fc.message);
  else if (fc.exact)
    EXPECT_EQ(err, fc.message);
  else
    EXPECT_NE(on.find(fc.message), std::string::npos) << "stream:\n" << on;
  // The other stream is checked as well, so a message that went to both, or to the wrong one,
  // fails. For a message on standard output the setup lines must come first; for one on standard
  // error they must be the whole of standard output.
  if (fc.stream == Out) {
    EXPECT_EQ(err, "");
    EXPECT_EQ(out.compare(0, fc.console.size(), fc.console), 0) << out;
  } else {
    EXPECT_EQ(out, fc.console);
  }
}

TEST(SetupFatal, InProcess) {
  // The cases run one after another in the same process, so each init() starts from whatever the
  // earlier ones left in the globals. The end-to-end test gives each case a new process instead.
  for (const FatalCase& fc : fatal_cases()) {
    SCOPED_TRACE(fc.name);
    testutil::Captured c = run_init(fc.init_text, fc.data_text);
    EXPECT_TRUE(c.exited);
    // The status is that of the intercepted exit and is meaningful only if init() did exit, which
    // is why that is checked first.
    EXPECT_EQ(c.status, 1);
    expect_fatal(fc, c.out, c.err);
  }
}

TEST(SetupFatal, EndToEnd) {
  for (const FatalCase& fc : fatal_cases()) {
    SCOPED_TRACE(fc.name);
    testutil::RunResult r = run_program(fc.init_text, fc.data_text);
    // The same texts are expected as in-process, so the program may print nothing of its own
    // before setup fails.
    EXPECT_EQ(r.status, 1);
    expect_fatal(fc, r.out, r.err);
  }
}

// ------------------------------------------------ complete short runs

TEST(SetupRun, ShortChainsEndWithStatusZero) {
  Design multi;
  multi.p0 = 2;
  Design cens;
  cens.cens = 1;
  // One design for each form of the model: univariate, bivariate and censored. They share the
  // default settings of two iterations, which keeps the runs short.
  const Design designs[] = {Design{}, multi, cens};
  for (const Design& d : designs) {
    SCOPED_TRACE("p0=" + std::to_string(d.p0) + " cens=" + std::to_string(d.cens));
    // run_program() is not used here because it deletes the directory before returning, and the
    // output files have to be looked at first.
    std::string dir = setup_dir(text(settings(d)), data(d));
    testutil::RunResult r = testutil::run_ppmcov(dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The 3 stands for one covariate of each type, so the line ends in 4, 5 and 4 for the three
    // designs. The two extra columns of the censored layout are not counted.
    const std::string start =
        "nobs " + std::to_string(d.n) + "\tp  " + std::to_string(d.p0 + 3) + "\npred_init\n";
    // Only the beginning is compared, because what the sampler prints afterwards is not fixed by
    // this test.
    EXPECT_EQ(r.out.compare(0, start.size(), start), 0) << r.out;
    EXPECT_TRUE(testutil::file_exists(dir + "/member.mdp"));
    EXPECT_TRUE(testutil::file_exists(dir + "/par.mdp"));
    // If a check above fails, the test goes on and still gets here, since EXPECT does not leave
    // the function.
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
