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

// A run seed s moves both pairs on by s streams of 2^50 values: each
// component's seed times its stream jump to the power s, modulo its
// modulus.  Seed 0 leaves the system's pairs as they are.
TEST(Seeding, RunSeedMovesBothPairsOnByWholeStreams) {
  const int64_t jump1 = 2082007225, jump2 = 784306273;
  for (int32_t seed : {0, 1, 2, 12345, 2147483647}) {
    SCOPED_TRACE(seed);
    const int64_t d1 = 1234567890 * ref::powmod(jump1, seed, ref::m1) % ref::m1;
    const int64_t d2 = 123456789 * ref::powmod(jump2, seed, ref::m2) % ref::m2;
    const int64_t f1 = 123456789 * ref::powmod(jump1, seed, ref::m1) % ref::m1;
    const int64_t f2 = 981963 * ref::powmod(jump2, seed, ref::m2) % ref::m2;
    seed_run(seed);
    ref::Stream before{d1, d2};
    for (int i = 0; i < 5; i++) ASSERT_EQ(ignlgi(), before.next()) << "draw " << i;
    // The first uniform request starts the second pair's stream.
    std::vector<float> fixed = ref::uniforms(f1, f2, 3);
    EXPECT_EQ(runif(), (double)fixed[0]);
    EXPECT_EQ(runif(), (double)fixed[1]);
  }
  // One stream on is what setall gives generator 2.
  int32_t s1 = 123456789, s2 = 981963;
  advance_streams(1, &s1, &s2);
  setall(123456789, 981963);
  RANDOM_ENGINE e;
  get_engine(&e);
  EXPECT_EQ(s1, e.ig1[1]);
  EXPECT_EQ(s2, e.ig2[1]);
}

// The saved generator goes on with the very draws of the one it was taken
// from: seeds, the gamma set-up and the pending first-request seeding.
TEST(Seeding, RestoredGeneratorRepeatsTheDraws) {
  seed_run(3);
  // GD's set-up for 2.5, whose bound the GS draw then replaces: the next
  // GD draw at 2.5 rejects with GS's bound.
  for (int i = 0; i < 100; i++) gamdev(2.5);
  gamdev(0.5);
  RNG_STATE saved;
  get_rng_state(&saved);
  auto draws = [] {
    std::vector<double> x;
    for (int i = 0; i < 200; i++) x.push_back(gamdev(2.5));
    x.push_back(runif());
    x.push_back(norm_rand());
    return x;
  };
  const std::vector<double> want = draws();
  // Another stream and another shape in between.
  seed_run(99);
  for (int i = 0; i < 100; i++) gamdev(7.5);
  runif();
  set_rng_state(&saved);
  EXPECT_EQ(draws(), want);
}

}  // namespace
