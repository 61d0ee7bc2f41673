// Total-mass update by the auxiliary-variable scheme of Escobar and West
// (1995).  With a Gamma(a0, b0) prior (shape, rate) on alpha, K clusters
// and n observations:
//   eta | alpha ~ Beta(alpha + 1, n),
//   alpha | eta, K ~ pi Gamma(a0 + K, b0 - log eta)
//                    + (1 - pi) Gamma(a0 + K - 1, b0 - log eta),
// with pi / (1 - pi) = (a0 + K - 1) / (n (b0 - log eta)).
#include <cmath>

#include "sampler/ppm.h"
#include "support/rand.h"

void sample_alpha() {
  int K = mdp.n_class;

  // 1. Auxiliary variable; kept in the record for the trace output.
  double eta = betadev(mdp.alpha + 1.0, n);
  mdp.eta = eta;

  // 2.-3. Common rate and the weight of the larger shape.
  double b = mdp.b0 - log(eta);
  double A = mdp.a0 + K - 1;
  double pi = A / (n * b + A);

  // 4.-6. Choose the mixture component, then draw alpha from it.
  double u;
  duniform(1, &u);
  double shape = pi > u ? mdp.a0 + K : mdp.a0 + K - 1;
  mdp.alpha = gamdev_ab(shape, b);
}
