// Constants of a cluster's predictive and similarity terms that depend on
// the cluster's statistics alone (logs, log-gammas, square roots), kept per
// entry together with the statistics they were formed from.  A use
// compares those statistics bit for bit and forms the constants anew only
// when they differ, with the same expressions, so every term comes out as
// if its constants were formed on every use; since the statistics change
// only when the cluster does, the constants are evaluated once per change
// of the cluster instead of once per observation scored.  Checking the
// statistics rather than relying on the callers keeps the constants right
// whoever moved the statistics (slot swaps, the prediction's temporary
// statistics of the new cluster).
#ifndef PPMCOV_SAMPLER_SLOT_CONSTANTS_H
#define PPMCOV_SAMPLER_SLOT_CONSTANTS_H

#include <cstddef>
#include <cstring>
#include <vector>

class SlotConstants {
 public:
  // The nv constants of entry e, formed by make(values) from the nk
  // statistics `key` unless they were formed from the same bits.  Each
  // entry remembers its two latest sets of statistics: a cluster that an
  // observation leaves and rejoins goes back to the statistics it had, and
  // finds their constants still at hand.  The entries grow with the
  // highest entry used, so with the slots in use.
  template <class Make>
  const double* get(std::size_t e, const double* key, int nk, int nv, Make make) {
    if (nk != nk_ || nv != nv_) {
      nk_ = nk;
      nv_ = nv;
      formed_.clear();
    }
    if (e >= formed_.size()) {
      formed_.resize(e + 1, 0);
      keys_.resize(formed_.size() * 2 * nk);
      values_.resize(formed_.size() * 2 * nv);
    }
    double* k = keys_.data() + e * 2 * nk;
    double* v = values_.data() + e * 2 * nv;
    const std::size_t key_bytes = sizeof(double) * nk, value_bytes = sizeof(double) * nv;
    char& formed = formed_[e];  // bit w: way w holds constants
    if ((formed & 1) && std::memcmp(k, key, key_bytes) == 0) return v;
    if (formed & 2) {
      if (std::memcmp(k + nk, key, key_bytes) == 0) {
        // The older way: make it the newer one.
        swap_ways(k, nk);
        swap_ways(v, nv);
        return v;
      }
    }
    // The newer way becomes the older one, and the new statistics the newer.
    if (formed & 1) {
      std::memcpy(k + nk, k, key_bytes);
      std::memcpy(v + nv, v, value_bytes);
      formed |= 2;
    }
    std::memcpy(k, key, key_bytes);
    make(v);
    formed |= 1;
    return v;
  }

 private:
  static void swap_ways(double* x, int len) {
    for (int j = 0; j < len; j++) {
      const double t = x[j];
      x[j] = x[len + j];
      x[len + j] = t;
    }
  }

  int nk_ = -1, nv_ = -1;
  std::vector<char> formed_;
  std::vector<double> keys_, values_;  // per entry: the newer way, then the older
};

#endif
