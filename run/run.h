// The top layer: the run setup, the program's entry sequence and the Gibbs
// driver.  It stands above the model updates (sampler/) and the prediction
// (predict/), and nothing below includes it.
#ifndef PPMCOV_RUN_RUN_H
#define PPMCOV_RUN_RUN_H

// Run setup: reads and checks "init.mdp" and "data.mdp" into the model
// records, which it allocates.
void init();
// The entry sequence; returns the exit status.  after_setup, when given,
// runs once the settings and data are read (the fuzz harness bounds the
// run length there).
int ppm_main(void (*after_setup)() = nullptr);

// Driver.
void init_output();
// One sweep of conditional updates in the chain's fixed order: S (when
// S_prior is set), the configuration, each cluster's mean and covariance,
// the total mass, B (B_prior), the base mean (m_prior).  The driver, the
// benchmark and the tests all run the chain through it.
void sweep();
void gibbs();
void finish();

#endif
