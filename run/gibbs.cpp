// The Gibbs driver: empties the trace files, runs the iteration schedule
// (reinitialisation, report, hyperparameter, partition and cluster
// updates, post-burn-in tallies, trace output and prediction updates) and
// writes the final records.
#include <cmath>
#include <cstdio>
#include <string>

#include "predict/predict2.h"
#include "run/run.h"
#include "sampler/ppm.h"
#include "support/interface.h"
#include "support/mess.h"

// Trace files that every record is appended to; emptied once per run.
static const char* const trace_files[] = {"par.mdp",    "mu.mdp",   "V.mdp",    "S.mdp",
                                          "member.mdp", "B.mdp",    "mean.mdp", "mj1.mdp",
                                          "pij2.mdp",   "aj4.mdp"};

void init_output() {
  for (const char* name : trace_files) {
    openOut(name);
    closeOut();
  }
  // The log-likelihood files only when their settings are on, so that a
  // run without them writes exactly the files it always did.
  loglik_start();
}

// True when a periodic action with the given period is due at iteration t.
// A period of 0 switches the action off; a negative period acts as its
// absolute value, since t % d is 0 exactly when t % |d| is.
static bool on_period(int t, int period) { return period != 0 && t % period == 0; }

// A slot's cached predictive moments (setup_mu) hold only for the
// covariance, spread B and base mean they were computed from.  Once one of
// these is redrawn the moments are marked stale, so that the configuration
// update recomputes them (drawing nothing) before it scores the cluster;
// scoring with superseded moments would make the chain sample another
// distribution than the posterior.
static void moments_stale(int first, int last) {
  for (int k = first; k <= last; k++) mdp.updated[k] = 0;
}

// What a draw is: a quantity of the whole model, or of one cluster.  The
// words are put together only when a failure is reported, not on every
// check of every cluster in every sweep.
struct Drawn {
  Drawn(const char* what, int cluster = -1) : what(what), cluster(cluster) {}
  const char* what;
  int cluster;  // -1: not a cluster's
};

static std::string name(const Drawn& d) {
  if (d.cluster < 0) return d.what;
  return std::string(d.what) + " of cluster " + std::to_string(d.cluster);
}

// A legal but extreme setting can still drive a draw beyond the range of
// double (or a variance to 0), after which every later quantity is
// not-a-number.  The run stops at the first such draw, naming it.
static void stop_drawn(const Drawn& what, double value) {
  err_msgf("gibbs", "%s is %g at iteration %d: the draws have left the range of double", name(what).c_str(),
           value, iter);
}

static void check_finite(const Drawn& what, const double* x, int count) {
  for (int j = 0; j < count; j++)
    if (!std::isfinite(x[j])) stop_drawn(what, x[j]);
}

static void check_variance(const Drawn& what, double v) {
  if (!(v > 0) || !std::isfinite(v)) stop_drawn(what, v);
}

static void check_matrix(const Drawn& what, double** a) {
  for (int i = 0; i < p0; i++) check_finite(what, a[i], p0);
}

static void check_S() {
  if (p0 <= 1)
    check_variance("S", mdp.S1);
  else
    check_matrix("S", mdp.S);
}

static void check_B() {
  if (p0 <= 1)
    check_variance("B", mdp.B1);
  else
    check_matrix("B", mdp.B);
}

static void check_m() { check_finite("the base mean", p0 <= 1 ? &mdp.mean1 : mdp.mean, p0 <= 1 ? 1 : p0); }

static void check_cluster(int k) {
  if (p0 <= 1) {
    check_finite({"the mean", k}, &mdp.mu1[k], 1);
    check_variance({"the variance", k}, mdp.V1[k]);
  } else {
    check_finite({"the mean", k}, mdp.mu[k], p0);
    check_matrix({"the covariance", k}, mdp.V[k]);
  }
}

// A failure inside an update (a factorisation, a check of a weight) is
// reported by the routine where it happens, which does not know the
// iteration; a line after its message says which update and iteration.
template <class F>
static void during(const Drawn& what, F update) {
  try {
    update();
  } catch (const ppm_exit& e) {
    std::fprintf(e.stream, " ** while drawing %s at iteration %d\n", name(what).c_str(), iter);
    std::fflush(e.stream);
    throw;
  }
}

// Cluster means and covariances, alternating cluster by cluster.
static void sample_clusters() {
  for (int k = 0; k < mdp.n_class; k++) {
    during({"the mean", k}, [k] { sample_mu(k); });
    during({"the covariance", k}, [k] { sample_V(k); });
    check_cluster(k);
    moments_stale(k, k);
  }
}

// The prediction reads the new-cluster predictive of slot K: bring it up
// to date first.  Slot K's covariance is a draw from its prior under the
// current S like that of any empty slot, slot n (every observation alone)
// included.
static void current_new_cluster() {
  const int K = mdp.n_class;
  // No move of the sampler reads or replaces slot n, so with S fixed its
  // covariance would stay one draw for the whole run and the prediction
  // would never average over its prior: it is drawn anew at every update
  // that reads it.
  if (K == n) mdp.V_drawn[n] = -1;
  current_spare_V(K);
  if (mdp.updated[K] == 0) setup_mu(K, 0);
}

// Tallies and outputs of a post-burn-in iteration.
static void post_burnin() {
  update_nclass();
  if (on_period(iter, n_pi)) {
    print_pi();
    write_pars(iter);
    write_nclass();
    if (loglik_on || loglik_draws_on) record_loglik();
  }
  if (on_period(iter, n_predupdate)) {
    current_new_cluster();
    during("the prediction", [] { pred_update(iter); });
  }
}

void sweep() {
  if (S_prior != 0) {
    during("S", sample_S);
    check_S();
  }
  during("the partition", sample_config);
  sample_clusters();
  during("alpha", sample_alpha);
  if (!(mdp.alpha >= 0) || !std::isfinite(mdp.alpha)) stop_drawn("alpha", mdp.alpha);
  if (B_prior != 0) {
    during("B", sample_B);
    check_B();
  }
  if (m_prior != 0) {
    during("the base mean", sample_m);
    check_m();
  }
  // Every slot's moments depend on B and the base mean, the spare ones too.
  if (B_prior != 0 || m_prior != 0) moments_stale(0, n);
}

static bool keeps_state() { return options.state == 1 || options.continue_run == 1; }

void gibbs(int first, int last_init) {
  // The initial clusters' parameters, drawn from their priors.
  iter = first;
  if (first == 0)
    for (int k = 0; k < mdp.n_class; k++) check_cluster(k);
  for (iter = first; iter < n_iter; iter++) {
    // Restart from the initial partition; the burn-in restarts with it.
    if (iter > 0 && on_period(iter, n_reinitialize)) {
      reinitialize_config();
      last_init = iter;
    }
    if (mdp.verbose >= 0) print_pars(iter);

    sweep();

    if (iter - last_init > n_discard) {
      post_burnin();
      if (keeps_state() && on_period(iter, n_pi)) save_state(iter + 1, last_init);
    }
  }
  if (keeps_state()) save_state(n_iter, last_init);
}

void finish() {
  print_pi();
  pred_finish();
}
