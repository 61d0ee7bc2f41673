// The top layer: the run setup, the program's entry sequence and the Gibbs
// driver.  It stands above the model updates (sampler/) and the prediction
// (predict/), and nothing below includes it.
#ifndef PPMCOV_RUN_RUN_H
#define PPMCOV_RUN_RUN_H

// Optional settings of "init.mdp", after the starting partition: each a
// label and a whole number, each at most once, in any order.
struct RUN_OPTIONS {
  int seed;          // seed of the generator (seed_run); -1: none given
  int state;         // 1: keep the run's state in "state.bin"
  int continue_run;  // 1: continue the run saved in "state.bin"
};
extern RUN_OPTIONS options;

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
// Iterations first .. n_iter - 1; last_init is the iteration of the latest
// reinitialisation (0 for a new run).  With a state kept, the run's state
// is saved after every output step and once more after the last iteration.
void gibbs(int first = 0, int last_init = 0);
void finish();

// Saved runs ("state.bin").  note_settings takes the digest of the settings
// and data that the draws depend on, once they are read and before the
// first draw; save_state writes the state of the run, whose next iteration
// is next_iter; restore_state reads it back in place of the initial
// partition, refusing a file of another run, and cuts the appended output
// files back to where they stood.
void note_settings();
void save_state(int next_iter, int last_init);
void restore_state(int* next_iter, int* last_init);

#endif
