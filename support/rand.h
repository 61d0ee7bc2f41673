// Double-precision distributions on top of the single-precision engine:
// uniform, normal, gamma and beta deviates, a discrete draw, a
// left-truncated normal, the normal density and distribution function, and
// the multivariate normal and Wishart draws.  Every normal takes a
// standard deviation; every gamma takes shape and rate.
#ifndef PPMCOV_SUPPORT_RAND_H
#define PPMCOV_SUPPORT_RAND_H

double runif();
void duniform(int n, double* x);
double norm_rand();
void dstdnormal(int n, double* x);
double d_normal_dens(double y, double m, double s);
double pdfnorm(double y, double m, double s);
double cdfnorm(double y, double m, double s);
// log P(Y > y) for Y normal with mean m and standard deviation s, with full
// relative accuracy in both tails (no clamp, unlike 1 - cdfnorm).
double log_norm_upper(double y, double m, double s);
double invcdfn(double cdf, double m, double s);
double norm_trunc_left(double m, double s, double cut);
double gamdev(double alpha);
double gamdev_ab(double alpha, double beta);
double betadev(double alpha, double beta);
void multinomial(int n_draw, int n_cell, const double* pr, int* x);

void mvnS_rand(int p, const double* mean, double** S, double* vector);
double mvn_logpdf(const double* x, const double* m, double** L_inv, int p);
void wishart(int nu, int p, double** L, double** W);


#endif
