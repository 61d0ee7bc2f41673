// Trace files: the partition, cluster parameters, hyperparameters and
// similarity statistics at the output iterations, and the tally of the
// number of clusters.
//
// Every record is assembled in memory and handed to its file in a single
// write between opening for appending and closing, so a run stopped at any
// moment leaves every trace file ending at a whole record.  The tally file
// "pj.mdp" is rewritten through a temporary file that is renamed over it,
// so it always holds one complete table.
#include <cstdio>

#include "sampler/ppm.h"
#include "support/interface.h"
#include "support/nrutil.h"

namespace {

bool univariate() { return p0 <= 1; }

// ------------------------------------------------------------ print_pi

void put_mu() {
  TEXTBUF r;
  FILE* f = textBegin(&r);
  for (int k = 0; k < mdp.n_class; k++) {
    std::fprintf(f, " %4d", iter);
    std::fprintf(f, "\t %4d \t", mdp.count[k]);
    if (univariate())
      std::fprintf(f, "%4.2f ", mdp.mu1[k]);
    else
      fwriteDoubleArray(f, mdp.mu[k], 1, p0);
  }
  std::fprintf(f, "\n");
  textAppendTo(&r, "print_pi", "mu.mdp");
}

// Each cluster opens with a line break, so a record leaves its last line
// open for the next one to close.
void put_V() {
  TEXTBUF r;
  FILE* f = textBegin(&r);
  for (int k = 0; k < mdp.n_class; k++) {
    std::fprintf(f, "\n %4d", iter);
    std::fprintf(f, "\t %4d\n", mdp.count[k]);
    if (univariate())
      std::fprintf(f, "%4.2f ", mdp.V1[k]);
    else
      fwriteDoubleMatrix2(f, mdp.V[k], p0, p0);
  }
  textAppendTo(&r, "print_pi", "V.mdp");
}

void put_member() {
  TEXTBUF r;
  FILE* f = textBegin(&r);
  std::fprintf(f, " %4d", iter);
  std::fprintf(f, " %4d \t", mdp.n_class);
  for (int i = 0; i < n; i++) std::fprintf(f, " %3d", mdp.member[i]);
  std::fprintf(f, "\n");
  textAppendTo(&r, "print_pi", "member.mdp");
}

FILE* similarity_begin(TEXTBUF* r) {
  FILE* f = textBegin(r);
  std::fprintf(f, "\n %4d %4d ", iter, mdp.n_class);
  return f;
}

// Two statistics of cols values per cluster, one after the other.
void put_pairs(const char* name, double** a, double** b, int cols) {
  TEXTBUF r;
  FILE* f = similarity_begin(&r);
  for (int k = 0; k < mdp.n_class; k++) {
    fwriteDoubleArray(f, a[k], 1, cols);
    fwriteDoubleArray(f, b[k], 1, cols);
  }
  textAppendTo(&r, "print_pi", name);
}

// Level probabilities only; the sum stored after them stays internal.
void put_pij2() {
  TEXTBUF r;
  FILE* f = similarity_begin(&r);
  for (int k = 0; k < mdp.n_class; k++)
    for (int j = 0; j < p2; j++) fwriteDoubleArray(f, sim.pij2[k][j], 1, dta.q2[j]);
  textAppendTo(&r, "print_pi", "pij2.mdp");
}

// ----------------------------------------------------------- write_pars

void put_par() {
  TEXTBUF r;
  FILE* f = textBegin(&r);
  std::fprintf(f, "%4d  %6.3f %6.3f %4d\n", iter, mdp.alpha, mdp.eta, mdp.n_class);
  textAppendTo(&r, "write_pars", "par.mdp");
}

// Univariate records carry no line break: the file grows as one line of
// alternating iteration numbers and values.
void put_mean() {
  TEXTBUF r;
  FILE* f = textBegin(&r);
  std::fprintf(f, "%4d \t", iter);
  if (univariate())
    std::fprintf(f, "%6.3f", mdp.mean1);
  else
    fwriteDoubleArray(f, mdp.mean, 1, p0);
  textAppendTo(&r, "write_pars", "mean.mdp");
}

void put_scale(const char* name, double x1, double** x) {
  TEXTBUF r;
  FILE* f = textBegin(&r);
  std::fprintf(f, "%4d \t", iter);
  if (univariate())
    std::fprintf(f, "%6.3f ", x1);
  else
    fwriteDoubleMatrix2(f, x, p0, p0);
  textAppendTo(&r, "write_pars", name);
}

}  // namespace

void print_pi() {
  put_mu();
  put_V();
  put_member();
  if (p1 > 0) put_pairs("mj1.mdp", sim.mj1, sim.sj1, p1);
  if (p2 > 0) put_pij2();
  if (p4 > 0) put_pairs("aj4.mdp", sim.aj4, sim.bj4, p4);
}

// The iteration written is iter, which the driver passes as time.
void write_pars(int /*time*/) {
  put_par();
  put_mean();
  put_scale("S.mdp", mdp.S1, mdp.S);
  if (B_prior != 0) put_scale("B.mdp", mdp.B1, mdp.B);
}

void update_nclass() {
  if (!nclass_initialized) {
    nclass = dvector(0, n);
    nclass_initialized = 1;
  }
  if (mdp.n_class > max_nclass) max_nclass = mdp.n_class;
  nclass[mdp.n_class] += 1;
}

// Ten rows of max_nclass counts: row r holds the counts for r * max_nclass
// to r * max_nclass + max_nclass - 1 clusters.  Positions beyond the n + 1
// entries of the tally are cluster numbers that cannot occur; they are
// written as 0.
void write_nclass() {
  int len = 10 * max_nclass;
  double* table = dvector(0, len - 1);
  for (int i = 0; i < len && i <= n; i++) table[i] = nclass_initialized ? nclass[i] : 0.0;

  TEXTBUF r;
  FILE* f = textBegin(&r);
  fwriteDoubleArray(f, table, 10, max_nclass);
  free_dvector(table, 0, len - 1);
  textReplace(&r, "write_nclass", "pj.mdp");
}
