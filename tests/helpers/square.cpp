/*
 * Fills a matrix from a flat list through k / p and k % p, so with p = 2 the fourth value lands in
 * a[1][1]; unlisted elements stay zero.
 */
#include "tests/helpers/square.h"

#include "support/nrutil.h"
#include "support/rand.h"

namespace testutil {

Mat::Mat(int dim, std::initializer_list<double> rows) : p(dim), a(dmatrix(0, dim - 1, 0, dim - 1)) {
  int k = 0;
  for (double v : rows) {
    a[k / p][k % p] = v;
    k++;
  }
}

Mat::~Mat() { free_dmatrix(a, 0, p - 1, 0, p - 1); }

double next_normal() {
  double z;
  dstdnormal(1, &z);
  return z;
}

}  // namespace testutil
