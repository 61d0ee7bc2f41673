// The Gibbs driver: empties the trace files, runs the iteration schedule
// (reinitialisation, report, hyperparameter, partition and cluster
// updates, post-burn-in tallies, trace output and prediction updates) and
// writes the final records.
#include "predict/predict2.h"
#include "sampler/ppm.h"
#include "support/interface.h"

// Trace files that every record is appended to; emptied once per run.
static const char* const trace_files[] = {"par.mdp",    "mu.mdp",   "V.mdp",    "S.mdp",
                                          "member.mdp", "B.mdp",    "mean.mdp", "mj1.mdp",
                                          "pij2.mdp",   "aj4.mdp"};

void init_output() {
  for (const char* name : trace_files) {
    openOut(name);
    closeOut();
  }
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

// Cluster means and covariances, alternating cluster by cluster.
static void sample_clusters() {
  for (int k = 0; k < mdp.n_class; k++) {
    sample_mu(k);
    sample_V(k);
    moments_stale(k, k);
  }
}

// The prediction reads the new-cluster predictive of slot K: bring it up
// to date first.
static void current_new_cluster() {
  if (mdp.updated[mdp.n_class] == 0) setup_mu(mdp.n_class, 0);
}

// Tallies and outputs of a post-burn-in iteration.
static void post_burnin() {
  update_nclass();
  if (on_period(iter, n_pi)) {
    print_pi();
    write_pars(iter);
    write_nclass();
  }
  if (on_period(iter, n_predupdate)) {
    current_new_cluster();
    pred_update(iter, mdp, dta, sim);
  }
}

void gibbs() {
  int last_init = 0;
  for (iter = 0; iter < n_iter; iter++) {
    // Restart from the initial partition; the burn-in restarts with it.
    if (iter > 0 && on_period(iter, n_reinitialize)) {
      reinitialize_config();
      last_init = iter;
    }
    if (mdp.verbose >= 0) print_pars(iter);

    if (S_prior != 0) sample_S();
    sample_config();
    sample_clusters();
    sample_alpha();
    if (B_prior != 0) sample_B();
    if (m_prior != 0) sample_m();
    // Every slot's moments depend on B and the base mean, the spare ones too.
    if (B_prior != 0 || m_prior != 0) moments_stale(0, n);

    if (iter - last_init > n_discard) post_burnin();
  }
}

void finish() {
  print_pi();
  pred_finish(mdp);
}
