// Console progress report: the short marks and their line breaks, the
// detailed table's header (with and without the tau title, repeated every
// 20 rows), the ranking of the three largest clusters and the row formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sampler/ppm.h"
#include "tests/helpers/state.h"
#include "tests/helpers/testutil.h"

namespace {

// The newlines around the dashes are part of the text searched for, so finding it in the output
// means a header was just written.
const char* kDashes = "\n----------------------------------------------------\n";

// The captureless lambda works because iter is a global: tests choose the printed iteration by
// setting it beforehand. Each call that prints a detailed row also moves the header cycle on by
// one.
std::string report() {
  return testutil::capture([] { print_pars(iter); }).out;
}

// Univariate state with one cluster per entry of sizes; cluster k has mean
// k + 1 and variance 1, opened long ago.
void make_state(const std::vector<int>& sizes, int resp = 1) {
  testutil::make_state({30, resp});
  mdp.n_class = static_cast<int>(sizes.size());
  for (int k = 0; k < mdp.n_class; k++) {
    mdp.count[k] = sizes[k];
    // Far enough before iter = 5 that the row puts "|" before the cluster; tests that want the "*"
    // mark set new_ to 4 afterwards.
    mdp.new_[k] = -10;
    if (resp <= 1) {
      mdp.mu1[k] = k + 1.0;
      mdp.V1[k] = 1.0;
    } else {
      for (int j = 0; j < resp; j++) {
        mdp.mu[k][j] = k + 1.0 + 0.5 * j;
        mdp.V[k][j][j] = 4.0;
      }
    }
  }
  // Rows print square roots of the variances, so S1 = 4 and B1 = 9 appear as "0.5( 2.0, 3.0)"
  // after the mean.
  mdp.alpha = 1.25, mdp.mean1 = 0.5, mdp.S1 = 4.0, mdp.B1 = 9.0;
  mdp.verbose = 2;
  B_prior = 1;
  iter = 5;
}

// Brings the row counter to the point where the next detailed call writes
// the header: run until a header appears, then 19 rows more.
void align_header() {
  // Starting from an unknown place in the cycle, a header must turn up within 20 calls, so the
  // limit of 25 only stops an endless loop. ASSERT_LT needs a function returning void, and its
  // failure leaves this helper but not the calling test.
  int calls = 0;
  while (report().find(kDashes) == std::string::npos) ASSERT_LT(++calls, 25);
  // The call that found the header also printed row 1; these 19 print rows 2 to 20.
  for (int i = 0; i < 19; i++) report();
}

std::string row_without_header() {
  std::string out = report();
  EXPECT_EQ(out.find(kDashes), std::string::npos);
  return out;
}

TEST(Report, UnivariateHeaderAndRowOfTheExample) {
  make_state({10, 6});
  mdp.mu1[0] = -1.0, mdp.V1[0] = 0.25;
  mdp.mu1[1] = 2.5, mdp.V1[1] = 1.0, mdp.new_[1] = 4;
  align_header();
  EXPECT_EQ(report(),
            "\n\n\n  iter k (count1,2,3)   alpha mean[0](S,B)    mu[0][0]    mu[1][0]    "
            "\n----------------------------------------------------\n"
            "    5   2( 10   6   0)  1.25  0.5( 2.0, 3.0) | -1.0( 0.5) *  2.5( 1.0) \n");
}

TEST(Report, HeaderCarriesTauTitleWithoutSpreadPrior) {
  make_state({4});
  B_prior = 0;
  align_header();
  EXPECT_EQ(report(),
            "\n\n\n  iter k (count1,2,3)   alpha   tau mean[0](S,B)    mu[0][0]    "
            "\n----------------------------------------------------\n"
            "    5   1(  4   0   0)  1.25  0.5( 2.0, 3.0) |  1.0( 1.0) \n");
}

struct RankCase {
  std::vector<int> sizes;
  const char* row;
};

// Since cluster k has mean k + 1, the means in a row tell which clusters were picked. Equal sizes
// keep index order: {2, 6, 2, 6} lists means 2, 4, 1. With four clusters the smallest is left out,
// yet k still shows 4.
TEST(Report, RanksTheThreeLargestClusters) {
  const RankCase cases[] = {
      {{5, 5, 5}, "    5   3(  5   5   5)  1.25  0.5( 2.0, 3.0) |  1.0( 1.0) |  2.0( 1.0) |  3.0( 1.0) \n"},
      {{3, 7, 5}, "    5   3(  7   5   3)  1.25  0.5( 2.0, 3.0) |  2.0( 1.0) |  3.0( 1.0) |  1.0( 1.0) \n"},
      {{7, 3, 9}, "    5   3(  9   7   3)  1.25  0.5( 2.0, 3.0) |  3.0( 1.0) |  1.0( 1.0) |  2.0( 1.0) \n"},
      {{1, 2, 3, 4}, "    5   4(  4   3   2)  1.25  0.5( 2.0, 3.0) |  4.0( 1.0) |  3.0( 1.0) |  2.0( 1.0) \n"},
      {{2, 6, 2, 6}, "    5   4(  6   6   2)  1.25  0.5( 2.0, 3.0) |  2.0( 1.0) |  4.0( 1.0) |  1.0( 1.0) \n"},
  };
  for (const RankCase& c : cases) {
    make_state(c.sizes);
    align_header();
    report();  // header and first row
    EXPECT_EQ(row_without_header(), c.row);
  }
}

TEST(Report, HeaderRepeatsAfterTwentyRowsWithTheCurrentK) {
  make_state({4, 4});
  align_header();
  std::string first = report();
  EXPECT_NE(first.find("mu[0][0]    mu[1][0]    \n---"), std::string::npos);
  for (int i = 0; i < 19; i++) row_without_header();
  // Only the header is checked after this, so the third cluster needs a count but no mean or
  // variance.
  mdp.n_class = 3, mdp.count[2] = 1;
  std::string again = report();
  EXPECT_EQ(again.find("\n\n\n  iter"), 0u);
  EXPECT_NE(again.find("mu[0][0]    mu[1][0]    mu[2][0]    \n---"), std::string::npos);
}

TEST(Report, MultivariateRowShowsEveryResponseColumn) {
  make_state({3, 8}, 2);
  mdp.mean[0] = 1.0, mdp.mean[1] = -2.0;
  mdp.S[0][0] = 1.0, mdp.S[1][1] = 0.25;
  mdp.B[0][0] = 16.0, mdp.B[1][1] = 2.25;
  // The mark follows the cluster, not its place in the row: cluster 0 has 3 members against 8, is
  // printed second, and carries the "*" there.
  mdp.new_[0] = 4;
  align_header();
  EXPECT_EQ(report(),
            "\n\n\n  iter k (count1,2,3)   alpha mean[0](S,B)    mean[1](S,B)    "
            "mu[0][0]    mu[0][1]    mu[1][0]    mu[1][1]    "
            "\n----------------------------------------------------\n"
            "    5   2(  8   3   0)  1.25  1.0( 1.0, 4.0) -2.0( 0.5, 1.5) "
            "|  2.0( 2.0)  2.5( 2.0) *  1.0( 2.0)  1.5( 2.0) \n");
}

TEST(Report, ShortMarksBreakTheLineEveryTenIterations) {
  for (int level : {0, 1}) {
    make_state({2, 3});
    // Must come after make_state, which sets the level to 2.
    mdp.verbose = level;
    std::string out;
    // The loop variable is the global iter that report() prints. Breaks follow 0, 10 and 20, so
    // stopping at 21 also shows a line left open.
    for (iter = 0; iter <= 21; iter++) out += report();
    EXPECT_EQ(out,
              "0:2 \n"
              "1:2 2:2 3:2 4:2 5:2 6:2 7:2 8:2 9:2 10:2 \n"
              "11:2 12:2 13:2 14:2 15:2 16:2 17:2 18:2 19:2 20:2 \n"
              "21:2 ");
  }
}

TEST(Report, NegativeLevelIsSilent) {
  make_state({2});
  mdp.verbose = -1;
  EXPECT_EQ(report(), "");
}

}  // namespace
