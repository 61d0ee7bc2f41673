// Heap arrays of int and double addressed by an inclusive index range
// [nl, nh]; every array comes zero-filled.  An allocation that fails ends
// the run with a message on standard error.
#ifndef PPMCOV_SUPPORT_NRUTIL_H
#define PPMCOV_SUPPORT_NRUTIL_H

int* ivector(int nl, int nh);
double* dvector(int nl, int nh);
// Row-pointer matrix: the row array is made first, then each row in order.
double** dmatrix(int nrl, int nrh, int ncl, int nch);
int** imatrix(int nrl, int nrh, int ncl, int nch);
// Outer array of hi - lo + 1 matrix slots, all null; the caller fills them.
double*** darray_3(int lo, int hi);

void free_ivector(int* v, int nl, int nh);
void free_dvector(double* v, int nl, int nh);
void free_dmatrix(double** m, int nrl, int nrh, int ncl, int nch);

// Physical memory of this machine in bytes, or 0 when it cannot be told.
// Sizes of requested state are checked against it before allocation,
// since an allocator that overcommits fails only when pages are touched.
double machineMemory();

// The one facility for work storage kept between calls: the work matrices
// and vectors of an operation that runs for every cluster in every sweep
// (or for every observation), held in a file-local SCRATCH record of the
// operation's unit.  They are made on first use, kept between calls, made
// anew only when a call needs another size, and released at process exit.
// Every use overwrites what it reads, so nothing carries over from one call
// to the next, and the storage never holds a value of the model.
constexpr int SCRATCH_MAX = 6;
struct SCRATCH {
  int p;      // order of the matrices and length of the vectors; -1 before the first use
  int n_mat;  // number of matrices, at most SCRATCH_MAX
  int n_vec;  // number of vectors, at most SCRATCH_MAX
  double** mat[SCRATCH_MAX];
  double* vec[SCRATCH_MAX];
};
// Matrices p x p and vectors of p, made anew when p differs from the last call.
void scratch_dim(SCRATCH* w, int p);
// Vectors of at least len, for a record without matrices: made anew only
// when len exceeds what they hold.
void scratch_len(SCRATCH* w, int len);

[[noreturn]] void nrerror(const char* proc, const char* act, const char* what);

#endif
