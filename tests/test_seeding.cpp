// Seeding in a fresh process: the engine seeds itself with its default pair
// on its first draw, and the first uniform request of the distributions
// re-seeds it, exactly once, with the system's fixed pair.  Each check runs
// in a process of its own, so that it sees the engine as a fresh run does
// whatever other tests have drawn: the death-test machinery re-executes
// the test binary for this one test ("threadsafe" style).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "random/uniform.h"
#include "support/rand.h"
#include "tests/random_ref.h"

namespace {

// Runs check in a fresh process; its failures are reported from there.
void in_fresh_process(void (*check)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        check();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

void default_pair() {
  ref::Stream st{1234567890, 123456789};
  for (int i = 0; i < 1000; i++) ASSERT_EQ(ignlgi(), st.next()) << "draw " << i;
}

TEST(Seeding, WithoutSetallTheEngineUsesItsDefaultPair) { in_fresh_process(default_pair); }

void reseeds_once() {
  // Normals and gammas drawn before the first uniform request come from
  // the default stream and leave no trace on the uniforms after it.
  for (int i = 0; i < 7; i++) norm_rand();
  gamdev(2.5);
  std::vector<float> fixed = ref::uniforms(123456789, 981963, 1000);
  EXPECT_EQ(runif(), (double)fixed[0]);
  double x[3];
  duniform(3, x);
  for (int i = 0; i < 3; i++) EXPECT_EQ(x[i], (double)fixed[1 + i]);
  EXPECT_EQ(runif(), (double)fixed[4]);

  // Later requests do not re-seed: after a restart of the stream and six
  // draws, the next uniform lies further along it, not at its start.
  setall(123456789, 981963);
  for (int i = 0; i < 5; i++) ranf();
  norm_rand();
  double u = runif();
  bool later = false;
  for (int i = 6; i < 1000 && !later; i++) later = (u == (double)fixed[i]);
  EXPECT_TRUE(later);
  EXPECT_NE(u, (double)fixed[0]);
}

TEST(Seeding, FirstUniformRequestReseedsOnce) { in_fresh_process(reseeds_once); }

}  // namespace
