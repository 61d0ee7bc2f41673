/*
 * Builds the sampler's global state directly, so that tests can start from a known partition.
 * make_state comes first, since it resets the global records and sets the dimensions that the
 * other functions rely on. Clusters are doubly linked lists threaded through first, next and prev,
 * with -1 as the end mark; set_partition clears them all and relinks each through link_cluster.
 */
#include "tests/helpers/state.h"

#include "random/uniform.h"
#include "sampler/ppm.h"
#include "support/nrutil.h"
#include "support/rand.h"

namespace testutil {

void make_state(const StateDims& d) {
  mdp = MDP_PARS{};
  sim = SIM_PAR{};
  dta = DTA{};
  n = d.n;
  p0 = d.p0;
  p1 = d.p1;
  p2 = static_cast<int>(d.q2.size());
  p3 = 0;
  p4 = d.p4;
  p = p0 + p1 + p2 + p3 + p4;
  dta.n_obs = n;
  dta.p = p;
  dta.p0 = p0;
  dta.p1 = p1;
  dta.p2 = p2;
  dta.p3 = p3;
  dta.p4 = p4;
  dta.q2 = ivector(0, p2 - 1);
  dta.mx_q2 = 0;
  for (int j = 0; j < p2; j++) {
    dta.q2[j] = d.q2[j];
    if (d.q2[j] > dta.mx_q2) dta.mx_q2 = d.q2[j];
  }
  allocate_state();
  // The bound is inclusive: there are n + 1 cluster slots for n observations.
  for (int k = 0; k <= n; k++) mdp.first[k] = -1;
}

void link_cluster(int k, const std::vector<int>& obs) {
  forget_member_values(k);
  mdp.first[k] = -1;
  mdp.count[k] = 0;
  for (int i : obs) {
    mdp.member[i] = k;
    // Each observation is pushed at the head, so obs {0, 1, 2} is linked as 2, 1, 0.
    mdp.next[i] = mdp.first[k];
    mdp.prev[i] = -1;
    if (mdp.first[k] != -1) mdp.prev[mdp.first[k]] = i;
    mdp.first[k] = i;
    mdp.count[k]++;
  }
}

void link_responses(int k, const std::vector<double>& y) {
  std::vector<int> obs;
  for (int i = 0; i < static_cast<int>(y.size()); i++) {
    dta.Y[i][0] = y[i];
    obs.push_back(i);
  }
  link_cluster(k, obs);
}

void clear_partition() {
  mdp.n_class = 0;
  for (int k = 0; k <= n; k++) {
    mdp.count[k] = 0;
    mdp.first[k] = -1;
    mdp.updated[k] = 0;
    mdp.new_[k] = 0;
  }
  reset_member_values();
  for (int i = 0; i < n; i++) mdp.member[i] = mdp.next[i] = mdp.prev[i] = -1;
}

// Labels must be non-negative. The number of clusters is the largest label plus one, so {0, 2}
// gives three clusters, with cluster 1 empty.
void set_partition(const std::vector<int>& labels) {
  clear_partition();
  int K = 0;
  std::vector<std::vector<int>> members;
  for (int i = 0; i < static_cast<int>(labels.size()); i++) {
    if (labels[i] + 1 > K) K = labels[i] + 1;
    members.resize(K);
    members[labels[i]].push_back(i);
  }
  for (int k = 0; k < K; k++) link_cluster(k, members[k]);
  mdp.n_class = K;
}

void small_chain_state() {
  make_state({6, 1});
  const double y[] = {-1.0, -1.2, -0.8, 1.1, 0.9, 1.0};
  for (int i = 0; i < n; i++) {
    dta.Y[i][0] = y[i];
    member0[i] = i < 3 ? 0 : 1;
  }
  mdp.cens = 0;
  mdp.s = 4;
  mdp.S1 = 0.5;
  mdp.B1 = 1.0;
  mdp.mean1 = 0.0;
  mdp.alpha = 1.0;
  mdp.a0 = 1.0;
  mdp.b0 = 1.0;
  mdp.verbose = -1;
  mdp.py = mdp.pyvec = 0;
  S_prior = B_prior = m_prior = 0;
  nclass = nullptr;
  nclass_initialized = 0;
  max_nclass = 0;
}

void restart_stream() {
  static bool seeded = false;
  // The first runif of a run seeds the engine itself. Spending it here keeps that one-time seeding
  // from resetting the stream in the middle of a test; the setall below then discards the draw's
  // effect.
  if (!seeded) runif();
  seeded = true;
  setall(123456789, 981963);
}

}  // namespace testutil
