// Random numbers on the host: the generator is MT19937 bit for bit (the C++
// library's std::mt19937 is the reference), and the floats are the exact
// product n * 2^-32 * x rounded once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "Random.h"

namespace {

TEST(RandomHost, SequencesMatchTheReferenceGeneratorAcrossRegenerations) {
    for (unsigned int seed : {0u, 1u, 5489u, 19650218u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        std::mt19937 reference(seed);
        mt_srand(seed);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(mt_rand(), reference()) << "draw " << i;
    }
}

TEST(RandomHost, IntegerRangeDrawsOneNumberEvenForZero) {
    std::mt19937 reference(77);
    mt_srand(77);
    for (unsigned int n : {0u, 1u, 2u, 10u, 0x80000000u, 0xFFFFFFFFu}) {
        const unsigned int r = reference();
        EXPECT_EQ(mt_randomi(n), n ? r % n : 0u) << n;
    }
}

// The exact product fits a long double's 64-bit significand (32 + 24 bits),
// so converting it to float is the one rounding.
float exactScaled(unsigned int n, float x) {
    return static_cast<float>(static_cast<long double>(n) * static_cast<long double>(x) * 0x1p-32L);
}

TEST(RandomHost, FloatsAreTheExactProductRoundedOnce) {
    const float scales[] = {1.0f, -1.0f, 3.0f, 0.1f, 1e-30f, 1e-38f, 1e-45f, 3.4e38f, -7.25f, 0.0f};
    for (float x : scales) {
        SCOPED_TRACE(x);
        for (unsigned int seed = 1; seed <= 50; ++seed) {
            mt_srand(seed);
            const unsigned int n = mt_rand();
            mt_srand(seed);
            const float got = mt_random(x);
            const float want = exactScaled(n, x);
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "n " << n << ": " << got << " vs " << want;
        }
    }
    // Below and above: a negative span gives x to 0, a range b..a when b < a.
    for (int i = 0; i < 1000; ++i) {
        const float r = mt_random(-2.0f);
        ASSERT_TRUE(r <= 0.0f && r >= -2.0f);
        const float s = mt_range(5.0f, 3.0f);
        ASSERT_TRUE(s >= 3.0f && s <= 5.0f);
    }
}

}  // namespace
