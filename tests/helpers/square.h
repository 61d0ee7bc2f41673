// A p x p matrix of the numerical routines' kind (rows of a dmatrix),
// filled row by row and released at the end of its scope, and one
// standard normal deviate from the routines' generator.
#ifndef PPMCOV_TESTS_SQUARE_H
#define PPMCOV_TESTS_SQUARE_H

#include <initializer_list>

namespace testutil {

struct Mat {
  int p;
  double** a;
  explicit Mat(int dim, std::initializer_list<double> rows = {});
  ~Mat();
  Mat(const Mat&) = delete;
  Mat& operator=(const Mat&) = delete;
};

// One deviate drawn through dstdnormal.
double next_normal();

}  // namespace testutil

#endif
