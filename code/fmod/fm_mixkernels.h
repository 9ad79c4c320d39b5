// The mixer's inner loops: one run of one voice resampled, scaled by
// constant gains and added into the 32-bit stereo accumulator; and the
// accumulator clipped into 16-bit output.
//
// Three resamplers, cheapest first:
// - linear: two frames, a 14-bit weight;
// - cubic: four frames (Catmull-Rom), weights from a table of 1024 phases;
// - sinc: 24 frames of a Kaiser-windowed sinc whose pass band ends just
//   below half the source rate, from tables of 256 phases (the two phases
//   around a position are both applied and blended by the position's
//   remaining 15 bits). Playing faster than the output rate, a table with
//   a lower cut-off keeps what the output cannot hold from folding back
//   (nine tables, a quarter octave apart, up to four times the output rate).
//
// Two sets with the same results to the bit: plain C++ for every x86, and
// SSE2 for processors that have it. Plain C++ without Windows headers, so
// that the tests build it into themselves and compare both sets with the
// loops they replace and with a reference in double precision.
//
// Fixed point: positions are 32.32 frames, gains 0..256 (256 = unity), the
// accumulator is 8 bits above the output. The cubic and sinc filters can
// ring past full scale, so they carry a sample at half scale (16 bits with
// room for the overshoot) and mix it with twice the gain.
#pragma once

#include <cstdint>

/// The resamplers, in the order of their cost.
enum fmResample_e { e_resampleLinear, e_resampleCubic, e_resampleSinc, e_resampleCount };

/// Frames each resampler reads before the frame a position lies in, and
/// after it.
constexpr int FM_REACH_BEFORE[e_resampleCount] = {0, 1, 11};
constexpr int FM_REACH_AFTER[e_resampleCount] = {1, 2, 12};
/// The most frames any resampler reads before a position's frame, plus one.
constexpr int FM_HISTORY_FRAMES = 16;

const int FM_CUBIC_PHASES = 1024;
const int FM_SINC_TAPS = 24;
const int FM_SINC_PHASES = 256;
const int FM_SINC_TABLES = 9;

/// Sinc coefficients (1.0 = 32768): for each table and phase p, the weights
/// of frames idx-11 .. idx+12 at position idx + p / 256; phase 256 is phase
/// 0 one frame on, so that every phase has a next one to blend with. Every
/// phase's weights sum to 32768 exactly (a constant passes unchanged) and
/// their magnitudes to less than 65536 (no 32-bit sum of products
/// overflows).
struct fmSincTables_s {
    alignas(16) short coef[FM_SINC_TABLES][FM_SINC_PHASES + 1][FM_SINC_TAPS];
    double cutoff[FM_SINC_TABLES];  ///< of each table, in source frames' rate
};
const fmSincTables_s& fmSincTables();
/// The table a step (32.32 source frames per output frame) plays from.
int fmSincTableFor(uint64_t step);
/// Catmull-Rom weights of frames idx-1 .. idx+2 (1.0 = 16384, summing to
/// 16384 exactly) at position idx + p / 1024.
const short* fmCubicWeights(int phase);

/// Mixes `frames` frames of `data` (8-bit or 16-bit signed, mono or stereo
/// interleaved) from `pos`, advancing `pos` by `step` a frame. The caller
/// guarantees that frames idx-FM_REACH_BEFORE .. idx+FM_REACH_AFTER exist
/// for every position idx reached.
typedef void (*fmMixRun_t)(const void* data, uint64_t& pos, uint64_t step, int* acc, int frames, int gl, int gr);
/// The same while the gains glide: `gl` and `gr` are 16.16 and grow by `dl`
/// and `dr` before each frame, which mixes with their whole parts.
typedef void (*fmMixRamp_t)(const void* data, uint64_t& pos, uint64_t step, int* acc, int frames, int& gl, int& gr,
                            int dl, int dr);
/// Writes `frames` stereo frames of the accumulator, scaled down and clipped.
typedef void (*fmMixClip_t)(const int* acc, short* out, int frames);

struct fmMixKernels_s {
    fmMixRun_t run[e_resampleCount][2][2];  ///< [resampler][16-bit data][stereo data]
    fmMixRamp_t ramp[e_resampleCount][2][2];
    fmMixClip_t clip;
};

/// The plain set.
const fmMixKernels_s& fmMixKernelsPlain();
/// The SSE2 set, or null when the processor lacks SSE2.
const fmMixKernels_s* fmMixKernelsSse2();
