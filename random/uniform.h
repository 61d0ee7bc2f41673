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

// The pair (iseed1, iseed2) moved on by `streams` streams of 2^50 values:
// the pair that setall(iseed1, iseed2) gives generator streams + 1, for any
// streams >= 0 (so 0 leaves the pair as it is).  Computed by repeated
// squaring of the stream jumps Xa1vw and Xa2vw modulo Xm1 and Xm2.
void advance_streams(int32_t streams, int32_t* iseed1, int32_t* iseed2);

// The whole state of the engine: every generator's seeds, the current
// generator and the two flags, so that a run saved and restored goes on
// with the very draws it would have made.
struct RANDOM_ENGINE {
  int32_t ig1[32], ig2[32], lg1[32], lg2[32], cg1[32], cg2[32];
  int32_t curntg, qinit, qstate;
};
void get_engine(RANDOM_ENGINE* e);
void set_engine(const RANDOM_ENGINE* e);

// A call outside the generator's domain (genunf with low > high, mltmod
// with an argument out of range) prints its message to standard output and
// then calls the fatal hook, which must not return.  The program installs
// its own fatal exit here, so that the generator needs nothing of the
// layers above it; with no hook installed (or one that returns) both
// standard streams are flushed and the process ends with exit status 1.
void set_random_fatal(void (*hook)());

#endif
