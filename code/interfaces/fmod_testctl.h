// Test-only controls of fmod.dll: faults that its callers must survive and a
// tap on the mixed output. Not for games.
//
// \threadsafety Set the faults while the engine is closed or idle (those
// that say they may be set while it plays, the mixer's park included,
// excepted); the tap is called on the mixing thread (FSOUND_Update's caller
// for the non-real-time output), never while the engine holds its lock.
#pragma once

#include "fmod.h"

/// Receives every mixed block: `frames` interleaved 16-bit stereo frames.
typedef void (*fmTestTap_t)(const short* pcm, int frames, void* user);

#ifdef __cplusplus
extern "C" {
#endif

/// FSOUND_GetVersion gives `version` (0 restores the real one).
FMOD_API void fmTest_SetVersion(float version);
/// The next FSOUND_Init fails with `error` (an FMOD_ERRORS code; 0 cancels).
FMOD_API void fmTest_FailInit(int error);
/// The `nth` next allocation of the engine fails (1 = the next one; 0 cancels).
FMOD_API void fmTest_FailAllocation(int nth);
/// FSOUND_Init opens at most `channels` channels (0 = no limit).
FMOD_API void fmTest_LimitChannels(int channels);
/// Non-zero: the WinMM output no longer sees the buffers its device gives
/// back, as if the device had stopped; 0: it sees them again. May be set
/// while the engine plays.
FMOD_API void fmTest_StallDevice(int stalled);
/// FSOUND_SetOutput(-1), the automatic choice, picks `output` instead (an
/// FSOUND_OUTPUTTYPES value; -1 restores the automatic choice): lets tests
/// of a caller that asks for -1 run on the non-real-time output.
FMOD_API void fmTest_SetAutoOutput(int output);
/// Installs (or, with null, removes) the tap on the mixed output.
FMOD_API void fmTest_SetTap(fmTestTap_t tap, void* user);
/// Times a playing stream had no decoded data when the mixer needed it.
FMOD_API int fmTest_StreamUnderruns();
/// Blocks the engine has taken (or grown) since it was loaded, from any
/// source: for counting the allocations of a steady state.
FMOD_API unsigned fmTest_AllocationCount();
/// Checks the memory pool's block structure; 0 when sound (or no pool).
FMOD_API int fmTest_CheckPool();
/// Mixes with the plain inner loops (1) instead of SSE2 where the processor
/// has it (0, the default).
FMOD_API void fmTest_PlainMixer(int plain);
/// Level changes, starts and stops jump instead of gliding (1), or glide
/// (0, the default): for measuring what the glides cost.
FMOD_API void fmTest_NoRamps(int off);
// \threadsafety Set the faults while the engine is closed or idle (those
// that say they may be set while it plays, the mixer's park included,
// excepted); the tap is called on the mixing thread (FSOUND_Update's caller
// for the non-real-time output), never while the engine holds its lock.
/// Clears every control above.
FMOD_API void fmTest_Reset();

#ifdef __cplusplus
}
#endif
