// Full conditional of a cluster covariance: the scatter about the mean,
// the gamma and Wishart parameters (checked by replaying the random
// stream), the stored factor of the inverse, and the posterior mean of the
// precision over many draws.
#include <cmath>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "random/uniform.h"
#include "sampler/ppm.h"
#include "support/matrix.h"
#include "support/nrutil.h"
#include "support/rand.h"
#include "tests/helpers/state.h"

namespace {

// Draws cluster covariances with sample_V from a small hand-built state and compares them with
// values derived independently. The fixtures fill the shared mdp and dta, so they must run before
// posterior_scale, which reads mdp.S. In the replay tests the seeds are set again and the gamma or
// Wishart generator is called with hand-derived parameters. Matching the next normal deviate as
// well shows that both runs left the stream at the same position.
const int32_t kSeed1 = 1234567890, kSeed2 = 123456789;

using testutil::link_cluster;
using testutil::link_responses;
using testutil::make_state;

// p0 = 2: three members about the mean (1, -1); s = 5.
void vector_cluster() {
  // Of the four observations only the first three are linked, so the cluster size differs from the
  // sample size.
  make_state({4, 2});
  double rows[3][2] = {{2.0, -0.5}, {0.0, -2.0}, {1.5, 0.5}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 2; j++) dta.Y[i][j] = rows[i][j];
  link_cluster(0, {0, 1, 2});
  mdp.n_class = 1;
  mdp.mu[0][0] = 1.0;
  mdp.mu[0][1] = -1.0;
  // With three members the posterior degrees of freedom become 5 + 3 = 8, the number used in the
  // tests below.
  mdp.s = 5;
  mdp.S[0][0] = 1.0;
  mdp.S[0][1] = mdp.S[1][0] = 0.3;
  mdp.S[1][1] = 0.5;
}

// C = s S + Sk written out for vector_cluster().
double** posterior_scale() {
  // The caller owns the returned matrix and has to free it.
  double** C = dmatrix(0, 1, 0, 1);
  double r[3][2] = {{1.0, 0.5}, {-1.0, -1.0}, {0.5, 1.5}};
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) {
      // Prior part first, then the residual products: C[0][0] = 5*1 + 2.25 = 7.25, C[0][1] = 5*0.3
      // + 2.25 = 3.75 and C[1][1] = 5*0.5 + 3.5 = 6.
      C[i][j] = 5 * mdp.S[i][j];
      for (int m = 0; m < 3; m++) C[i][j] += r[m][i] * r[m][j];
    }
  return C;
}

}  // namespace

TEST(MakeSk, ScatterAboutTheClusterMean) {
  vector_cluster();
  double** Sk = dmatrix(0, 1, 0, 1);
  // A leftover value that must not survive: the result has to replace the old contents, not add to
  // them.
  Sk[0][1] = 99.0;
  make_Sk(0, Sk);
  // Residuals (1, 0.5), (-1, -1), (0.5, 1.5).
  EXPECT_DOUBLE_EQ(Sk[0][0], 2.25);
  EXPECT_DOUBLE_EQ(Sk[0][1], 2.25);
  EXPECT_DOUBLE_EQ(Sk[1][0], 2.25);
  EXPECT_DOUBLE_EQ(Sk[1][1], 3.5);
  // Slot 1 has no members, so the scatter left by the previous call must be cleared to zero.
  make_Sk(1, Sk);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) EXPECT_EQ(Sk[i][j], 0.0);
  free_dmatrix(Sk, 0, 1, 0, 1);
}

// The expected parameters are shape (s + n_k) / 2 and rate (s S1 + Sk) / 2. Two residuals of size
// 1 give (4 + 2) / 2 = 3 and (4*2 + 2) / 2 = 5; an empty slot gives 2 and 4.
struct ScalarCase {
  const char* name;
  std::vector<double> y;
  double shape, rate;
};

// s = 4, S1 = 2, mu1 = 1.
TEST(SampleVScalar, ReciprocalOfOneGammaWithShapeAndRate) {
  const ScalarCase cases[] = {
      {"residuals 1 and -1", {2.0, 0.0}, 3.0, 5.0},
      {"empty slot: prior", {}, 2.0, 4.0},
  };
  for (const ScalarCase& c : cases) {
    SCOPED_TRACE(c.name);
    make_state({3, 1});
    link_responses(0, c.y);
    mdp.mu1[0] = 1.0;
    mdp.s = 4;
    mdp.S1 = 2.0;
    // The residuals are all 1 or -1, so the sum of squares equals the number of members, and 0 for
    // the empty slot.
    EXPECT_EQ(make_Sk1(0), 1.0 * c.y.size());
    setall(kSeed1, kSeed2);
    sample_V(0);
    // Taken straight after the draw as a marker of the stream position.
    double next = norm_rand();
    setall(kSeed1, kSeed2);
    EXPECT_EQ(mdp.V1[0], 1 / gamdev_ab(c.shape, c.rate));
    EXPECT_EQ(next, norm_rand());
  }
}

TEST(SampleVVector, OneWishartDrawWithPosteriorDegreesAndScale) {
  vector_cluster();
  setall(kSeed1, kSeed2);
  sample_V(0);
  double next = norm_rand();

  double** C = posterior_scale();
  double** L = dmatrix(0, 1, 0, 1);
  double** W = dmatrix(0, 1, 0, 1);
  double** W_inv = dmatrix(0, 1, 0, 1);
  cdinv(2, C, L);
  setall(kSeed1, kSeed2);
  wishart(8, 2, L, W);
  EXPECT_EQ(next, norm_rand());
  d_invert(2, W, W_inv);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) EXPECT_NEAR(mdp.V[0][i][j], W_inv[i][j], 1e-10 * std::fabs(W_inv[i][i]));
  for (double** A : {C, L, W, W_inv}) free_dmatrix(A, 0, 1, 0, 1);
}

TEST(SampleVVector, StoredFactorWhitensTheCovariance) {
  vector_cluster();
  setall(kSeed1, kSeed2);
  // Alternates between the occupied slot and the empty one, so a draw that depended on leftovers
  // of the previous slot would show.
  for (int k : {0, 1, 0, 1}) {
    sample_V(k);
    double** U = mdp.V_cd_inv[k];
    double** V = mdp.V[k];
    EXPECT_EQ(U[1][0], 0.0);
    // U V U' = I.
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++) {
        double s = 0;
        for (int a = 0; a < 2; a++)
          for (int b = 0; b < 2; b++) s += U[i][a] * V[a][b] * U[j][b];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-10);
      }
  }
}

// E[V^-1] = (s + n_k) C^-1, and Var(P_ij) = nu (Sig_ij^2 + Sig_ii Sig_jj)
// for P ~ Wishart(nu, Sig).
TEST(SampleVVector, PosteriorMeanOfThePrecision) {
  vector_cluster();
  const int N = 20000;
  double sum[2][2] = {{0, 0}, {0, 0}};
  setall(kSeed1, kSeed2);
  for (int t = 0; t < N; t++) {
    sample_V(0);
    // U'U is the precision, so products of the columns of U are summed without inverting V.
    double** U = mdp.V_cd_inv[0];
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++) sum[i][j] += U[0][i] * U[0][j] + U[1][i] * U[1][j];
  }
  double** C = posterior_scale();
  double** Sig = dmatrix(0, 1, 0, 1);
  d_invert(2, C, Sig);
  const double nu = 8;
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) {
      // Members and mean stay fixed, so the draws share one distribution and the error shrinks
      // with N. For entry (0, 0), Sig is 6 / 29.4375 = 0.204, the expected mean about 1.63 and the
      // tolerance 5 * 0.0058 = 0.029.
      double se = std::sqrt(nu * (Sig[i][j] * Sig[i][j] + Sig[i][i] * Sig[j][j]) / N);
      EXPECT_NEAR(sum[i][j] / N, nu * Sig[i][j], 5 * se) << i << "," << j;
    }
  free_dmatrix(C, 0, 1, 0, 1);
  free_dmatrix(Sig, 0, 1, 0, 1);
}
