// Console progress report, written at the start of every iteration with
// the state reached so far.  Levels 0 and 1 write a short mark
// "iteration:clusters"; levels 2 and above a table row with the
// hyperparameters and the three largest clusters, under a header that is
// repeated every 20 rows.
#include <cmath>
#include <cstdio>

#include "sampler/ppm.h"

namespace {

// Rows written since the last header; starts full so that the first
// detailed call writes the header.
int linect = 20;

// Positions 0..2 of the three largest clusters: sizes ct and cluster
// numbers k1.  Comparisons are strict, so of two equal clusters the one
// with the smaller number ranks higher; unused positions stay (0, 0).
void rank_largest(int ct[3], int k1[3]) {
  for (int q = 0; q < 3; q++) ct[q] = k1[q] = 0;
  for (int i = 0; i < mdp.n_class; i++) {
    int c = mdp.count[i];
    if (c > ct[0]) {
      ct[2] = ct[1], k1[2] = k1[1];
      ct[1] = ct[0], k1[1] = k1[0];
      ct[0] = c, k1[0] = i;
    } else if (c > ct[1]) {
      ct[2] = ct[1], k1[2] = k1[1];
      ct[1] = c, k1[1] = i;
    } else if (c > ct[2]) {
      ct[2] = c, k1[2] = i;
    }
  }
}

int n_shown() { return mdp.n_class < 3 ? mdp.n_class : 3; }

void print_header() {
  if (B_prior != 0)
    std::printf("\n\n\n %5s %16s %5s ", "iter", "k (count1,2,3)  ", "alpha");
  else
    std::printf("\n\n\n %5s %16s %5s %5s ", "iter", "k (count1,2,3)  ", "alpha", "tau");
  for (int j = 0; j < p0; j++) std::printf("mean[%1d](S,B)    ", j);
  for (int q = 0; q < n_shown(); q++)
    for (int j = 0; j < p0; j++) std::printf("mu[%1d][%1d]    ", q, j);
  std::printf("\n----------------------------------------------------");
  linect = 0;
  std::printf("\n");
}

// Base mean with the standard deviations of S and B, per response column.
void print_hyper() {
  if (p0 <= 1) {
    std::printf("%4.1f(%4.1f,%4.1f) ", mdp.mean1, std::sqrt(mdp.S1), std::sqrt(mdp.B1));
    return;
  }
  for (int j = 0; j < p0; j++)
    std::printf("%4.1f(%4.1f,%4.1f) ", mdp.mean[j], std::sqrt(mdp.S[j][j]), std::sqrt(mdp.B[j][j]));
}

// Mean and standard deviation of cluster k; "* " marks a cluster opened
// in the previous iteration.
void print_cluster(int k) {
  std::printf(mdp.new_[k] == iter - 1 ? "* " : "| ");
  if (p0 <= 1) {
    std::printf("%4.1f(%4.1f) ", mdp.mu1[k], std::sqrt(mdp.V1[k]));
    return;
  }
  for (int j = 0; j < p0; j++) std::printf("%4.1f(%4.1f) ", mdp.mu[k][j], std::sqrt(mdp.V[k][j][j]));
}

void print_row() {
  if (linect == 20) print_header();
  int ct[3], k1[3];
  rank_largest(ct, k1);
  std::printf("%5d %3d(%3d %3d %3d) %5.2f ", iter, mdp.n_class, ct[0], ct[1], ct[2], mdp.alpha);
  print_hyper();
  for (int q = 0; q < n_shown(); q++) print_cluster(k1[q]);
  std::printf("\n");
  linect++;
}

}  // namespace

// The iteration shown is iter, which the driver passes as time.
void print_pars(int /*time*/) {
  if (mdp.verbose < 0) return;
  if (mdp.verbose >= 2) {
    print_row();
    return;
  }
  std::printf("%d:%d ", iter, mdp.n_class);
  if (iter % 10 == 0) std::printf("\n");
}
