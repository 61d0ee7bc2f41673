// Exact sums over the members of each cluster.
//
// Every occupied slot keeps, as exact sums (support/exact_sum.h), the
// members' response columns and continuous covariates (d = p0 + p1
// columns) and the products y_a y_b of their response columns (a <= b).
// A member joining or leaving adds or subtracts its values: a constant
// cost whatever the size of the cluster, and, since the sums are exact,
// the same value whatever the order in which members came and went.  A
// read rounds each sum once to the nearest double (ties to even) and is
// kept until the next change of the cluster.
//
// The scatter of the members about a mean mu,
//   sum_i (y_ia - mu_a)(y_ib - mu_b)
//     = sum_i y_ia y_ib - mu_b sum_i y_ia - mu_a sum_i y_ib + n mu_a mu_b,
// is formed exactly from the kept sums and rounded once, so no update
// walks a member list.
//
// The distance-based similarity's sums per observation and cluster are
// kept alongside (sampler/similarity.cpp), told of every join and leave
// from here.
//
// The storage of a slot exists only while it is occupied; an emptied
// slot's storage is kept for reuse by the next cluster opened.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "sampler/ppm.h"
#include "support/exact_sum.h"

namespace {

int columns() { return p0 + p1; }
int products() { return p0 * (p0 + 1) / 2; }

// Position of the product of response columns a <= b: the upper triangle
// row by row.
int product_index(int a, int b) { return a * p0 - a * (a - 1) / 2 + (b - a); }

struct ClusterSums {
  int members = 0;
  std::vector<ExactSum> sum;      // columns 0..d-1
  std::vector<ExactSum> product;  // y_a y_b, a <= b
  std::vector<double> read;       // the sums rounded, while `current`
  bool current = false;
  // The reads from before the last change, when that change was observation
  // `left` leaving with the values `left_values`: if it rejoins next with
  // the same values (a censored response may have been imputed anew), the
  // exact sums are back where they were, and so are their rounded values.
  std::vector<double> before;
  std::vector<double> left_values;
  int left = -1;
};

bool same_values(const std::vector<double>& v, const double* y) {
  return std::memcmp(v.data(), y, v.size() * sizeof(double)) == 0;
}

std::vector<std::unique_ptr<ClusterSums>> slots;  // n + 1; none for an empty slot
std::vector<std::unique_ptr<ClusterSums>> spare;  // emptied storage, cleared
// Slots whose list was relinked behind the bookkeeping's back: their sums
// are read from the list when next used.
std::vector<char> relinked;
std::vector<double> zero_sums;

ClusterSums& occupy(int k) {
  std::unique_ptr<ClusterSums>& c = slots[k];
  if (c) return *c;
  if (!spare.empty()) {
    c = std::move(spare.back());
    spare.pop_back();
  } else {
    c = std::make_unique<ClusterSums>();
    c->sum.resize(columns());
    c->product.resize(products());
    c->read.resize(columns());
    c->before.resize(columns());
    c->left_values.resize(columns());
  }
  return *c;
}

void release(int k) {
  std::unique_ptr<ClusterSums>& c = slots[k];
  if (!c) return;
  for (ExactSum& s : c->sum) s.clear();
  for (ExactSum& s : c->product) s.clear();
  c->members = 0;
  c->current = false;
  c->left = -1;
  spare.push_back(std::move(c));
}

void add_values(ClusterSums& c, int i, int sign) {
  const double* y = dta.Y[i];
  for (int j = 0; j < columns(); j++) c.sum[j].add(y[j], sign);
  for (int a = 0, q = 0; a < p0; a++)
    for (int b = a; b < p0; b++) c.product[q++].add_product(y[a], y[b], sign);
  c.members += sign;
  c.current = false;
  c.left = -1;
}

// The sums of slot k formed from its member list.
void read_list(int k) {
  relinked[k] = 0;
  release(k);
  if (mdp.first[k] == -1) return;
  ClusterSums& c = occupy(k);
  for (int i = mdp.first[k]; i != -1; i = mdp.next[i]) add_values(c, i, 1);
}

// Slot k's sums, or none for an empty slot.
ClusterSums* sums_of(int k) {
  if (relinked[k]) read_list(k);
  return slots[k].get();
}

}  // namespace

void reset_member_values() {
  for (int k = 0; k < static_cast<int>(slots.size()); k++) release(k);
  // The storage is made anew for the dimensions of this state.
  spare.clear();
  slots.clear();
  slots.resize(n + 1);
  relinked.assign(n + 1, 0);
  zero_sums.assign(columns(), 0.0);
  reset_dahl_sums();
}

void forget_member_values(int k) {
  release(k);
  relinked[k] = 1;
  forget_dahl_sums(k);
}

void push_member_value(int k, int i) {
  dahl_join(i, k);
  if (relinked[k]) return;
  ClusterSums& c = occupy(k);
  const bool back = c.left == i && same_values(c.left_values, dta.Y[i]);
  add_values(c, i, 1);
  if (back) {
    std::swap(c.read, c.before);
    c.current = true;
  }
}

void drop_member_value(int k, int i) {
  dahl_leave(i, k, mdp.count[k] == 1);
  if (relinked[k] || !slots[k]) return;
  ClusterSums& c = *slots[k];
  const bool was_current = c.current;
  add_values(c, i, -1);
  if (c.members == 0) {
    release(k);
    return;
  }
  if (was_current) {
    std::swap(c.read, c.before);
    c.left = i;
    std::copy(dta.Y[i], dta.Y[i] + columns(), c.left_values.begin());
  }
}

void swap_member_values(int a, int b) {
  std::swap(slots[a], slots[b]);
  std::swap(relinked[a], relinked[b]);
  swap_dahl_sums(a, b);
}

const double* member_sums(int k) {
  ClusterSums* c = sums_of(k);
  if (!c) return zero_sums.data();
  if (!c->current) {
    for (int j = 0; j < columns(); j++) c->read[j] = c->sum[j].rounded();
    c->current = true;
  }
  return c->read.data();
}

double member_scatter(int k, int a, int b, const double* mu) {
  ClusterSums* c = sums_of(k);
  if (!c) return 0.0;
  if (a > b) std::swap(a, b);
  static ExactSum t;
  t = c->product[product_index(a, b)];
  t.add_scaled(c->sum[a], mu[b], -1);
  t.add_scaled(c->sum[b], mu[a], -1);
  t.add_count_product(c->members, mu[a], mu[b], 1);
  return t.rounded();
}

double member_room_bytes(double per_block) {
  // At most one cluster per observation.  A cluster's record and each of
  // its sums with a window of eight digits (the values of one term take
  // four, a product six; sums of values of very different sizes take
  // more, but then the clusters are fewer), each vector a separate block.
  const double sums = columns() + products();
  const double record = sizeof(ClusterSums) + 3 * per_block + columns() * sizeof(double);
  const double per_sum = sizeof(ExactSum) + 8 * sizeof(int64_t) + per_block;
  return n * (record + sums * per_sum);
}
