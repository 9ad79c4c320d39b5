// MT19937 and its integer and float helpers.
#include "Random.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

const int kWords = 624;
const int kMiddle = 397;
const unsigned int kMatrixA = 0x9908B0DFu;
const unsigned int kUpperMask = 0x80000000u;
const unsigned int kLowerMask = 0x7FFFFFFFu;
const unsigned int kDefaultSeed = 5489u;
const int kUnseeded = kWords + 1;

unsigned int s_state[kWords];
int s_position = kUnseeded;

inline unsigned int twist(unsigned int upper, unsigned int lower, unsigned int middle) {
    const unsigned int y = (upper & kUpperMask) | (lower & kLowerMask);
    return middle ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
}

inline unsigned int temper(unsigned int y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

// Renews all 624 words in place. Kept out of line: mt_rand stays small.
__attribute__((noinline)) void regenerate() {
    int k = 0;
    for (; k < kWords - kMiddle; ++k) s_state[k] = twist(s_state[k], s_state[k + 1], s_state[k + kMiddle]);
    for (; k < kWords - 1; ++k) s_state[k] = twist(s_state[k], s_state[k + 1], s_state[k + kMiddle - kWords]);
    s_state[kWords - 1] = twist(s_state[kWords - 1], s_state[0], s_state[kMiddle - 1]);
}

// 2^-32, exactly: the single-precision constant with the bits 0x2F800000.
float twoToMinus32() {
    const std::uint32_t bits = 0x2F800000u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
const float kTwoToMinus32 = twoToMinus32();

// Rounds to single precision now. On the x87 a float may otherwise live on
// in an 80-bit register and be rounded later, or never.
inline float roundToFloat(double value) {
    volatile float rounded = static_cast<float>(value);
    return rounded;
}

// n * 2^-32 * x, rounded to nearest (ties to even) once from the exact
// product. A double product would already be rounded (32 + 24 bits do not
// fit in 53), and an x87 product depends on the FPU's precision setting,
// which the game's runtime may have lowered; integers are exact everywhere.
float scale(unsigned int n, float x) {
    if (!std::isfinite(x) || n == 0 || x == 0.0f) return roundToFloat(static_cast<double>(n) * kTwoToMinus32 * x);
    int exponent;
    const float fraction = std::frexp(std::fabs(x), &exponent);  // |x| = fraction * 2^exponent, fraction in [0.5, 1)
    const std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 24));  // exact, < 2^24
    exponent -= 24;
    std::uint64_t product = static_cast<std::uint64_t>(n) * mantissa;  // exact, < 2^56
    exponent -= 32;                                                    // value = product * 2^exponent

    // Keep 24 significant bits, fewer where the result falls below the
    // normal range (its last bit may not lie below 2^-149).
    int bits = 0;
    for (std::uint64_t p = product; p; p >>= 1) ++bits;
    int drop = bits - 24;
    if (exponent + drop < -149) drop = -149 - exponent;
    if (drop > 0) {
        if (drop > 60) {
            product = 0;  // far below half the smallest float
        } else {
            const std::uint64_t rest = product & ((std::uint64_t(1) << drop) - 1);
            const std::uint64_t half = std::uint64_t(1) << (drop - 1);
            product >>= drop;
            if (rest > half || (rest == half && (product & 1))) ++product;  // may carry to 2^24: still exact
        }
        exponent += drop;
    }
    const float magnitude = std::ldexp(static_cast<float>(product), exponent);  // exact: product < 2^25
    return x < 0.0f ? -magnitude : magnitude;
}

}  // namespace

void mt_srand(unsigned int seed) {
    s_state[0] = seed;
    for (unsigned int i = 1; i < static_cast<unsigned int>(kWords); ++i)
        s_state[i] = 1812433253u * (s_state[i - 1] ^ (s_state[i - 1] >> 30)) + i;
    s_position = kWords;
}

unsigned int mt_rand() {
    // The position is read once: a call racing on another thread can then
    // repeat a number but never index outside the state.
    int position = s_position;
    if (__builtin_expect(position >= kWords, 0)) {
        if (position == kUnseeded) mt_srand(kDefaultSeed);
        regenerate();
        position = 0;
    }
    s_position = position + 1;
    return temper(s_state[position]);
}

unsigned int mt_randomi(unsigned int n) {
    const unsigned int r = mt_rand();
    return n ? r % n : 0;
}

float mt_random(float x) { return scale(mt_rand(), x); }

float mt_range(float a, float b) {
    const float span = roundToFloat(static_cast<double>(b) - a);
    // Both terms are floats: their sum formed in double (or wider) and
    // rounded to float is the correctly rounded sum.
    return roundToFloat(static_cast<double>(a) + mt_random(span));
}
