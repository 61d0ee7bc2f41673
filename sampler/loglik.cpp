// Pointwise log-likelihood for model comparison.
//
// At every iteration that gets a trace record (post-burn-in, on the npi
// period), each observation's log-likelihood given the parameters of its
// own cluster k = member[i]:
//   log N(y_i; mu_k, V_k)          the p0 response columns (a variance V_k
//                                  with one response), and for a
//   log P(Y > c_i), Y ~ N(mu_k, V_k)  right-censored response, c_i its
//                                  censoring value.
// Taking it at the recorded iterations makes its draws those of the trace
// files, so that the matrix rows line up with the records of "par.mdp" and
// the running summaries are exactly those of the matrix.
//
// The running summaries are what the log pseudo-marginal likelihood (LPML,
// Geisser and Eddy 1979) and WAIC (Watanabe 2010) need, per observation i
// over its draws l_1 .. l_S:
//   log (1/S) sum_s exp(l_s)     the log of the mean likelihood,
//   log (1/S) sum_s exp(-l_s)    the log of the mean inverse likelihood,
//                                that is minus the log conditional
//                                predictive ordinate,
//   the mean and the variance (divisor S - 1) of l_s.
// The two sums of exponentials are kept as running logs, a = log sum_s
// exp(l_s) updated as a' = max(a, l) + log1p(exp(-|a - l|)), so that no
// likelihood underflows or overflows; mean and variance by Welford's
// update (1962): d = l - mean, mean += d / S, m2 += d (l - mean), the
// variance m2 / (S - 1).
//
// Nothing here draws a random number or changes the model state, so a
// chain is the same with these outputs on or off.
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "sampler/ppm.h"
#include "support/interface.h"
#include "support/mess.h"
#include "support/rand.h"

namespace {

const char* const summary_file = "loglik.mdp";
const char* const draws_file = "loglik-draws.mdp";

// Running summaries, one entry per observation, and the draws so far;
// the log-likelihoods of the current draw.
std::vector<double> log_sum_lik, log_sum_inv, mean_ll, m2_ll;
int draws = 0;
std::vector<double> ll;

// log(exp(a) + exp(b)) without leaving the log scale.
double log_add(double a, double b) {
  if (a < b) std::swap(a, b);
  if (b == -INFINITY) return a;
  return a + std::log1p(std::exp(b - a));
}

void put_exact(FILE* f, double v) {
  char buf[VALUE_TEXT_MAX];
  std::fwrite(buf, 1, formatExact(buf, v), f);
}

// The whole table of summaries, rewritten at each output step: a line with
// the iteration and the number of draws, then one line per observation.
void write_summaries() {
  TEXTBUF r;
  FILE* f = textBegin(&r);
  std::fprintf(f, "%d %d\n", iter, draws);
  const double log_draws = std::log(static_cast<double>(draws));
  for (int i = 0; i < n; i++) {
    put_exact(f, log_sum_lik[i] - log_draws);
    std::fputc(' ', f);
    put_exact(f, log_sum_inv[i] - log_draws);
    std::fputc(' ', f);
    put_exact(f, mean_ll[i]);
    std::fputc(' ', f);
    put_exact(f, draws > 1 ? m2_ll[i] / (draws - 1) : 0.0);
    std::fputc('\n', f);
  }
  textReplace(&r, "record_loglik", summary_file);
}

// One row of the matrix, appended: the iteration, then the log-likelihood
// of every observation in data order.
void write_draws() {
  TEXTBUF r;
  FILE* f = textBegin(&r);
  std::fprintf(f, "%d", iter);
  for (int i = 0; i < n; i++) {
    std::fputc(' ', f);
    put_exact(f, ll[i]);
  }
  std::fputc('\n', f);
  textAppendTo(&r, "record_loglik", draws_file);
}

}  // namespace

double obs_loglik(int i) {
  const int k = mdp.member[i];
  if (p0 > 1) return mvn_logpdf(dta.Y[i], mdp.mu[k], mdp.V_cd_inv[k], p0);
  const double s = std::sqrt(mdp.V1[k]);
  if (mdp.cens != 0 && dta.delta[i] == 0) return log_norm_upper(dta.CY[i], mdp.mu1[k], s);
  return d_normal_dens(dta.Y[i][0], mdp.mu1[k], s);
}

void loglik_start() {
  draws = 0;
  log_sum_lik.assign(loglik_on ? n : 0, -INFINITY);
  log_sum_inv.assign(loglik_on ? n : 0, -INFINITY);
  mean_ll.assign(loglik_on ? n : 0, 0.0);
  m2_ll.assign(loglik_on ? n : 0, 0.0);
  if (loglik_on) {
    openOut(summary_file);
    closeOut();
  }
  if (loglik_draws_on) {
    openOut(draws_file);
    closeOut();
  }
}

void record_loglik() {
  ll.resize(n);
  for (int i = 0; i < n; i++) {
    ll[i] = obs_loglik(i);
    // A cluster whose parameters make an observation's density vanish or
    // overflow leaves nothing to compare models by.
    if (!std::isfinite(ll[i]))
      err_msgf("record_loglik",
               "the log-likelihood of observation %d is %g at iteration %d (cluster %d): the "
               "cluster's parameters are beyond what the model can weigh",
               i, ll[i], iter, mdp.member[i]);
  }
  draws++;
  if (loglik_draws_on) write_draws();
  if (!loglik_on) return;
  for (int i = 0; i < n; i++) {
    const double l = ll[i];
    log_sum_lik[i] = log_add(log_sum_lik[i], l);
    log_sum_inv[i] = log_add(log_sum_inv[i], -l);
    const double d = l - mean_ll[i];
    mean_ll[i] += d / draws;
    m2_ll[i] += d * (l - mean_ll[i]);
  }
  write_summaries();
}

void visit_loglik(const STATE_VISIT& visit) {
  visit(&draws, sizeof draws);
  for (std::vector<double>* v : {&log_sum_lik, &log_sum_inv, &mean_ll, &m2_ll}) {
    // A restored run has not made them yet.
    v->resize(loglik_on ? n : 0);
    visit(v->data(), v->size() * sizeof(double));
  }
}
