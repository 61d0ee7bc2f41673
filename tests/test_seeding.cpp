// Seeding in a fresh process: the engine seeds itself with its default pair
// on its first draw, and the first uniform request of the distributions
// re-seeds it, exactly once, with the system's fixed pair.  The first test
// must be the first draw of the process (tests run in file order).
#include <gtest/gtest.h>

#include <vector>

#include "random/uniform.h"
#include "support/rand.h"
#include "tests/random_ref.h"

namespace {

TEST(Seeding, WithoutSetallTheEngineUsesItsDefaultPair) {
  ref::Stream st{1234567890, 123456789};
  for (int i = 0; i < 1000; i++) ASSERT_EQ(ignlgi(), st.next()) << "draw " << i;
}

TEST(Seeding, FirstUniformRequestReseedsOnce) {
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

}  // namespace
