// Exact sums of doubles and of products of two doubles, in any order.
//
// An ExactSum holds a binary fixed-point number wide enough for every
// finite double, every exact product of two doubles and the sum of up to
// 2^31 of them: bit q of the number weighs 2^(q - 2176), and the bits are
// kept in 32-bit digits, digit i weighing 2^(32 i - 2176).  Only the digits
// that the terms so far have touched are stored (a window that grows when
// a term falls outside it), so a sum of values of one size takes a few
// digits.  Each digit is a signed 64-bit integer that receives the 32-bit
// pieces of the terms without carrying ("carry-save"): adding or removing
// a term touches three digits (six for a product) and never waits
// on a carry.  Carries are propagated when the sum is read, or after 2^29
// terms, so the 64-bit digits cannot overflow.
//
// A read returns the exact value rounded once to the nearest double, ties
// to even (what a correctly rounded summation such as Python's math.fsum
// gives); an exact zero reads as +0.  Since the value is exact, the result
// does not depend on the order in which terms came and went.  An infinite
// or not-a-number term makes the sum read as infinite or not-a-number, as
// plain addition would, for as long as that term is in the sum.
#ifndef PPMCOV_SUPPORT_EXACT_SUM_H
#define PPMCOV_SUPPORT_EXACT_SUM_H

#include <cstdint>
#include <cstring>
#include <vector>

// A term cut into the 32-bit pieces of the digits it spans: sign * the sum
// over k of piece[k] 2^(32 (digit + k) - 2176), three pieces for a double,
// five for the product of two.  `special` tells an infinite or
// not-a-number term, which has no pieces.  A zero term has no pieces
// either (all zero, sign 0).
struct ExactTerm {
  enum Special { FINITE = 0, POS_INF, NEG_INF, NOT_A_NUMBER };
  int digit;
  int sign;
  Special special;
  uint32_t piece[5];
};

class ExactSum {
 public:
  // x, or the exact product x y, cut into pieces.
  static ExactTerm cut(double x);
  static ExactTerm cut_product(double x, double y);
  // The carries of a window of `count` carry-save digits, digit k weighing
  // 2^(32 (lo + k) - 2176), propagated in place: every digit but the top
  // one ends in 0..2^32-1, and the top one takes the rest.  When the sum's
  // magnitude is below the top digit's weight the top digit ends in 0 or
  // -1 (a negative sum), the form `round_window` reads.
  static void settle(int64_t* d, int count);
  static double round_window(const int64_t* d, int count, int lo);
  // The sum becomes the window's value plus the special terms counted.
  void assign(const int64_t* d, int count, int lo, int pos_inf, int neg_inf, int nan);

  // sum += sign * x, sign +1 or -1.
  void add(double x, int sign);
  // sum += sign * x * y, the product exact.
  void add_product(double x, double y, int sign);
  // sum += sign * x * s, the product of the exact value of s and x exact.
  void add_scaled(ExactSum& s, double x, int sign);
  // sum += sign * count * x * y, exact; 0 <= count < 2^31.
  void add_count_product(long long count, double x, double y, int sign);
  // The exact value rounded to nearest, ties to even.
  double rounded();
  // The sum becomes 0 (the storage is kept for reuse).
  void clear();
  // Digits held: the room the sum takes.
  int digits() const { return static_cast<int>(d_.size()); }

 private:
  void place(unsigned __int128 mag, int sign, int pos);
  void place3(uint64_t mag, int sign, int pos);
  void count_special(double x, int sign);
  void cover(int first, int last);
  void normalise();
  bool special(double x, int sign);

  std::vector<int64_t> d_;  // d_[k] is digit lo_ + k
  int lo_ = 0;
  int terms_ = 0;  // terms placed since the last carry propagation
  // Members that are +inf, -inf and not a number.
  int pos_inf_ = 0, neg_inf_ = 0, nan_ = 0;

  static constexpr int OFFSET = 2176;  // bit q of the number weighs 2^(q - OFFSET)
  static constexpr uint64_t DIGIT = 0xffffffffULL;
  // Carries are propagated after this many placements: each adds less than
  // 2^32 to a digit, so a digit stays below 2^62 in magnitude.
  static constexpr int MAX_TERMS = 1 << 29;
};

// Adding a plain double is the step every join and leave of a cluster
// member takes once per column, so it is inline: the exponent field tells
// infinite and not-a-number terms (counted apart) from finite ones, which
// place their 53-bit significand straight into three digits.
inline void ExactSum::add(double x, int sign) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  const int biased = static_cast<int>((b >> 52) & 0x7ff);
  if (biased == 0x7ff) {
    count_special(x, sign);
    return;
  }
  uint64_t m = b & ((1ULL << 52) - 1);
  int e = -1074;
  if (biased != 0) {
    m |= 1ULL << 52;
    e = biased - 1075;
  }
  if (m == 0) return;
  place3(m, (b >> 63) != 0 ? -sign : sign, e + OFFSET);
}

// sum += sign * mag * 2^(pos - OFFSET) for mag < 2^64: shifted by at most
// 31 bits the magnitude spans three digits, so a fourth is not touched.
inline void ExactSum::place3(uint64_t mag, int sign, int pos) {
  const int i = pos >> 5;
  const unsigned __int128 v = static_cast<unsigned __int128>(mag) << (pos & 31);
  if (i < lo_ || i + 2 >= lo_ + static_cast<int>(d_.size())) cover(i, i + 2);
  int64_t* q = d_.data() + (i - lo_);
  const int64_t s = sign;
  q[0] += s * static_cast<int64_t>(static_cast<uint64_t>(v) & DIGIT);
  q[1] += s * static_cast<int64_t>(static_cast<uint64_t>(v >> 32) & DIGIT);
  q[2] += s * static_cast<int64_t>(static_cast<uint64_t>(v >> 64));
  if (++terms_ >= MAX_TERMS) normalise();
}

#endif
