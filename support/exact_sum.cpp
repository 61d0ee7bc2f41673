// Exact fixed-point sums (see exact_sum.h).
//
// A finite double is m 2^e with a whole m < 2^53 and e >= -1074, and the
// product of two is m1 m2 2^(e1 + e2) with m1 m2 < 2^106 and e1 + e2 >=
// -2148: whole numbers times powers of two, which the fixed-point digits
// hold exactly once the lowest bit weighs no more than 2^-2148.  The
// offset 2176 (68 digits) keeps every position that the operations below
// form non-negative.
#include "support/exact_sum.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {


using u128 = unsigned __int128;

// |x| = m 2^e for a finite x.
struct Split {
  uint64_t m;
  int e;
  bool negative;
};

Split split(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  const int biased = static_cast<int>((b >> 52) & 0x7ff);
  const uint64_t fraction = b & ((1ULL << 52) - 1);
  if (biased == 0) return {fraction, -1074, (b >> 63) != 0};
  return {fraction | (1ULL << 52), biased - 1075, (b >> 63) != 0};
}

}  // namespace

// Infinite and not-a-number terms are counted apart from the digits.
bool ExactSum::special(double x, int sign) {
  if (std::isfinite(x)) return false;
  count_special(x, sign);
  return true;
}

void ExactSum::count_special(double x, int sign) {
  if (std::isnan(x))
    nan_ += sign;
  else if (x > 0)
    pos_inf_ += sign;
  else
    neg_inf_ += sign;
}

// The stored window of digits grows to include digits first..last.
void ExactSum::cover(int first, int last) {
  if (d_.empty()) {
    lo_ = first;
    d_.assign(last - first + 1, 0);
    return;
  }
  const int hi = lo_ + static_cast<int>(d_.size()) - 1;
  if (first < lo_) {
    d_.insert(d_.begin(), lo_ - first, 0);
    lo_ = first;
  }
  if (last > hi) d_.resize(d_.size() + (last - hi), 0);
}

// sum += sign * mag * 2^(pos - OFFSET), for mag < 2^97 and pos >= 0: the
// shifted magnitude is cut into four 32-bit pieces, one per digit.
void ExactSum::place(u128 mag, int sign, int pos) {
  const int i = pos >> 5;
  const u128 v = mag << (pos & 31);
  if (i < lo_ || i + 3 >= lo_ + static_cast<int>(d_.size())) cover(i, i + 3);
  int64_t* q = d_.data() + (i - lo_);
  const int64_t s = sign;
  q[0] += s * static_cast<int64_t>(static_cast<uint64_t>(v) & DIGIT);
  q[1] += s * static_cast<int64_t>(static_cast<uint64_t>(v >> 32) & DIGIT);
  q[2] += s * static_cast<int64_t>(static_cast<uint64_t>(v >> 64) & DIGIT);
  q[3] += s * static_cast<int64_t>(static_cast<uint64_t>(v >> 96));
  if (++terms_ >= MAX_TERMS) normalise();
}

// Propagates the carries: every digit but the top one ends in 0..2^32-1,
// and the top one is -1 exactly when the sum is negative.  Digits that
// carry no information at the top (zeros of a positive sum, a -1 above a
// full digit of a negative one) are dropped, so that reading a sum again
// and again does not widen it.
void ExactSum::normalise() {
  int64_t carry = 0;
  for (int64_t& x : d_) {
    const int64_t v = x + carry;
    x = v & static_cast<int64_t>(DIGIT);
    carry = v >> 32;  // arithmetic shift: v = carry 2^32 + x
  }
  while (carry != 0 && carry != -1) {
    d_.push_back(carry & static_cast<int64_t>(DIGIT));
    carry >>= 32;
  }
  if (carry == -1) {
    // -1 2^(32 s) + (2^32 - 1) 2^(32 (s - 1)) = -1 2^(32 (s - 1)).
    if (!d_.empty() && d_.back() == static_cast<int64_t>(DIGIT))
      d_.back() = -1;
    else
      d_.push_back(-1);
    while (d_.size() > 1 && d_[d_.size() - 2] == static_cast<int64_t>(DIGIT)) {
      d_.pop_back();
      d_.back() = -1;
    }
  } else {
    while (!d_.empty() && d_.back() == 0) d_.pop_back();
  }
  terms_ = 0;
}

void ExactSum::add_product(double x, double y, int sign) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    special(x * y, sign);
    return;
  }
  const Split a = split(x), b = split(y);
  if (a.m == 0 || b.m == 0) return;
  const u128 m = static_cast<u128>(a.m) * b.m;
  const int s = a.negative != b.negative ? -sign : sign;
  const int pos = a.e + b.e + OFFSET;
  place3(static_cast<uint64_t>(m), s, pos);
  place3(static_cast<uint64_t>(m >> 64), s, pos + 64);
}

// Used on sums of plain doubles (no products), whose lowest bit weighs at
// least 2^-1074: a digit times x then never reaches below 2^-2148.
void ExactSum::add_scaled(ExactSum& s, double x, int sign) {
  if (!std::isfinite(x) || s.nan_ || s.pos_inf_ || s.neg_inf_) {
    nan_++;
    return;
  }
  const Split a = split(x);
  if (a.m == 0) return;
  s.normalise();
  for (int k = 0; k < static_cast<int>(s.d_.size()); k++) {
    const int64_t digit = s.d_[k];
    if (digit == 0) continue;
    const u128 mag = static_cast<u128>(digit < 0 ? -digit : digit) * a.m;
    const int sg = (digit < 0) != a.negative ? -sign : sign;
    int pos = 32 * (s.lo_ + k) + a.e;
    u128 m = mag;
    if (pos < 0) {  // the bits shifted out are zero (see above)
      m >>= -pos;
      pos = 0;
    }
    place(m, sg, pos);
  }
}

void ExactSum::add_count_product(long long count, double x, double y, int sign) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    nan_++;
    return;
  }
  const Split a = split(x), b = split(y);
  if (a.m == 0 || b.m == 0 || count == 0) return;
  const u128 m = static_cast<u128>(a.m) * b.m;
  const int s = a.negative != b.negative ? -sign : sign;
  const int pos = a.e + b.e + OFFSET;
  // Each 32-bit piece of the product times the count stays below 2^63.
  for (int j = 0; j < 4; j++) {
    const uint64_t piece = static_cast<uint64_t>(m >> (32 * j)) & DIGIT;
    if (piece != 0) place3(piece * static_cast<uint64_t>(count), s, pos + 32 * j);
  }
}

ExactTerm ExactSum::cut(double x) {
  ExactTerm t{-1, 0, ExactTerm::FINITE, {0, 0, 0, 0, 0}};
  if (!std::isfinite(x)) {
    t.special = std::isnan(x) ? ExactTerm::NOT_A_NUMBER : x > 0 ? ExactTerm::POS_INF : ExactTerm::NEG_INF;
    return t;
  }
  const Split a = split(x);
  if (a.m == 0) return t;
  const int pos = a.e + OFFSET;
  const u128 v = static_cast<u128>(a.m) << (pos & 31);
  t.digit = pos >> 5;
  t.sign = a.negative ? -1 : 1;
  for (int k = 0; k < 3; k++) t.piece[k] = static_cast<uint32_t>(v >> (32 * k));
  return t;
}

ExactTerm ExactSum::cut_product(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return cut(x * y);
  ExactTerm t{-1, 0, ExactTerm::FINITE, {0, 0, 0, 0, 0}};
  const Split a = split(x), b = split(y);
  if (a.m == 0 || b.m == 0) return t;
  const u128 m = static_cast<u128>(a.m) * b.m;  // below 2^106
  const int pos = a.e + b.e + OFFSET;
  const int r = pos & 31;
  t.digit = pos >> 5;
  t.sign = a.negative != b.negative ? -1 : 1;
  // Piece k holds the bits of m from 32 k - r up.
  t.piece[0] = static_cast<uint32_t>(m << r);
  for (int k = 1; k < 5; k++) {
    const int shift = 32 * k - r;
    t.piece[k] = shift < 128 ? static_cast<uint32_t>(m >> shift) : 0;
  }
  return t;
}

void ExactSum::settle(int64_t* d, int count) {
  int64_t carry = 0;
  for (int k = 0; k + 1 < count; k++) {
    const int64_t v = d[k] + carry;
    d[k] = v & static_cast<int64_t>(DIGIT);
    carry = v >> 32;  // arithmetic shift: v = carry 2^32 + d[k]
  }
  if (count > 0) d[count - 1] += carry;
}

void ExactSum::assign(const int64_t* d, int count, int lo, int pos_inf, int neg_inf, int nan) {
  d_.assign(d, d + count);
  lo_ = lo;
  terms_ = 0;
  pos_inf_ = pos_inf;
  neg_inf_ = neg_inf;
  nan_ = nan;
}

double ExactSum::rounded() {
  if (nan_ || (pos_inf_ && neg_inf_)) return std::numeric_limits<double>::quiet_NaN();
  if (pos_inf_) return std::numeric_limits<double>::infinity();
  if (neg_inf_) return -std::numeric_limits<double>::infinity();
  normalise();
  return round_window(d_.data(), static_cast<int>(d_.size()), lo_);
}

// The digits below the top one are in 0..2^32-1 and the top one is 0 or
// -1.
double ExactSum::round_window(const int64_t* d, int n, int lo) {
  if (n == 0) return 0.0;
  const bool negative = d[n - 1] < 0;
  // The lowest non-zero digit below the top one (n - 1 when there is none).
  int f = 0;
  while (f < n - 1 && d[f] == 0) f++;
  // Digit k of the magnitude, formed where it is needed: a positive sum's
  // own digit; for a negative one, 2^(32 (n-1)) minus its lower digits,
  // whose two's complement leaves the digits below f zero, gives 2^32 -
  // d[f] at f and the complements above, and carries into the top digit
  // only when every lower digit is zero.
  auto digit = [&](int k) -> uint64_t {
    if (k < f) return 0;
    if (!negative) return static_cast<uint64_t>(d[k]);
    if (k == n - 1) return f == n - 1 ? 1 : 0;
    if (k == f) return (1ULL << 32) - static_cast<uint64_t>(d[k]);
    return ~static_cast<uint64_t>(d[k]) & DIGIT;
  };
  int t = n - 1;
  while (t >= f && digit(t) == 0) t--;
  if (t < f) return 0.0;
  // The top three digits (at least 65 significant bits) and whether any
  // lower digit is non-zero (digit f is) decide the rounding.
  const u128 w = (static_cast<u128>(digit(t)) << 64) | (digit(t - 1) << 32) | digit(t - 2);
  const bool sticky = f < t - 2;
  const int w_exp = 32 * (lo + t - 2) - OFFSET;  // weight of w's lowest bit
  const int lead = w_exp + 64 + (63 - __builtin_clzll(digit(t)));
  // The last bit kept: 53 significant bits, or 2^-1074 for a subnormal.
  const int lsb = lead - 52 > -1074 ? lead - 52 : -1074;
  const int r = lsb - w_exp;  // at least 12
  uint64_t m = 0;
  if (r < 97) {  // otherwise w is below half the last bit kept: rounds to 0
    m = static_cast<uint64_t>(w >> r);
    const u128 rest = w & ((static_cast<u128>(1) << r) - 1);
    const u128 half = static_cast<u128>(1) << (r - 1);
    if (rest > half || (rest == half && (sticky || (m & 1)))) m++;
  }
  // The double m 2^lsb, m <= 2^53, from its bits: a carry out of the
  // rounding moves to the next binade, a result beyond the range is
  // infinite (the correctly rounded value then).
  int e = lsb;
  if (m == (1ULL << 53)) {
    m >>= 1;
    e++;
  }
  uint64_t bits;
  if (m < (1ULL << 52)) {
    bits = m;  // a subnormal: lsb is -1074
  } else {
    const int biased = e + 52 + 1023;
    bits = biased >= 2047 ? 0x7ffULL << 52 : (static_cast<uint64_t>(biased) << 52) | (m - (1ULL << 52));
  }
  if (negative) bits |= 1ULL << 63;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void ExactSum::clear() {
  d_.clear();
  lo_ = 0;
  terms_ = 0;
  pos_inf_ = neg_inf_ = nan_ = 0;
}
