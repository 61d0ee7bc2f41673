// Posterior prediction at user-supplied covariate vectors: the predictive
// density and survival function of one response column on a grid,
// averaged over the prediction updates, and predictive draws of the whole
// response vector.  The prediction reads the model records of sampler/
// (mdp, sim, dta and the column counts) directly and changes none of them;
// nothing of sampler/ includes it.
#ifndef PPMCOV_PREDICT_PREDICT2_H
#define PPMCOV_PREDICT_PREDICT2_H

#include "sampler/ppm.h"

struct Y_GRID {
  int ny;
  int nx;
  int yi;
  int n_update;
  double** x;   // nx x px covariate vectors
  double* y;    // ny grid points
  double** p;   // nx x ny running average of the density
  double** S;   // nx x ny running average of the survival function
  double** pi;  // nx x ny density of the latest update
  double** Si;  // nx x ny survival function of the latest update
};

struct YVEC_GRID {
  int nx;
  int n_update;
  double** x;  // nx x px covariate vectors
  double** y;  // nx x p0 draws of the latest update
};

extern int px;  // number of covariate columns, p - p0

Y_GRID* yalloc();
Y_GRID* py_init();
void py_update(int time, Y_GRID* py);
void print_py(Y_GRID* py);

YVEC_GRID* yvecalloc();
YVEC_GRID* pyvec_init();
void pyvec_update(int time, YVEC_GRID* pyvec);
void print_pyvec(YVEC_GRID* pyvec);

void pred_init();
void pred_update(int time);
void pred_finish();

// The prediction's accumulators and the flags of the appended files, for
// a saved run: every running average and latest update, the number of
// updates, and whether print_py / print_pyvec have been called.
void visit_prediction(const STATE_VISIT& visit);
// The prediction's settings as read (grids and covariate vectors): what a
// saved run must have been given to be continued.
void visit_prediction_settings(const STATE_VISIT& visit);

// Returns prediction to its program-start state: no records, and the next
// print_py / print_pyvec is a first call again.  Lets one process run
// several independent runs (the tests do).
void pred_reset();

#endif
