// Trace files: the byte layout of every record, appending across output
// steps, the cluster-number tally and its ten-row table, and the fatal
// reports when a file cannot be opened or written.  Writers run in-process
// in a temporary working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sampler/ppm.h"
#include "tests/helpers/state.h"
#include "tests/helpers/testutil.h"

namespace {

using testutil::file_exists;
using testutil::read_file;

// Builds a state of n observations with the given column counts; the
// categorical covariates have the levels in q2.  Output at iteration 10,
// without the spread file.
void make_state(int n_obs, int resp, int cont, const std::vector<int>& q2, int cnt) {
  // The helper runs first and the two globals are assigned after it, so these values hold whatever
  // it left in them. A test that needs the spread file has to set B_prior = 1 after this call, not
  // before.
  testutil::make_state({n_obs, resp, cont, q2, cnt});
  B_prior = 0;
  iter = 10;
}

// "%5.3e " per value, "\n\t" before every column j with j mod 10 = 9,
// "\n" after each row.
std::string table_row(const std::vector<double>& x) {
  std::string s;
  char buf[64];
  // The break comes before index 9, 19 and so on, so the first line of a row holds nine values and
  // later ones ten: a row of 12 prints nine, breaks, then prints three.
  for (size_t j = 0; j < x.size(); j++) {
    if (j % 10 == 9) s += "\n\t";
    std::snprintf(buf, sizeof buf, "%5.3e ", x[j]);
    s += buf;
  }
  return s + "\n";
}

// Runs each test inside its own temporary directory, because the writers and the expectations both
// use bare relative file names.
class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the chdir, since TearDown needs a path to return to.
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    dir_ = testutil::make_temp_dir("output");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // The tally lives in globals that outlast a test in the same process; clearing the flag makes
    // the next update_nclass start from zero.
    nclass_initialized = 0;
    max_nclass = 0;
  }
  void TearDown() override {
    // Leaves the directory before it is deleted.
    ASSERT_EQ(chdir(home_), 0);
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }

  char home_[4096];
  std::string dir_;
};

TEST_F(Output, ParRecordPinsItsFields) {
  make_state(4, 1, 0, {}, 0);
  mdp.alpha = 1.5, mdp.eta = 0.25, mdp.n_class = 3;
  write_pars(10);
  EXPECT_EQ(read_file("par.mdp"), "  10   1.500  0.250    3\n");
}

TEST_F(Output, UnivariateMuRecordIsOneLine) {
  make_state(10, 1, 0, {}, 0);
  mdp.n_class = 1, mdp.count[0] = 4, mdp.mu1[0] = 0.5;
  print_pi();
  EXPECT_EQ(read_file("mu.mdp"), "   10\t    4 \t0.50 \n");

  // The newline ends the whole record, not each cluster: with two clusters both entries share one
  // line.
  mdp.n_class = 2, mdp.count[1] = 6, mdp.mu1[1] = -1.25;
  // print_pi appends, so the one-cluster record would otherwise still stand in front of the new
  // one.
  std::remove("mu.mdp");
  print_pi();
  EXPECT_EQ(read_file("mu.mdp"), "   10\t    4 \t0.50    10\t    6 \t-1.25 \n");
}

TEST_F(Output, UnivariateVRecordsLeaveTheirLastLineOpen) {
  make_state(10, 1, 0, {}, 0);
  mdp.n_class = 2, mdp.count[0] = 4, mdp.count[1] = 6, mdp.V1[0] = 0.25, mdp.V1[1] = 1.0;
  print_pi();
  // print_pi has no iteration argument; its records take the number from the global iter.
  iter = 20;
  print_pi();
  EXPECT_EQ(read_file("V.mdp"),
            "\n   10\t    4\n0.25 \n   10\t    6\n1.00 "
            "\n   20\t    4\n0.25 \n   20\t    6\n1.00 ");
}

TEST_F(Output, MemberRecord) {
  make_state(4, 1, 0, {}, 0);
  mdp.n_class = 2;
  int m[] = {0, 1, 1, 0};
  for (int i = 0; i < 4; i++) mdp.member[i] = m[i];
  print_pi();
  EXPECT_EQ(read_file("member.mdp"), "   10    2 \t   0   1   1   0\n");
}

TEST_F(Output, UnivariateHyperparameterFilesGrowAsOneLine) {
  make_state(4, 1, 0, {}, 0);
  // Overrides the 0 set by make_state, so that B.mdp is written as well.
  B_prior = 1;
  mdp.n_class = 1;
  mdp.mean1 = 0.5, mdp.S1 = 4.0, mdp.B1 = 9.0;
  write_pars(10);
  iter = 20;
  // 12.25 prints as 12.250 and fills the six-character field, so its digits follow the tab
  // directly, where 9.000 has a space in front.
  mdp.mean1 = 0.75, mdp.S1 = 2.5, mdp.B1 = 12.25;
  write_pars(20);
  EXPECT_EQ(read_file("mean.mdp"), "  10 \t 0.500  20 \t 0.750");
  EXPECT_EQ(read_file("S.mdp"), "  10 \t 4.000   20 \t 2.500 ");
  EXPECT_EQ(read_file("B.mdp"), "  10 \t 9.000   20 \t12.250 ");
}

TEST_F(Output, SwitchedOffFilesAreNotWritten) {
  make_state(4, 1, 0, {}, 0);
  mdp.n_class = 1;
  print_pi();
  write_pars(10);
  // The first three belong to covariates, whose column counts are all zero here; B.mdp is off
  // through B_prior = 0.
  for (const char* name : {"mj1.mdp", "pij2.mdp", "aj4.mdp", "B.mdp"}) EXPECT_FALSE(file_exists(name)) << name;
  for (const char* name : {"mu.mdp", "V.mdp", "member.mdp", "par.mdp", "mean.mdp", "S.mdp"})
    EXPECT_TRUE(file_exists(name)) << name;
}

TEST_F(Output, MultivariateRecords) {
  make_state(4, 2, 0, {}, 0);
  B_prior = 1;
  mdp.n_class = 2;
  mdp.count[0] = 1, mdp.count[1] = 3;
  double mu[2][2] = {{1.0, -2.0}, {0.5, 3.25}};
  for (int k = 0; k < 2; k++)
    for (int j = 0; j < 2; j++) {
      mdp.mu[k][j] = mu[k][j];
      mdp.V[k][j][j] = k + 1.0;
    }
  // Cluster 0 keeps the identity and cluster 1 gets 2 on the diagonal with 0.5 beside it. The
  // off-diagonals of V[0] and B are not assigned, yet are expected as 0, so the test relies on
  // make_state leaving them zero.
  mdp.V[1][0][1] = mdp.V[1][1][0] = 0.5;
  mdp.mean[0] = 0.125, mdp.mean[1] = -0.5;
  mdp.S[0][0] = 2.0, mdp.S[1][1] = 3.0, mdp.S[0][1] = mdp.S[1][0] = 0.25;
  mdp.B[0][0] = 4.0, mdp.B[1][1] = 5.0;
  print_pi();
  write_pars(10);

  // Each mean row now ends its own line, and one more newline closes the record.
  EXPECT_EQ(read_file("mu.mdp"), "   10\t    1 \t" + table_row({1.0, -2.0}) + "   10\t    3 \t" +
                                     table_row({0.5, 3.25}) + "\n");
  EXPECT_EQ(read_file("V.mdp"), "\n   10\t    1\n" + table_row({1, 0}) + table_row({0, 1}) +
                                    "\n   10\t    3\n" + table_row({2, 0.5}) + table_row({0.5, 2}));
  EXPECT_EQ(read_file("mean.mdp"), "  10 \t" + table_row({0.125, -0.5}));
  EXPECT_EQ(read_file("S.mdp"), "  10 \t" + table_row({2, 0.25}) + table_row({0.25, 3}));
  EXPECT_EQ(read_file("B.mdp"), "  10 \t" + table_row({4, 0}) + table_row({0, 5}));
}

TEST_F(Output, SimilarityRecords) {
  // Two continuous covariates, two categorical ones with 3 and 2 levels, and one count covariate.
  make_state(4, 1, 2, {3, 2}, 1);
  mdp.n_class = 2;
  for (int k = 0; k < 2; k++) {
    for (int j = 0; j < 2; j++) {
      sim.mj1[k][j] = k + 0.5 * j;
      sim.sj1[k][j] = 2.0 + k + j;
    }
    // The entry one past the last level holds the sum: index 3 for three levels, index 2 for two.
    // The 99s would show up in the file if a row ran one column too far.
    sim.pij2[k][0][0] = 0.25, sim.pij2[k][0][1] = 0.5, sim.pij2[k][0][2] = 0.25 * k;
    sim.pij2[k][0][3] = 99.0;  // the stored sum stays out of the file
    sim.pij2[k][1][0] = 0.75, sim.pij2[k][1][1] = 0.125;
    sim.pij2[k][1][2] = 99.0;
    sim.aj4[k][0] = 3.0 + k;
    sim.bj4[k][0] = 1.5;
  }
  print_pi();
  iter = 20;
  print_pi();

  // One header per output step, then for each cluster its mj1 row followed by its sj1 row; cluster
  // 1 gives 1, 1.5 and then 3, 4.
  auto mj1 = [](int it) {
    std::string head = it == 10 ? "\n   10    2 " : "\n   20    2 ";
    return head + table_row({0, 0.5}) + table_row({2, 3}) + table_row({1, 1.5}) + table_row({3, 4});
  };
  EXPECT_EQ(read_file("mj1.mdp"), mj1(10) + mj1(20));

  std::string pij2 = "\n   10    2 " + table_row({0.25, 0.5, 0}) + table_row({0.75, 0.125}) +
                     table_row({0.25, 0.5, 0.25}) + table_row({0.75, 0.125});
  // The file holds two output steps; only the first is compared, as a prefix.
  EXPECT_EQ(read_file("pij2.mdp").substr(0, pij2.size()), pij2);

  std::string aj4 = "\n   10    2 " + table_row({3}) + table_row({1.5}) + table_row({4}) + table_row({1.5});
  EXPECT_EQ(read_file("aj4.mdp").substr(0, aj4.size()), aj4);
}

TEST_F(Output, TallyTableHasTenRowsAndIsRewritten) {
  make_state(20, 1, 0, {}, 0);
  for (int K : {3, 3, 12}) {
    mdp.n_class = K;
    update_nclass();
  }
  EXPECT_EQ(max_nclass, 12);
  write_nclass();
  // A smaller count leaves max_nclass at 12, so the rows stay 12 wide. The second write must
  // replace the first table while keeping its counts.
  mdp.n_class = 5;
  update_nclass();
  write_nclass();

  // Row r holds the counts for r*12 .. r*12 + 11 clusters; the tally has
  // entries 0..20 only, later positions are 0.
  std::vector<double> tally(120, 0.0);
  tally[3] = 2, tally[5] = 1, tally[12] = 1;
  std::string want;
  for (int r = 0; r < 10; r++)
    want += table_row(std::vector<double>(tally.begin() + 12 * r, tally.begin() + 12 * r + 12));
  EXPECT_EQ(read_file("pj.mdp"), want);
  // Nine values of ten characters each, plus the newline and tab, make the 92 characters.
  EXPECT_EQ(want.substr(0, 92), "0.000e+00 0.000e+00 0.000e+00 2.000e+00 0.000e+00 1.000e+00 0.000e+00 "
                                "0.000e+00 0.000e+00 \n\t");
  // The table is written under this name and then renamed to pj.mdp, so nothing is left of it
  // after a successful write.
  EXPECT_FALSE(file_exists("pj.mdp.tmp"));
}

TEST_F(Output, TallyStartsAtZeroOnFirstUpdate) {
  make_state(6, 1, 0, {}, 0);
  mdp.n_class = 2;
  update_nclass();
  EXPECT_EQ(nclass_initialized, 1);
  EXPECT_EQ(max_nclass, 2);
  // Entries run from 0 to n inclusive, seven of them for six observations.
  for (int k = 0; k <= n; k++) EXPECT_EQ(nclass[k], k == 2 ? 1.0 : 0.0) << k;
}

struct FailureCase {
  const char* blocked;  // file that cannot be written
  bool as_directory;    // a directory (cannot be opened) or the full device
  std::string err;
};

TEST_F(Output, UnwritableFilesStopTheRun) {
  // The fserror text, then the cause as the system gives it.
  auto report = [](const std::string& body, const char* cause) {
    return "\n ** Error " + body + "\n ** .. exiting program (from a function in 'interface').\n ** " +
           cause + "\n";
  };
  const char* const full = "No space left on device";
  const char* const dir = "Is a directory";
  // The cases follow the order in which the writers run below; the last one gets through writing
  // the temporary file and fails at the rename.
  std::vector<FailureCase> cases = {
      {"mu.mdp", false, report(" in function 'print_pi',  trying to write to 'mu.mdp'", full)},
      {"member.mdp", false, report(" in function 'print_pi',  trying to write to 'member.mdp'", full)},
      {"par.mdp", false, report(" in function 'write_pars',  trying to write to 'par.mdp'", full)},
      {"S.mdp", true, report(" in function 'openAppend',  trying to open file 'S.mdp'", dir)},
      {"pj.mdp.tmp", false, report(" in function 'write_nclass',  trying to write to 'pj.mdp.tmp'", full)},
      {"pj.mdp.tmp", true, report(" in function 'openOut',  trying to open file 'pj.mdp.tmp'", dir)},
      {"pj.mdp", true, report(" in function 'write_nclass',  trying to rename a file to 'pj.mdp'", dir)},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const FailureCase& c = cases[i];
    SCOPED_TRACE(c.blocked);
    // A directory per case keeps one case's blocked name and output files away from the next.
    std::string sub = dir_ + "/case" + std::to_string(i);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(chdir(sub.c_str()), 0);
    // A directory makes the open or the rename fail, while /dev/full opens normally and refuses
    // the data, which exercises the check on writing.
    if (c.as_directory)
      ASSERT_EQ(mkdir(c.blocked, 0700), 0);
    else
      ASSERT_EQ(symlink("/dev/full", c.blocked), 0);
    make_state(4, 1, 0, {}, 0);
    mdp.n_class = 1, mdp.count[0] = 4;
    // SetUp clears the tally only once per test, so each case has to do it again.
    nclass_initialized = 0, max_nclass = 0;
    update_nclass();
    testutil::Captured out = testutil::capture([] {
      print_pi();
      write_pars(10);
      write_nclass();
    });
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.status, 1);
    // The whole error text is compared, so a second report from a later writer would fail the
    // case.
    EXPECT_EQ(out.err, c.err);
  }
}

}  // namespace
