// The combined congruential generator against an exact 64-bit reference:
// stream values after seeding, the jump to the other generators, mltmod,
// the conversion to a single-precision uniform at both ends of (0, 1], and
// the fatal messages.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "random/uniform.h"
#include "tests/helpers/testutil.h"
#include "tests/random_ref.h"

namespace {

const int32_t kMaxZ = 2147483562;

TEST(Ignlgi, MatchesExactReferenceAfterSetall) {
  const int32_t pairs[][2] = {{123456789, 981963}, {1234567890, 123456789}, {1, 1},
                              {2147483562, 2147483398}};
  for (const auto& pr : pairs) {
    setall(pr[0], pr[1]);
    ref::Stream st{pr[0], pr[1]};
    for (int i = 0; i < 20000; i++) {
      int32_t z = ignlgi();
      ASSERT_EQ(z, st.next()) << "seeds " << pr[0] << "," << pr[1] << " draw " << i;
      ASSERT_GE(z, 1);
      ASSERT_LE(z, kMaxZ);
    }
  }
}

TEST(Ignlgi, FirstValueIsOneStepOfEachComponent) {
  setall(123456789, 981963);
  int64_t s1 = 40014LL * 123456789 % 2147483563;
  int64_t s2 = 40692LL * 981963 % 2147483399;
  int64_t z = s1 - s2;
  if (z < 1) z += kMaxZ;
  EXPECT_EQ(ignlgi(), z);
}

TEST(Ignlgi, SecondSetallRepeatsTheSequence) {
  setall(987654321, 55555);
  int32_t first[50];
  for (int32_t& z : first) z = ignlgi();
  setall(987654321, 55555);
  for (int32_t z : first) EXPECT_EQ(ignlgi(), z);
}

TEST(Ignlgi, WrapsWhenFirstComponentIsNotAboveSecond) {
  // States after one step: s1 = s2 gives 0 before the wrap; s1 < s2 gives
  // a negative difference.
  const int64_t targets[][2] = {{5000, 5000}, {10, 2000000000}, {2000000000, 2000000001}};
  for (const auto& t : targets) {
    int32_t seed1 = (int32_t)(t[0] * ref::powmod(ref::a1, ref::m1 - 2, ref::m1) % ref::m1);
    int32_t seed2 = (int32_t)(t[1] * ref::powmod(ref::a2, ref::m2 - 2, ref::m2) % ref::m2);
    setall(seed1, seed2);
    EXPECT_EQ(ignlgi(), t[0] - t[1] + kMaxZ);
  }
}

TEST(Setall, OtherGeneratorsStartOneStreamApart) {
  // Generator g starts from Xa^(2^50 (g-1)) times the seed; 2082007225 and
  // 784306273 are the published one-stream multipliers.
  const int32_t iseed1 = 123456789, iseed2 = 981963;
  setall(iseed1, iseed2);
  int64_t s1 = iseed1, s2 = iseed2;
  for (int32_t g = 1; g <= 32; g++) {
    gscgn(1, &g);
    ref::Stream st{s1, s2};
    for (int i = 0; i < 5; i++) EXPECT_EQ(ignlgi(), st.next()) << "generator " << g;
    s1 = 2082007225LL * s1 % ref::m1;
    s2 = 784306273LL * s2 % ref::m2;
  }
  int32_t one = 1;
  gscgn(1, &one);
  int32_t g;
  gscgn(0, &g);
  EXPECT_EQ(g, 1);
}

TEST(Setall, OneStreamMultipliersArePowersOfTheMultipliers) {
  // Xa^(2^50) mod m by 50 squarings, and Xa^(2^30) for the block jump.
  auto pow2k = [](int64_t a, int k, int64_t m) {
    for (int i = 0; i < k; i++) a = a * a % m;
    return a;
  };
  EXPECT_EQ(pow2k(40014, 50, ref::m1), 2082007225);
  EXPECT_EQ(pow2k(40692, 50, ref::m2), 784306273);
  EXPECT_EQ(pow2k(40014, 30, ref::m1), 1033780774);
  EXPECT_EQ(pow2k(40692, 30, ref::m2), 1494757890);
}

TEST(Mltmod, ExactOnTableAndSpread) {
  const int32_t cases[][3] = {
      {2082007225, 123456789, 2147483563},
      {784306273, 981963, 2147483399},
      {1033780774, 2147483562, 2147483563},
      {1, 1, 2147483563},
      {2147483562, 2147483562, 2147483563},
      {32767, 2147483398, 2147483399},
      {32768, 2147483398, 2147483399},
      {32769, 65536, 2147483399},
      {65535, 1000000007, 2147483563},
      {65536, 1000000007, 2147483563},
      {1073741824, 3, 2147483563},
      {1073741823, 2147483000, 2147483563},
      {40014, 53668, 2147483563},
      {6, 5, 7},
      {2147483646, 2147483646, 2147483647},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mltmod(c[0], c[1], c[2]), (int64_t)c[0] * c[1] % c[2])
        << c[0] << " * " << c[1] << " mod " << c[2];
  // Multipliers and seeds spread over the whole range, from a reference
  // stream.
  ref::Stream st{12345, 67890};
  for (int i = 0; i < 20000; i++) {
    int64_t m = (i % 2) ? ref::m1 : ref::m2;
    int32_t a = st.next() % (int32_t)(m - 1) + 1, s = st.next() % (int32_t)(m - 1) + 1;
    ASSERT_EQ(mltmod(a, s, (int32_t)m), (int64_t)a * s % m) << a << " " << s;
  }
}

TEST(Mltmod, OutOfRangeArgumentsAbort) {
  const int32_t bad[][3] = {{0, 5, 7}, {7, 5, 7}, {3, 0, 7}, {3, 7, 7}, {-1, 5, 7}};
  for (const auto& b : bad) {
    testutil::Captured c = testutil::capture([&] { mltmod(b[0], b[1], b[2]); });
    EXPECT_TRUE(c.exited);
    EXPECT_EQ(c.status, 1);
    char line[128];
    std::snprintf(line, sizeof line, " a = %12d s = %12d m = %12d\n", b[0], b[1], b[2]);
    EXPECT_EQ(c.out, std::string(" a, m, s out of order in mltmod - ABORT!\n") + line +
                         " mltmod requires: 0 < a < m; 0 < s < m\n");
  }
}

// setall so that the first ranf sees integer z.
float first_ranf_for(int32_t z) {
  int32_t seed1, seed2;
  ref::seeds_for_first_z(z, &seed1, &seed2);
  setall(seed1, seed2);
  return ranf();
}

TEST(Ranf, IsTheIntegerTimesTheConstantInSinglePrecision) {
  setall(123456789, 981963);
  std::vector<float> u = ref::uniforms(123456789, 981963, 20000);
  for (float r : u) ASSERT_EQ(ranf(), r);
}

TEST(Ranf, EndsOfTheRange) {
  // Exactly the 63 largest integers give 1.0.
  int count = 0;
  for (int32_t z = kMaxZ; z > kMaxZ - 200; z--) count += ref::uniform_of(z) == 1.0f;
  EXPECT_EQ(count, 63);
  EXPECT_EQ(first_ranf_for(kMaxZ), 1.0f);
  EXPECT_EQ(first_ranf_for(kMaxZ - 62), 1.0f);
  EXPECT_LT(first_ranf_for(kMaxZ - 63), 1.0f);
  EXPECT_EQ(first_ranf_for(kMaxZ - 63), std::nextafter(1.0f, 0.0f));
  // The smallest value is the float nearest 4.656613057e-10, never 0.
  EXPECT_EQ(first_ranf_for(1), (float)4.656613057e-10);
  EXPECT_GT(first_ranf_for(1), 0.0f);
}

TEST(Genunf, ScalesTheSameUniform) {
  setall(4711, 815);
  float u = ranf();
  setall(4711, 815);
  EXPECT_EQ(genunf(2.0f, 5.0f), (float)(2.0 + 3.0 * (double)u));
  setall(4711, 815);
  EXPECT_EQ(genunf(0.0f, 1.0f), u);
}

TEST(Genunf, LowAboveHighAborts) {
  testutil::Captured c = testutil::capture([] { genunf(1.0f, 0.0f); });
  EXPECT_TRUE(c.exited);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "LOW > HIGH in GENUNF: LOW     1.000000E+00 HIGH:     0.000000E+00\nAbort\n");
}

// Without an installed hook the generator ends the process itself: the
// same message on standard output, exit status 1.
TEST(Genunf, LowAboveHighWithoutHookEndsTheProcess) {
  std::string out = testutil::make_temp_dir("random-fatal") + "/stdout.txt";
  std::fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!std::freopen(out.c_str(), "w", stdout)) _exit(3);
    set_random_fatal(nullptr);
    genunf(1.0f, 0.0f);
    _exit(2);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(testutil::read_file(out),
            "LOW > HIGH in GENUNF: LOW     1.000000E+00 HIGH:     0.000000E+00\nAbort\n");
}

}  // namespace
