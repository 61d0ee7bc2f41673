// Standard normal, exponential and gamma deviates of Ahrens and Dieter, in
// single precision, drawn from ranf().
#ifndef PPMCOV_RANDOM_DEVIATES_H
#define PPMCOV_RANDOM_DEVIATES_H

float snorm();
float sexpo();
float sgamma(float a);
float gennor(float av, float sd);
float gengam(float a, float r);
float fsign(float num, float sign);

// The set-up of sgamma kept between calls (its two shapes and the
// constants formed for them).  Later gamma deviates depend on it, so a
// saved run keeps it with the engine.
struct GAMMA_SETUP {
  float aa, s2, s, dd, aaa, q0, b, si, c;
};
void get_gamma_setup(GAMMA_SETUP* g);
void set_gamma_setup(const GAMMA_SETUP* g);

#endif
