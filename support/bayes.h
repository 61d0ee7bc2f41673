// Normal-normal conjugate updates.  Prior theta ~ N(mpr, r1 * Spr_inv^-1),
// observation y | theta ~ N(theta, r2 * Slik_inv^-1): both covariances
// enter as a precision and a scale factor that divides it.
#ifndef PPMCOV_SUPPORT_BAYES_H
#define PPMCOV_SUPPORT_BAYES_H

void nn_bayes(double r1, double** Spr_inv, const double* mpr, double r2, double** Slik_inv,
              const double* y, double** Spo, double** Spo_inv, double* mpo, int p);
void nn_bayes_rand(double r1, double** Spr_inv, const double* mpr, double r2, double** Slik_inv,
                   const double* y, double* theta, int p);
void nn_bayes1(double r1, double Spr_inv, double mpr, double r2, double Slik_inv, double y,
               double* Spo, double* mpo);
void nn_bayes1_rand(double r1, double Spr_inv, double mpr, double r2, double Slik_inv, double y,
                    double* theta);

#endif
