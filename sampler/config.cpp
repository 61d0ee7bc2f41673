// Configuration update: one Gibbs sweep over the cluster labels.
//
// The scheme is the "no gaps" algorithm of MacEachern and Mueller (1998,
// J. Comput. Graph. Statist. 7, 223-238; Algorithm 4 in Neal 2000, J.
// Comput. Graph. Statist. 9, 249-265), with the cluster means integrated
// out and the product-partition covariate similarity of Mueller, Quintana
// and Rosner (2011, J. Comput. Graph. Statist. 20, 260-278) in the prior.
// The chain moves on labellings whose K clusters fill slots 0..K-1 without
// gaps, and slot K holds the parameters (here the covariance) of the one
// candidate new cluster.  Every observation in turn:
//   - if it is alone in its cluster, it is reconsidered only with
//     probability 1/K (one uniform, drawn for every observation);
//   - otherwise, or when reconsidered, it is taken out and reassigned to
//     one of the K existing clusters or to the new one in slot K, with
//     probability proportional to
//         prior weight x covariate similarity x predictive likelihood,
//     where the prior weight is count[l] for an existing cluster (or, with
//     the distance-based similarity, the similarity rescaled to sum to
//     n - 1) and alpha / (K + 1) for the new cluster.
// The weight alpha / (K + 1), not alpha, and the 1/K rule for singletons
// are deliberate: together they make the no-gaps chain leave the
// partition's posterior invariant; changing either one alone does not.
// The new cluster is scored with the covariance that slot K holds (that of
// the cluster most recently closed there, or its prior draw), not a fresh
// draw, as the no-gaps scheme prescribes; a prior draw made under an S that
// has since been redrawn is replaced by one under the current S first.
//
// The likelihood is the normal predictive of a further member with the
// cluster's cached moments (setup_mu), its covariance held fixed during
// the sweep.  A right-censored response is re-imputed from the chosen
// cluster's predictive normal truncated at its censoring value.
#include <cmath>
#include <cstdio>

#include "sampler/ppm.h"
#include "sampler/slot_constants.h"
#include "support/mess.h"
#include "support/rand.h"
#include "support/vector.h"

namespace {

// Per slot, the predictive's standard deviation and normal terms (scalar
// response) or the constant of its log density (vector response), and the
// log of the cluster's size, its log prior weight.
SlotConstants normal_constants, mvn_constants, size_constants;

double log_size(int l) {
  const double size = mdp.count[l];
  return size_constants.get(l, &size, 1, 1, [size](double* v) { v[0] = log(size); })[0];
}

// sqrt(Vt1[l]) and normal_terms of it.
const double* scalar_constants(int l) {
  return normal_constants.get(l, &mdp.Vt1[l], 1, 3, [l](double* v) {
    v[0] = sqrt(mdp.Vt1[l]);
    const NormalTerms t = normal_terms(v[0]);
    v[1] = t.head;
    v[2] = t.twice_var;
  });
}

double vector_loglik(int i, int l) {
  double** L = mdp.Vt_cd_inv[l];
  double diagonal[64];
  if (p0 > 64) return mvn_logpdf(dta.Y[i], mdp.mj[l], L, p0);
  for (int j = 0; j < p0; j++) diagonal[j] = L[j][j];
  const double* c = mvn_constants.get(l, diagonal, p0, 1, [L](double* v) { v[0] = mvn_log_const(L, p0); });
  return mvn_logpdf(dta.Y[i], mdp.mj[l], L, p0, c[0]);
}

}  // namespace

// Log predictive likelihood of observation i's response in cluster slot l.
// With censoring on, the predictive mean and standard deviation are handed
// back through m and s for the imputation; a censored response contributes
// its survival probability log P(Y > CY[i]).
double loglik(int i, int l, double* m, double* s) {
  int K = mdp.n_class;
  if (l > K) err_msg("loglik", "l=%d > nclass=%d.", l, K);

  if (mdp.cens == 0 && p0 > 1) return vector_loglik(i, l);
  const double* c = scalar_constants(l);
  const NormalTerms t = {c[1], c[2]};
  if (mdp.cens == 0) return d_normal_dens(dta.Y[i][0], mdp.mj1[l], t);

  *m = mdp.mj1[l];
  *s = c[0];
  if (dta.delta[i] == 0) return log(1.0 - cdfnorm(dta.CY[i], *m, *s));
  return d_normal_dens(dta.Y[i][0], *m, t);
}

// Scores candidate slot l for observation i: likelihood, similarity
// (already in c_aux[l] when `similar` is set) and the log prior weight
// lpr; the total goes to q_aux[l].
static void score_candidate(int i, int l, double lpr, bool similar = false) {
  if (mdp.updated[l] == 0) setup_mu(l, 0);
  l_aux[l] = loglik(i, l, &m_aux[l], &s_aux[l]);
  if (!similar) c_aux[l] = logpr(dta.Y[i], i, l);
  pr_aux[l] = lpr;
  q_aux[l] = pr_aux[l] + c_aux[l] + l_aux[l];
}

// Distance-based similarity: rescale the similarities of the K existing
// clusters so that their exponentials sum to n - 1, and let them replace
// the size term of the prior weight.
static void rescale_dahl(int K) {
  double mx = c_aux[0];
  for (int l = 1; l < K; l++)
    if (c_aux[l] > mx) mx = c_aux[l];
  double h = 0.0;
  for (int l = 0; l < K; l++) h += exp(c_aux[l] - mx);
  double g = log((n - 1.0) / h);
  for (int l = 0; l < K; l++) {
    q_aux[l] = (c_aux[l] - mx + g) + l_aux[l];
    c_aux[l] = c_aux[l] - mx + g;
  }
}

// Turns the log weights q_aux[0..K] into weights relative to the largest,
// so that tiny likelihoods do not all underflow to zero.  A sweep cannot
// go on when no candidate keeps a usable weight.
static void normalise_weights(int i, int K) {
  int imax;
  double mx = x_max(q_aux, &imax, K + 1);
  double total = 0.0;
  for (int l = 0; l <= K; l++) {
    q_aux[l] = exp(q_aux[l] - mx);
    total += q_aux[l];
  }
  if (!(total > 0.0) || !std::isfinite(total)) {
    // Usually a setting or a value so extreme that every likelihood
    // underflows or overflows: show the quantities that enter the weights.
    char detail[400];
    std::snprintf(detail, sizeof detail,
                  "observation %d of \"data.mdp\" (response %g) fits no cluster: with alpha=%g, "
                  "base mean %g, S %g and B %g (first entries) a value of \"data.mdp\" or a "
                  "setting of \"init.mdp\" is beyond what the model can weigh",
                  i, dta.Y[i][0], mdp.alpha, p0 <= 1 ? mdp.mean1 : mdp.mean[0],
                  p0 <= 1 ? mdp.S1 : mdp.S[0][0], p0 <= 1 ? mdp.B1 : mdp.B[0][0]);
    err_msg_at("sample_config", detail,
               "no valid cluster weight for observation %d (all weights zero or not a number).", i);
  }
}

void sample_config() {
  for (int i = 0; i < n; i++) {
    // The uniform is drawn for every observation, skipped or not.
    double u = runif();
    if (mdp.member[i] == -1) err_msg("sample_config", "clusterless point %d!", i);

    // A singleton is reconsidered only with probability 1/K.
    if (mdp.count[mdp.member[i]] == 1 && u > 1.0 / mdp.n_class) continue;

    take_out(i);
    int K = mdp.n_class;

    // The distance-based similarities of the K clusters are formed together.
    if (sim.dahl == 1) dahl_hil_all(i, K, c_aux);
    for (int l = 0; l < K; l++) score_candidate(i, l, log_size(l), sim.dahl == 1);
    if (sim.dahl == 1 && K > 0) rescale_dahl(K);
    // The new cluster at slot K, with the covariance that slot holds, drawn
    // anew first if it belongs to a superseded S.
    current_spare_V(K);
    score_candidate(i, K, log(mdp.alpha / (K + 1.0)));

    normalise_weights(i, K);
    int k_new;
    multinomial(1, K + 1, q_aux, &k_new);

    // The check of the predictive sd follows the imputation on purpose:
    // the imputation's draws come first in the random stream either way.
    if (mdp.cens == 1 && dta.delta[i] == 0) {
      dta.Y[i][0] = norm_trunc_left(m_aux[k_new], s_aux[k_new], dta.CY[i]);
      member_values_changed(i);
      if (s_aux[k_new] < 1e-05) err_msg("sample_config", "small sd for ind=%d, k=%d.", i, k_new);
    }

    add_class(i, k_new);
  }
  // The self-check of the member lists, once per sweep (after every move
  // as well in a checked build).
  check_class();
}
