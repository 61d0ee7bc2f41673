// Allocation of the model state.  Every array is made once, zero-filled,
// and lives until the process ends.  Per-cluster arrays have n + 1 slots
// (indices 0..n): every cluster of a partition plus the spare slot of a
// cluster being opened.
#include <climits>

#include "sampler/ppm.h"
#include "support/nrutil.h"

namespace {

// One p x p matrix in each of the n + 1 cluster slots.
double*** slot_matrices(int rows, int cols) {
  double*** a = darray_3(0, n);
  for (int k = 0; k <= n; k++) a[k] = dmatrix(0, rows - 1, 0, cols - 1);
  return a;
}

double** square(int d) { return dmatrix(0, d - 1, 0, d - 1); }

void allocate_data() {
  dta.Y = dmatrix(0, n - 1, 0, p - 1);
  dta.CY = dvector(0, n - 1);
  dta.delta = ivector(0, n - 1);
}

void allocate_partition() {
  mdp.updated = ivector(0, n);
  mdp.count = ivector(0, n);
  mdp.first = ivector(0, n);
  mdp.member = ivector(0, n - 1);
  mdp.next = ivector(0, n);
  mdp.prev = ivector(0, n);
  mdp.new_ = ivector(0, n);
}

void allocate_univariate() {
  mdp.V1 = dvector(0, n);
  mdp.mu1 = dvector(0, n);
  mdp.Vt1 = dvector(0, n);
  mdp.mj1 = dvector(0, n);
  mdp.Vj1 = dvector(0, n);
}

void allocate_multivariate() {
  mdp.V = slot_matrices(p0, p0);
  mdp.V_cd_inv = slot_matrices(p0, p0);
  mdp.Vt = slot_matrices(p0, p0);
  mdp.Vt_cd_inv = slot_matrices(p0, p0);
  mdp.Vj = slot_matrices(p0, p0);
  mdp.mu = dmatrix(0, n, 0, p0 - 1);
  mdp.mj = dmatrix(0, n, 0, p0 - 1);
  mdp.S = square(p0);
  mdp.S_cd_inv = square(p0);
  mdp.S_inv = square(p0);
  mdp.R_inv = square(p0);
  mdp.A_inv = square(p0);
  mdp.B = square(p0);
  mdp.B_inv = square(p0);
  mdp.B_cd_inv = square(p0);
  mdp.C = square(p0);
  mdp.mean = dvector(0, p0 - 1);
  mdp.aa = dvector(0, p0 - 1);
}

void allocate_similarity() {
  sim.mj1 = dmatrix(0, n, 0, p1 - 1);
  sim.sj1 = dmatrix(0, n, 0, p1 - 1);
  sim.mean1 = dvector(0, p1 - 1);
  sim.B1 = dvector(0, p1 - 1);
  sim.V1 = dvector(0, p1 - 1);
  sim.alpha1 = dvector(0, p1 - 1);
  sim.pij2 = slot_matrices(p2, dta.mx_q2 + 1);
  sim.pi2 = dmatrix(0, p2 - 1, 0, dta.mx_q2);
  sim.alpha2 = dvector(0, p2 - 1);
  sim.a4 = dvector(0, p4 - 1);
  sim.b4 = dvector(0, p4 - 1);
  sim.alpha4 = dvector(0, p4 - 1);
  sim.aj4 = dmatrix(0, n, 0, p4 - 1);
  sim.bj4 = dmatrix(0, n, 0, p4 - 1);
  // The level counts are an aid to speed only: with more cells than an
  // int indexes, the statistics are always formed by walking the members.
  long long levels = static_cast<long long>(p2) * dta.mx_q2;
  sim.nj2 = levels <= INT_MAX ? imatrix(0, n, 0, static_cast<int>(levels) - 1) : nullptr;
  sim.sj4 = imatrix(0, n, 0, p4 - 1);
  sim.counted = 0;
}

void allocate_work() {
  member0 = ivector(0, n - 1);
  m_aux = dvector(0, n - 1);
  s_aux = dvector(0, n - 1);
  q_aux = dvector(0, n - 1);
  c_aux = dvector(0, n - 1);
  l_aux = dvector(0, n - 1);
  pr_aux = dvector(0, n - 1);
}

}  // namespace

void allocate_state() {
  allocate_data();
  allocate_partition();
  if (p0 <= 1)
    allocate_univariate();
  else
    allocate_multivariate();
  allocate_similarity();
  allocate_work();
  reset_member_values();
}
