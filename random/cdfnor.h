// The normal distribution function (Cody's ANORM) and its inverse (Newton
// from the Odeh-Evans start), with the machine-constant table they use.
#ifndef PPMCOV_RANDOM_CDFNOR_H
#define PPMCOV_RANDOM_CDFNOR_H

void cdfnor(int* which, double* p, double* q, double* x, double* mean, double* sd, int* status,
            double* bound);
void cumnor(double* arg, double* result, double* ccum);
double dinvnr(double* p, double* q);
double stvaln(double* p);
double devlpl(const double a[], int* n, double* x);
double spmpar(int* i);
int ipmpar(int* i);
double fifdint(double a);

#endif
