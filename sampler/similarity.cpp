// Covariate similarity of the partition prior: the log reward for putting
// an observation with covariates x into cluster l (l = K: a new cluster).
//
// Model-based mode: each covariate adds its weight times the log posterior
// predictive probability of x under a conjugate model fitted to the
// cluster's members, whose posterior parameters are cached per cluster:
// - continuous: x ~ N(mu, V1), mu ~ N(mean1, B1); predictive N(mj1, V1 + sj1);
// - categorical: multinomial with a Dirichlet(pi2) prior; predictive
//   pij2[c] / sum_h pij2[h];
// - count: Poisson(lambda), lambda ~ Gamma(shape a4, rate b4); predictive
//   negative binomial with shape aj4 and rate bj4, without the -log(y!)
//   term that is the same for every cluster.
// Distance-based mode (cov-dahl 1, Dahl's similarity): the log of the sum
// over the members of (dstar - distance)^4.
//
// Row layout: responses at 0..p0-1, continuous covariates from p0,
// categorical from p0+p1, ordinal from p0+p1+p2 (none), counts from
// p0+p1+p2+p3.  Every sum of pairwise terms over a cluster's members is
// exact, rounded once to the nearest double.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "sampler/ppm.h"
#include "sampler/slot_constants.h"
#include "support/exact_sum.h"
#include "support/bayes.h"
#include "support/mess.h"
#include "support/nrutil.h"
#include "support/rand.h"

namespace {

int col_continuous(int j) { return p0 + j; }
int col_categorical(int j) { return p0 + p1 + j; }
int col_count(int j) { return p0 + p1 + p2 + p3 + j; }

// Categorical and count values are whole numbers held as doubles.
bool not_whole(double y) { return y - std::floor(y) != 0; }

// Whether a value held as a double can be converted to int; huge values
// and not-a-number cannot, and are reported with their double value.
bool in_int_range(double y) { return y >= INT_MIN && y <= INT_MAX; }

// Weighted log predictive density of value v of continuous covariate j in
// a cluster whose posterior of the covariate mean is N(mj, sj).
double continuous_term(int j, double v, double mj, double sj) {
  return sim.alpha1[j] * d_normal_dens(v, mj, std::sqrt(sim.V1[j] + sj));
}

// Per slot, the constants of each covariate's predictive: the normal terms
// of a continuous covariate, the log of each level's weight and of their
// total for a categorical one, a log b, log(b + 1) and lgamma(a) for a
// count.
SlotConstants continuous_constants, count_constants;
std::vector<SlotConstants> level_constants;  // one per categorical covariate

// continuous_term of the cluster in slot l, its normal terms formed once.
double log_continuous(const double* x, int l) {
  double lp = 0;
  for (int j = 0; j < p1; j++) {
    const double var = sim.V1[j] + sim.sj1[l][j];
    const double* c = continuous_constants.get(static_cast<size_t>(l) * p1 + j, &var, 1, 2, [var](double* v) {
      const NormalTerms t = normal_terms(std::sqrt(var));
      v[0] = t.head;
      v[1] = t.twice_var;
    });
    lp += sim.alpha1[j] * d_normal_dens(x[col_continuous(j)], sim.mj1[l][j], NormalTerms{c[0], c[1]});
  }
  return lp;
}

// log pij2[l][j][h], h = 0..q2[j] (the last is the total).
const double* log_levels(int l, int j) {
  if (static_cast<int>(level_constants.size()) < p2) level_constants.resize(p2);
  const double* pij = sim.pij2[l][j];
  const int q = dta.q2[j];
  return level_constants[j].get(l, pij, q + 1, q + 1, [pij, q](double* v) {
    for (int h = 0; h <= q; h++) v[h] = std::log(pij[h]);
  });
}

// The terms of count covariate j in slot l that do not depend on the count.
const double* count_terms(int l, int j) {
  const double key[2] = {sim.aj4[l][j], sim.bj4[l][j]};
  return count_constants.get(static_cast<size_t>(l) * p4 + j, key, 2, 3, [&key](double* v) {
    const double a = key[0], b = key[1];
    v[0] = a * std::log(b);
    v[1] = std::log(b + 1);
    v[2] = std::lgamma(a);
  });
}

}  // namespace

double logpr_continuous_empty(int j, double v) {
  return continuous_term(j, v, sim.mean1[j], sim.B1[j]);
}

double logpr(const double* x, int i, int l) {
  if (sim.dahl == 1) return i >= 0 && i < n && x == dta.Y[i] ? dahl_hil_obs(i, l) : dahl_hil(x, l);
  if (l > mdp.n_class) err_msg("logpr", "l=%d > nclass=%d.", l, mdp.n_class);

  double lp = log_continuous(x, l);
  for (int j = 0; j < p2; j++) {
    double y = x[col_categorical(j)];
    if (not_whole(y)) err_msg("sample_config", "y[%d][%d] not integer", i, col_categorical(j));
    int q = dta.q2[j];
    if (!(y >= 0 && y < q)) {
      if (in_int_range(y)) err_msg("sample_config", "y[%d][%d]=%d out of range", i, j, static_cast<int>(y));
      err_msgf("sample_config", "y[%d][%d]=%g out of range", i, j, y);
    }
    int c = static_cast<int>(y);
    const double* logs = log_levels(l, j);
    lp += sim.alpha2[j] * (logs[c] - logs[q]);
  }
  for (int j = 0; j < p4; j++) {
    double y = x[col_count(j)];
    if (not_whole(y)) err_msg("sample_config", "y[%d][%d] not integer", i, col_count(j));
    double a = sim.aj4[l][j];
    const double* t = count_terms(l, j);
    lp += sim.alpha4[j] * (t[0] - (a + y) * t[1] + std::lgamma(a + y) - t[2]);
  }
  return lp;
}

// The member counts start from an empty partition.  They stay in use while
// every member added has valid categorical levels and counts; the first
// invalid value switches them off for the rest of the run, and from then on
// the statistics are formed by walking the members, whose checks report
// the value.
void start_member_counts() {
  sim.counted = (p2 == 0 || sim.nj2 != nullptr) ? 1 : 0;
  if (!sim.counted) return;
  for (int k = 0; k <= n; k++) {
    for (int c = 0; c < p2 * dta.mx_q2; c++) sim.nj2[k][c] = 0;
    for (int j = 0; j < p4; j++) sim.sj4[k][j] = 0;
  }
}

void swap_member_counts(int a, int b) {
  if (!sim.counted) return;
  if (p2 > 0) std::swap(sim.nj2[a], sim.nj2[b]);
  if (p4 > 0) std::swap(sim.sj4[a], sim.sj4[b]);
}

void setup_mj1(int j, int k) {
  if (k > mdp.n_class || j >= p1) err_msg("setup_mj1", "j=%d or k=%d out of range.", j, k);
  int m = mdp.count[k];
  if (m == 0) {
    sim.mj1[k][j] = sim.mean1[j];
    sim.sj1[k][j] = sim.B1[j];
    return;
  }
  double ybar = member_sums(k)[col_continuous(j)] / m;
  nn_bayes1(1.0, 1 / sim.B1[j], sim.mean1[j], 1.0 / m, 1 / sim.V1[j], ybar, &sim.sj1[k][j],
            &sim.mj1[k][j]);
}

namespace {

// Counts the members of cluster k at each level of categorical covariate j
// into pij, checking every value on the way.
void walk_levels(int j, int k, double* pij) {
  int q = dta.q2[j];
  for (int h = 0; h < q; h++) pij[h] = 0;
  int walked = 0;
  for (int i = mdp.first[k]; i != -1; i = mdp.next[i]) {
    double y = dta.Y[i][col_categorical(j)];
    if (y - std::floor(y) > 0) err_msg("setup_pi2", "Y[%d,%d] is not integer!", i, col_categorical(j));
    if (!(y >= 0 && y <= q - 1)) {
      if (in_int_range(y))
        err_msg("setup_pi2", "Y[%d,%d]=%d out of range for variable", i, col_categorical(j),
                static_cast<int>(y));
      err_msgf("setup_pi2", "Y[%d,%d]=%g out of range for variable", i, col_categorical(j), y);
    }
    int c = static_cast<int>(y);
    pij[c] += 1;
    walked++;
  }
  if (walked != mdp.count[k])
    err_msg("setup_pi2", "cluster %d: size=%d, does not match count[j]=%d", k, walked, mdp.count[k]);
}

}  // namespace

void setup_pij2(int j, int k) {
  if (k > mdp.n_class || j >= p2) err_msg("setup_pij2", "j=%d or k=%d out of range.", j, k);
  int q = dta.q2[j];
  // The level counts are kept in the cluster's own row until the prior
  // weights are added: whole numbers, so the double counts are exact.
  double* pij = sim.pij2[k][j];
  if (sim.counted) {
    for (int h = 0; h < q; h++) pij[h] = sim.nj2[k][j * dta.mx_q2 + h];
  } else {
    walk_levels(j, k, pij);
  }
  double total = 0;
  for (int h = 0; h < q; h++) {
    pij[h] = pij[h] + sim.pi2[j][h];
    total += pij[h];
  }
  pij[q] = total;
}

namespace {

// Totals the values of count covariate j over the members of cluster k
// into s and counts the members into m, checking every value on the way.
// The total is kept in double precision: exact for whole numbers, and a
// cluster's total may exceed the range of int.
void walk_counts(int j, int k, double* s, int* m) {
  *s = 0;
  *m = 0;
  for (int i = mdp.first[k]; i != -1; i = mdp.next[i]) {
    double y = dta.Y[i][col_count(j)];
    if (y - std::floor(y) > 0) err_msg("setup_aj4", "Y[%d,%d] is not integer!", i, col_count(j));
    if (y < 0) {
      if (in_int_range(y)) err_msg("setup_aj4", "y=%d <0", static_cast<int>(y));
      err_msgf("setup_aj4", "y=%g <0", y);
    }
    if (!(y <= INT_MAX))
      err_msgf("setup_aj4", "Y[%d,%d]=%g is not a count from 0 to %d", i, col_count(j), y, INT_MAX);
    *s += y;
    (*m)++;
  }
  if (*m != mdp.count[k])
    // The label "setupu_aj4" (not setup_aj4) is the message's own text, kept
    // deliberately: users and the tests match it.
    err_msg("setupu_aj4", "cluster %d: size=%d does not match count[j]=%d", k, *m, mdp.count[k]);
}

}  // namespace

void setup_aj4(int j, int k) {
  if (k > mdp.n_class || j >= p4) err_msg("setup_aj4", "j=%d or k=%d out of range.", j, k);
  double s;
  int m;
  if (sim.counted) {
    s = sim.sj4[k][j];
    m = mdp.count[k];
  } else {
    walk_counts(j, k, &s, &m);
  }
  sim.aj4[k][j] = s + sim.a4[j];
  sim.bj4[k][j] = m + sim.b4[j];
}

double dahl_dist(const double* x1, const double* x2) {
  double d = 0;
  for (int j = 0; j < p1; j++) {
    double diff = x1[col_continuous(j)] - x2[col_continuous(j)];
    d += diff * diff;
  }
  for (int j = 0; j < p2; j++)
    if (x1[col_categorical(j)] != x2[col_categorical(j)]) d += 10.0;
  for (int j = 0; j < p4; j++) {
    double diff = x1[col_count(j)] - x2[col_count(j)];
    d += diff * diff;
  }
  return d;
}

namespace {

// The pairwise terms (dstar - distance)^4 of the distance-based
// similarity depend on the data alone.  When they fit into a quarter of
// the machine's memory they are computed once into an n x n table, the
// terms of observation i in row i, so that the sum for one observation
// reads one row; otherwise each term is computed where it is used.  Each
// entry is computed exactly as where it is used, x1 the observation
// scored and x2 the member.
//
// A move reads one row of the table, from memory rather than the caches
// at large n: the table lies in pages of 2 MB where the system allows it,
// so that the row needs no walk of the page tables every 4 kB.
class TermTable {
 public:
  bool empty() const { return !terms_; }
  const double* data() const { return terms_.get(); }
  double* data() { return terms_.get(); }
  double operator[](size_t k) const { return terms_[k]; }
  void clear() { terms_.reset(); }
  // Room for `count` terms, or false when the memory cannot be had.
  bool allocate(size_t count) {
    clear();
    constexpr size_t page = size_t{2} << 20;
    const size_t bytes = (count * sizeof(double) + page - 1) / page * page;
    terms_.reset(static_cast<double*>(std::aligned_alloc(page, bytes)));
#ifdef MADV_HUGEPAGE
    if (terms_) madvise(terms_.get(), bytes, MADV_HUGEPAGE);
#endif
    return !empty();
  }

 private:
  struct Free {
    void operator()(double* p) const { std::free(p); }
  };
  std::unique_ptr<double[], Free> terms_;
};
TermTable pair_terms;
// The table's diagonal, the terms of each observation with itself, kept
// apart as well: the observation a sweep scores is the one taken out,
// still counted in the cluster it left, and its own term is left out of
// that cluster's sum when read.
std::vector<double> own_terms;
// The smallest and the largest term of the table, 0 being left out of
// the smallest (+inf when every term is 0); not-a-number when some term
// is not a number or is negative.
double table_smallest = 0, table_largest = 0;
double dahl_largest = 0;  // the largest pairwise distance, set by dahl_init

double pair_term(const double* x1, const double* x2) {
  return std::pow(sim.dstar - dahl_dist(x1, x2), 4.0);
}

}  // namespace

double dahl_data_total(const double* x) {
  double sum = 0;
  for (int i = 0; i < n; i++) sum += pair_term(x, dta.Y[i]);
  return sum;
}

bool dahl_table_fits(int n_obs) {
  const double bytes = 8.0 * n_obs * n_obs;
  const double have = machineMemory();
  return have > 0 && bytes <= have / 4;
}

void dahl_table(bool use) {
  pair_terms.clear();
  std::vector<double>().swap(own_terms);
  if (!use || !pair_terms.allocate(static_cast<size_t>(n) * n)) return;
  table_smallest = std::numeric_limits<double>::infinity();
  table_largest = 0;
  bool odd = false;
  for (int a = 0; a < n; a++)
    for (int b = 0; b < n; b++) {
      const double t = pair_term(dta.Y[a], dta.Y[b]);
      pair_terms.data()[static_cast<size_t>(a) * n + b] = t;
      odd = odd || !(t >= 0);
      if (t > 0) table_smallest = std::min(table_smallest, t);
      table_largest = std::max(table_largest, t);
    }
  if (odd) table_smallest = table_largest = std::numeric_limits<double>::quiet_NaN();
  own_terms.resize(n);
  for (int a = 0; a < n; a++) own_terms[a] = pair_terms[static_cast<size_t>(a) * n + a];
}

void dahl_init() {
  double& largest = dahl_largest;
  largest = 0;
  for (int i1 = 0; i1 < n; i1++)
    for (int i2 = 0; i2 < i1; i2++) {
      double d = dahl_dist(dta.Y[i1], dta.Y[i2]);
      if (d > largest) largest = d;
    }
  sim.dstar = 1.01 * largest;
  // With a zero bound every term (dstar - d)^4 is 0 and the log similarity
  // of every non-empty cluster is minus infinity: no weights can be formed.
  if (sim.dstar == 0)
    err_msgf("init",
             "the distance-based similarity (cov-dahl 1) needs at least two observations whose "
             "covariates differ (n=%d, every pairwise covariate distance is 0).",
             n);
  dahl_table(dahl_table_fits(n));
}

double dahl_hil(const double* xi, int k) {
  if (mdp.count[k] == 0) return 0;
  static ExactSum sum;
  sum.clear();
  for (int j = mdp.first[k]; j != -1; j = mdp.next[j]) sum.add(pair_term(xi, dta.Y[j]), 1);
  return std::log(sum.rounded());
}

namespace {

// The distance-based similarity of every observation to every cluster,
// kept as exact sums: the column of a slot holds, for each observation x,
// the sum over the cluster's members j of (dstar - distance(x, j))^4.  A
// member joining or leaving adds or removes its term in every row, so a
// sweep reads each similarity in constant time instead of summing over the
// members.  An observation taken out stays counted in the column it left
// ("pending"): it usually rejoins the same cluster, and then nothing is
// updated; it is removed from the column only when it joins another one.
// Reads of the pending column leave its term out, exactly.  A cluster of
// one keeps no column until a second member joins it: its sum is its
// member's term.
//
// Every term lies between (dstar - largest distance)^4 and dstar^4, a
// range of about 27 binades, so the exact sums of n terms usually fit a
// fixed-point number whose lowest bit is below the last bit of the
// smallest term.  A sum is then kept as two doubles holding it exactly,
// hi B + lo, B = 2^(digit_bits + fixed_lsb): hi a whole number and lo a
// multiple of 2^fixed_lsb.  A term t goes in as q B + (t - q B), q the
// whole number nearest to t / B, both parts exact, and each part is added
// to its own double.  Every partial sum is then exact as long as it stays
// below 2^53 units: hi stays far below (the base is chosen so), and lo,
// which gains at most B / 2 a change, is carried into hi ("normalised")
// before it could reach 2^53 units, after digit_room changes of the
// column.  A read forms the exact sum as one 128-bit integer and rounds
// it once.  The parts of all observations lie in two arrays, so that a
// member joining or leaving is one loop of plain double arithmetic over
// the observations, which the compiler vectorises.  Otherwise, or once a
// term falls outside the range, the sums are general exact accumulators.
//
// An observation is counted in one column at most (the pending one in the
// column it left), so a move changes two columns and leaves their total
// as it was.  One column, the "complement", holds the total of every
// column instead of its own sums, which are read as the total minus the
// other columns, exactly.  A move into or out of the complement's cluster
// then changes one column, not two: half the bytes of a pass.  The
// complement is the largest cluster, which most moves join or leave; it
// passes to another cluster only when that one grows to more than twice
// its size.  Only the fixed-point sums have one, and only while at most 32
// clusters are occupied.
struct DahlColumn {
  std::vector<double> hi, lo;   // the parts of the sums, by observation
  int changes = 0;              // changes since lo was last normalised
  std::vector<ExactSum> exact;  // the sums when the fixed point is off
};
bool fixed_on = false;
int fixed_lsb = 0;             // weight of the lowest bit, 2^fixed_lsb
int fixed_emin = 0, fixed_emax = 0;  // the binades a term may occupy
int digit_bits = 0;
int digit_room = 0;            // changes of a column between normalisations
int room_allowed = 0, room_cap = 0;  // the room the parts allow, and a cap if not 0
double fixed_scale = 0;        // 2^-fixed_lsb
double fixed_low = 0, fixed_high = 0;  // 2^fixed_emin, 2^(fixed_emax + 1)
double digit_base = 0, digit_inverse = 0;  // B = 2^(digit_bits + fixed_lsb) and 1 / B
std::vector<double> spot_terms;  // a member's terms when there is no table
std::vector<std::unique_ptr<DahlColumn>> dahl_columns;  // n + 1 slots, none while empty
std::vector<std::unique_ptr<DahlColumn>> dahl_spare;    // emptied columns, cleared
std::vector<char> dahl_stale;  // column to be formed from the member list when read
std::vector<DahlColumn*> dahl_live;  // the occupied columns
DahlColumn* complement = nullptr;    // the column holding the total, if any
int pending_obs = -1;
DahlColumn* pending_column = nullptr;

// (dstar - distance(x, j))^4 for every observation x, row j of the table
// when there is one: the distance is symmetric bit for bit (the squares of
// a - b and b - a are equal), so row j holds the terms of column j.
const double* terms_of(int j) {
  if (!pair_terms.empty()) return pair_terms.data() + static_cast<size_t>(j) * n;
  spot_terms.resize(n);
  for (int x = 0; x < n; x++) spot_terms[x] = pair_term(dta.Y[x], dta.Y[j]);
  return spot_terms.data();
}

double term_of(int x, int j) {
  if (pair_terms.empty()) return pair_term(dta.Y[x], dta.Y[j]);
  return x == j ? own_terms[x] : pair_terms[static_cast<size_t>(j) * n + x];
}

// Term t in units of 2^fixed_lsb, or false when it lies outside the
// binades the fixed point covers.
bool to_fixed(double t, unsigned __int128* v) {
  *v = 0;
  if (t == 0) return true;
  if (!(t > 0) || !std::isfinite(t)) return false;
  uint64_t b;
  std::memcpy(&b, &t, sizeof b);
  const int e = static_cast<int>(b >> 52) - 1023;  // t = m 2^(e - 52), the sign bit clear
  if (e < fixed_emin || e > fixed_emax) return false;  // also every subnormal
  const uint64_t m = (b & ((1ULL << 52) - 1)) | (1ULL << 52);
  *v = static_cast<unsigned __int128>(m) << (e - 52 - fixed_lsb);
  return true;
}

// The whole number nearest to h, ties to even, for |h| <= 2^51: adding
// 1.5 2^52 leaves no fraction bits, and the subtraction is exact.
inline double nearest_whole(double h) {
  constexpr double shift = 6755399441055744.0;  // 1.5 2^52
  return (h + shift) - shift;
}

bool in_range(double t) { return t == 0 || (t >= fixed_low && t < fixed_high); }

// Whether every term of a member (terms, from terms_of) lies in the
// binades the fixed point covers: for the table, whether its smallest and
// largest terms do.
bool terms_in_range(const double* terms) {
  if (!pair_terms.empty())
    return (std::isinf(table_smallest) || in_range(table_smallest)) && in_range(table_largest);
  return std::all_of(terms, terms + n, in_range);
}

// GCC builds the loops over the observations twice, for AVX2 and for any
// processor, and picks one when the program starts; other compilers (the
// fuzzing build's clang) build the one copy.  The arithmetic is exact
// either way, so both give the same values.
#if defined(__GNUC__) && !defined(__clang__)
#define PPMCOV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define PPMCOV_IVDEP _Pragma("GCC ivdep")
#else
#define PPMCOV_VECTOR_CLONES
#define PPMCOV_IVDEP
#endif

// Calls use(x, q, r) with the parts of every terms[x], all in range: the
// whole number q nearest to t / B and r = t - q B, both exact.
template <class Use>
inline void for_parts(const double* terms, Use use) {
  const double base = digit_base, inverse = digit_inverse;
  // The terms come in chunks of eight cache lines, each chunk asking for
  // the lines two kilobytes ahead: a row of the table is read from memory
  // at large n, and the processor's own prefetching alone leaves it
  // waiting.
  constexpr int chunk = 64, ahead = 256;
  for (int start = 0; start < n; start += chunk) {
    const int end = std::min(start + chunk, n);
    if (start + ahead < n)
      for (int k = 0; k < chunk; k += 8) __builtin_prefetch(terms + start + ahead + k);
    // The arrays that use writes are distinct from one another and from
    // the terms.
    PPMCOV_IVDEP
    for (int x = start; x < end; x++) {
      const double t = terms[x];
      const double q = nearest_whole(t * inverse);
      use(x, q, t - q * base);
    }
  }
}

// Adds (sign +1) or removes (-1) the terms[x], all in range, to the sums
// of every observation x: no branch in the loops, which the compiler
// vectorises (four lanes where the processor has AVX2).
PPMCOV_VECTOR_CLONES void add_parts(DahlColumn& col, const double* terms,
                                                                   int sign) {
  double* hi = col.hi.data();
  double* lo = col.lo.data();
  if (sign > 0)
    for_parts(terms, [=](int x, double q, double r) {
      hi[x] += q;
      lo[x] += r;
    });
  else
    for_parts(terms, [=](int x, double q, double r) {
      hi[x] -= q;
      lo[x] -= r;
    });
}

// Removes the terms[x], all in range, from the sums of `from` and adds
// them to those of `to`: a member changing cluster in one pass over its
// terms.
PPMCOV_VECTOR_CLONES void move_parts(DahlColumn& from, DahlColumn& to,
                                                                    const double* terms) {
  double *from_hi = from.hi.data(), *from_lo = from.lo.data();
  double *to_hi = to.hi.data(), *to_lo = to.lo.data();
  for_parts(terms, [=](int x, double q, double r) {
    from_hi[x] -= q;
    from_lo[x] -= r;
    to_hi[x] += q;
    to_lo[x] += r;
  });
}

// Carries the whole multiples of B in every lo into hi, exactly, leaving
// |lo| <= B / 2.
PPMCOV_VECTOR_CLONES void normalise_parts(DahlColumn& col) {
  double* hi = col.hi.data();
  double* lo = col.lo.data();
  const double base = digit_base, inverse = digit_inverse;
  for (int x = 0; x < n; x++) {
    const double q = nearest_whole(lo[x] * inverse);
    hi[x] += q;
    lo[x] -= q * base;
  }
}

// Adds (sign +1) or subtracts (-1) the parts of column `from`, normalised,
// to those of column `to`.
PPMCOV_VECTOR_CLONES void combine_parts(DahlColumn& to, const DahlColumn& from, int sign) {
  double* hi = to.hi.data();
  double* lo = to.lo.data();
  const double* from_hi = from.hi.data();
  const double* from_lo = from.lo.data();
  const double s = sign;
  for (int x = 0; x < n; x++) {
    hi[x] += s * from_hi[x];
    lo[x] += s * from_lo[x];
  }
}

// Column c about to take one more change: normalised first if lo could
// otherwise reach 2^53 units.
void make_room(DahlColumn& c) {
  if (c.changes >= digit_room) {
    normalise_parts(c);
    c.changes = 0;
  }
  c.changes++;
}

// Column `from` added to (sign +1) or subtracted from (-1) column `to`.
// Normalised first, each lo of `from` is at most B / 2 units, as the
// remainder of one term is: one change of `to`.  Every partial sum is a
// sum over some of the observations, so both parts stay exact.
void add_column(DahlColumn& to, DahlColumn& from, int sign) {
  normalise_parts(from);
  from.changes = 0;
  make_room(to);
  combine_parts(to, from, sign);
}

// Terms added (sign +1) or removed (-1) to the parts of one column.
void change_column(DahlColumn& c, const double* terms, int sign) {
  make_room(c);
  add_parts(c, terms, sign);
}

// The complement's column back to its own sums: the total minus the other
// columns.
void drop_complement() {
  if (!complement) return;
  for (DahlColumn* c : dahl_live)
    if (c != complement) add_column(*complement, *c, -1);
  complement = nullptr;
}

// Column c made the complement: the other columns added to its sums.
void make_complement(DahlColumn& c) {
  drop_complement();
  for (DahlColumn* o : dahl_live)
    if (o != &c) add_column(c, *o, 1);
  complement = &c;
}

// Before a move: the complement passed to the largest cluster when there is
// none yet or the largest has grown to more than twice the size of the
// complement's cluster.  With many clusters there is none: a read of the
// complement and a handover cost a pass over every column.
void choose_complement() {
  if (!fixed_on) return;
  constexpr size_t most_columns = 32;
  if (dahl_live.size() > most_columns) {
    drop_complement();
    return;
  }
  int largest = -1, held = -1;
  for (int k = 0; k < mdp.n_class; k++) {
    if (!dahl_columns[k]) continue;
    if (largest < 0 || mdp.count[k] > mdp.count[largest]) largest = k;
    if (dahl_columns[k].get() == complement) held = k;
  }
  if (largest < 0 || dahl_columns[largest].get() == complement) return;
  if (held >= 0 && mdp.count[largest] <= 2 * mdp.count[held]) return;
  make_complement(*dahl_columns[largest]);
}

void fixed_off();

// Member j's terms added to (sign +1) or removed from (-1) column `to`,
// and removed from column `from` as well unless it is null.
void add_member(DahlColumn& to, int j, int sign, DahlColumn* from = nullptr) {
  const double* terms = terms_of(j);
  if (!fixed_on) {
    for (int x = 0; x < n; x++) to.exact[x].add(terms[x], sign);
    if (from)
      for (int x = 0; x < n; x++) from->exact[x].add(terms[x], -1);
    return;
  }
  if (!terms_in_range(terms)) {
    fixed_off();
    return;
  }
  if (!from) {
    // The total changes too.
    change_column(to, terms, sign);
    if (complement && complement != &to) change_column(*complement, terms, sign);
    return;
  }
  // A move leaves the total as it was.
  if (from == complement) {
    change_column(to, terms, 1);
  } else if (&to == complement) {
    change_column(*from, terms, -1);
  } else {
    make_room(to);
    make_room(*from);
    move_parts(*from, to, terms);
  }
}

// The exact sum of observation x in column c, in units of 2^fixed_lsb.
// Arithmetic modulo 2^128 gives it exactly, since it lies in [0, 2^127).
unsigned __int128 digits_value(const DahlColumn& c, int x) {
  using u128 = unsigned __int128;
  auto whole = [](double d) { return static_cast<u128>(static_cast<__int128>(static_cast<int64_t>(d))); };
  return (whole(c.hi[x]) << digit_bits) + whole(c.lo[x] * fixed_scale);
}

// The fixed-point sum v 2^fixed_lsb rounded to nearest, ties to even.  The
// window keeps every sum far from the ends of the double range, so the
// scaling is exact.
double round_fixed(unsigned __int128 v) {
  if (v == 0) return 0.0;
  const uint64_t hi = static_cast<uint64_t>(v >> 64);
  const int lead = hi ? 127 - __builtin_clzll(hi) : 63 - __builtin_clzll(static_cast<uint64_t>(v));
  if (lead <= 52) return std::ldexp(static_cast<double>(static_cast<uint64_t>(v)), fixed_lsb);
  const int shift = lead - 52;
  auto m = static_cast<uint64_t>(v >> shift);
  const unsigned __int128 rest = v & ((static_cast<unsigned __int128>(1) << shift) - 1);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (rest > half || (rest == half && (m & 1))) m++;  // m <= 2^53: exact as a double
  return std::ldexp(static_cast<double>(m), fixed_lsb + shift);
}

void settle_pending() {
  if (pending_column) add_member(*pending_column, pending_obs, -1);
  pending_obs = -1;
  pending_column = nullptr;
}

DahlColumn& occupy_column(int k) {
  std::unique_ptr<DahlColumn>& c = dahl_columns[k];
  if (c) return *c;
  if (!dahl_spare.empty()) {
    c = std::move(dahl_spare.back());
    dahl_spare.pop_back();
  } else {
    c = std::make_unique<DahlColumn>();
  }
  if (fixed_on) {
    c->hi.resize(n, 0);
    c->lo.resize(n, 0);
    dahl_live.push_back(c.get());
  } else {
    c->exact.resize(n);
  }
  return *c;
}

void release_column(int k) {
  std::unique_ptr<DahlColumn>& c = dahl_columns[k];
  if (!c) return;
  if (c.get() == pending_column) {
    pending_obs = -1;
    pending_column = nullptr;
  }
  // The observations still counted in the column leave the total as well.
  if (c.get() == complement)
    complement = nullptr;
  else if (complement)
    add_column(*complement, *c, -1);
  const auto live = std::find(dahl_live.begin(), dahl_live.end(), c.get());
  if (live != dahl_live.end()) dahl_live.erase(live);
  std::fill(c->hi.begin(), c->hi.end(), 0);
  std::fill(c->lo.begin(), c->lo.end(), 0);
  c->changes = 0;
  for (ExactSum& s : c->exact) s.clear();
  dahl_spare.push_back(std::move(c));
}

// A term outside the fixed point's range: every column is formed anew as
// general exact sums from its member list when next read.
void fixed_off() {
  fixed_on = false;
  pending_obs = -1;
  pending_column = nullptr;
  complement = nullptr;
  dahl_live.clear();
  dahl_spare.clear();
  for (int k = 0; k < static_cast<int>(dahl_columns.size()); k++) {
    dahl_columns[k].reset();
    dahl_stale[k] = 1;
  }
}

// Whether the sums of n terms from the binades of the smallest and the
// largest possible term fit the two parts well inside the double range,
// and the window of the fixed point and the base of the parts if so (two
// binades of margin each side for the rounding of the bounds).  The sums
// stay below 2^top, 2^(top - fixed_lsb) units; with digit_bits = top -
// fixed_lsb - 52, hi stays below 2^52 + 2^(53 - digit_bits) and a term's q
// below 2^51.  After k changes since its normalisation |lo| is at most
// (k + 1) 2^(digit_bits - 1) units, below 2^53 units for k up to
// 2^(54 - digit_bits) - 1; one less keeps the carry of a normalisation
// below 2^51 as well.
void choose_fixed_point() {
  fixed_on = false;
  const double tmax = std::pow(sim.dstar, 4.0), tmin = std::pow(sim.dstar - dahl_largest, 4.0);
  if (!(tmin > 0) || !std::isfinite(tmax)) return;
  fixed_emin = std::ilogb(tmin) - 2;
  fixed_emax = std::ilogb(tmax) + 2;
  fixed_lsb = fixed_emin - 52;
  int grow = 0;  // bits that a sum of n terms may add
  while ((1LL << grow) < n + 1LL) grow++;
  const int top = fixed_emax + 1 + grow;  // the sums stay below 2^top
  digit_bits = std::max(top - fixed_lsb - 52, 1);
  fixed_on = digit_bits <= 52 && fixed_lsb > -1000 && top < 1000;
  if (!fixed_on) return;
  room_allowed = static_cast<int>(std::min((1LL << (54 - digit_bits)) - 2, static_cast<long long>(INT_MAX)));
  dahl_normalise_after(room_cap);
  fixed_scale = std::ldexp(1.0, -fixed_lsb);
  fixed_low = std::ldexp(1.0, fixed_emin);
  fixed_high = std::ldexp(1.0, fixed_emax + 1);
  digit_base = std::ldexp(1.0, digit_bits + fixed_lsb);
  digit_inverse = std::ldexp(1.0, -digit_bits - fixed_lsb);
}

bool dahl_kept() { return sim.dahl == 1 && static_cast<int>(dahl_columns.size()) == n + 1; }

// Whether slot k is a cluster of one without a column (or with one still to
// be formed): the sum of its one term is the term itself, so a cluster
// opened by one observation costs neither a pass nor n sums until a second
// member joins it.  A start with every observation apart then keeps no
// column at all.
bool unkept_single(int k) { return mdp.count[k] == 1 && (dahl_stale[k] || !dahl_columns[k]); }

// The column of slot k, formed from its member list if it was relinked.
DahlColumn* column_of(int k) {
  if (dahl_stale[k]) {
    dahl_stale[k] = 0;
    release_column(k);
    if (mdp.first[k] != -1) {
      const bool was_fixed = fixed_on;
      DahlColumn& c = occupy_column(k);
      for (int j = mdp.first[k]; j != -1; j = mdp.next[j]) {
        add_member(c, j, 1);
        if (fixed_on != was_fixed) return column_of(k);  // formed anew as general sums
      }
    }
  }
  return dahl_columns[k].get();
}

// The exact sum over the members of slot k for observation x, rounded.
double kept_similarity(int x, int k) {
  if (unkept_single(k)) return term_of(x, mdp.first[k]);
  DahlColumn* c = column_of(k);
  if (!c) return 0;
  if (fixed_on) {
    unsigned __int128 v = digits_value(*c, x);
    if (c == complement)
      for (const DahlColumn* o : dahl_live)
        if (o != c) v -= digits_value(*o, x);
    unsigned __int128 t;
    if (c == pending_column && to_fixed(term_of(x, pending_obs), &t)) v -= t;
    return round_fixed(v);
  }
  ExactSum& s = c->exact[x];
  if (c != pending_column) return s.rounded();
  const double t = term_of(x, pending_obs);
  s.add(t, -1);
  const double r = s.rounded();
  s.add(t, 1);
  return r;
}

}  // namespace

void reset_dahl_sums() {
  pending_obs = -1;
  pending_column = nullptr;
  complement = nullptr;
  dahl_live.clear();
  dahl_columns.clear();
  dahl_spare.clear();
  dahl_stale.clear();
  if (sim.dahl != 1) return;
  choose_fixed_point();
  dahl_columns.resize(n + 1);
  dahl_stale.assign(n + 1, 0);
}

void dahl_normalise_after(int changes) {
  room_cap = changes;
  digit_room = changes > 0 ? std::min(changes, room_allowed) : room_allowed;
}

int dahl_columns_kept() {
  return static_cast<int>(std::count_if(dahl_columns.begin(), dahl_columns.end(),
                                        [](const std::unique_ptr<DahlColumn>& c) { return c != nullptr; }));
}

void dahl_join(int i, int k) {
  if (!dahl_kept()) return;
  if (pending_obs == i && pending_column && pending_column == dahl_columns[k].get()) {
    pending_obs = -1;  // back in the cluster it left: its terms are still counted
    pending_column = nullptr;
    return;
  }
  if (!dahl_columns[k] && !dahl_stale[k]) {
    // Into a cluster without a column: it opens one (a cluster of one has
    // none), or its first member gets company, and its column is formed
    // from the two members when first read.
    settle_pending();
    if (mdp.count[k] > 1) dahl_stale[k] = 1;
    return;
  }
  if (pending_obs == i && pending_column && !dahl_stale[k]) {
    // From the cluster it left to another one: both columns in one pass.
    DahlColumn* from = pending_column;
    pending_obs = -1;
    pending_column = nullptr;
    DahlColumn& to = occupy_column(k);
    choose_complement();
    add_member(to, i, 1, from);
    return;
  }
  settle_pending();
  if (dahl_stale[k]) return;
  add_member(occupy_column(k), i, 1);
}

void dahl_leave(int i, int k, bool emptied) {
  if (!dahl_kept()) return;
  settle_pending();
  if (dahl_stale[k]) return;
  if (emptied) {
    release_column(k);
    return;
  }
  pending_obs = i;
  pending_column = dahl_columns[k].get();
}

void swap_dahl_sums(int a, int b) {
  if (!dahl_kept()) return;
  std::swap(dahl_columns[a], dahl_columns[b]);
  std::swap(dahl_stale[a], dahl_stale[b]);
}

void forget_dahl_sums(int k) {
  if (!dahl_kept()) return;
  settle_pending();
  release_column(k);
  dahl_stale[k] = 1;
}

void dahl_hil_all(int i, int K, double* c) {
  for (int l = 0; l < K; l++) c[l] = dahl_hil_obs(i, l);
}

double dahl_hil_obs(int i, int k) {
  if (mdp.count[k] == 0) return 0;
  if (!dahl_kept()) return dahl_hil(dta.Y[i], k);
  return std::log(kept_similarity(i, k));
}
