// The Mersenne Twister against the standard library's std::mt19937 (the
// published MT19937), and its float scaling against an exact reference.
#include <gtest/gtest.h>

#include <float.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "PlatformTestHelpers.h"
#include "Random.h"

namespace {

// The exact product n * 2^-32 * x rounded once to float: on the x87 with a
// 64-bit significand, 32 + 24 bits fit, so only the store rounds.
float referenceScale(std::uint32_t n, float x) {
    const unsigned int saved = _controlfp(0, 0);
    _controlfp(_PC_64, _MCW_PC);
    volatile long double product = static_cast<long double>(n) * 0x1p-32L * static_cast<long double>(x);
    volatile float rounded = static_cast<float>(product);
    _controlfp(saved, _MCW_PC);
    return rounded;
}

float referenceSum(float a, float r) {
    volatile float sum = static_cast<float>(static_cast<long double>(a) + r);
    return sum;
}

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string hexFloat(float f) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(f));
    return text;
}

// Run only in a fresh process: nothing has seeded the generator there.
TEST(Random, DISABLED_FreshUnseededStartsWithSeed5489) {
    std::mt19937 reference;  // default seed 5489
    for (int i = 0; i < 1300; ++i) ASSERT_EQ(mt_rand(), reference()) << "number " << i;
}

TEST(Random, UnseededGeneratorIsSeed5489) {
    EXPECT_EQ(PlatformTest::runFreshProcess("Random.DISABLED_FreshUnseededStartsWithSeed5489"), 0);
}

TEST(Random, SequencesEqualThePublishedGenerator) {
    // Seeds include the default, 0, all ones; 2000 numbers cross three
    // regenerations of the state.
    for (std::uint32_t seed : {5489u, 0u, 1u, 42u, 19650218u, 0xFFFFFFFFu, 0x80000000u}) {
        SCOPED_TRACE(seed);
        std::mt19937 reference(seed);
        mt_srand(seed);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(mt_rand(), reference()) << "number " << i;
    }
    // The 10000th number of the default sequence, as the standard fixes it.
    mt_srand(5489);
    unsigned int n = 0;
    for (int i = 0; i < 10000; ++i) n = mt_rand();
    EXPECT_EQ(n, 4123659995u);
}

TEST(Random, SeedingAgainRestartsTheSequence) {
    mt_srand(5489);
    std::vector<unsigned int> first;
    for (int i = 0; i < 700; ++i) first.push_back(mt_rand());
    mt_srand(5489);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(mt_rand(), first[i]) << i;
}

TEST(Random, RandomiIsTheRemainderAndAlwaysDrawsOne) {
    std::mt19937 reference(777);
    mt_srand(777);
    for (unsigned int n : {1u, 1u, 1u, 2u, 3u, 10u, 1000u, 0x80000001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(mt_randomi(n), reference() % n);
    }
    EXPECT_EQ(mt_randomi(0), 0u);  // an empty range gives 0 ...
    reference();
    EXPECT_EQ(mt_rand(), reference());  // ... and still draws a number
}

TEST(Random, RandomScalesWithOneRoundingOfTheExactProduct) {
    const float spans[] = {1.0f,   0.5f,        3.75f,   1000.0f,  -2.5f,   0.1f,
                           1e-30f, 1e30f,       FLT_MAX, -FLT_MAX, FLT_MIN, 1e-40f /* subnormal */,
                           7e-45f, 16777215.0f, 3.0e-29f};
    for (float x : spans) {
        SCOPED_TRACE(hexFloat(x));
        std::mt19937 reference(2024);
        mt_srand(2024);
        for (int i = 0; i < 20000; ++i) {
            const std::uint32_t n = reference();
            const float got = mt_random(x);
            const float want = referenceScale(n, x);
            ASSERT_TRUE(sameFloat(got, want)) << "n " << n << " got " << hexFloat(got) << " want " << hexFloat(want);
        }
    }
}

TEST(Random, RandomDoesNotDependOnTheFpuPrecision) {
    // A game's runtime may run the FPU at 53 or even 24 bits.
    for (unsigned int precision : {static_cast<unsigned int>(_PC_53), static_cast<unsigned int>(_PC_24)}) {
        SCOPED_TRACE(precision);
        std::mt19937 reference(99);
        mt_srand(99);
        for (int i = 0; i < 20000; ++i) {
            const std::uint32_t n = reference();
            const float x = (i % 2) ? 1.0f : 1234.567f;
            const unsigned int saved = _controlfp(0, 0);
            _controlfp(precision, _MCW_PC);
            const float got = mt_random(x);
            _controlfp(saved, _MCW_PC);
            ASSERT_TRUE(sameFloat(got, referenceScale(n, x))) << "n " << n;
        }
    }
}

TEST(Random, RandomZeroAndSpecialSpans) {
    mt_srand(5);
    EXPECT_EQ(mt_random(0.0f), 0.0f);
    EXPECT_TRUE(std::isinf(mt_random(std::numeric_limits<float>::infinity())));  // the number drawn is not 0
    EXPECT_TRUE(std::isnan(mt_random(std::numeric_limits<float>::quiet_NaN())));
}

// The first position in the sequence of the seed whose number lies in
// [low, high].
std::uint64_t findNumber(std::uint32_t seed, std::uint32_t low, std::uint32_t high, std::uint32_t& found) {
    std::mt19937 reference(seed);
    for (std::uint64_t i = 0;; ++i) {
        const std::uint32_t n = reference();
        if (n >= low && n <= high) {
            found = n;
            return i;
        }
    }
}

TEST(Random, RandomOfOneReachesOneOnlyFromTheTop128Numbers) {
    const std::uint32_t top = 0xFFFFFFFFu - 127u;  // 2^32 - 128
    const struct {
        std::uint32_t low, high;
        bool one;
    } cases[] = {{top, 0xFFFFFFFFu, true}, {top - 128u, top - 1u, false}};
    for (const auto& c : cases) {
        std::uint32_t n = 0;
        const std::uint64_t position = findNumber(5489, c.low, c.high, n);
        SCOPED_TRACE("number " + std::to_string(n) + " at " + std::to_string(position));
        mt_srand(5489);
        for (std::uint64_t i = 0; i < position; ++i) mt_rand();
        const float r = mt_random(1.0f);
        if (c.one)
            EXPECT_EQ(r, 1.0f);
        else
            EXPECT_EQ(r, 1.0f - 0x1p-24f);
    }
}

TEST(Random, RangeAddsTheScaledRoundedDifference) {
    const struct {
        float a, b;
    } cases[] = {{0.0f, 1.0f}, {2.0f, 5.0f}, {5.0f, 2.0f}, {-1.0f, 1.0f}, {0.1f, 0.7f}, {1e8f, 1.0f}, {-3.5f, -3.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(hexFloat(c.a) + " .. " + hexFloat(c.b));
        std::mt19937 reference(31337);
        mt_srand(31337);
        const float span = c.b - c.a;
        const float low = c.a < c.b ? c.a : c.b;
        const float high = c.a < c.b ? c.b : c.a;
        for (int i = 0; i < 5000; ++i) {
            const float got = mt_range(c.a, c.b);
            const float want = referenceSum(c.a, referenceScale(reference(), span));
            ASSERT_TRUE(sameFloat(got, want)) << "got " << hexFloat(got) << " want " << hexFloat(want);
            ASSERT_GE(got, low);
            ASSERT_LE(got, high);
        }
    }
}

}  // namespace
