// Contiguous member values of the clusters and their sums.
//
// Every sum over a cluster adds its members' values from the newest member
// (the head of the list) to the oldest, starting from 0.  The values are
// kept per slot in the order of the list, oldest first, so that a walk is
// a stream of dependent additions over contiguous memory, and all columns
// are summed in one pass.  A member joining at the head is appended; the
// walk that follows keeps every partial sum, so that the sums without the
// tail (which is the member a sweep takes out) are known without another
// walk.  Any other removal, or a list relinked behind the bookkeeping's
// back, makes the slot read its list again.
#include <algorithm>
#include <utility>

#include "sampler/ppm.h"

std::vector<MEMBER_VALUES> member_values;
long long members_walked = 0;

namespace {

int columns() { return p0 + p1; }

// Zero sums for an empty slot, d entries.
std::vector<double> zero_sums;

// Refills slot k from its member list, oldest member first.
void read_list(int k, MEMBER_VALUES& s) {
  const int d = columns();
  s.obs.clear();
  for (int i = mdp.first[k]; i != -1; i = mdp.next[i]) s.obs.push_back(i);
  std::reverse(s.obs.begin(), s.obs.end());
  s.val.resize(s.obs.size() * d);
  for (size_t m = 0; m < s.obs.size(); m++)
    for (int j = 0; j < d; j++) s.val[m * d + j] = dta.Y[s.obs[m]][j];
  s.start = 0;
  s.listed = true;
  s.summed = false;
}

// The walk from the newest entry (the back) down to `start`, keeping each
// partial sum: D columns at once, their running sums held in registers.
template <int D>
void walk(const double* val, double* part, int start, int end) {
  double s[D];
  for (int j = 0; j < D; j++) s[j] = 0.0;
  for (int m = end - 1; m >= start; m--)
    for (int j = 0; j < D; j++) {
      s[j] += val[m * D + j];
      part[m * D + j] = s[j];
    }
}

// The same walk for any number of columns, one column at a time.
void walk_columns(const double* val, double* part, int start, int end, int d) {
  for (int j = 0; j < d; j++) {
    double t = 0.0;
    for (int m = end - 1; m >= start; m--) {
      t += val[m * d + j];
      part[m * d + j] = t;
    }
  }
}

void sum_slot(MEMBER_VALUES& s) {
  const int d = columns();
  const int end = static_cast<int>(s.obs.size());
  s.part.resize(s.val.size());
  const double* v = s.val.data();
  double* q = s.part.data();
  switch (d) {
    case 1: walk<1>(v, q, s.start, end); break;
    case 2: walk<2>(v, q, s.start, end); break;
    case 3: walk<3>(v, q, s.start, end); break;
    case 4: walk<4>(v, q, s.start, end); break;
    case 5: walk<5>(v, q, s.start, end); break;
    case 6: walk<6>(v, q, s.start, end); break;
    default: walk_columns(v, q, s.start, end, d); break;
  }
  members_walked += end - s.start;
  s.summed = true;
}

MEMBER_VALUES& listed_slot(int k) {
  MEMBER_VALUES& s = member_values[k];
  if (!s.listed) read_list(k, s);
  return s;
}

void empty_slot(MEMBER_VALUES& s) {
  s.obs.clear();
  s.val.clear();
  s.part.clear();
  s.start = 0;
  s.listed = true;
  s.summed = true;
}

}  // namespace

void reset_member_values() {
  member_values.assign(n + 1, MEMBER_VALUES{});
  zero_sums.assign(columns(), 0.0);
}

void forget_member_values(int k) {
  empty_slot(member_values[k]);
  member_values[k].listed = false;
}

void push_member_value(int k, int i) {
  MEMBER_VALUES& s = member_values[k];
  if (!s.listed) return;
  const int d = columns();
  // Drop the entries that left from the tail once they outnumber the
  // members, so that the storage stays proportional to the cluster.
  const int live = static_cast<int>(s.obs.size()) - s.start;
  if (s.start > 0 && s.start >= live) {
    s.obs.erase(s.obs.begin(), s.obs.begin() + s.start);
    s.val.erase(s.val.begin(), s.val.begin() + static_cast<long>(s.start) * d);
    s.start = 0;
  }
  s.obs.push_back(i);
  for (int j = 0; j < d; j++) s.val.push_back(dta.Y[i][j]);
  s.summed = false;
}

void drop_member_value(int k, int i) {
  MEMBER_VALUES& s = member_values[k];
  if (!s.listed) return;
  const int end = static_cast<int>(s.obs.size());
  if (s.start < end && s.obs[s.start] == i) {
    s.start++;  // the tail: the partial sums without it stay valid
    if (s.start == end) empty_slot(s);
  } else {
    forget_member_values(k);
  }
}

void swap_member_values(int a, int b) { std::swap(member_values[a], member_values[b]); }

const double* member_sums(int k) {
  MEMBER_VALUES& s = listed_slot(k);
  if (s.start == static_cast<int>(s.obs.size())) return zero_sums.data();
  if (!s.summed) sum_slot(s);
  return s.part.data() + static_cast<long>(s.start) * columns();
}

const int* member_obs(int k, int* m) {
  MEMBER_VALUES& s = listed_slot(k);
  *m = static_cast<int>(s.obs.size()) - s.start;
  return s.obs.data() + s.start;
}

const double* member_vals(int k, int* m) {
  MEMBER_VALUES& s = listed_slot(k);
  *m = static_cast<int>(s.obs.size()) - s.start;
  return s.val.data() + static_cast<long>(s.start) * columns();
}
