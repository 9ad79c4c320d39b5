// The mixer's inner loops: one run of one voice resampled with linear
// interpolation, scaled by constant gains and added into the 32-bit stereo
// accumulator; and the accumulator clipped into 16-bit output.
//
// Two sets with the same results to the bit: plain C++ for every x86, and
// SSE2 (four frames a step) for processors that have it. Plain C++ without
// Windows headers, so that the tests build it into themselves and compare
// both sets with the loops they replace.
//
// Fixed point: positions are 32.32 frames, gains 0..256 (256 = unity), the
// interpolation weight has 14 bits, the accumulator is 8 bits above the
// output.
#pragma once

#include <cstdint>

/// Mixes `frames` frames of `data` (8-bit or 16-bit signed, mono or stereo
/// interleaved) from `pos`, advancing `pos` by `step` a frame. The caller
/// guarantees that frame idx+1 exists for every position idx reached.
typedef void (*fmMixRun_t)(const void* data, uint64_t& pos, uint64_t step, int* acc, int frames, int gl, int gr);
/// The same while the gains glide: `gl` and `gr` are 16.16 and grow by `dl`
/// and `dr` before each frame, which mixes with their whole parts.
typedef void (*fmMixRamp_t)(const void* data, uint64_t& pos, uint64_t step, int* acc, int frames, int& gl, int& gr,
                            int dl, int dr);
/// Writes `frames` stereo frames of the accumulator, scaled down and clipped.
typedef void (*fmMixClip_t)(const int* acc, short* out, int frames);

struct fmMixKernels_s {
    fmMixRun_t run[2][2];  ///< [16-bit data][stereo data]
    fmMixRamp_t ramp[2][2];
    fmMixClip_t clip;
};

/// The plain set.
const fmMixKernels_s& fmMixKernelsPlain();
/// The SSE2 set, or null when the processor lacks SSE2.
const fmMixKernels_s* fmMixKernelsSse2();
