// Full conditional of a cluster mean: worked examples of the scalar update,
// the matrix update against closed-form 2 x 2 algebra, the predictive
// covariance and its factor, the random deviates consumed by a draw, and
// the refresh of the covariate statistics.
#include <cmath>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "random/uniform.h"
#include "sampler/ppm.h"
#include "support/matrix.h"
#include "support/rand.h"
#include "tests/helpers/state.h"

namespace {

using testutil::link_cluster;
using testutil::link_responses;
using testutil::make_state;

void set2(double** A, double a00, double a01, double a10, double a11) {
  A[0][0] = a00;
  A[0][1] = a01;
  A[1][0] = a10;
  A[1][1] = a11;
}

// Plain 2 x 2 values for computing references by hand, independent of the matrix routines.
struct M2 {
  double a, b, c, d;  // [[a, b], [c, d]]
};
// The determinant must not be zero. For [[2,0.5],[0.5,1]] it is 1.75.
M2 inv(M2 m) {
  double det = m.a * m.d - m.b * m.c;
  return {m.d / det, -m.b / det, -m.c / det, m.a / det};
}
// The entries are copied, so later changes to A leave the result alone.
M2 of(double** A) { return {A[0][0], A[0][1], A[1][0], A[1][1]}; }

const int32_t kSeed1 = 1234567890, kSeed2 = 123456789;

}  // namespace

// The inputs are the member responses y, the prior variance B1 and mean mean1, and the variance V1
// of a response around its cluster mean. The other three are expected results.
struct ScalarCase {
  const char* name;
  std::vector<double> y;
  double B1, mean1, V1;
  double Vj1, mj1, Vt1;
};

TEST(SetupMuScalar, WorkedExamples) {
  // Precisions add up: for two members 1/Vj1 = 1/4 + 2/2 = 1.25, so Vj1 = 0.8, mj1 = 0.8 (1/4 +
  // 8/2) = 3.4 and Vt1 = Vj1 + V1 = 2.8. Without members the prior remains: 4, 1 and 4 + 2 = 6.
  const ScalarCase cases[] = {
      {"one member", {2.0}, 1.0, 0.0, 1.0, 0.5, 1.0, 1.5},
      {"two members", {3.0, 5.0}, 4.0, 1.0, 2.0, 0.8, 3.4, 2.8},
      {"empty slot", {}, 4.0, 1.0, 2.0, 4.0, 1.0, 6.0},
  };
  for (const ScalarCase& c : cases) {
    SCOPED_TRACE(c.name);
    make_state({4, 1});
    link_responses(0, c.y);
    // For the empty case slot 0 lies just past the last cluster, and its moments must still be
    // computed.
    mdp.n_class = c.y.empty() ? 0 : 1;
    mdp.B1 = c.B1;
    mdp.mean1 = c.mean1;
    mdp.V1[0] = c.V1;
    // A marker that a draw would overwrite.
    mdp.mu1[0] = 42.0;
    setup_mu(0, 0);
    setup_mu(0, 2);  // only draw = 1 draws
    EXPECT_NEAR(mdp.Vj1[0], c.Vj1, 1e-14);
    EXPECT_NEAR(mdp.mj1[0], c.mj1, 1e-14);
    EXPECT_NEAR(mdp.Vt1[0], c.Vt1, 1e-14);
    EXPECT_EQ(mdp.mu1[0], 42.0);
    EXPECT_EQ(mdp.updated[0], 1);
  }
}

TEST(MakeYbar, MeanOfMembersAndZeroWhenEmpty) {
  make_state({4, 2});
  double rows[3][2] = {{1, 10}, {2, 20}, {6, 60}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 2; j++) dta.Y[i][j] = rows[i][j];
  link_cluster(0, {0, 1, 2});
  // The -1 entries make sure that both results are written. The second call has no members, where
  // dividing the zero sum by the zero count would give NaN.
  double ybar[2] = {-1, -1};
  make_ybar(0, ybar);
  EXPECT_DOUBLE_EQ(ybar[0], 3.0);
  EXPECT_DOUBLE_EQ(ybar[1], 30.0);
  make_ybar(1, ybar);
  EXPECT_EQ(ybar[0], 0.0);
  EXPECT_EQ(ybar[1], 0.0);
}

// p0 = 2: cluster 0 with three members, slot 1 empty.
class SetupMuVector : public ::testing::Test {
 protected:
  void SetUp() override {
    make_state({5, 2});
    double rows[3][2] = {{1.0, 2.0}, {-0.5, 1.5}, {2.0, -1.0}};
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 2; j++) dta.Y[i][j] = rows[i][j];
    link_cluster(0, {0, 1, 2});
    mdp.n_class = 1;
    // Slot 1 needs its covariance too, because the tests also set up the empty slot.
    for (int k = 0; k < 2; k++) set2(mdp.V[k], 2.0, 0.5, 0.5, 1.0);
    set2(mdp.B, 3.0, 1.0, 1.0, 2.0);
    // B_inv is derived from B, so it has to be recomputed whenever B changes.
    d_invert(2, mdp.B, mdp.B_inv);
    mdp.mean[0] = 1.0;
    mdp.mean[1] = -1.0;
  }
};

TEST_F(SetupMuVector, MomentsOfTheFullConditional) {
  setup_mu(0, 0);
  M2 Vi = inv(of(mdp.V[0])), Bi = inv(of(mdp.B));
  // Both columns of the three rows add up to 2.5: 1 - 0.5 + 2 and 2 + 1.5 - 1.
  double nk = 3, yb0 = 2.5 / 3, yb1 = 2.5 / 3;
  // Vj = (B^-1 + n V^-1)^-1 and mj = Vj z, with z = B^-1 mean + n V^-1 ybar.
  M2 Vj = inv({Bi.a + nk * Vi.a, Bi.b + nk * Vi.b, Bi.c + nk * Vi.c, Bi.d + nk * Vi.d});
  double z0 = Bi.a * 1.0 + Bi.b * -1.0 + nk * (Vi.a * yb0 + Vi.b * yb1);
  double z1 = Bi.c * 1.0 + Bi.d * -1.0 + nk * (Vi.c * yb0 + Vi.d * yb1);
  EXPECT_NEAR(mdp.Vj[0][0][0], Vj.a, 1e-12);
  EXPECT_NEAR(mdp.Vj[0][0][1], Vj.b, 1e-12);
  EXPECT_NEAR(mdp.Vj[0][1][0], Vj.c, 1e-12);
  EXPECT_NEAR(mdp.Vj[0][1][1], Vj.d, 1e-12);
  EXPECT_NEAR(mdp.mj[0][0], Vj.a * z0 + Vj.b * z1, 1e-12);
  EXPECT_NEAR(mdp.mj[0][1], Vj.c * z0 + Vj.d * z1, 1e-12);
  EXPECT_EQ(mdp.updated[0], 1);
}

// Exact equality is asked for, which the base measure meets when it is taken over directly;
// inverting B twice could change the last bits.
TEST_F(SetupMuVector, EmptySlotTakesTheBaseMeasure) {
  setup_mu(1, 0);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(mdp.mj[1][i], mdp.mean[i]);
    for (int j = 0; j < 2; j++) {
      EXPECT_EQ(mdp.Vj[1][i][j], mdp.B[i][j]);
      EXPECT_EQ(mdp.Vt[1][i][j], mdp.B[i][j] + mdp.V[1][i][j]);
    }
  }
}

TEST_F(SetupMuVector, PredictiveCovarianceAndItsInverseFactor) {
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(k);
    setup_mu(k, 0);
    double** U = mdp.Vt_cd_inv[k];
    EXPECT_EQ(U[1][0], 0.0);
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++) EXPECT_EQ(mdp.Vt[k][i][j], mdp.Vj[k][i][j] + mdp.V[k][i][j]);
    // U'U Vt = I.
    M2 UtU = {U[0][0] * U[0][0], U[0][0] * U[0][1], U[0][1] * U[0][0],
              U[0][1] * U[0][1] + U[1][1] * U[1][1]};
    M2 Vt = of(mdp.Vt[k]);
    EXPECT_NEAR(UtU.a * Vt.a + UtU.b * Vt.c, 1.0, 1e-12);
    EXPECT_NEAR(UtU.a * Vt.b + UtU.b * Vt.d, 0.0, 1e-12);
    EXPECT_NEAR(UtU.c * Vt.a + UtU.d * Vt.c, 0.0, 1e-12);
    EXPECT_NEAR(UtU.c * Vt.b + UtU.d * Vt.d, 1.0, 1e-12);
  }
}

TEST_F(SetupMuVector, DrawUsesTwoNormalsThroughTheCholeskyFactor) {
  // Only draw = 1 draws.
  double first_after_moments = 0;
  for (int draw : {0, 2}) {
    // The 7s are markers that a draw would replace.
    mdp.mu[0][0] = mdp.mu[0][1] = 7.0;
    setall(kSeed1, kSeed2);
    setup_mu(0, draw);
    EXPECT_EQ(mdp.mu[0][0], 7.0);
    EXPECT_EQ(mdp.mu[0][1], 7.0);
    first_after_moments = norm_rand();
  }

  setall(kSeed1, kSeed2);
  sample_mu(0);
  double after_draw = norm_rand();

  setall(kSeed1, kSeed2);
  // Reseeding replays the stream. If the moments used no deviate, the one after them equals the
  // first of the stream; after a draw in two dimensions it must be the third.
  EXPECT_EQ(first_after_moments, norm_rand());
  setall(kSeed1, kSeed2);
  double z0 = norm_rand(), z1 = norm_rand();
  EXPECT_EQ(after_draw, norm_rand());
  // mu = mj + U'z with Vj = U'U.
  double u00 = std::sqrt(mdp.Vj[0][0][0]);
  double u01 = mdp.Vj[0][0][1] / u00;
  double u11 = std::sqrt(mdp.Vj[0][1][1] - u01 * u01);
  EXPECT_NEAR(mdp.mu[0][0], mdp.mj[0][0] + u00 * z0, 1e-12);
  EXPECT_NEAR(mdp.mu[0][1], mdp.mj[0][1] + u01 * z0 + u11 * z1, 1e-12);
}

TEST(SampleMuScalar, DrawUsesOneNormalWithStandardDeviation) {
  make_state({3, 1});
  dta.Y[0][0] = 3.0;
  dta.Y[1][0] = 5.0;
  link_cluster(0, {0, 1});
  mdp.n_class = 1;
  mdp.B1 = 4.0;
  mdp.mean1 = 1.0;
  mdp.V1[0] = 2.0;
  setall(kSeed1, kSeed2);
  // No setup_mu call comes before this, so sample_mu has to work out the moments itself.
  sample_mu(0);
  double after_draw = norm_rand();
  setall(kSeed1, kSeed2);
  double z = norm_rand();
  EXPECT_EQ(after_draw, norm_rand());
  // Vj1 is a variance, so the deviate is scaled by its square root. The next check uses 3.4 and
  // 0.8, the moments of the two-member case above.
  EXPECT_EQ(mdp.mu1[0], mdp.mj1[0] + std::sqrt(mdp.Vj1[0]) * z);
  EXPECT_NEAR(mdp.mu1[0], 3.4 + std::sqrt(0.8) * z, 1e-14);
}

// One continuous, one categorical (3 levels) and one count covariate.
TEST(SetupMu, RefreshesCovariateStatisticsWithoutDrawing) {
  // Column 0 of Y is the response, followed by the continuous, categorical and count covariates.
  make_state({3, 1, 1, {3}, 1});
  double rows[2][4] = {{0.0, 1.0, 2.0, 4.0}, {0.0, 3.0, 2.0, 1.0}};
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 4; j++) dta.Y[i][j] = rows[i][j];
  link_cluster(0, {0, 1});
  mdp.n_class = 1;
  mdp.B1 = mdp.V1[0] = 1.0;
  sim.mean1[0] = 0.0;
  sim.B1[0] = 1.0;
  sim.V1[0] = 1.0;
  for (int h = 0; h < 3; h++) sim.pi2[0][h] = 0.5;
  sim.a4[0] = 1.0;
  sim.b4[0] = 2.0;
  setall(kSeed1, kSeed2);
  setup_mu(0, 0);
  double next = norm_rand();
  setall(kSeed1, kSeed2);
  EXPECT_EQ(next, norm_rand());
  // The continuous values 1 and 3 give variance 1/(1 + 2) = 1/3 and mean (1 + 3)/3 = 4/3.
  EXPECT_NEAR(sim.sj1[0][0], 1.0 / 3.0, 1e-14);
  EXPECT_NEAR(sim.mj1[0][0], 4.0 / 3.0, 1e-14);
  // Both members have level 2, so its weight is 0.5 + 2 = 2.5 while level 0 stays at 0.5. The
  // entry after the three levels holds their total, 3.5.
  EXPECT_DOUBLE_EQ(sim.pij2[0][0][2], 2.5);
  EXPECT_DOUBLE_EQ(sim.pij2[0][0][0], 0.5);
  EXPECT_DOUBLE_EQ(sim.pij2[0][0][3], 3.5);
  // The counts 4 and 1 raise a4 from 1 to 6, and the two members raise b4 from 2 to 4.
  EXPECT_DOUBLE_EQ(sim.aj4[0][0], 6.0);
  EXPECT_DOUBLE_EQ(sim.bj4[0][0], 4.0);
  EXPECT_EQ(mdp.updated[0], 1);
}
