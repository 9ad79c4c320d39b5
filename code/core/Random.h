// Random: the process-wide Mersenne Twister (MT19937) random numbers.
//
// One 32-bit MT19937 generator, bit for bit the published one, shared by
// every caller in the process: the game, and the sound plug-in's playlists
// and sound handles. Used without seeding it starts as if seeded with 5489;
// mt_srand restarts the sequence at any time.
//
// Floats: mt_random(x) is the next 32-bit number times 2^-32 times x, rounded
// to single precision once from the exact product, so results do not depend
// on the FPU's precision setting; mt_range(a, b) is a + mt_random(b - a).
//
// \threadsafety No lock: callers on several threads share one sequence and
// a call is not atomic with respect to another thread's call. Concurrent
// calls never read outside the generator's state, but they may draw the same
// number twice.
#pragma once

#include "CoreApi.h"

/// Seeds the generator; the next mt_rand starts the sequence of that seed.
CORE_API void mt_srand(unsigned int seed);

/// The next 32-bit number of the sequence.
CORE_API unsigned int mt_rand();

/// A number from 0 to n - 1 (mt_rand() % n, with its slight bias towards
/// small values). n = 0 gives 0. Always draws one number.
CORE_API unsigned int mt_randomi(unsigned int n);

/// A float from 0 to x (x itself is possible by rounding, for x = 1 when the
/// drawn number is 2^32 - 128 or more); a negative x gives x to 0.
CORE_API float mt_random(float x);

/// A float from a to b: a + mt_random(b - a), the difference rounded to
/// single precision first, the sum rounded once. b below a gives b to a.
CORE_API float mt_range(float a, float b);
