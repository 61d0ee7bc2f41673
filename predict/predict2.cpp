// Posterior prediction at user-supplied covariate vectors.
//
// At every prediction update the current state of the chain (partition,
// cluster means and covariances, total mass, covariate statistics) defines
// a predictive mixture for a new observation with covariates x: the
// existing clusters and one new cluster, weighted by cluster size (or the
// total mass alpha for the new cluster) times the covariate similarity
// e^logpr(x, k).  Two summaries are kept:
//  - the density grid: the mixture's density and survival function of one
//    response column on a grid, averaged over the updates (plug-in values
//    of each update's cluster parameters);
//  - the predictive draws: one complete response vector per covariate
//    vector and update, drawn from the mixture.
//
// The model state is read from the global records, one way, and left as
// it was; the work storage of the updates is kept between them, so that
// an update allocates nothing.
//
// Output files are replaced through a temporary file and a rename, and
// appended blocks go out in a single unbuffered write, so that a run
// killed while writing leaves every file at a complete record.
#include "predict/predict2.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "support/interface.h"
#include "support/mess.h"
#include "support/nrutil.h"
#include "support/rand.h"
#include "support/vector.h"

int px = 0;

namespace {

Y_GRID* py = nullptr;
YVEC_GRID* pyvec = nullptr;
int py_first = 1;     // print_py has not yet been called
int pyvec_first = 1;  // print_pyvec has not yet been called

const char* const PY_INIT_FILE = "py-init.mdp";
const char* const PYVEC_INIT_FILE = "pyvec-init.mdp";

// ------------------------------------------------------------ settings

void require_positive(const char* file, const char* setting, int value) {
  if (value < 1)
    err_msgf("pred_init", "%s: %s = %d, must be at least 1", file, setting, value);
}

void require_response_index(const char* file, int yi) {
  if (yi < 0 || yi >= p0)
    err_msgf("pred_init", "%s: yi = %d, must lie in 0..%d (p0 = %d response columns)", file,
             yi, p0 - 1, p0);
}

// The covariate vectors follow the rules of the data's covariate columns:
// continuous values finite, categorical levels whole numbers 0..q2[j]-1,
// counts non-negative whole numbers.  They are checked when they are read,
// so that a bad vector is reported with its file at once instead of at the
// first update.  The similarity's own messages (showing the vector's index
// i) are kept, with a line after them that names the file and the entry.
void require_covariates(const char* file, double** x, int nx) {
  for (int i = 0; i < nx; i++)
    for (int j = 0; j < px; j++) {
      const double v = x[i][j];
      const bool whole = v - std::floor(v) == 0;
      char where[200];
      std::snprintf(where, sizeof where, "%s: xgrid row %d, column %d = %g", file, i, j, v);
      std::string detail = where;
      if (j < p1) {
        if (!std::isfinite(v))
          err_msgf("pred_init", "%s: a continuous covariate must be a finite number", where);
      } else if (j < p1 + p2) {
        const int q = dta.q2[j - p1];
        detail += ": a categorical covariate with q2=" + std::to_string(q) +
                  " levels takes the values 0.." + std::to_string(q - 1);
        if (!whole)
          err_msg_at("sample_config", detail.c_str(), "y[%d][%d] not integer", i, p0 + j);
        if (!(v >= 0 && v < q)) {
          if (v >= INT_MIN && v <= INT_MAX)
            err_msg_at("sample_config", detail.c_str(), "y[%d][%d]=%d out of range", i, j - p1,
                       static_cast<int>(v));
          char text[80];
          std::snprintf(text, sizeof text, "y[%d][%d]=%g out of range", i, j - p1, v);
          err_msg_at("sample_config", detail.c_str(), text);
        }
      } else {
        detail += ": a count covariate must be a non-negative whole number";
        if (!whole) err_msg_at("sample_config", detail.c_str(), "y[%d][%d] not integer", i, p0 + j);
        if (!(v >= 0)) err_msgf("pred_init", "%s", detail.c_str());
        if (!(v <= INT_MAX))
          err_msgf("pred_init", "%s: a count covariate takes whole numbers 0..%d", where, INT_MAX);
      }
    }
}

// The first continuous covariate at which the log similarity of the new
// cluster, whose statistics are the prior's, leaves the range of double;
// -1 when it stays finite.
int empty_cluster_overflow(const double* x) {
  double c = 0;
  for (int j = 0; j < p1; j++) {
    c += logpr_continuous_empty(j, x[j]);
    if (!std::isfinite(c)) return j;
  }
  return -1;
}

// The covariate with the largest squared difference to an observation when
// the distance-based terms of the data row leave the range of double; -1
// when they stay finite.
int distance_overflow(const double* row) {
  if (std::isfinite(dahl_data_total(row))) return -1;
  int worst = 0;
  double largest = -1;
  for (int j = 0; j < px; j++)
    for (int i = 0; i < n; i++) {
      const double d = row[p0 + j] - dta.Y[i][p0 + j];
      if (d * d > largest) {
        largest = d * d;
        worst = j;
      }
    }
  return worst;
}

// A covariate vector so far from the data and the prior that its covariate
// similarity leaves the range of double cannot be weighed against the
// clusters: the weights of the predictive mixture would be not-a-number.
// What decides this in every state of the chain is checked here.  Model-
// based: the new cluster's log similarity; when it is finite the new
// cluster keeps a usable weight.  Distance-based: the sum of the terms
// over all observations, which bounds the sum of every cluster.
void require_weighable(const char* file, double** x, int nx) {
  std::vector<double> row(p, 0.0);
  for (int i = 0; i < nx; i++) {
    for (int j = 0; j < px; j++) row[p0 + j] = x[i][j];
    const bool distance = sim.dahl == 1;
    const int j = distance ? distance_overflow(row.data()) : empty_cluster_overflow(x[i]);
    if (j < 0) continue;
    char from[120];
    if (distance)
      std::snprintf(from, sizeof from, "the data (in the distance-based similarity, cov-dahl 1)");
    else
      std::snprintf(from, sizeof from, "cov-mean1[%d]=%g (with cov-Vj1 + cov-B1 = %g)", j,
                    sim.mean1[j], sim.V1[j] + sim.B1[j]);
    err_msgf("pred_init",
             "%s: xgrid row %d, column %d = %g: a covariate this far from %s puts the "
             "covariate similarity beyond the range of double",
             file, i, j, x[i][j], from);
  }
}

// The grids are made of many separately allocated rows that are filled
// only later; a request that cannot fit into memory is refused before any
// of it is made, since an allocator that overcommits would otherwise fail
// only when the pages are touched, long after a clear message could be
// given.  need is computed in double precision so that it cannot overflow.
void require_memory(double need, const char* file, const char* what, int a, int b) {
  const double have = machineMemory();
  if (have > 0 && need > have) {
    char sizes[160];
    std::snprintf(sizes, sizeof sizes, what, a, b);
    err_msgf("pred_init", "%s: %s need about %.0f MB, more than the %.0f MB of memory of this machine",
             file, sizes, need / 1e6, have / 1e6);
  }
}

// Bytes per separately allocated row beyond its values: the row pointer
// and the allocator's bookkeeping.
const double ROW_BYTES = 8.0 + 32.0;

// Both prediction records take the covariate columns of the data they
// predict.
void set_columns() { px = p - p0; }

// ------------------------------------------------------------- weights

// The new cluster is scored with the statistics kept in the empty slot K
// as of its last set-up; the sampler sets the slot up before every
// prediction update, slot n (every observation alone) included.  A slot
// that was never set up still holds the zeros it was made with; a set-up always leaves a positive predictive variance there, which
// tells the two apart.  Such a slot gets what a set-up of the empty slot
// would give, formed here without changing the model state.
bool slot_set_up() {
  const int K = mdp.n_class;
  if (p0 <= 1) return mdp.Vt1[K] != 0;
  for (int j = 0; j < p0; j++)
    if (mdp.Vt[K][j][j] != 0) return true;
  return false;
}

// Predictive variance of a response in a new cluster: B + V[K] for an
// empty slot.
double new_cluster_var() {
  const int K = mdp.n_class;
  if (slot_set_up()) return mdp.Vt1[K];
  return mdp.B1 + mdp.V1[K];
}

SCRATCH new_cluster_work = {-1, 1, 0, {}, {}};

double** new_cluster_cov() {
  const int K = mdp.n_class;
  if (slot_set_up()) return mdp.Vt[K];
  scratch_dim(&new_cluster_work, p0);
  double** Vt = new_cluster_work.mat[0];
  rA_plus_sB(1.0, mdp.B, 1.0, mdp.V[K], Vt, p0);
  return Vt;
}

// Work storage of the updates: the weights and log similarities of the
// K + 1 <= n + 1 components, the data row, and the saved statistics of
// slot K.
SCRATCH update_work = {-1, 0, 3, {}, {}};
SCRATCH slot_work = {-1, 0, 1, {}, {}};

// The covariate statistics of slot K, copied to keep (save) or back from it.
void slot_statistics(int K, double* keep, bool restore) {
  size_t at = 0;
  auto move = [&](double& x) {
    if (restore)
      x = keep[at++];
    else
      keep[at++] = x;
  };
  for (int j = 0; j < p1; j++) {
    move(sim.mj1[K][j]);
    move(sim.sj1[K][j]);
  }
  for (int j = 0; j < p2; j++)
    for (int h = 0; h <= dta.q2[j]; h++) move(sim.pij2[K][j][h]);
  for (int j = 0; j < p4; j++) {
    move(sim.aj4[K][j]);
    move(sim.bj4[K][j]);
  }
}

int slot_statistics_count() {
  int count = 2 * p1 + 2 * p4;
  for (int j = 0; j < p2; j++) count += dta.q2[j] + 1;
  return count;
}

// Log similarity of the data row to the new cluster.  For a slot that was
// never set up the statistics of an empty cluster (the priors) are formed
// in the slot for this one evaluation and its former values put back, so
// that the model state is left as it was.
double new_cluster_logpr(const double* yline, int i) {
  const int K = mdp.n_class;
  if (sim.dahl == 1 || slot_set_up()) return logpr(yline, i, K);
  scratch_len(&slot_work, slot_statistics_count());
  double* keep = slot_work.vec[0];
  slot_statistics(K, keep, false);
  for (int j = 0; j < p1; j++) setup_mj1(j, K);
  for (int j = 0; j < p2; j++) setup_pij2(j, K);
  for (int j = 0; j < p4; j++) setup_aj4(j, K);
  const double c = logpr(yline, i, K);
  slot_statistics(K, keep, true);
  return c;
}

// Normalised weights w[0..K] of the K clusters and of the new cluster
// (slot K) for a new observation whose data row yline holds the covariate
// vector i.  Model-based: cluster k weighs n_k e^c[k], the new cluster
// alpha e^c[K], both over n + alpha.  With dahl_shares the distance-based
// shares replace these: cluster k weighs n e^c[k] / sum_k' e^c[k'], the new
// cluster alpha.  The largest log weight is subtracted before
// exponentiating, so that the largest weight is exactly 1 before
// normalisation and nothing overflows.  alpha = 0 gives log 0 = -inf for
// the new cluster, hence weight 0.  When no weight can be formed (every
// one zero or not-a-number) the run stops, as a draw of the partition
// does, naming the covariate vector and its file.
void mixture_weights(const double* yline, int i, bool dahl_shares, const char* file, double* w,
                     double* c) {
  const int K = mdp.n_class;
  const int n_obs = dta.n_obs;
  const double total = n_obs + mdp.alpha;

  c[K] = new_cluster_logpr(yline, i);
  w[K] = std::log(mdp.alpha / total);
  double mxh = -HUGE_VAL;
  for (int k = 0; k < K; k++) {
    c[k] = logpr(yline, i, k);
    w[k] = std::log(mdp.count[k] / total);
    if (c[k] > mxh) mxh = c[k];
  }

  if (dahl_shares) {
    c[K] = std::log(mdp.alpha);
    w[K] = 0;
    double hC = 0;
    for (int k = 0; k < K; k++) hC += std::exp(c[k] - mxh);
    const double lgr = std::log(n_obs / hC);
    for (int k = 0; k < K; k++) {
      c[k] = c[k] - mxh + lgr;
      w[k] = 0;
    }
  }

  for (int k = 0; k <= K; k++) w[k] += c[k];
  int kmx;
  const double wmx = x_max(w, &kmx, K + 1);
  double s = 0;
  for (int k = 0; k <= K; k++) {
    w[k] = std::exp(w[k] - wmx);
    s += w[k];
  }
  if (!(s > 0) || !std::isfinite(s)) {
    char detail[240];
    std::snprintf(detail, sizeof detail,
                  "xgrid row %d of \"%s\" fits no cluster: with alpha=%g a covariate of the "
                  "vector or a setting of \"init.mdp\" is beyond what the model can weigh",
                  i, file, mdp.alpha);
    err_msg_at("pred_update", detail,
               "no valid cluster weight for covariate vector %d (all weights zero or not a "
               "number).",
               i);
  }
  x_div_r(w, s, w, K + 1);
}

// The work vectors of one update, taken from the kept storage: the
// weights w and log similarities c of the K + 1 components, and the data
// row (responses 0).
struct UPDATE_WORK {
  double *w, *c, *yline;
};

UPDATE_WORK update_storage() {
  scratch_len(&update_work, n + 1 > p ? n + 1 : p);
  UPDATE_WORK u = {update_work.vec[0], update_work.vec[1], update_work.vec[2]};
  x_zero(u.yline, p);
  return u;
}

// The mixture weights w[0..K] at covariate vector i, whose values are x:
// the data row (responses 0) takes the covariates, then the weights are
// formed.
const double* weights_at(const UPDATE_WORK& u, const double* x, int i, bool dahl_shares,
                         const char* file) {
  for (int j = 0; j < px; j++) u.yline[p0 + j] = x[j];
  mixture_weights(u.yline, i, dahl_shares, file, u.w, u.c);
  return u.w;
}

// --------------------------------------------------------- density grid

// One normal component of the mixture at covariate vector i, weight wk,
// mean m, variance v: stores (first component) or adds its weighted
// density and upper-tail probability at every grid point.  The tail
// 1 - cdfnorm stays inside the clamps of cdfnorm far from the mean.
void grid_component(Y_GRID* yg, int i, double wk, double m, double v, bool store) {
  const double sd = std::sqrt(v);
  double* pi = yg->pi[i];
  double* Si = yg->Si[i];
  for (int j = 0; j < yg->ny; j++) {
    const double dens = wk * pdfnorm(yg->y[j], m, sd);
    const double surv = wk * (1 - cdfnorm(yg->y[j], m, sd));
    if (store) {
      pi[j] = dens;
      Si[j] = surv;
    } else {
      pi[j] += dens;
      Si[j] += surv;
    }
  }
}

// Folds the latest evaluation into the running averages: after N updates
// p and S are the arithmetic means of the N evaluations.
void average_in(Y_GRID* yg) {
  const double r = static_cast<double>(yg->n_update) / (yg->n_update + 1);
  for (int i = 0; i < yg->nx; i++)
    for (int j = 0; j < yg->ny; j++) {
      yg->p[i][j] = r * yg->p[i][j] + (1 - r) * yg->pi[i][j];
      yg->S[i][j] = r * yg->S[i][j] + (1 - r) * yg->Si[i][j];
    }
  yg->n_update++;
}

// --------------------------------------------------------------- output

// No value that is not finite goes into a prediction file unnoticed.  The
// covariate vectors and the mixture weights are checked where they are
// formed; should anything else (a cluster's mean or variance beyond the
// range of double) give such a value, the run stops here naming the file,
// which is left as it was.
void require_finite(const char* proc, const char* name, double** x, int rows, int cols) {
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++)
      if (!std::isfinite(x[i][j]))
        err_msgf(proc,
                 "\"%s\": row %d, column %d is %g, not a finite number; the file is not "
                 "written",
                 name, i, j, x[i][j]);
}

// writeDoubleArray and writeDoubleMatrix write to ofile; with ofile pointed
// at a text buffer the files get exactly their bytes.
void matrix_text(TEXTBUF* t, const char* proc, const char* name, double** x, int rows, int cols) {
  require_finite(proc, name, x, rows, cols);
  ofile = textBegin(t);
  writeDoubleMatrix(x, rows, cols);
}

void replace_matrix(const char* proc, const char* name, double** x, int rows, int cols) {
  TEXTBUF t;
  matrix_text(&t, proc, name, x, rows, cols);
  textReplace(&t, proc, name);
}

// One block appended to the file, which the first block creates anew.
void append_block(TEXTBUF* t, const char* proc, const char* name, bool first) {
  if (first)
    textCreate(t, proc, name);
  else
    textAppendTo(t, proc, name);
}

}  // namespace

// ------------------------------------------------------------ records

Y_GRID* yalloc() {
  Y_GRID* yg = new (std::nothrow) Y_GRID();
  if (!yg) nrerror("yalloc", "allocate a Y_GRID record", "");
  return yg;
}

YVEC_GRID* yvecalloc() {
  YVEC_GRID* yv = new (std::nothrow) YVEC_GRID();
  if (!yv) nrerror("yvecalloc", "allocate a YVEC_GRID record", "");
  return yv;
}

// ------------------------------------------------------- density grid

Y_GRID* py_init() {
  set_columns();
  openSettings(PY_INIT_FILE);
  int ny, nx, yi;
  scanInt(" ny ", &ny);
  require_positive(PY_INIT_FILE, "ny", ny);
  scanInt(" nx ", &nx);
  require_positive(PY_INIT_FILE, "nx", nx);
  scanInt(" yi ", &yi);
  if (p0 >= 2) require_response_index(PY_INIT_FILE, yi);
  // x, y and the four nx x ny tables, and the text of one table (about a
  // dozen bytes per value) while it is written.
  const double cells = double(nx) * ny;
  require_memory(8.0 * (double(nx) * px + ny + 4.0 * cells) + 5.0 * ROW_BYTES * nx + 24.0 * cells,
                 PY_INIT_FILE, "ny=%d grid points at nx=%d covariate vectors", ny, nx);

  // The record is reachable from the start, also when a read below fails.
  Y_GRID* yg = py = yalloc();
  yg->ny = ny;
  yg->nx = nx;
  yg->yi = yi;
  yg->n_update = 0;
  yg->x = dmatrix(0, nx - 1, 0, px - 1);
  yg->y = dvector(0, ny - 1);
  yg->p = dmatrix(0, nx - 1, 0, ny - 1);
  yg->S = dmatrix(0, nx - 1, 0, ny - 1);
  yg->pi = dmatrix(0, nx - 1, 0, ny - 1);
  yg->Si = dmatrix(0, nx - 1, 0, ny - 1);

  double ends[2];
  scanDoubleArray(" ygrid ", ends, 2);
  // The step between grid points is formed from upper - lower.
  if (!std::isfinite(ends[0]) || !std::isfinite(ends[1]) || !std::isfinite(ends[1] - ends[0]))
    err_msgf("pred_init", "%s: ygrid = %g %g, the ends of the grid must be finite numbers",
             PY_INIT_FILE, ends[0], ends[1]);
  grid(ends[0], ends[1], ny, yg->y);
  scanDoubleMatrix(" xgrid ", yg->x, nx, px);
  closeIn();
  require_covariates(PY_INIT_FILE, yg->x, nx);
  require_weighable(PY_INIT_FILE, yg->x, nx);
  return yg;
}

void py_update(int /*time*/, Y_GRID* yg) {
  const int K = mdp.n_class;
  const UPDATE_WORK u = update_storage();
  for (int i = 0; i < yg->nx; i++) {
    const double* w = weights_at(u, yg->x[i], i, sim.dahl == 1, PY_INIT_FILE);
    // New cluster: base mean and the predictive variance of slot K.
    if (p0 <= 1)
      grid_component(yg, i, w[K], mdp.mean1, new_cluster_var(), true);
    else
      grid_component(yg, i, w[K], mdp.mean[yg->yi], new_cluster_cov()[yg->yi][yg->yi], true);
    for (int k = 0; k < K; k++) {
      if (p0 <= 1)
        grid_component(yg, i, w[k], mdp.mu1[k], mdp.V1[k], false);
      else
        grid_component(yg, i, w[k], mdp.mu[k][yg->yi], mdp.V[k][yg->yi][yg->yi], false);
    }
  }
  average_in(yg);
}

void print_py(Y_GRID* yg) {
  const char* proc = "print_py";
  const bool first = py_first != 0;
  if (first) {
    TEXTBUF t;
    ofile = textBegin(&t);
    writeDoubleArray(yg->y, yg->ny, 1);
    textReplace(&t, proc, "py-y.mdp");
    replace_matrix(proc, "py-x.mdp", yg->x, yg->nx, px);
  }
  replace_matrix(proc, "py-p.mdp", yg->p, yg->nx, yg->ny);
  replace_matrix(proc, "py-S.mdp", yg->S, yg->nx, yg->ny);
  TEXTBUF t;
  matrix_text(&t, proc, "py-pi.mdp", yg->pi, yg->nx, yg->ny);
  append_block(&t, proc, "py-pi.mdp", first);
  matrix_text(&t, proc, "py-Si.mdp", yg->Si, yg->nx, yg->ny);
  append_block(&t, proc, "py-Si.mdp", first);
  py_first = 0;
}

// ---------------------------------------------------- predictive draws

YVEC_GRID* pyvec_init() {
  set_columns();
  openSettings(PYVEC_INIT_FILE);
  int nx;
  scanInt(" nx ", &nx);
  require_positive(PYVEC_INIT_FILE, "nx", nx);
  require_memory(8.0 * double(nx) * (px + p0) + 2.0 * ROW_BYTES * nx + 24.0 * double(nx) * p0,
                 PYVEC_INIT_FILE, "nx=%d covariate vectors", nx, 0);

  // The record is reachable from the start, also when a read below fails.
  YVEC_GRID* yv = pyvec = yvecalloc();
  yv->x = dmatrix(0, nx - 1, 0, px - 1);
  yv->y = dmatrix(0, nx - 1, 0, p0 - 1);
  yv->nx = nx;
  yv->n_update = 0;
  scanDoubleMatrix(" xgrid ", yv->x, nx, px);
  closeIn();
  require_covariates(PYVEC_INIT_FILE, yv->x, nx);
  require_weighable(PYVEC_INIT_FILE, yv->x, nx);
  return yv;
}

void pyvec_update(int /*time*/, YVEC_GRID* yv) {
  const int K = mdp.n_class;
  const UPDATE_WORK u = update_storage();
  for (int i = 0; i < yv->nx; i++) {
    const double* w = weights_at(u, yv->x[i], i, false, PYVEC_INIT_FILE);

    // Component: the first index whose partial sum reaches u.  Should
    // rounding keep every partial sum below u (u within rounding of 1),
    // the last component, the new cluster, is taken.
    const double u = runif();
    int k0 = K;
    double cum = 0;
    for (int k = 0; k <= K; k++) {
      cum += w[k];
      if (cum >= u) {
        k0 = k;
        break;
      }
    }

    double* yi = yv->y[i];
    if (k0 == K) {
      if (p0 <= 1)
        yi[0] = mdp.mean1 + std::sqrt(new_cluster_var()) * norm_rand();
      else
        mvnS_rand(p0, mdp.mean, new_cluster_cov(), yi);
    } else {
      if (p0 <= 1)
        yi[0] = mdp.mu1[k0] + std::sqrt(mdp.V1[k0]) * norm_rand();
      else
        mvnS_rand(p0, mdp.mu[k0], mdp.V[k0], yi);
    }
  }
  yv->n_update++;
}

void print_pyvec(YVEC_GRID* yv) {
  const char* proc = "print_pyvec";
  const bool first = pyvec_first != 0;
  if (first) replace_matrix(proc, "pyvec-x.mdp", yv->x, yv->nx, px);
  require_finite(proc, "pyvec-y.mdp", yv->y, yv->nx, p0);
  TEXTBUF t;
  ofile = textBegin(&t);
  for (int i = 0; i < yv->nx; i++) {
    std::printf("%d ", i);
    writeDoubleArray(yv->y[i], 1, p0);
  }
  append_block(&t, proc, "pyvec-y.mdp", first);
  pyvec_first = 0;
}

// ------------------------------------------------------------ schedule

void pred_init() {
  message("pred_init");
  if (mdp.py == 1) py = py_init();
  if (mdp.pyvec == 1) pyvec = pyvec_init();
}

void pred_update(int time) {
  if (mdp.py == 1) py_update(time, py);
  if (mdp.pyvec == 1) pyvec_update(time, pyvec);
  pred_finish();
}

void pred_finish() {
  if (mdp.py == 1) print_py(py);
  if (mdp.pyvec == 1) print_pyvec(pyvec);
}

namespace {

void visit_rows(const STATE_VISIT& visit, double** x, int rows, int cols) {
  for (int i = 0; i < rows; i++) visit(x[i], cols * sizeof(double));
}

}  // namespace

void visit_prediction(const STATE_VISIT& visit) {
  visit(&py_first, sizeof py_first);
  visit(&pyvec_first, sizeof pyvec_first);
  if (mdp.py == 1) {
    visit(&py->n_update, sizeof py->n_update);
    for (double** t : {py->p, py->S, py->pi, py->Si}) visit_rows(visit, t, py->nx, py->ny);
  }
  if (mdp.pyvec == 1) {
    visit(&pyvec->n_update, sizeof pyvec->n_update);
    visit_rows(visit, pyvec->y, pyvec->nx, p0);
  }
}

void visit_prediction_settings(const STATE_VISIT& visit) {
  if (mdp.py == 1) {
    for (int* v : {&py->ny, &py->nx, &py->yi}) visit(v, sizeof *v);
    visit(py->y, py->ny * sizeof(double));
    visit_rows(visit, py->x, py->nx, px);
  }
  if (mdp.pyvec == 1) {
    visit(&pyvec->nx, sizeof pyvec->nx);
    visit_rows(visit, pyvec->x, pyvec->nx, px);
  }
}

void pred_reset() {
  py = nullptr;
  pyvec = nullptr;
  py_first = 1;
  pyvec_first = 1;
}
