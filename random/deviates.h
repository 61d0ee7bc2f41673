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

#endif
