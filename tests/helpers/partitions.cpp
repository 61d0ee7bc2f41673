/*
 * Enumerates set partitions recursively, turns label vectors into member lists, and evaluates a
 * normal log density in closed form, without building its covariance matrix.
 */
#include "tests/helpers/partitions.h"

#include <algorithm>
#include <cmath>

namespace testutil {

namespace {

// K is the number of labels used in a[0..i-1], so l == K opens a cluster; n = 3 gives 000, 001,
// 010, 011, 012.
void grow(Partition& a, int i, int K, std::vector<Partition>& all) {
  if (i == static_cast<int>(a.size())) {
    all.push_back(a);
    return;
  }
  for (int l = 0; l <= K; l++) {
    a[i] = l;
    grow(a, i + 1, std::max(K, l + 1), all);
  }
}

}  // namespace

std::vector<Partition> partitions(int n) {
  std::vector<Partition> all;
  Partition a(n, 0);
  grow(a, 0, 0, all);
  return all;
}

std::vector<std::vector<int>> clusters_of(const Partition& r) {
  int K = 0;
  for (int l : r) K = std::max(K, l + 1);
  std::vector<std::vector<int>> c(K);
  for (int i = 0; i < static_cast<int>(r.size()); i++) c[r[i]].push_back(i);
  return c;
}

double log_exchangeable_normal(const std::vector<double>& d, double v, double b) {
  const double log_2pi = 1.8378770664093453;
  double nc = d.size(), sum = 0, sq = 0;
  for (double x : d) {
    sum += x;
    sq += x * x;
  }
  // v I + b J has eigenvalue v on nc - 1 directions and v + nc b on the constant one.
  double logdet = (nc - 1) * std::log(v) + std::log(v + nc * b);
  double quad = (sq - b * sum * sum / (v + nc * b)) / v;
  return -0.5 * (nc * log_2pi + logdet + quad);
}

}  // namespace testutil
