// Total-mass update by the auxiliary-variable scheme of Escobar and West
// (1995, J. Amer. Statist. Assoc. 90, 577-588).  With a
// Gamma(a0, b0) prior (shape, rate) on alpha, K clusters and n
// observations, the posterior p(alpha | K), proportional to
// alpha^(a0 + K - 1) e^(-b0 alpha) Gamma(alpha) / Gamma(alpha + n), is the
// alpha-margin of a joint law of (alpha, eta) whose two conditionals are
// drawn in turn:
//   1. eta | alpha ~ Beta(alpha + 1, n);
//   2. b = b0 - log eta and the mixing weight pi, from
//      pi / (1 - pi) = (a0 + K - 1) / (n b);
//   3. one uniform chooses the component;
//   4. alpha | eta, K ~ Gamma(a0 + K, b) with probability pi,
//                       Gamma(a0 + K - 1, b) otherwise.
// The draws come in this order: the beta deviate, the uniform, the gamma.
#include <cmath>

#include "sampler/ppm.h"
#include "support/rand.h"

void sample_alpha() {
  int K = mdp.n_class;

  // 1. Auxiliary variable; kept in the record for the trace output.
  double eta = betadev(mdp.alpha + 1.0, n);
  mdp.eta = eta;

  // 2. Common rate and the weight of the larger shape.
  double b = mdp.b0 - log(eta);
  double A = mdp.a0 + K - 1;
  double pi = A / (n * b + A);

  // 3. Choose the mixture component ...
  double u;
  duniform(1, &u);
  double shape = pi > u ? mdp.a0 + K : mdp.a0 + K - 1;
  // 4. ... and draw alpha from it.
  mdp.alpha = gamdev_ab(shape, b);
}
