// Definitions of the global model state and settings.
#include "sampler/ppm.h"

MDP_PARS mdp;
SIM_PAR sim;
DTA dta;

int n, p, p0, p1, p2, p3, p4;
// With n_discard = 100, gibbs starts tallying at iteration 101, and the count restarts at each
// reinitialisation.
int n_iter, iter, n_discard, n_reinitialize, n_pi, n_predupdate, n_printallpars;
int m_prior, B_prior, S_prior;
int n_class0;
int* member0;
// Must be set before loglik_start, which sizes by it the running summaries that record_loglik
// indexes.
int loglik_on = 0;
int loglik_draws_on = 0;
double *m_aux, *s_aux, *q_aux, *c_aux, *l_aux, *pr_aux;
FILE *parFile, *muFile, *VFile, *SFile, *memberFile, *BFile, *meanFile, *mj1file, *pij2file,
    *aj4file;

double* nclass;
int max_nclass = 0;
int nclass_initialized = 0;
