// Normal-normal conjugate updates of a normal mean theta.
//
// Prior theta ~ N(mpr, r1 Spr_inv^-1); observation y | theta ~
// N(theta, r2 Slik_inv^-1).  Each covariance enters as a precision and a
// scale factor that divides it, so that r2 = 1/m with y the mean of m
// observations gives the posterior of their common mean:
//   Spo_inv = Spr_inv/r1 + Slik_inv/r2,  Spo = Spo_inv^-1,
//   mpo     = Spo (Spr_inv mpr / r1 + Slik_inv y / r2).
#include <cmath>

#include "support/bayes.h"
#include "support/matrix.h"
#include "support/nrutil.h"
#include "support/rand.h"
#include "support/vector.h"

namespace {

// Work storage: the weighted means of nn_bayes; the posterior mean,
// covariance and precision of nn_bayes_rand.
SCRATCH mean_work = {-1, 0, 1, {}, {}};
SCRATCH draw_work = {-1, 2, 1, {}, {}};

}  // namespace

void nn_bayes(double r1, double** Spr_inv, const double* mpr, double r2, double** Slik_inv,
              const double* y, double** Spo, double** Spo_inv, double* mpo, int p) {
  scratch_dim(&mean_work, p);
  double* z = mean_work.vec[0];
  double r1_inv = 1.0 / r1;
  double r2_inv = 1.0 / r2;
  rA_plus_sB(r1_inv, Spr_inv, r2_inv, Slik_inv, Spo_inv, p);
  d_invert(p, Spo_inv, Spo);
  rAx_plus_sBy(r1_inv, Spr_inv, mpr, r2_inv, Slik_inv, y, z, p);
  Ax(Spo, z, mpo, p);
}

void nn_bayes_rand(double r1, double** Spr_inv, const double* mpr, double r2, double** Slik_inv,
                   const double* y, double* theta, int p) {
  scratch_dim(&draw_work, p);
  double* m = draw_work.vec[0];
  double **S = draw_work.mat[0], **S_inv = draw_work.mat[1];
  nn_bayes(r1, Spr_inv, mpr, r2, Slik_inv, y, S, S_inv, m, p);
  mvnS_rand(p, m, S, theta);
}

void nn_bayes1(double r1, double Spr_inv, double mpr, double r2, double Slik_inv, double y,
               double* Spo, double* mpo) {
  double S = 1 / (Spr_inv / r1 + Slik_inv / r2);
  *mpo = S * (Spr_inv / r1 * mpr + Slik_inv / r2 * y);
  *Spo = S;
}

void nn_bayes1_rand(double r1, double Spr_inv, double mpr, double r2, double Slik_inv, double y,
                    double* theta) {
  // The deviate comes first, whatever the arguments, so that the stream
  // position does not depend on them.
  double z;
  dstdnormal(1, &z);
  double S = 1 / (Spr_inv / r1 + Slik_inv / r2);
  double m = (Spr_inv / r1 * mpr + Slik_inv / r2 * y) * S;
  *theta = z * std::sqrt(S) + m;
}
