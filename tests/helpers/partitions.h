// Partitions of a few observations, for tests that enumerate the prior or
// the posterior of the partition exactly.
#ifndef PPMCOV_TESTS_PARTITIONS_H
#define PPMCOV_TESTS_PARTITIONS_H

#include <vector>

namespace testutil {

// Cluster labels of observations 0, 1, ... by first appearance: 0, 1, ...
using Partition = std::vector<int>;

// Every partition of n observations, as restricted growth strings: each
// observation joins one of the clusters opened before it or opens the next.
std::vector<Partition> partitions(int n);

// The members of each cluster of a partition, in observation order.
std::vector<std::vector<int>> clusters_of(const Partition& r);

// log N(d; 0, v I + b J) for the deviations d of n_c values from their
// common prior mean: the marginal of n_c normal values of variance v whose
// common mean has variance b.
double log_exchangeable_normal(const std::vector<double>& d, double v, double b);

}  // namespace testutil

#endif
