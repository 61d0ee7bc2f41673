// Every cluster sum that the sampler reads must be the exact sum of the
// members' values rounded once to the nearest double, ties to even,
// whatever the order in which the members came and went; so must every
// element of the scatter about a mean.  The reference here is exact
// rational arithmetic on big integers, rounded by the C library's
// correctly rounded decimal conversion (strtod), so that it shares no
// code with the sums it checks.  Random moves (joins, leaves, gaps closed,
// clusters opened) and reinitialisations run on values of very different
// sizes, subnormals, values near the ends of the double range and sums
// that fall exactly halfway between two doubles; responses change while
// their observations are out (beyond the digits their sums spanned, in one
// case), and whole sweeps impute censored responses anew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run/run.h"
#include "sampler/ppm.h"
#include "support/exact_sum.h"
#include "support/nrutil.h"
#include "tests/helpers/testutil.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string digits17(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// ------------------------------------------------- exact reference values

// A signed integer of any size: magnitude in 32-bit limbs, lowest first.
struct Big {
  bool neg = false;
  std::vector<uint32_t> mag;
};

void trim(std::vector<uint32_t>& m) {
  while (!m.empty() && m.back() == 0) m.pop_back();
}

int compare_mag(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t k = a.size(); k-- > 0;)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

std::vector<uint32_t> add_mag(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> r(std::max(a.size(), b.size()) + 1, 0);
  uint64_t carry = 0;
  for (size_t k = 0; k < r.size(); k++) {
    uint64_t t = carry + (k < a.size() ? a[k] : 0) + (k < b.size() ? b[k] : 0);
    r[k] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  trim(r);
  return r;
}

// a - b for a >= b.
std::vector<uint32_t> sub_mag(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> r(a.size());
  int64_t borrow = 0;
  for (size_t k = 0; k < a.size(); k++) {
    int64_t t = static_cast<int64_t>(a[k]) - (k < b.size() ? b[k] : 0) - borrow;
    borrow = t < 0;
    r[k] = static_cast<uint32_t>(t + (borrow << 32));
  }
  trim(r);
  return r;
}

Big operator+(const Big& a, const Big& b) {
  if (a.neg == b.neg) return {a.neg, add_mag(a.mag, b.mag)};
  int c = compare_mag(a.mag, b.mag);
  if (c == 0) return {};
  return c > 0 ? Big{a.neg, sub_mag(a.mag, b.mag)} : Big{b.neg, sub_mag(b.mag, a.mag)};
}

Big operator-(const Big& a, const Big& b) {
  Big m = b;
  if (!m.mag.empty()) m.neg = !m.neg;
  return a + m;
}

Big operator*(const Big& a, const Big& b) {
  std::vector<uint32_t> r(a.mag.size() + b.mag.size() + 1, 0);
  for (size_t i = 0; i < a.mag.size(); i++) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b.mag.size(); j++) {
      uint64_t t = static_cast<uint64_t>(a.mag[i]) * b.mag[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    for (size_t k = i + b.mag.size(); carry; k++) {
      uint64_t t = static_cast<uint64_t>(r[k]) + carry;
      r[k] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  trim(r);
  return {!r.empty() && a.neg != b.neg, r};
}

// m 2^shift for shift >= 0, or m shifted right when the bits lost are 0.
Big shifted(uint64_t m, int shift) {
  if (shift < 0) {
    m >>= -shift;
    shift = 0;
  }
  Big r;
  r.mag.assign(shift / 32 + 3, 0);
  unsigned __int128 v = static_cast<unsigned __int128>(m) << (shift % 32);
  for (int k = 0; k < 3; k++) r.mag[shift / 32 + k] = static_cast<uint32_t>(v >> (32 * k));
  trim(r.mag);
  return r;
}

// x times 2^1074, a whole number for every finite double.
Big exact(double x) {
  int e;
  double f = std::frexp(std::fabs(x), &e);  // |x| = f 2^e, f in [0.5, 1)
  auto m = static_cast<uint64_t>(std::ldexp(f, 53));
  Big r = shifted(m, e - 53 + 1074);
  r.neg = !r.mag.empty() && std::signbit(x);
  return r;
}

std::string decimal(std::vector<uint32_t> m) {
  std::string digits;
  while (!m.empty()) {
    uint64_t rem = 0;
    for (size_t k = m.size(); k-- > 0;) {
      uint64_t t = (rem << 32) | m[k];
      m[k] = static_cast<uint32_t>(t / 1000000000);
      rem = t % 1000000000;
    }
    trim(m);
    for (int d = 0; d < 9; d++, rem /= 10) digits.push_back(static_cast<char>('0' + rem % 10));
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits.empty()) digits = "0";
  return std::string(digits.rbegin(), digits.rend());
}

// v 2^-scale rounded to the nearest double by strtod: with the trailing
// zero bits of v taken out, v = w 2^z and v 2^-scale is the exact decimal
// (w 5^(scale - z)) 10^-(scale - z), or the whole number w 2^(z - scale).
double rounded(const Big& v, int scale) {
  if (v.mag.empty()) return 0.0;
  int z = 0;
  while (((v.mag[z / 32] >> (z % 32)) & 1) == 0) z++;
  Big w;
  for (size_t k = z / 32; k < v.mag.size(); k++) {
    uint64_t pair = v.mag[k] | (k + 1 < v.mag.size() ? static_cast<uint64_t>(v.mag[k + 1]) << 32 : 0);
    w.mag.push_back(static_cast<uint32_t>(pair >> (z % 32)));
  }
  trim(w.mag);
  const int e = scale - z;
  static std::vector<Big> pow5{Big{false, {1}}};
  while (static_cast<int>(pow5.size()) <= e) pow5.push_back(pow5.back() * Big{false, {5}});
  const Big scaled = e >= 0 ? w * pow5[e] : w * shifted(1, -e);
  std::string text = (v.neg ? "-" : "") + decimal(scaled.mag) + "e-" + std::to_string(std::max(e, 0));
  return std::strtod(text.c_str(), nullptr);
}

double reference_sum(int k, int j) {
  Big s;
  for (int i = mdp.first[k]; i != -1; i = mdp.next[i]) s = s + exact(dta.Y[i][j]);
  return rounded(s, 1074);
}

double reference_scatter(int k, int a, int b, const double* mu) {
  Big s;
  for (int i = mdp.first[k]; i != -1; i = mdp.next[i])
    s = s + (exact(dta.Y[i][a]) - exact(mu[a])) * (exact(dta.Y[i][b]) - exact(mu[b]));
  return rounded(s, 2148);
}

// ------------------------------------------------- the comparison

struct Tally {
  int checks = 0, bad = 0;
  std::string first;
  void expect(bool ok, const std::string& what) {
    checks++;
    if (!ok && bad++ == 0) first = what;
  }
};

// The distance-based similarity of observation x to slot k: the log of the
// exact sum of the pairwise terms over the members.
double reference_dahl(int x, int k) {
  if (mdp.count[k] == 0) return 0;
  Big s;
  for (int m = mdp.first[k]; m != -1; m = mdp.next[m])
    s = s + exact(std::pow(sim.dstar - dahl_dist(dta.Y[x], dta.Y[m]), 4.0));
  return std::log(rounded(s, 1074));
}

void compare_similarity(Tally& t, int x, int k, const std::string& where) {
  const double got = dahl_hil_obs(x, k), ref = reference_dahl(x, k);
  t.expect(same_bits(got, ref), where + ", similarity of " + std::to_string(x) + " to " + std::to_string(k) +
                                    ": " + digits17(got) + " against " + digits17(ref));
}

// The means the scatter is checked about: zero, a member's own values (the
// scatter then cancels exactly in one term) and the rounded mean when it
// is finite (a cluster mean always is).
std::vector<std::vector<double>> trial_means(int k) {
  const double* sums = member_sums(k);
  std::vector<double> zero(p0, 0.0), own(p0), mean(p0);
  bool finite = true;
  for (int a = 0; a < p0; a++) {
    own[a] = dta.Y[mdp.first[k]][a];
    mean[a] = sums[a] / mdp.count[k];
    finite = finite && std::isfinite(mean[a]);
  }
  if (!finite) return {zero, own};
  return {zero, own, mean};
}

void compare_cluster(Tally& t, int k, const std::string& where) {
  const double* sums = member_sums(k);
  for (int j = 0; j < p0 + p1; j++) {
    double ref = reference_sum(k, j);
    t.expect(same_bits(sums[j], ref), where + ", column " + std::to_string(j) + ": " +
                                          digits17(sums[j]) + " against " + digits17(ref));
  }
  for (const std::vector<double>& mu : trial_means(k))
    for (int a = 0; a < p0; a++)
      for (int b = a; b < p0; b++) {
        double ref = reference_scatter(k, a, b, mu.data());
        double got = member_scatter(k, a, b, mu.data());
        t.expect(same_bits(got, ref), where + ", scatter " + std::to_string(a) + std::to_string(b) + ": " +
                                          digits17(got) + " against " + digits17(ref));
      }
  // The covariance update reads the scatter about the cluster's mean.
  std::vector<double> mu = trial_means(k).back();
  if (p0 == 1) {
    mdp.mu1[k] = mu[0];
    t.expect(same_bits(make_Sk1(k), reference_scatter(k, 0, 0, mu.data())), where + ", make_Sk1");
  } else {
    for (int a = 0; a < p0; a++) mdp.mu[k][a] = mu[a];
    double** S = dmatrix(0, p0 - 1, 0, p0 - 1);
    make_Sk(k, S);
    for (int a = 0; a < p0; a++)
      for (int b = 0; b < p0; b++)
        t.expect(same_bits(S[a][b], reference_scatter(k, a, b, mu.data())), where + ", make_Sk");
    free_dmatrix(S, 0, p0 - 1, 0, p0 - 1);
  }
  if (sim.dahl == 1) {
    std::mt19937 pick(static_cast<unsigned>(t.checks));
    std::uniform_int_distribution<int> obs(0, n - 1);
    for (int r = 0; r < 4; r++) compare_similarity(t, obs(pick), k, where);
  }
}

// --------------------------------------------------------- the inputs

struct Case {
  const char* name;
  int p0, p1;
  bool dahl;
  // Scale of the continuous covariates: 1e34 makes the pairwise terms of
  // the distance-based similarity about 1e300, too close to the end of the
  // range for their fixed-point sums, which then give way to the general
  // exact sums.
  double scale = 1;
  // Every other response right-censored, imputed anew by the sweeps.
  bool censored = false;
  // The responses start as decimals of one range, so that the hard values
  // they take while out widen the digits that their sums span.
  bool widening = false;
};

std::string settings(const Case& c, int nobs) {
  std::ostringstream s;
  s << " n " << nobs << "\n p " << c.p0 + c.p1 + 2 << "\n p0 " << c.p0
    << "\n censoring " << c.censored << "\n p1 " << c.p1 << "\n p2 1\n q2 3\n p3 0\n p4 1\n cov-dahl " << c.dahl << "\n";
  s << " cov-Vj1";
  for (int j = 0; j < c.p1; j++) s << " 0.25";
  s << "\n cov-mean1";
  for (int j = 0; j < c.p1; j++) s << " 0";
  s << "\n cov-B1";
  for (int j = 0; j < c.p1; j++) s << " 1";
  s << "\n cov-alpha1";
  for (int j = 0; j < c.p1; j++) s << " 1";
  s << "\n cov-pi2 1 1 1\n cov-alpha2 1\n cov-a4 2\n cov-b4 0.5\n cov-alpha4 1\n"
       " niter 0\n m_prior 1\n B_prior 1\n S_prior 1\n ndiscard 0\n nreinit 0\n npi 0\n"
       " npredupdate 0\n nprintallpars 0\n verbose -1\n py 0\n pyvec 0\n";
  if (c.p0 == 2)
    s << " s 5\n S-init 0.4 0.1 0.1 0.4\n q 5\n R-inv 2.5 0 0 2.5\n B-scale 10\n c 4\n"
         " m-init 0 0\n aa 0 0\n A-inv 0.1 0 0 0.1\n";
  else
    s << " s 4\n S-init 0.5\n q 4\n R 0.5\n B-scale 8\n c 4\n m-init 0\n aa 0\n A 10\n";
  s << " alpha-init 1\n a0 1\n b0 1\n k0 -2\n";
  return s.str();
}

// Decimals of very different sizes that binary cannot hold.
double decimal_value(std::mt19937& g) {
  std::uniform_int_distribution<int> digits(-99999, 99999), scale(0, 3);
  const double scales[] = {1e3, 0.1, 1e-3, 10};
  return digits(g) * 1e-5 * scales[scale(g)];
}

// Half the values from a pool of hard cases: the ends of the range, which
// cancel or overflow in a plain sum; subnormals; 1 with halves and one and
// a half units of its last place, whose exact sums fall halfway between two
// doubles; signed zeros.
double hard_value(std::mt19937& g) {
  const double pool[] = {1e300, -1e300, 1.7e308, -1.7e308, 3e-320, -5e-324, 2.5e-310,
                         1.0, std::ldexp(1.0, -53), std::ldexp(3.0, -53), -std::ldexp(1.0, -53),
                         0.0, -0.0, 0.1, 1e-300};
  std::uniform_int_distribution<int> pick(0, 2 * static_cast<int>(sizeof pool / sizeof pool[0]) - 1);
  int p = pick(g);
  return p < static_cast<int>(sizeof pool / sizeof pool[0]) ? pool[p] : decimal_value(g);
}

std::string data(const Case& c, int nobs, std::mt19937& g) {
  std::ostringstream s;
  s.precision(17);
  if (!c.censored) s << " Y\n";
  std::uniform_int_distribution<int> level(0, 2), count(0, 9);
  for (int i = 0; i < nobs; i++) {
    for (int j = 0; j < c.p0 + c.p1; j++) {
      const double v = decimal_value(g) * (j < c.p0 ? 1 : c.scale);
      s << v << " ";
      // The indicator and the censoring value follow the response (a
      // censored one starts at its censoring value).
      if (c.censored && j == 0) s << i % 2 << " " << v << " ";
    }
    s << level(g) << " " << count(g) << "\n";
  }
  return s.str();
}

// The hard values go into the columns that the sums read (only the
// responses in the distance-based case, whose similarity reads the
// covariates through a bound fixed when the data are read; only the
// covariates in the widening case).
void harden(const Case& c, std::mt19937& g) {
  const int cols = c.dahl ? c.p0 : c.p0 + c.p1;
  for (int i = 0; i < n; i++)
    for (int j = c.widening ? c.p0 : 0; j < cols; j++) dta.Y[i][j] = hard_value(g);
}

// Whole sweeps of the sampler, which impute the censored responses anew
// while their observations are out: every cluster's sums checked after
// each sweep, and the imputations seen to change the responses.
void imputed_sweeps(Tally& t) {
  init_config();
  std::vector<double> first(n);
  for (int i = 0; i < n; i++) first[i] = dta.Y[i][0];
  for (int s = 1; s <= 100; s++) {
    sweep();
    for (int k = 0; k < mdp.n_class; k++) compare_cluster(t, k, "sweep " + std::to_string(s));
  }
  int imputed = 0;
  for (int i = 0; i < n; i++) imputed += dta.delta[i] == 0 && dta.Y[i][0] != first[i];
  t.expect(imputed >= n / 4, std::to_string(imputed) + " responses imputed anew");
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs `body`, its output captured, in a temporary working directory that
// holds the settings and the data of case c with nobs observations.
testutil::Captured run_case(const Case& c, int nobs, std::mt19937& g, const std::function<void()>& body) {
  const std::string dir = testutil::make_temp_dir("sums");
  testutil::write_file(dir + "/init.mdp", settings(c, nobs));
  testutil::write_file(dir + "/data.mdp", data(c, nobs, g));
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  testutil::Captured run = testutil::capture(body);
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  return run;
}

class MemberSums : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(MemberSums, EqualTheExactSumRoundedOnceAfterEveryMove) {
  const Case c = GetParam();
  const int nobs = 40;
  std::mt19937 g(20261224);
  Tally t;
  testutil::Captured run = run_case(c, nobs, g, [&] {
    // Stretches of moves carry the distance-based sums' low parts after
    // every other change of a cluster.
    if (c.dahl) dahl_normalise_after(2);
    init();
    if (c.censored) {
      imputed_sweeps(t);
      return;
    }
    harden(c, g);
    init_config();
    for (int k = 0; k < mdp.n_class; k++) compare_cluster(t, k, "initial partition");
    std::uniform_int_distribution<int> obs(0, nobs - 1);
    std::bernoulli_distribution coin(0.5);
    for (int move = 1; move <= 2000; move++) {
      int i = obs(g);
      int from = mdp.member[i];
      take_out(i);
      std::uniform_int_distribution<int> slot(0, mdp.n_class);
      // Half the moves go back to the cluster left, as most moves of a
      // settled chain do.
      int to = from < mdp.n_class && coin(g) ? from : slot(g);
      const std::string out = "observation out at move " + std::to_string(move);
      // The similarities of the observation taken out, as a sweep scores it.
      if (c.dahl)
        for (int k = 0; k < mdp.n_class; k++) compare_similarity(t, i, k, out);
      // Every other stretch of moves runs without the table of terms.
      if (c.dahl && move % 200 == 0) {
        dahl_table(move % 400 != 0);
        dahl_normalise_after(move % 600 == 0 ? 0 : 2);
      }
      // A response may change while its observation is out, as a censored
      // one is imputed anew.
      if (move % 3 == 0) {
        dta.Y[i][0] = hard_value(g);
        member_values_changed(i);
      }
      add_class(i, to);
      const std::string where = "move " + std::to_string(move);
      // The clusters the move touched, and the one a closed gap moved.
      for (int k : {from, to, mdp.n_class - 1})
        if (k < mdp.n_class) compare_cluster(t, k, where);
      if (move % 400 == 0) {
        reinitialize_config();
        for (int k = 0; k < mdp.n_class; k++) compare_cluster(t, k, "reinitialisation at " + where);
      }
    }
    for (int k = 0; k < mdp.n_class; k++) compare_cluster(t, k, "end");
    dahl_normalise_after(0);
  });
  EXPECT_FALSE(run.exited) << run.out << run.err;
  EXPECT_EQ(run.out.find("bogous"), std::string::npos) << run.out;
  EXPECT_GT(t.checks, 10000);
  EXPECT_EQ(t.bad, 0) << t.bad << " mismatches, the first: " << t.first;
}

INSTANTIATE_TEST_SUITE_P(Cases, MemberSums,
                         ::testing::Values(Case{"one_response", 1, 2, false},
                                           Case{"two_responses", 2, 1, false},
                                           Case{"distance_based", 1, 2, true},
                                           Case{"distance_based_near_the_range_end", 1, 2, true, 1e34},
                                           Case{"seven_columns", 2, 5, false},
                                           Case{"censored_responses", 1, 2, false, 1, true},
                                           Case{"widening", 2, 1, false, 1, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every observation apart, as a chain may start: the clusters of one keep
// no sums, their similarity is the one term, and a cluster that a second
// member joins keeps its column from then on.
TEST(DistanceSums, ClustersOfOneKeepNoColumn) {
  const Case c{"distance_based", 1, 2, true};
  const int nobs = 40;
  std::mt19937 g(20261224);
  Tally t;
  int apart = -1, joined = -1;
  testutil::Captured run = run_case(c, nobs, g, [&] {
    init();
    init_config();
    for (int i = 0; i < nobs; i++) {
      take_out(i);
      add_class(i, mdp.n_class);
    }
    t.expect(mdp.n_class == nobs, "every observation apart");
    for (int x = 0; x < nobs; x++)
      for (int k = 0; k < mdp.n_class; k++) compare_similarity(t, x, k, "apart");
    apart = dahl_columns_kept();
    take_out(0);
    add_class(0, mdp.member[1]);
    for (int x = 0; x < nobs; x++)
      for (int k = 0; k < mdp.n_class; k++) compare_similarity(t, x, k, "after a join");
    joined = dahl_columns_kept();
  });
  EXPECT_FALSE(run.exited) << run.out << run.err;
  EXPECT_EQ(apart, 0);
  EXPECT_EQ(joined, 1);
  EXPECT_EQ(mdp.n_class, nobs - 1);
  EXPECT_EQ(t.bad, 0) << t.bad << " mismatches, the first: " << t.first;
}

// The accumulator on its own, for the cases where rounding is delicate.
TEST(ExactSum, RoundsTheExactValueOnceToNearestEven) {
  const double u = std::ldexp(1.0, -53);  // half a unit in the last place of 1
  const double tiny = std::ldexp(1.0, -1074);
  struct Row {
    const char* what;
    std::vector<double> terms;     // added in this order
    std::vector<double> products;  // pairs x, y: x y added exactly
    double expected;
  } rows[] = {
      {"a tie rounds to even (down)", {1.0, u}, {}, 1.0},
      {"a tie rounds to even (up)", {1.0, 3 * u}, {}, 1.0 + 4 * u},
      {"just above a tie rounds up", {1.0, u, tiny}, {}, 1.0 + 2 * u},
      {"cancellation of the largest values", {1e308, 1.0, -1e308}, {}, 1.0},
      {"a sum beyond the range is infinite", {1.7e308, 1.7e308}, {}, INFINITY},
      {"and comes back when a term leaves", {1.7e308, 1.7e308, -1.7e308}, {}, 1.7e308},
      {"subnormals add exactly", {tiny, tiny, 3 * tiny}, {}, 5 * tiny},
      {"an exact zero is +0", {-0.0, 0.5, -0.5}, {}, 0.0},
      {"a product beyond the range cancels", {}, {1e300, 1e300, -1e300, 1e300, 2.0, 3.0}, 6.0},
      {"products below the subnormals round to 0", {}, {tiny, tiny}, 0.0},
      {"a square's low half decides a tie", {1.0}, {1.0 + 2 * u, u}, 1.0 + 2 * u},
      {"0.1 times 0.1, once rounded", {}, {0.1, 0.1}, 0.1 * 0.1},
  };
  for (const Row& r : rows) {
    ExactSum s;
    for (double x : r.terms) s.add(x, 1);
    for (size_t k = 0; k + 1 < r.products.size(); k += 2) s.add_product(r.products[k], r.products[k + 1], 1);
    double got = s.rounded();
    EXPECT_TRUE(same_bits(got, r.expected)) << r.what << ": " << digits17(got);
    // Removing every term again leaves an exact zero.
    for (double x : r.terms) s.add(x, -1);
    for (size_t k = 0; k + 1 < r.products.size(); k += 2) s.add_product(r.products[k], r.products[k + 1], -1);
    EXPECT_TRUE(same_bits(s.rounded(), 0.0)) << r.what << ", emptied";
  }
}

TEST(DistanceTable, MemoryBudgetIsAQuarterOfTheMachine) {
  const double have = machineMemory();
  if (have <= 0) {  // a machine that does not tell its memory gets no table
    EXPECT_FALSE(dahl_table_fits(2));
    return;
  }
  EXPECT_TRUE(dahl_table_fits(1000));
  // n x n doubles against a quarter of the memory.
  const int just = static_cast<int>(std::floor(std::sqrt(have / 4 / 8)));
  EXPECT_TRUE(dahl_table_fits(just - 1));
  EXPECT_FALSE(dahl_table_fits(just + 2));
}
