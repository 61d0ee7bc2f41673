// Exact sums over the members of each cluster.
//
// Every occupied slot keeps, as exact sums, the members' response columns
// and continuous covariates (d = p0 + p1 columns) and the products y_a y_b
// of their response columns (a <= b).  A member joining or leaving adds or
// subtracts its values: a constant cost whatever the size of the cluster,
// and, since the sums are exact, the same value whatever the order in
// which members came and went.  A read rounds each sum once to the
// nearest double (ties to even) and is kept until the next change of the
// cluster.
//
// The sums are fixed-point numbers in carry-save 32-bit digits (see
// support/exact_sum.h), all of a cluster's in one block.  Each sum spans
// the same digits in every cluster: from the lowest digit that a term of
// that sum occupies in the data to three digits (five for a product) above
// the highest one, plus one for the carries of up to 2^31 terms and one
// for the sign.  Every observation's terms are cut into their digits once,
// when the data are set up, and kept in a table with the digit's place in
// the block: a join or a leave is then a few integer additions into the
// block, with no test of the value.  The table holds, per observation,
// one flag word, five words per column, seven per product and one per
// categorical and count covariate (the level's place among the member
// counts, the count), 4 bytes each.  A value that changes while its
// observation is out of every cluster (an imputed censored response) is
// cut anew by member_values_changed; one beyond the digits spanned so far
// widens them, in every cluster and the whole table.
//
// The scatter of the members about a mean mu,
//   sum_i (y_ia - mu_a)(y_ib - mu_b)
//     = sum_i y_ia y_ib - mu_b sum_i y_ia - mu_a sum_i y_ib + n mu_a mu_b,
// is formed exactly from the kept sums and rounded once, so no update
// walks a member list.
//
// The member counts behind the categorical and count similarity (sim.nj2,
// sim.sj4) are kept here too, from the same table, and the
// distance-based similarity's sums per observation and cluster are kept
// alongside (sampler/similarity.cpp), told of every join and leave from
// here.
//
// The storage of a slot exists only while it is occupied; an emptied
// slot's storage is kept for reuse by the next cluster opened.
#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "sampler/ppm.h"
#include "support/exact_sum.h"
#include "support/mess.h"

namespace {

int columns() { return p0 + p1; }
int products() { return p0 * (p0 + 1) / 2; }
int sums() { return columns() + products(); }

// Position of the product of response columns a <= b: the upper triangle
// row by row.
int product_index(int a, int b) { return a * p0 - a * (a - 1) / 2 + (b - a); }

// ------------------------------------------------ the digits of the sums

// Sum s (the columns, then the products) holds the digits lo[s] ..
// lo[s] + width[s] - 1 at offset[s] of a cluster's block; top[s] is the
// highest digit at which one of its terms starts.
struct Layout {
  std::vector<int> lo, top, width, offset;
  int total = 0;
};
Layout layout;

bool is_product(int s) { return s >= columns(); }
int pieces(int s) { return is_product(s) ? 5 : 3; }

// The response columns of product s.
std::vector<std::pair<int, int>> factors;

ExactTerm term_of(int i, int s) {
  const double* y = dta.Y[i];
  if (!is_product(s)) return ExactSum::cut(y[s]);
  const std::pair<int, int>& f = factors[s - columns()];
  return ExactSum::cut_product(y[f.first], y[f.second]);
}

// The digits of every sum span its terms in the data, and at least those
// of `old` (a widening keeps every digit a cluster holds).
Layout make_layout(const Layout* old) {
  Layout l;
  const int S = sums();
  l.lo.assign(S, INT_MAX);
  l.top.assign(S, -1);
  for (int i = 0; i < n; i++)
    for (int s = 0; s < S; s++) {
      const ExactTerm t = term_of(i, s);
      if (t.digit < 0) continue;
      l.lo[s] = std::min(l.lo[s], t.digit);
      l.top[s] = std::max(l.top[s], t.digit);
    }
  const int one = ExactSum::cut(1.0).digit;  // a sum of zeros only
  for (int s = 0; s < S; s++) {
    if (old) {
      l.lo[s] = std::min(l.lo[s], old->lo[s]);
      l.top[s] = std::max(l.top[s], old->top[s]);
    }
    if (l.top[s] < 0) l.lo[s] = l.top[s] = one;
    // Below 2^31 terms each below the weight of digit top + pieces, the
    // sum's magnitude stays below that of digit top + pieces + 1: the
    // digit above is the sign's.
    l.width.push_back(l.top[s] - l.lo[s] + pieces(s) + 2);
    l.offset.push_back(l.total);
    l.total += l.width.back();
  }
  return l;
}

// ------------------------------------------------ the table of terms

// Per observation: word 0 is 1 when a term is infinite or not a number;
// then per column {place, sign, 3 pieces}, per product {place, sign, 5
// pieces}, where the place is the index of the term's lowest digit in a
// cluster's block and the sign is -1, 0 or 1 for a finite term and
// SPECIAL_SIGN + ExactTerm::Special (2 to 4) for a special one, whose
// pieces are zero; then the place of each categorical level among the
// member counts and each count (-1 for a value that is not a valid level
// or count).
constexpr int SPECIAL_SIGN = 1;  // plus ExactTerm::Special
std::vector<uint32_t> table;
int stride = 0;
// Bumped whenever an observation's terms change.
std::vector<uint32_t> version;

int term_word(int s) { return is_product(s) ? 1 + 5 * columns() + 7 * (s - columns()) : 1 + 5 * s; }
int tally_word() { return 1 + 5 * columns() + 7 * products(); }
int row_words() { return tally_word() + p2 + p4; }

uint32_t* row_of(int i) { return table.data() + static_cast<size_t>(i) * stride; }

// Level of categorical covariate j of observation i, or -1 when the value
// is not one of the levels 0..q2[j]-1; within the range of int a value is
// whole exactly when converting it to int and back keeps it.
int level_of(int i, int j) {
  const double y = dta.Y[i][p0 + p1 + j];
  if (!(y >= 0 && y < dta.q2[j])) return -1;
  const int c = static_cast<int>(y);
  return c == y ? c : -1;
}

// Value of count covariate j of observation i, or -1 when it is not a
// whole number in 0..INT_MAX.
int count_of(int i, int j) {
  const double y = dta.Y[i][p0 + p1 + p2 + p3 + j];
  if (!(y >= 0 && y <= INT_MAX)) return -1;
  const int c = static_cast<int>(y);
  return c == y ? c : -1;
}

// Observation i's row under the current layout, or false when a term
// falls outside it.
bool make_row(int i, uint32_t* row) {
  row[0] = 0;
  for (int s = 0; s < sums(); s++) {
    const ExactTerm t = term_of(i, s);
    if (t.digit >= 0 && (t.digit < layout.lo[s] || t.digit > layout.top[s])) return false;
    uint32_t* w = row + term_word(s);
    const int digit = t.digit >= 0 ? t.digit : layout.lo[s];
    w[0] = static_cast<uint32_t>(layout.offset[s] + digit - layout.lo[s]);
    w[1] = static_cast<uint32_t>(t.special ? SPECIAL_SIGN + t.special : t.sign);
    if (t.special) row[0] = 1;
    for (int k = 0; k < pieces(s); k++) w[2 + k] = t.piece[k];
  }
  int32_t* tally = reinterpret_cast<int32_t*>(row + tally_word());
  for (int j = 0; j < p2; j++) {
    const int h = level_of(i, j);
    const long long at = static_cast<long long>(j) * dta.mx_q2 + h;
    tally[j] = h < 0 || at > INT_MAX ? -1 : static_cast<int32_t>(at);
  }
  for (int j = 0; j < p4; j++) tally[p2 + j] = count_of(i, j);
  return true;
}

void make_table() {
  stride = row_words();
  table.assign(static_cast<size_t>(n) * stride, 0);
  for (int i = 0; i < n; i++)
    if (!make_row(i, row_of(i))) err_msg("make_table", "observation %d outside the digits of its sums", i);
}

// ------------------------------------------------ the clusters' sums

struct ClusterSums {
  int members = 0;
  int changes = 0;              // joins and leaves since the carries were last propagated
  std::vector<int64_t> digits;  // layout.total
  std::vector<int> special;     // per sum: terms that are +inf, -inf, not a number
  std::vector<double> read;     // the sums rounded, while `current`
  bool current = false;
  // The reads from before the last change, when that change was observation
  // `left` leaving with its terms at `left_version`: if it rejoins next with
  // the same terms (a censored response may have been imputed anew), the
  // exact sums are back where they were, and so are their rounded values.
  std::vector<double> before;
  int left = -1;
  uint32_t left_version = 0;
};

// Each change adds less than 2^32 to a digit: after this many the carries
// are propagated, so that a digit stays below 2^62 in magnitude.
constexpr int MAX_CHANGES = 1 << 29;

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
    c->digits.assign(layout.total, 0);
    c->special.assign(3 * sums(), 0);
    c->read.resize(columns());
    c->before.resize(columns());
  }
  return *c;
}

void release(int k) {
  std::unique_ptr<ClusterSums>& c = slots[k];
  if (!c) return;
  std::fill(c->digits.begin(), c->digits.end(), 0);
  std::fill(c->special.begin(), c->special.end(), 0);
  c->members = 0;
  c->changes = 0;
  c->current = false;
  c->left = -1;
  spare.push_back(std::move(c));
}

void settle_all(ClusterSums& c) {
  for (int s = 0; s < sums(); s++) ExactSum::settle(c.digits.data() + layout.offset[s], layout.width[s]);
  c.changes = 0;
}

// The cluster's sums += sign * the terms of `row`.
void add_row(ClusterSums& c, const uint32_t* row, int sign) {
  int64_t* digits = c.digits.data();
  const uint32_t* w = row + 1;
  for (int j = 0; j < columns(); j++, w += 5) {
    int64_t* q = digits + w[0];
    const int64_t s = sign * static_cast<int32_t>(w[1]);
    q[0] += s * w[2];
    q[1] += s * w[3];
    q[2] += s * w[4];
  }
  for (int j = 0; j < products(); j++, w += 7) {
    int64_t* q = digits + w[0];
    const int64_t s = sign * static_cast<int32_t>(w[1]);
    for (int k = 0; k < 5; k++) q[k] += s * w[2 + k];
  }
  if (row[0])  // the special terms, which have no pieces, are counted apart
    for (int s = 0; s < sums(); s++) {
      const int kind = static_cast<int32_t>(row[term_word(s) + 1]) - SPECIAL_SIGN;
      if (kind > 0) c.special[3 * s + kind - 1] += sign;
    }
  c.members += sign;
  c.current = false;
  c.left = -1;
  if (++c.changes >= MAX_CHANGES) settle_all(c);
}

// Sum s of a cluster rounded to nearest, ties to even; infinite or not a
// number while a special term is in it, as plain addition would give.
double read_sum(ClusterSums& c, int s) {
  const int* sp = &c.special[3 * s];
  if (sp[2] || (sp[0] && sp[1])) return std::numeric_limits<double>::quiet_NaN();
  if (sp[0]) return std::numeric_limits<double>::infinity();
  if (sp[1]) return -std::numeric_limits<double>::infinity();
  int64_t* d = c.digits.data() + layout.offset[s];
  ExactSum::settle(d, layout.width[s]);
  return ExactSum::round_window(d, layout.width[s], layout.lo[s]);
}

void load(ExactSum& e, const ClusterSums& c, int s) {
  const int* sp = &c.special[3 * s];
  e.assign(c.digits.data() + layout.offset[s], layout.width[s], layout.lo[s], sp[0], sp[1], sp[2]);
}

// The digits of every sum widened to `wider`: each cluster's digits keep
// their weights, and the table is cut anew.
void widen(const Layout& wider) {
  auto move = [&wider](ClusterSums& c) {
    std::vector<int64_t> d(wider.total, 0);
    for (int s = 0; s < sums(); s++)
      std::copy_n(c.digits.data() + layout.offset[s], layout.width[s],
                  d.data() + wider.offset[s] + (layout.lo[s] - wider.lo[s]));
    c.digits.swap(d);
  };
  for (std::unique_ptr<ClusterSums>& c : slots)
    if (c) move(*c);
  for (std::unique_ptr<ClusterSums>& c : spare) move(*c);
  layout = wider;
  make_table();
}

// Observation i's row cut anew from its data row; its version moves on
// when its terms changed.
void refresh(int i) {
  static std::vector<uint32_t> row;
  row.resize(stride);
  if (!make_row(i, row.data())) {
    widen(make_layout(&layout));
    version[i]++;
    return;
  }
  if (std::equal(row.begin(), row.end(), row_of(i))) return;
  std::copy(row.begin(), row.end(), row_of(i));
  version[i]++;
}

// The sums of slot k formed from its member list, whose data rows are
// read anew (they may have changed with the list: a member leaving a
// relinked list is read anew as well).
void read_list(int k) {
  relinked[k] = 0;
  release(k);
  if (mdp.first[k] == -1) return;
  for (int i = mdp.first[k]; i != -1; i = mdp.next[i]) refresh(i);
  ClusterSums& c = occupy(k);
  for (int i = mdp.first[k]; i != -1; i = mdp.next[i]) add_row(c, row_of(i), 1);
}

// Slot k's sums, or none for an empty slot.
ClusterSums* sums_of(int k) {
  if (relinked[k]) read_list(k);
  return slots[k].get();
}

// Adds (sign 1) or removes (sign -1) the member counts of the observation
// with `row` to or from slot k.  The first invalid level or count switches
// the counts off for the rest of the run (see start_member_counts).
void count_row(const uint32_t* row, int k, int sign) {
  if (!sim.counted) return;
  const int32_t* tally = reinterpret_cast<const int32_t*>(row + tally_word());
  for (int j = 0; j < p2; j++) {
    if (tally[j] < 0) {
      sim.counted = 0;
      return;
    }
    sim.nj2[k][tally[j]] += sign;
  }
  for (int j = 0; j < p4; j++) {
    const int c = tally[p2 + j];
    if (c < 0 || (sign > 0 && sim.sj4[k][j] > INT_MAX - c)) {
      sim.counted = 0;
      return;
    }
    sim.sj4[k][j] += sign * c;
  }
}

// A checked build makes sure that the table holds the observation's
// current data row, as every change of a row must be told.
void check_row(int i) {
#ifdef PPMCOV_CHECKED
  std::vector<uint32_t> row(stride);
  if (!make_row(i, row.data()) || !std::equal(row.begin(), row.end(), row_of(i)))
    err_msg("push_member_value", "the data row of observation %d changed without notice", i);
#else
  (void)i;
#endif
}

}  // namespace

void reset_member_values() {
  for (int k = 0; k < static_cast<int>(slots.size()); k++) release(k);
  // The storage is made anew for the dimensions and data of this state.
  spare.clear();
  slots.clear();
  slots.resize(n + 1);
  relinked.assign(n + 1, 0);
  zero_sums.assign(columns(), 0.0);
  factors.clear();
  for (int a = 0; a < p0; a++)
    for (int b = a; b < p0; b++) factors.emplace_back(a, b);
  layout = make_layout(nullptr);
  make_table();
  version.assign(n, 0);
  reset_dahl_sums();
}

void member_values_changed(int i) { refresh(i); }

void forget_member_values(int k) {
  release(k);
  relinked[k] = 1;
  forget_dahl_sums(k);
}

void push_member_value(int k, int i) {
  check_row(i);
  const uint32_t* row = row_of(i);
  count_row(row, k, 1);
  dahl_join(i, k);
  if (relinked[k]) return;
  ClusterSums& c = occupy(k);
  const bool back = c.left == i && c.left_version == version[i];
  add_row(c, row, 1);
  if (back) {
    std::swap(c.read, c.before);
    c.current = true;
  }
}

void drop_member_value(int k, int i) {
  // The members of a relinked list may have new data rows, read anew
  // before they count.
  if (relinked[k]) refresh(i);
  const uint32_t* row = row_of(i);
  count_row(row, k, -1);
  dahl_leave(i, k, mdp.count[k] == 1);
  if (relinked[k] || !slots[k]) return;
  ClusterSums& c = *slots[k];
  const bool was_current = c.current;
  add_row(c, row, -1);
  if (c.members == 0) {
    release(k);
    return;
  }
  if (was_current) {
    std::swap(c.read, c.before);
    c.left = i;
    c.left_version = version[i];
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
    for (int j = 0; j < columns(); j++) c->read[j] = read_sum(*c, j);
    c->current = true;
  }
  return c->read.data();
}

double member_scatter(int k, int a, int b, const double* mu) {
  ClusterSums* c = sums_of(k);
  if (!c) return 0.0;
  if (a > b) std::swap(a, b);
  static ExactSum t, sa, sb;
  load(t, *c, columns() + product_index(a, b));
  load(sa, *c, a);
  load(sb, *c, b);
  t.add_scaled(sa, mu[b], -1);
  t.add_scaled(sb, mu[a], -1);
  t.add_count_product(c->members, mu[a], mu[b], 1);
  return t.rounded();
}

double member_room_bytes(double per_block) {
  // The table: 4 bytes a word of a row, and the version of each row.
  const double table_bytes = n * (4.0 * row_words() + sizeof(uint32_t));
  // At most one cluster per observation.  A cluster's record and its
  // block, each sum with a window of eight digits (the terms of data of
  // one size span a few; data of very different sizes take more).
  const double record = sizeof(ClusterSums) + 4 * per_block + 2.0 * columns() * sizeof(double) +
                        3.0 * sums() * sizeof(int);
  return table_bytes + n * (record + sums() * 8 * sizeof(int64_t));
}
