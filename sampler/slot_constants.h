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
  // statistics `key` unless they were formed from the same bits.  The
  // entries grow with the highest entry used, so with the slots in use.
  template <class Make>
  const double* get(std::size_t e, const double* key, int nk, int nv, Make make) {
    if (nk != nk_ || nv != nv_) {
      nk_ = nk;
      nv_ = nv;
      formed_.clear();
    }
    if (e >= formed_.size()) {
      formed_.resize(e + 1, 0);
      keys_.resize(formed_.size() * nk);
      values_.resize(formed_.size() * nv);
    }
    double* k = keys_.data() + e * nk;
    double* v = values_.data() + e * nv;
    const std::size_t bytes = sizeof(double) * nk;
    if (!formed_[e] || std::memcmp(k, key, bytes) != 0) {
      std::memcpy(k, key, bytes);
      make(v);
      formed_[e] = 1;
    }
    return v;
  }

 private:
  int nk_ = -1, nv_ = -1;
  std::vector<char> formed_;
  std::vector<double> keys_, values_;
};

#endif
