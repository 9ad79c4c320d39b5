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

// ---- the real-time output's lead and its scheduling ----
/// Blocks the WinMM output mixed too late to be heard in time (the device
/// had played everything it was given) since FSOUND_Init.
/// \threadsafety Safe from any thread, while the engine plays too.
FMOD_API int fmTest_OutputUnderruns();
/// Blocks the WinMM output keeps mixed ahead of what is heard now: 4 at
/// FSOUND_Init, a block more after each underrun (8 at most), a block less
/// after each quiet while without one. 0 without a WinMM output.
/// \threadsafety Safe from any thread, while the engine plays too.
FMOD_API int fmTest_OutputLead();
/// The system's audio scheduling class the mixer thread runs in: 1 "Pro
/// Audio", 2 "Audio", 0 none (refused, no such system service, no mixer
/// thread).
FMOD_API int fmTest_OutputAudioClass();
/// The mixer thread waits `ms` milliseconds before it mixes its next block,
/// as a busy machine would hold it up (0 cancels a delay not yet taken).
/// May be set while the engine plays.
FMOD_API void fmTest_DelayMixer(int ms);
/// The quiet while without an underrun after which the WinMM output's lead
/// shrinks by a block, in milliseconds (0 restores the 30 s default). May
/// be set while the engine plays.
FMOD_API void fmTest_SetLeadQuiet(int ms);
/// Non-zero: mixer threads started from now on are refused the audio
/// scheduling class, as a system may refuse it.
FMOD_API void fmTest_RefuseAudioClass(int refuse);

// ---- the mixer parked, and the end callbacks it could not queue ----
/// Non-zero: the next block the engine mixes stops half-way (after it has
/// taken what it mixes, before it mixes it) until this is called with 0,
/// which also lets a parked mixer go on. For showing that no call waits for
/// the mixer. FSOUND_Close lets a parked mixer go.
FMOD_API void fmTest_ParkMixer(int park);
/// Waits up to `timeoutMs` for the mixer to be parked; 1 when it is.
FMOD_API int fmTest_MixerParked(int timeoutMs);
/// End-of-stream callbacks that found the engine's queue full and were not
/// made (each such loss is also logged), since FSOUND_Init.
FMOD_API int fmTest_DroppedEndCallbacks();

/// Clears every control above.
FMOD_API void fmTest_Reset();

#ifdef __cplusplus
}
#endif
