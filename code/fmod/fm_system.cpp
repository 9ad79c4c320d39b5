// Start-up and shut-down, the settings made before FSOUND_Init, errors, the
// non-real-time update and the test controls.
//
// Sections:
//   state               the engine, each thread's error, the buffers FSOUND_Init takes
//   errors              the error code, the fmCall scope, the version
//   settings            what is set before FSOUND_Init
//   start and close     FSOUND_Init and FSOUND_Close
//   update and getters  the non-real-time update; output, driver, mixer, rate
//   test controls       the engine's fmTest_ calls and fmTest_Reset
#include "fm_internal.h"
#include "fmod_testctl.h"

#include <cstring>

// @section state

fmEngine g_fm;
float g_fmTestVersion = 0.0f;
int g_fmTestFailInit = 0;
int g_fmTestChannelLimit = 0;
int g_fmTestAutoOutput = -1;  // what FSOUND_SetOutput(-1) picks; -1: its own choice

void fmStreamsCloseAll();
void fmModulesCloseAll();

namespace {

thread_local int t_error = FMOD_ERR_NONE;
thread_local int t_callDepth = 0;  // fmCall scopes on this thread (callbacks nest)

const int MAX_CHANNELS = 4095;  // a channel index must stay below the handle step
const unsigned SCRATCH_FRAMES = 4096;

// Gives back everything FSOUND_Init allocated; caller holds the lock.
void freeBuffers() {
    fmMemFree(g_fm.channels);
    fmMemFree(g_fm.mixChannels);
    fmMemFree(g_fm.accum);
    fmMemFree(g_fm.scratch);
    fmMemFree(g_fm.block);
    fmMemFree(g_fm.pending);
    g_fm.channels = nullptr;
    g_fm.mixChannels = nullptr;
    g_fm.accum = nullptr;
    g_fm.scratch = nullptr;
    g_fm.block = nullptr;
    g_fm.pending = nullptr;
    g_fm.channelCount = 0;
    g_fm.pendingCount = 0;
}

// A setting that may only change while the engine is closed.
bool settable() {
    fmSetError(FMOD_ERR_NONE);
    if (g_fm.initialized || g_fm.closing) {
        fmSetError(FMOD_ERR_BUSY);
        return false;
    }
    return true;
}

}  // namespace

// @section errors

void fmSetError(int code) { t_error = code; }

fmCall::fmCall() {
    fmGuard g(g_fm.state);
    m_entered = g_fm.initialized;
    if (!m_entered) {
        fmSetError(FMOD_ERR_UNINITIALIZED);
        return;
    }
    ++g_fm.callsInside;
    ++t_callDepth;
}

fmCall::~fmCall() {
    if (!m_entered) return;
    fmGuard g(g_fm.state);
    --t_callDepth;
    if (--g_fm.callsInside == 0 && g_fm.callsLeft) SetEvent(g_fm.callsLeft);
}

extern "C" {

FMOD_API float FMOD_CALL FSOUND_GetVersion() { return g_fmTestVersion > 0.0f ? g_fmTestVersion : FMOD_VERSION; }

FMOD_API int FMOD_CALL FSOUND_GetError() { return t_error; }

// @section settings

FMOD_API signed char FMOD_CALL FSOUND_SetOutput(int outputtype) {
    fmGuard g(g_fm.state);
    if (!settable()) return 0;
    switch (outputtype) {
    case -1: g_fm.outputRequested = g_fmTestAutoOutput >= 0 ? g_fmTestAutoOutput : -1; return 1;
    case FSOUND_OUTPUT_NOSOUND:
    case FSOUND_OUTPUT_WINMM:
    case FSOUND_OUTPUT_DSOUND:
    case FSOUND_OUTPUT_NOSOUND_NONREALTIME: g_fm.outputRequested = outputtype; return 1;
    default: fmSetError(FMOD_ERR_INVALID_PARAM); return 0;
    }
}

FMOD_API signed char FMOD_CALL FSOUND_SetDriver(int driver) {
    fmGuard g(g_fm.state);
    if (!settable()) return 0;
    if (driver < 0) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    g_fm.driver = driver;
    return 1;
}

FMOD_API signed char FMOD_CALL FSOUND_SetMixer(int mixer) {
    fmGuard g(g_fm.state);
    if (!settable()) return 0;
    if (mixer < 0 || mixer >= FSOUND_MIXER_MAX) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    g_fm.mixer = mixer;
    return 1;
}

FMOD_API signed char FMOD_CALL FSOUND_SetBufferSize(int len_ms) {
    fmGuard g(g_fm.state);
    if (!settable()) return 0;
    if (len_ms < 1 || len_ms > 2000) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    g_fm.bufferMs = len_ms;
    return 1;
}

FMOD_API signed char FMOD_CALL FSOUND_SetHWND(void*) {
    fmSetError(FMOD_ERR_NONE);
    return 1;
}

// @section start and close

FMOD_API signed char FMOD_CALL FSOUND_Init(int mixrate, int maxsoftwarechannels, unsigned int) {
    fmGuard g(g_fm.state);
    if (!settable()) return 0;
    if (g_fmTestFailInit) {
        fmSetError(g_fmTestFailInit);
        g_fmTestFailInit = 0;
        return 0;
    }
    if (mixrate < 4000 || mixrate > 192000 || maxsoftwarechannels < 1 || maxsoftwarechannels > MAX_CHANNELS) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    int channels = maxsoftwarechannels;
    if (g_fmTestChannelLimit > 0 && channels > g_fmTestChannelLimit) channels = g_fmTestChannelLimit;
    g_fm.mixRate = mixrate;
    bool realTime = g_fm.outputRequested != FSOUND_OUTPUT_NOSOUND_NONREALTIME;
    // Real-time outputs start with four blocks of the buffer length queued
    // (WinMM grows that after underruns); the non-real-time output mixes the
    // whole length per update.
    long frames = (long)mixrate * g_fm.bufferMs / 1000 / (realTime ? 4 : 1);
    if (realTime && frames < 256) frames = 256;
    if (frames < 1) frames = 1;
    g_fm.blockFrames = (int)frames;
    g_fm.mixedFrames = 0;
    g_fm.channels = (fmChannel*)fmAllocOrError(sizeof(fmChannel) * channels);
    g_fm.mixChannels = (fmChannel*)fmAllocOrError(sizeof(fmChannel) * channels);
    g_fm.accum = (int*)fmAllocOrError(sizeof(int) * 2 * frames);
    g_fm.scratch = (short*)fmAllocOrError(sizeof(short) * 2 * SCRATCH_FRAMES);
    g_fm.block = (short*)fmAllocOrError(sizeof(short) * 2 * frames);
    g_fm.pending = (fmPendingEnd*)fmAllocOrError(sizeof(fmPendingEnd) * channels);
    if (!g_fm.channels || !g_fm.mixChannels || !g_fm.accum || !g_fm.scratch || !g_fm.block || !g_fm.pending) {
        freeBuffers();
        fmSetError(FMOD_ERR_MEMORY);
        return 0;
    }
    g_fm.scratchFrames = SCRATCH_FRAMES;
    g_fm.channelCount = channels;
    for (int i = 0; i < channels; ++i) {
        fmChannel& c = g_fm.channels[i];
        memset(&c, 0, sizeof(c));
        c.handle = -1;
        c.reuse = -1;
        c.volume = 255;
        c.pan = 128;
    }
    g_fm.underruns = 0;
    g_fm.droppedEnds = g_fm.droppedEndsLogged = 0;
    fmMixReset();
    g_fm.initialized = true;
    int err = fmOutputOpen();
    if (err) {
        g_fm.initialized = false;
        freeBuffers();
        fmSetError(err);
        return 0;
    }
    return 1;
}

FMOD_API void FMOD_CALL FSOUND_Close() {
    fmSetError(FMOD_ERR_NONE);
    if (fmOutputIsMixerThread() || t_callDepth > 0) {
        // From a callback: it cannot wait for the call it is part of.
        fmSetError(FMOD_ERR_BUSY);
        return;
    }
    {
        // Closed from here on for every caller; calls under way finish first.
        fmGuard g(g_fm.state);
        if (!g_fm.initialized) {
            // Another thread's close under way: done when it is done.
            while (g_fm.closing) {
                g_fm.state.unlock();
                Sleep(1);
                g_fm.state.lock();
            }
            return;
        }
        g_fm.initialized = false;
        g_fm.closing = true;
    }
    fmMixUnpark();  // a mixer parked by a test must not hold up its thread's end
    for (;;) {
        HANDLE left;
        {
            fmGuard g(g_fm.state);
            if (g_fm.callsInside == 0) break;
            if (!g_fm.callsLeft) g_fm.callsLeft = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            left = g_fm.callsLeft;
        }
        if (left)
            WaitForSingleObject(left, INFINITE);
        else
            Sleep(1);
    }
    {
        fmGuard g(g_fm.state);
        if (g_fm.callsLeft) CloseHandle(g_fm.callsLeft);
        g_fm.callsLeft = nullptr;
    }
    fmOutputClose();  // the engine's threads end here; no callback runs after
    {
        fmGuard g(g_fm.state);
        for (int i = 0; i < g_fm.channelCount; ++i) g_fm.channels[i].active = false;
        fmSamplesFreeAll();
    }
    fmStreamsCloseAll();
    fmModulesCloseAll();
    {
        fmGuard g(g_fm.state);
        freeBuffers();
    }
    // The game may take its pool back now: nothing of ours lives in it.
    fmMemResetSystem();
    fmGuard g(g_fm.state);
    g_fm.closing = false;
}

// @section update and getters

FMOD_API void FMOD_CALL FSOUND_Update() {
    {
        fmGuard g(g_fm.state);
        if (!g_fm.initialized || g_fm.output != FSOUND_OUTPUT_NOSOUND_NONREALTIME) return;
    }
    fmCall call;
    if (!call.entered()) return;
    fmDecodeAll();
    {
        fmGuard mix(g_fm.lock);
        {
            fmGuard g(g_fm.state);
            if (!g_fm.initialized) return;
        }
        fmMixBlock(g_fm.blockFrames);
    }
    fmOutputDeliver(g_fm.block, g_fm.blockFrames);
    fmFirePending();
}

FMOD_API int FMOD_CALL FSOUND_GetOutput() {
    fmGuard g(g_fm.state);
    return g_fm.initialized ? g_fm.output : g_fm.outputRequested;
}

FMOD_API int FMOD_CALL FSOUND_GetDriver() {
    fmGuard g(g_fm.state);
    return g_fm.driver;
}

FMOD_API int FMOD_CALL FSOUND_GetMixer() {
    fmGuard g(g_fm.state);
    return g_fm.mixer;
}

FMOD_API unsigned int FMOD_CALL FSOUND_GetMixedFrames() {
    fmGuard g(g_fm.state);
    return g_fm.mixedFrames;
}

FMOD_API int FMOD_CALL FSOUND_GetOutputRate() {
    fmGuard g(g_fm.state);
    return g_fm.initialized ? g_fm.mixRate : 0;
}

// @section test controls

FMOD_API void fmTest_SetVersion(float version) { g_fmTestVersion = version; }

FMOD_API void fmTest_FailInit(int error) { g_fmTestFailInit = error; }

FMOD_API void fmTest_LimitChannels(int channels) { g_fmTestChannelLimit = channels > 0 ? channels : 0; }

FMOD_API void fmTest_SetAutoOutput(int output) { g_fmTestAutoOutput = output; }

FMOD_API int fmTest_StreamUnderruns() {
    fmGuard g(g_fm.state);
    return g_fm.underruns;
}

FMOD_API void fmTest_Reset() {
    fmTest_ParkMixer(0);
    g_fmTestVersion = 0.0f;
    g_fmTestFailInit = 0;
    g_fmTestChannelLimit = 0;
    g_fmTestAutoOutput = -1;
    fmTest_FailAllocation(0);
    fmTest_StallDevice(0);
    fmTest_SetTap(nullptr, nullptr);
    fmTest_PlainMixer(0);
    fmTest_NoRamps(0);
    fmTest_DelayMixer(0);
    fmTest_SetLeadQuiet(0);
    fmTest_RefuseAudioClass(0);
}

}  // extern "C"
