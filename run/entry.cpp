// The program's entry sequence: run setup, output files, prediction set-up,
// the starting configuration (or a saved run), the Gibbs iterations and
// the end-of-run outputs, in this order.  It is the one place that turns a
// fatal failure into the exit status.
#include <cerrno>
#include <cstdio>

#include "predict/predict2.h"
#include "random/uniform.h"
#include "run/run.h"
#include "sampler/ppm.h"
#include "support/interface.h"
#include "support/mess.h"
#include "support/rand.h"

int ppm_main(void (*after_setup)()) {
  // The generator's fatal failures leave through the program's own exit.
  set_random_fatal([] { fatal_exit(stdout); });
  int status = 0;
  try {
    init();
    if (after_setup) after_setup();
    if (options.seed >= 0) seed_run(options.seed);
    // A continued run appends to the files of the run it continues.
    if (options.continue_run == 0) init_output();
    pred_init();
    int first = 0, last_init = 0;
    if (options.state == 1 || options.continue_run == 1) note_settings();
    if (options.continue_run == 1)
      restore_state(&first, &last_init);
    else
      init_config();
    gibbs(first, last_init);
    finish();
    // The console report is output too: a run whose report could not be
    // written (a full disk behind a redirection) does not end as a success.
    // The cause is known when the last flush fails; a failure met by an
    // earlier flush is kept only in the stream's error flag.
    errno = 0;
    const int err = std::fflush(stdout) != 0 ? errno : 0;
    if (err != 0 || std::ferror(stdout))
      fserror_cause("ppm_main", "write to", "standard output", err);
  } catch (const ppm_exit& e) {
    status = e.status;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
