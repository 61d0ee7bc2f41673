// The memory estimate of the model state against what its allocation asks
// for: the estimate walks the same table of shapes that the allocation
// walks, and the bytes requested from the allocator must be exactly the
// table's, for every form of the state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sampler/ppm.h"
#include "tests/helpers/alloc_count.h"
#include "tests/helpers/state.h"

namespace {

struct StateCase {
  const char* name;
  testutil::StateDims dims;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateBytes : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateBytes, EstimateCountsEveryAllocatedByte) {
  const StateCase& c = GetParam();
  testutil::make_state(c.dims);
#ifdef PPMCOV_COUNT_ALLOCS
  // A second allocation of the same dimensions, counted (the first one,
  // made by make_state, is left behind: a test-only leak).
  const double before = g_calloc_bytes;
  allocate_state();
  EXPECT_EQ(g_calloc_bytes - before, state_table_bytes());
#endif
  EXPECT_GT(state_bytes(), state_table_bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateBytes,
    ::testing::Values(StateCase{"univariateNoCovariates", {7, 1}},
                      StateCase{"univariateEveryKind", {9, 1, 2, {3, 2}, 1}},
                      StateCase{"bivariate", {5, 2}},
                      StateCase{"threeResponsesEveryKind", {6, 3, 1, {4}, 2}},
                      StateCase{"oneObservation", {1, 1, 0, {2}, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
