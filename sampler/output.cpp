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
#include <cstdlib>

#include "sampler/ppm.h"
#include "support/interface.h"
#include "support/nrutil.h"

namespace {

// A record under construction: an in-memory stream and its buffer.
struct RECORD {
  FILE* f;
  char* buf;
  size_t len;
};

FILE* record_begin(RECORD* r) {
  r->buf = nullptr;
  r->len = 0;
  r->f = open_memstream(&r->buf, &r->len);
  if (!r->f) nrerror("record_begin", "allocate a record buffer", "");
  return r->f;
}

// Ends the in-memory stream.  A formatted write that failed leaves the
// stream in its error state, which is reported under the target file.
void record_end(RECORD* r, const char* proc, const char* name) {
  bool failed = std::ferror(r->f) != 0;
  if (std::fclose(r->f) != 0) failed = true;
  if (failed) {
    std::free(r->buf);
    fserror(proc, "write to", name);
  }
}

// Hands the record to the open output file and closes it.  The stream is
// unbuffered so that the record goes out in one write(2) whatever its size
// (a buffered stream splits a record longer than its buffer).  The flush
// is checked here so that a full device is reported with the file's name.
void record_put(RECORD* r, FILE* f, const char* proc, const char* name) {
  bool failed = std::setvbuf(f, nullptr, _IONBF, 0) != 0 ||
                std::fwrite(r->buf, 1, r->len, f) != r->len || std::fflush(f) != 0;
  std::free(r->buf);
  if (failed) fserror(proc, "write to", name);
  closeOut();
}

// Appends the finished record r to the file name, checked.
void record_append(RECORD* r, const char* proc, const char* name) {
  record_end(r, proc, name);
  record_put(r, openAppend(name), proc, name);
}

// Replaces the content of the file name by the finished record r: the
// record goes to name.tmp in the same directory, which is then renamed
// over name.
void record_replace(RECORD* r, const char* proc, const char* name, const char* tmp) {
  record_end(r, proc, name);
  record_put(r, openOut(tmp), proc, tmp);
  if (std::rename(tmp, name) != 0) fserror(proc, "rename a file to", name);
}

bool univariate() { return p0 <= 1; }

// ------------------------------------------------------------ print_pi

void put_mu() {
  RECORD r;
  FILE* f = record_begin(&r);
  for (int k = 0; k < mdp.n_class; k++) {
    std::fprintf(f, " %4d", iter);
    std::fprintf(f, "\t %4d \t", mdp.count[k]);
    if (univariate())
      std::fprintf(f, "%4.2f ", mdp.mu1[k]);
    else
      fwriteDoubleArray(f, mdp.mu[k], 1, p0);
  }
  std::fprintf(f, "\n");
  record_append(&r, "print_pi", "mu.mdp");
}

// Each cluster opens with a line break, so a record leaves its last line
// open for the next one to close.
void put_V() {
  RECORD r;
  FILE* f = record_begin(&r);
  for (int k = 0; k < mdp.n_class; k++) {
    std::fprintf(f, "\n %4d", iter);
    std::fprintf(f, "\t %4d\n", mdp.count[k]);
    if (univariate())
      std::fprintf(f, "%4.2f ", mdp.V1[k]);
    else
      fwriteDoubleMatrix2(f, mdp.V[k], p0, p0);
  }
  record_append(&r, "print_pi", "V.mdp");
}

void put_member() {
  RECORD r;
  FILE* f = record_begin(&r);
  std::fprintf(f, " %4d", iter);
  std::fprintf(f, " %4d \t", mdp.n_class);
  for (int i = 0; i < n; i++) std::fprintf(f, " %3d", mdp.member[i]);
  std::fprintf(f, "\n");
  record_append(&r, "print_pi", "member.mdp");
}

FILE* similarity_begin(RECORD* r) {
  FILE* f = record_begin(r);
  std::fprintf(f, "\n %4d %4d ", iter, mdp.n_class);
  return f;
}

void put_mj1() {
  RECORD r;
  FILE* f = similarity_begin(&r);
  for (int k = 0; k < mdp.n_class; k++) {
    fwriteDoubleArray(f, sim.mj1[k], 1, p1);
    fwriteDoubleArray(f, sim.sj1[k], 1, p1);
  }
  record_append(&r, "print_pi", "mj1.mdp");
}

// Level probabilities only; the sum stored after them stays internal.
void put_pij2() {
  RECORD r;
  FILE* f = similarity_begin(&r);
  for (int k = 0; k < mdp.n_class; k++)
    for (int j = 0; j < p2; j++) fwriteDoubleArray(f, sim.pij2[k][j], 1, dta.q2[j]);
  record_append(&r, "print_pi", "pij2.mdp");
}

void put_aj4() {
  RECORD r;
  FILE* f = similarity_begin(&r);
  for (int k = 0; k < mdp.n_class; k++) {
    fwriteDoubleArray(f, sim.aj4[k], 1, p4);
    fwriteDoubleArray(f, sim.bj4[k], 1, p4);
  }
  record_append(&r, "print_pi", "aj4.mdp");
}

// ----------------------------------------------------------- write_pars

void put_par() {
  RECORD r;
  FILE* f = record_begin(&r);
  std::fprintf(f, "%4d  %6.3f %6.3f %4d\n", iter, mdp.alpha, mdp.eta, mdp.n_class);
  record_append(&r, "write_pars", "par.mdp");
}

// Univariate records carry no line break: the file grows as one line of
// alternating iteration numbers and values.
void put_mean() {
  RECORD r;
  FILE* f = record_begin(&r);
  std::fprintf(f, "%4d \t", iter);
  if (univariate())
    std::fprintf(f, "%6.3f", mdp.mean1);
  else
    fwriteDoubleArray(f, mdp.mean, 1, p0);
  record_append(&r, "write_pars", "mean.mdp");
}

void put_scale(const char* name, double x1, double** x) {
  RECORD r;
  FILE* f = record_begin(&r);
  std::fprintf(f, "%4d \t", iter);
  if (univariate())
    std::fprintf(f, "%6.3f ", x1);
  else
    fwriteDoubleMatrix2(f, x, p0, p0);
  record_append(&r, "write_pars", name);
}

}  // namespace

void print_pi() {
  put_mu();
  put_V();
  put_member();
  if (p1 > 0) put_mj1();
  if (p2 > 0) put_pij2();
  if (p4 > 0) put_aj4();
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

  RECORD r;
  FILE* f = record_begin(&r);
  fwriteDoubleArray(f, table, 10, max_nclass);
  free_dvector(table, 0, len - 1);
  record_replace(&r, "write_nclass", "pj.mdp", "pj.mdp.tmp");
}
