// Zero-filled heap arrays over an inclusive index range [nl, nh].  The
// storage holds nh - nl + 1 elements and the returned pointer is offset so
// that index nl addresses the first one (every caller uses nl = 0).  A
// request for no elements, (0, -1), still obtains one element so that the
// result is a valid, releasable pointer.  A negative or unrepresentable
// count is treated like exhausted memory.
#include "support/nrutil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "support/mess.h"

namespace {

// Zero-filled storage for the elements nl..nh of the given size, or null
// when the count is negative or too large or memory is exhausted.
void* alloc_range(long long nl, long long nh, std::size_t elem) {
  long long count = nh - nl + 1;  // 64-bit: int bounds cannot overflow here
  if (count < 0) return nullptr;
  if (count == 0) count = 1;
  if (static_cast<unsigned long long>(count) > SIZE_MAX / elem) return nullptr;
  return std::calloc(static_cast<std::size_t>(count), elem);
}

}  // namespace

double machineMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page_size > 0 ? double(pages) * double(page_size) : 0;
}

void nrerror(const char* proc, const char* act, const char* what) {
  std::fprintf(stderr, "\n ** Error ");
  if (*proc) std::fprintf(stderr, " in function '%s', ", proc);
  if (*act) std::fprintf(stderr, " trying to %s", act);
  if (*what)
    std::fprintf(stderr, " '%s',", what);
  else
    std::fprintf(stderr, ", ");
  std::fprintf(stderr, "\n ** .. exiting program.\n");
  std::fprintf(stderr, "\n ** (a function in 'nrutil').\n");
  fatal_exit(stderr);
}

int* ivector(int nl, int nh) {
  int* v = static_cast<int*>(alloc_range(nl, nh, sizeof(int)));
  if (!v) nrerror("ivector", "allocate an int vector", "");
  return v - nl;
}

double* dvector(int nl, int nh) {
  double* v = static_cast<double*>(alloc_range(nl, nh, sizeof(double)));
  if (!v) nrerror("dvector", "allocate a double vector", "");
  return v - nl;
}

namespace {

// Row-pointer matrix of T: the row array first, then each row in order.  A
// failure hands back the rows already made and the row array, so that a
// caught failure leaks nothing.
template <typename T>
T** alloc_matrix(int nrl, int nrh, int ncl, int nch, const char* proc, const char* rows_act,
                 const char* row_act) {
  T** m = static_cast<T**>(alloc_range(nrl, nrh, sizeof(T*)));
  if (!m) nrerror(proc, rows_act, "");
  m -= nrl;
  for (int i = nrl; i <= nrh; i++) {
    T* row = static_cast<T*>(alloc_range(ncl, nch, sizeof(T)));
    if (!row) {
      for (int r = i - 1; r >= nrl; r--) std::free(m[r] + ncl);
      std::free(m + nrl);
      nrerror(proc, row_act, "");
    }
    m[i] = row - ncl;
  }
  return m;
}

}  // namespace

double** dmatrix(int nrl, int nrh, int ncl, int nch) {
  return alloc_matrix<double>(nrl, nrh, ncl, nch, "dmatrix", "allocate a double matrix (1st dim)",
                              "allocate a double matrix (2nd dim)");
}

int** imatrix(int nrl, int nrh, int ncl, int nch) {
  return alloc_matrix<int>(nrl, nrh, ncl, nch, "imatrix", "allocate an int matrix (1st dim)",
                           "allocate an int matrix (2nd dim)");
}

double*** darray_3(int lo, int hi) {
  double*** a = static_cast<double***>(alloc_range(lo, hi, sizeof(double**)));
  if (!a) nrerror("darray_3", "allocate a 3dim double array ", "");
  return a - lo;
}

void free_ivector(int* v, int nl, int /*nh*/) { std::free(v + nl); }

void free_dvector(double* v, int nl, int /*nh*/) { std::free(v + nl); }

void free_dmatrix(double** m, int nrl, int nrh, int ncl, int /*nch*/) {
  for (int i = nrh; i >= nrl; i--) std::free(m[i] + ncl);
  std::free(m + nrl);
}

namespace {

// Every SCRATCH record in use, for the release at process exit.
constexpr int KEPT_MAX = 32;
SCRATCH* kept[KEPT_MAX];
int n_kept = 0;
bool release_registered = false;

void scratch_free(SCRATCH* w) {
  if (w->p < 0) return;
  const int h = w->p - 1;
  for (int m = 0; m < w->n_mat; m++) free_dmatrix(w->mat[m], 0, h, 0, h);
  for (int v = 0; v < w->n_vec; v++) free_dvector(w->vec[v], 0, h);
  w->p = -1;
}

void release_kept() {
  for (int i = 0; i < n_kept; i++) scratch_free(kept[i]);
  n_kept = 0;
}

void keep(SCRATCH* w) {
  if (n_kept == KEPT_MAX) nrerror("scratch_dim", "keep more work storage records", "");
  if (!release_registered) release_registered = std::atexit(release_kept) == 0;
  kept[n_kept++] = w;
}

}  // namespace

void scratch_dim(SCRATCH* w, int p) {
  if (w->p == p) return;
  if (w->p < 0)
    keep(w);
  else
    scratch_free(w);
  for (int m = 0; m < w->n_mat; m++) w->mat[m] = dmatrix(0, p - 1, 0, p - 1);
  for (int v = 0; v < w->n_vec; v++) w->vec[v] = dvector(0, p - 1);
  w->p = p;
}

void scratch_len(SCRATCH* w, int len) {
  if (len > w->p) scratch_dim(w, len);
}
