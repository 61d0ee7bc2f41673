// Model states for unit tests: the settings globals and the three records
// made for given column counts, and partitions linked the way the
// bookkeeping links them (each observation pushed at the head of its
// cluster's list).
#ifndef PPMCOV_TESTS_STATE_H
#define PPMCOV_TESTS_STATE_H

#include <vector>

namespace testutil {

// Column counts of a state: n observations, p0 responses, p1 continuous
// covariates, one categorical covariate per entry of q2 (its number of
// levels) and p4 counts.  There are no ordinal covariates.
struct StateDims {
  int n, p0, p1 = 0;
  std::vector<int> q2 = {};
  int p4 = 0;
};

// Sets n, p, p0..p4 and the matching fields of dta, clears mdp, sim and dta
// of everything a previous test left, allocates every array (zero-filled)
// and marks every slot's member list empty.  Settings globals other than
// the column counts are left as they are.
void make_state(const StateDims& d);

// Links the observations into cluster slot k, replacing what the slot
// held; the last one given becomes the head of the list.
void link_cluster(int k, const std::vector<int>& obs);

// Univariate responses: y[i] becomes the response of observation i, and
// observations 0..y.size()-1 are linked into cluster slot k as above.
void link_responses(int k, const std::vector<double>& y);

// An empty partition: K = 0, every slot empty with stale statistics and
// opening iteration 0, every observation unlinked (member -1).
void clear_partition();

// The partition with labels 0..K-1 (labels[i] the cluster of observation
// i), linked in index order so that the newest member is the head; sets K.
void set_partition(const std::vector<int>& labels);

// A small chain for the driver: six univariate observations without
// covariates starting in two clusters, base measure N(0, 1), S1 = 0.5,
// s = 4, total mass 1 with a Gamma(1, 1) prior; no hyperparameter updates,
// no console report, no prediction, and a fresh cluster-number tally.
void small_chain_state();

// Restarts generator 1 from the run's fixed seed pair.  The first uniform
// of a process seeds the engine itself, so one is requested beforehand
// the first time.
void restart_stream();

}  // namespace testutil

#endif
