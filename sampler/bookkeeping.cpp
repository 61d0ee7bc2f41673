// Membership of the partition.
//
// Every cluster keeps its members in a doubly linked list (first, next,
// prev), newest member at the head; the sums over its members are kept
// apart (sampler/members.cpp), told of every join and leave.  The K clusters occupy slots
// 0..K-1 without gaps: when a cluster empties, the last cluster moves into
// its slot together with all its parameters and cached statistics, and
// the emptied cluster's parameters end up in slot K-1, now spare.
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "sampler/ppm.h"
#include "support/matrix.h"
#include "support/vector.h"

namespace {

// Exchanges every per-cluster parameter and statistic of slots a and b.
void swap_cluster(int a, int b) {
  if (p0 > 1) {
    for (double*** M : {mdp.V, mdp.Vt, mdp.Vj, mdp.V_cd_inv, mdp.Vt_cd_inv})
      A_swap_B(M[a], M[b], p0, p0);
    x_swap_y(mdp.mu[a], mdp.mu[b], p0);
    x_swap_y(mdp.mj[a], mdp.mj[b], p0);
  } else {
    for (double* x : {mdp.mu1, mdp.V1, mdp.Vt1, mdp.mj1, mdp.Vj1}) r_swap_s(&x[a], &x[b]);
  }
  if (p1 > 0) {
    x_swap_y(sim.mj1[a], sim.mj1[b], p1);
    x_swap_y(sim.sj1[a], sim.sj1[b], p1);
  }
  if (p2 > 0) A_swap_B(sim.pij2[a], sim.pij2[b], p2, dta.mx_q2 + 1);
  if (p4 > 0) {
    x_swap_y(sim.aj4[a], sim.aj4[b], p4);
    x_swap_y(sim.bj4[a], sim.bj4[b], p4);
  }
  std::swap(mdp.V_drawn[a], mdp.V_drawn[b]);
  swap_member_counts(a, b);
  swap_member_values(a, b);
}

// Moves the cluster in the last slot into the emptied slot k_old.
void close_gap(int k_old) {
  int last = mdp.n_class - 1;
  mdp.updated[k_old] = mdp.updated[last];
  mdp.count[k_old] = mdp.count[last];
  mdp.first[k_old] = mdp.first[last];
  mdp.updated[last] = 0;
  mdp.count[last] = 0;
  mdp.first[last] = -1;
  mdp.new_[k_old] = mdp.new_[last];
  swap_cluster(k_old, last);
  for (int i = mdp.first[k_old]; i != -1; i = mdp.next[i]) mdp.member[i] = k_old;
  mdp.n_class--;
  check_after_move();
}

}  // namespace

void add_class(int ind, int k) {
  mdp.updated[k] = 0;
  mdp.count[k]++;
  if (mdp.count[k] == 1) {
    mdp.new_[k] = iter;
    mdp.n_class++;
  }
  mdp.member[ind] = k;
  mdp.next[ind] = mdp.first[k];
  mdp.first[k] = ind;
  if (mdp.count[k] > 1) mdp.prev[mdp.next[ind]] = ind;
  mdp.prev[ind] = -1;
  push_member_value(k, ind);
  check_after_move();
}

void take_out(int ind) {
  int k_old = mdp.member[ind];
  drop_member_value(k_old, ind);
  mdp.count[k_old]--;
  mdp.updated[k_old] = 0;
  mdp.member[ind] = -1;

  if (mdp.prev[ind] == -1)
    mdp.first[k_old] = mdp.next[ind];
  else
    mdp.next[mdp.prev[ind]] = mdp.next[ind];
  if (mdp.next[ind] != -1) mdp.prev[mdp.next[ind]] = mdp.prev[ind];
  mdp.next[ind] = -1;
  mdp.prev[ind] = -1;

  if (mdp.count[k_old] > 0) return;
  close_gap(k_old);
}

#ifdef PPMCOV_CHECKED
void check_after_move() { check_class(); }
#else
void check_after_move() {}
#endif

// Reports every list entry beyond the cluster's count.  The walk of one
// list stops after n entries: a list of distinct observations is never
// longer, so only a list that runs in a cycle is cut short.
void check_class() {
  for (int k = 0; k < mdp.n_class; k++) {
    int pos = 0;
    for (int i = mdp.first[k]; i != -1 && pos < n; i = mdp.next[i], pos++)
      if (pos >= mdp.count[k]) std::printf("\n*** Error: class %d is bogous.\n", k);
  }
}

void init_config() {
  if (p0 > 1) {
    d_invert(p0, mdp.S, mdp.S_inv);
    d_chol_decomp(p0, mdp.S_inv, mdp.S_cd_inv);
  }
  // Every slot is empty here, so each covariance comes from its prior.
  mdp.n_class = 0;
  reset_member_values();
  for (int k = 0; k < n; k++) {
    mdp.count[k] = 0;
    mdp.first[k] = -1;
    mdp.updated[k] = 0;
    mdp.new_[k] = 0;
    sample_V(k);
  }
  // Slot n, read only by the prediction when every observation is alone,
  // draws its covariance when it is first read.
  mdp.V_drawn[n] = -1;
  start_member_counts();
  for (int i = 0; i < n; i++) add_class(i, member0[i]);
  for (int k = 0; k < mdp.n_class; k++) sample_mu(k);
  check_class();
}

void reinitialize_config() {
  for (int i = 0; i < n; i++) take_out(i);
  init_config();
}
