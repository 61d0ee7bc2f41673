// L'Ecuyer's combined multiplicative congruential generator in the
// package form of L'Ecuyer and Cote (1991): 32 virtual generators whose
// streams start 2^50 values apart.  All integer arithmetic is 32-bit
// signed; the uniform is formed in double and stored in single precision.
#ifndef PPMCOV_RANDOM_UNIFORM_H
#define PPMCOV_RANDOM_UNIFORM_H

#include <cstdint>

void inrgcm();
void setall(int32_t iseed1, int32_t iseed2);
void initgn(int32_t isdtyp);
int32_t ignlgi();
float ranf();
float genunf(float low, float high);
int32_t mltmod(int32_t a, int32_t s, int32_t m);
void gscgn(int32_t getset, int32_t* g);
void gsrgs(int32_t getset, int32_t* qvalue);
void gssst(int32_t getset, int32_t* qset);

#endif
