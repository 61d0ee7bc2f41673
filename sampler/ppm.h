// Model state of the product partition sampler and its operations.
//
// The whole state lives in three global records (mdp: partition, cluster
// parameters, hyperparameters and switches; sim: covariate-similarity
// settings and per-cluster similarity statistics; dta: the data) and a set
// of plain settings globals.  Per-cluster arrays have n + 1 slots: the K
// clusters occupy 0..K-1 without gaps and slot K is the candidate new
// cluster.  With p0 <= 1 the response parameters are the scalar fields
// whose names end in 1; with p0 >= 2 the vector and matrix fields.
#ifndef PPMCOV_SAMPLER_PPM_H
#define PPMCOV_SAMPLER_PPM_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <vector>

struct DTA {
  double** Y;     // n x p data rows: responses, continuous, categorical, ordinal, count
  double* CY;     // censoring value of each observation
  int* delta;     // 1 observed, 0 right-censored
  int n_obs;
  int p, p0, p1, p2, p3, p4;
  int* q2;        // levels of each categorical covariate
  int mx_q2;      // largest entry of q2, 0 when p2 = 0
};

struct MDP_PARS {
  int cens;
  double*** V;          // (multi) cluster covariances
  double** mu;          // (multi) cluster means
  double*** V_cd_inv;   // (multi) Cholesky factor of V_k^-1
  double*** Vt;         // (multi) Vj_k + V_k: predictive covariance of a further member
  double*** Vt_cd_inv;  // (multi) Cholesky factor of Vt_k^-1
  double** mj;          // (multi) mean of mu_k given V_k and the members
  double*** Vj;         // (multi) covariance of mu_k given V_k and the members
  double* V1;           // (uni) scalar forms, n + 1 slots each
  double* mu1;
  double* Vt1;
  double* mj1;
  double* Vj1;
  double S1, R1_inv, B1, C1, aa1, A1_inv, mean1;  // (uni) hyperparameters
  int* updated;         // 1 while the cached statistics of the slot are current
  int s;                // degrees of freedom of the cluster covariance prior
  double** S;
  double** S_cd_inv;
  double** S_inv;
  double** R_inv;
  int q;                // degrees of freedom of the prior of S
  double eta;           // auxiliary variable of the total-mass update
  double alpha;         // total mass
  double a0, b0;        // gamma prior of alpha (shape, rate)
  double* mean;         // (multi) base mean
  double* aa;           // (multi) prior mean of the base mean
  double** A_inv;       // (multi) prior precision of the base mean
  double** B;           // (multi) prior covariance of the cluster means
  double** B_inv;
  double** B_cd_inv;
  double** C;
  int c;                // degrees of freedom of the prior of B^-1
  int py, pyvec, verbose;
  int n_class;          // K
  int* count;           // n + 1
  int* first;           // n + 1, -1 when empty
  int* member;          // n, -1 while taken out
  int* next;            // n + 1
  int* prev;            // n + 1
  int* new_;            // iteration in which the cluster in the slot was opened
                        // ("new" is a reserved word in C++)
  int n_S;              // draws of S so far
  int* V_drawn;         // n + 1: the draw of S that the slot's covariance belongs to
                        // (-1: none yet)
};

struct SIM_PAR {
  double** mj1;    // (n + 1) x p1 posterior mean of a cluster's covariate mean
  double** sj1;    // (n + 1) x p1 posterior variance of it
  double* mean1;   // p1 cov-mean1
  double* B1;      // p1 cov-B1
  double* V1;      // p1 cov-Vj1
  double* alpha1;  // p1 cov-alpha1
  double*** pij2;  // n + 1 slots of p2 x (mx_q2 + 1)
  double** pi2;    // p2 x (mx_q2 + 1) cov-pi2
  double* alpha2;  // p2 cov-alpha2
  double* a4;      // p4 cov-a4
  double* b4;      // p4 cov-b4
  double** aj4;    // (n + 1) x p4
  double** bj4;    // (n + 1) x p4
  double* alpha4;  // p4 cov-alpha4
  double dstar;    // distance bound of the distance-based similarity
  int dahl;        // 1 = distance-based similarity
  // Member counts behind pij2 and aj4, kept by add_class and take_out so
  // that a cluster's categorical and count statistics are refreshed without
  // walking its members.  Whole numbers, so the statistics come out exactly
  // as from a walk.  Used only while `counted` is 1: from the initial
  // partition on, once every member's categorical and count values are
  // valid levels and counts.
  int** nj2;       // (n + 1) x (p2 * mx_q2): members at level h of covariate j,
                   // at j * mx_q2 + h
  int** sj4;       // (n + 1) x p4: members' total of each count covariate
  int counted;
};

extern MDP_PARS mdp;
extern SIM_PAR sim;
extern DTA dta;

extern int n, p, p0, p1, p2, p3, p4;
extern int n_iter, iter, n_discard, n_reinitialize, n_pi, n_predupdate, n_printallpars;
extern int m_prior, B_prior, S_prior;
extern int n_class0;
extern int* member0;
// Optional settings after the initial partition: 1 writes the
// per-observation log-likelihood summaries ("loglik.mdp"), the whole
// matrix of log-likelihood draws ("loglik-draws.mdp").  0 by default.
extern int loglik_on, loglik_draws_on;
extern double *m_aux, *s_aux, *q_aux, *c_aux, *l_aux, *pr_aux;
extern FILE *parFile, *muFile, *VFile, *SFile, *memberFile, *BFile, *meanFile, *mj1file,
    *pij2file, *aj4file;

// Cluster-number tally of the trace output.
extern double* nclass;
extern int max_nclass;
extern int nclass_initialized;

// Allocates every array of the three records and of the settings globals,
// zero-filled, from n, p0..p4, dta.q2 and dta.mx_q2 (only the arrays of the
// active univariate or multivariate form).
void allocate_state();
// Bytes of the model state: state_table_bytes is what the allocation asks
// the allocator for (values and row pointers of every array of the state's
// table); state_bytes adds the allocator's bookkeeping and the room of the
// members' values, and is checked against the machine's memory before the
// state is made.  Both are computed in double precision, so that absurd
// sizes cannot overflow.
double state_table_bytes();
double state_bytes();
// Every array of the state's table (data, partition, cluster parameters and
// cached moments, similarity settings and statistics, starting labels), in
// the table's order, as visit(values, bytes) for each contiguous row: the
// arrays a saved run holds.
using STATE_VISIT = std::function<void(void*, size_t)>;
void visit_state_arrays(const STATE_VISIT& visit);

// Covariate similarity.
double logpr(const double* x, int i, int l);
// The term of continuous covariate j of logpr for value v in an empty
// cluster, whose statistics are the prior's (cov-mean1 and cov-B1): the
// same for every state of the chain.
double logpr_continuous_empty(int j, double v);
void setup_mj1(int j, int k);
void setup_pij2(int j, int k);
void setup_aj4(int j, int k);
void dahl_init();
double dahl_dist(const double* x1, const double* x2);
double dahl_hil(const double* xi, int k);
// The sum of the terms of dahl_hil over all n observations: a bound of
// dahl_hil(x, k) for every cluster of every partition.
double dahl_data_total(const double* x);
// dahl_hil for observation i's own covariates, the same bits, read from
// the exact sums kept per observation and cluster.
double dahl_hil_obs(int i, int k);
// c[l] = dahl_hil_obs(i, l) for the K clusters.
void dahl_hil_all(int i, int K, double* c);
// Upkeep of the kept sums of the distance-based similarity, by the member
// values' upkeep (sampler/members.cpp): every slot empty; observation i
// joined slot k; i left slot k (emptied: k has no member left); slots
// exchanged; slot k's list relinked directly (its sums formed anew from
// the list when next read).
void reset_dahl_sums();
void dahl_join(int i, int k);
void dahl_leave(int i, int k, bool emptied);
void swap_dahl_sums(int a, int b);
void forget_dahl_sums(int k);
// Whether the n_obs x n_obs table of pairwise terms fits the memory
// budget (a quarter of the machine's memory); dahl_init makes it then.  dahl_table(false) drops it, dahl_table(true) makes it anew.
bool dahl_table_fits(int n_obs);
void dahl_table(bool use);
// The kept distance-based sums carry their low parts into the high ones
// at least every `changes` changes of a cluster (0: as rarely as their
// range allows); lets tests exercise the carrying.
void dahl_normalise_after(int changes);
// The number of clusters whose distance-based sums are kept as a column of
// n sums (a cluster of one keeps none until a second member joins it).
int dahl_columns_kept();
// Upkeep of the member counts behind pij2 and aj4 (see SIM_PAR): the
// counts of a join or leave are taken with the member values' upkeep
// below.
void start_member_counts();
void swap_member_counts(int a, int b);

// Exact sums over the members of every occupied slot (sampler/members.cpp):
// the d = p0 + p1 columns and the products of the response columns, kept
// by the bookkeeping as members join and leave, with the member counts
// of the categorical and count covariates.  A member's data row must not
// change while it is in a cluster; one that changes while its observation
// is out of every cluster (a censored response imputed anew) must be told
// by member_values_changed before the observation joins again.
// Every slot empty; the members' terms cut anew from the data rows.
void reset_member_values();
// Observation i, out of every cluster, has a new data row.
void member_values_changed(int i);
// Slot k's list was relinked directly: its sums are read from the list
// when next used.
void forget_member_values(int k);
void push_member_value(int k, int i);
void drop_member_value(int k, int i);
void swap_member_values(int a, int b);
// Sums of the d columns over the members of slot k, each the exact sum
// rounded once to nearest (ties to even); zeros for an empty slot.
const double* member_sums(int k);
// The scatter sum_i (y_ia - mu[a]) (y_ib - mu[b]) over the members of slot
// k, formed exactly and rounded once; 0 for an empty slot.
double member_scatter(int k, int a, int b, const double* mu);
// Bytes of the sums' storage at its largest (every observation alone),
// with per_block bytes of allocator bookkeeping per allocation.
double member_room_bytes(double per_block);

// Cluster bookkeeping.
void add_class(int ind, int k);
void take_out(int ind);
void check_class();
// The self-check after a single move: check_class in a checked build
// (PPMCOV_CHECKED), nothing otherwise.  Every build checks once per sweep
// and after every (re)initialisation of the partition.
void check_after_move();
void init_config();
void reinitialize_config();

// Cluster location and covariance.
void make_ybar(int k, double* ybar);
void setup_mu(int k, int draw);
void sample_mu(int k);
void make_Sk(int k, double** S);
double make_Sk1(int k);
void sample_V(int k);
// Makes the covariance of the empty slot k a draw from its prior under the
// current S: a slot whose covariance belongs to a superseded draw of S (or
// that never received one) draws it anew and marks its moments stale.
void current_spare_V(int k);

// Shared scale matrices and base mean.
void sample_S();
void sample_B();
void sample_m();

// Configuration and total mass.
void sample_config();
double loglik(int i, int l, double* m, double* s);
void sample_alpha();

// Pointwise log-likelihood for model comparison (sampler/loglik.cpp).
// Log-likelihood of observation i given the parameters of its cluster.
double obs_loglik(int i);
// Empties the files that the settings switch on and clears the running
// summaries; once per run, before the first iteration.
void loglik_start();
// One draw of every observation's log-likelihood: the running summaries
// and their file, the matrix row.  At the iterations of the trace records.
void record_loglik();
// The running summaries and the number of draws, for a saved run.
void visit_loglik(const STATE_VISIT& visit);

// Output.
void print_pi();
void write_pars(int time);
void update_nclass();
void write_nclass();
void print_pars(int time);

#endif
