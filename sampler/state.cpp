// Allocation of the model state.  Every array is made once, zero-filled,
// and lives until the process ends.  Per-cluster arrays have n + 1 slots
// (indices 0..n): every cluster of a partition plus the spare slot of a
// cluster being opened.
//
// One table lists the arrays of the state with their shapes; the
// allocation walks it to make them and the memory estimate walks it to
// count them, so that the two cannot drift apart.
#include <climits>
#include <vector>

#include "sampler/ppm.h"
#include "support/nrutil.h"

namespace {

enum KIND {
  INTS,           // rows ints (ivector)
  DOUBLES,        // rows doubles (dvector)
  INT_MATRIX,     // rows x cols ints (imatrix)
  DOUBLE_MATRIX,  // rows x cols doubles (dmatrix)
  SLOT_MATRICES   // one rows x cols double matrix in each of the n + 1 slots
};

// One array of the state and the field that holds it: an int* for INTS, a
// double* for DOUBLES, an int** for INT_MATRIX, a double** for
// DOUBLE_MATRIX, a double*** for SLOT_MATRICES.
struct SHAPE {
  KIND kind;
  long long rows, cols;
  void* field;
};

// The arrays of the active univariate or multivariate form, in the order
// they are made.
std::vector<SHAPE> state_shapes() {
  const long long N = n, slots = n + 1LL;
  std::vector<SHAPE> t = {
      // data
      {DOUBLE_MATRIX, N, p, &dta.Y},
      {DOUBLES, N, 0, &dta.CY},
      {INTS, N, 0, &dta.delta},
      // partition
      {INTS, slots, 0, &mdp.updated},
      {INTS, slots, 0, &mdp.count},
      {INTS, slots, 0, &mdp.first},
      {INTS, N, 0, &mdp.member},
      {INTS, slots, 0, &mdp.next},
      {INTS, slots, 0, &mdp.prev},
      {INTS, slots, 0, &mdp.new_},
      {INTS, slots, 0, &mdp.V_drawn},
  };
  if (p0 <= 1) {
    for (double** x : {&mdp.V1, &mdp.mu1, &mdp.Vt1, &mdp.mj1, &mdp.Vj1})
      t.push_back({DOUBLES, slots, 0, x});
  } else {
    for (double**** x : {&mdp.V, &mdp.V_cd_inv, &mdp.Vt, &mdp.Vt_cd_inv, &mdp.Vj})
      t.push_back({SLOT_MATRICES, p0, p0, x});
    t.push_back({DOUBLE_MATRIX, slots, p0, &mdp.mu});
    t.push_back({DOUBLE_MATRIX, slots, p0, &mdp.mj});
    for (double*** x : {&mdp.S, &mdp.S_cd_inv, &mdp.S_inv, &mdp.R_inv, &mdp.A_inv, &mdp.B,
                        &mdp.B_inv, &mdp.B_cd_inv, &mdp.C})
      t.push_back({DOUBLE_MATRIX, p0, p0, x});
    t.push_back({DOUBLES, p0, 0, &mdp.mean});
    t.push_back({DOUBLES, p0, 0, &mdp.aa});
  }
  // similarity
  const std::vector<SHAPE> similarity = {
      {DOUBLE_MATRIX, slots, p1, &sim.mj1},  {DOUBLE_MATRIX, slots, p1, &sim.sj1},
      {DOUBLES, p1, 0, &sim.mean1},          {DOUBLES, p1, 0, &sim.B1},
      {DOUBLES, p1, 0, &sim.V1},             {DOUBLES, p1, 0, &sim.alpha1},
      {SLOT_MATRICES, p2, dta.mx_q2 + 1LL, &sim.pij2},
      {DOUBLE_MATRIX, p2, dta.mx_q2 + 1LL, &sim.pi2},
      {DOUBLES, p2, 0, &sim.alpha2},         {DOUBLES, p4, 0, &sim.a4},
      {DOUBLES, p4, 0, &sim.b4},             {DOUBLES, p4, 0, &sim.alpha4},
      {DOUBLE_MATRIX, slots, p4, &sim.aj4},  {DOUBLE_MATRIX, slots, p4, &sim.bj4},
  };
  t.insert(t.end(), similarity.begin(), similarity.end());
  // The level counts are an aid to speed only: with more cells than an int
  // indexes, the statistics are always formed by walking the members (and
  // sim.nj2 stays null).
  const long long levels = static_cast<long long>(p2) * dta.mx_q2;
  if (levels <= INT_MAX) t.push_back({INT_MATRIX, slots, levels, &sim.nj2});
  t.push_back({INT_MATRIX, slots, p4, &sim.sj4});
  // starting labels and the scratch arrays of the configuration update
  t.push_back({INTS, N, 0, &member0});
  for (double** x : {&m_aux, &s_aux, &q_aux, &c_aux, &l_aux, &pr_aux})
    t.push_back({DOUBLES, N, 0, x});
  return t;
}

int last(long long count) { return static_cast<int>(count) - 1; }

void make(const SHAPE& s) {
  switch (s.kind) {
    case INTS:
      *static_cast<int**>(s.field) = ivector(0, last(s.rows));
      break;
    case DOUBLES:
      *static_cast<double**>(s.field) = dvector(0, last(s.rows));
      break;
    case INT_MATRIX:
      *static_cast<int***>(s.field) = imatrix(0, last(s.rows), 0, last(s.cols));
      break;
    case DOUBLE_MATRIX:
      *static_cast<double***>(s.field) = dmatrix(0, last(s.rows), 0, last(s.cols));
      break;
    case SLOT_MATRICES: {
      double*** a = darray_3(0, n);
      for (int k = 0; k <= n; k++) a[k] = dmatrix(0, last(s.rows), 0, last(s.cols));
      *static_cast<double****>(s.field) = a;
      break;
    }
  }
}

// The allocator makes at least one element of every array, the row
// array of a matrix without rows included.
double elements(long long count) { return count > 0 ? double(count) : 1.0; }

// Bytes the allocator is asked for (values and row pointers), and the
// number of separate allocations, of one array.
void count(const SHAPE& s, double* bytes, double* blocks) {
  const double value = s.kind == INTS || s.kind == INT_MATRIX ? sizeof(int) : sizeof(double);
  const double matrix = elements(s.rows) * sizeof(void*) + double(s.rows) * elements(s.cols) * value;
  switch (s.kind) {
    case INTS:
    case DOUBLES:
      *bytes += elements(s.rows) * value;
      *blocks += 1;
      break;
    case INT_MATRIX:
    case DOUBLE_MATRIX:
      *bytes += matrix;
      *blocks += 1 + double(s.rows);
      break;
    case SLOT_MATRICES:
      *bytes += (n + 1.0) * (sizeof(void*) + matrix);
      *blocks += 1 + (n + 1.0) * (1 + double(s.rows));
      break;
  }
}

// The values of one array, row by row.
void visit_values(const SHAPE& s, const STATE_VISIT& visit) {
  const size_t rows = static_cast<size_t>(s.rows), cols = static_cast<size_t>(s.cols);
  switch (s.kind) {
    case INTS:
      visit(*static_cast<int**>(s.field), rows * sizeof(int));
      break;
    case DOUBLES:
      visit(*static_cast<double**>(s.field), rows * sizeof(double));
      break;
    case INT_MATRIX:
      for (size_t i = 0; i < rows; i++) visit((*static_cast<int***>(s.field))[i], cols * sizeof(int));
      break;
    case DOUBLE_MATRIX:
      for (size_t i = 0; i < rows; i++)
        visit((*static_cast<double***>(s.field))[i], cols * sizeof(double));
      break;
    case SLOT_MATRICES:
      for (int k = 0; k <= n; k++)
        for (size_t i = 0; i < rows; i++)
          visit((*static_cast<double****>(s.field))[k][i], cols * sizeof(double));
      break;
  }
}

}  // namespace

void visit_state_arrays(const STATE_VISIT& visit) {
  for (const SHAPE& s : state_shapes())
    // The level counts are absent when they would be too many.
    if (!(s.field == &sim.nj2 && sim.nj2 == nullptr)) visit_values(s, visit);
}

void allocate_state() {
  for (const SHAPE& s : state_shapes()) make(s);
  if (static_cast<long long>(p2) * dta.mx_q2 > INT_MAX) sim.nj2 = nullptr;
  sim.counted = 0;
  reset_member_values();
}

double state_table_bytes() {
  double bytes = 0, blocks = 0;
  for (const SHAPE& s : state_shapes()) count(s, &bytes, &blocks);
  return bytes;
}

double state_bytes() {
  double bytes = 0, blocks = 0;
  for (const SHAPE& s : state_shapes()) count(s, &bytes, &blocks);
  // The allocator's bookkeeping of each separate allocation.
  const double per_block = 32.0;
  const double member_room = member_room_bytes(per_block);
  return bytes + per_block * blocks + member_room;
}
