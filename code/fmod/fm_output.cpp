// Outputs and the engine's threads.
//
// - WinMM: the mixer thread keeps a lead of mixed blocks queued at the
//   device, four to start with. A block mixed after the time it should have
//   been heard (the thread was starved: a busy machine) is an underrun: the
//   listener heard a gap. The blocks missed are mixed as fast as the device
//   takes them (up to a second of them), so that sounds keep to real time.
//   Each underrun grows the lead by a block, up to eight, so that the next
//   busy moment of the same length passes unheard; after a quiet while
//   without one the lead shrinks back a block at a time, a quiet while per
//   block. When a block is due is kept on the output's own clock (real time
//   from the first block, started afresh more than a second behind),
//   because some devices (a null ALSA device under Wine) take buffers faster
//   than they could play them; a device that still holds a buffer of ours
//   has not run dry, whatever the clock says. The same clock keeps the mix
//   from running further ahead of real time than the lead, so that sounds
//   last as long as they would be heard.
// - A device that stops giving buffers back (a headset unplugged, a hung
//   driver) must not stop the mix: after a while without a buffer back, the
//   thread mixes on in real time into nothing, as the silent output does, so
//   that sounds finish and streams end, and returns to the device as soon as
//   a buffer comes back.
// - No sound: the mixer thread mixes one block per block period of real
//   time, so sounds finish and streams end as they would be heard.
// - Non-real-time: no thread; FSOUND_Update mixes.
// Both mixer threads ask for the system's audio scheduling class (MMCSS,
// where avrt.dll exists) on top of the highest normal priority, and log it
// when the system refuses. The decoding thread tops up streams and modules
// ahead of the mixer. Every mixed block also goes to the test tap and, when
// the environment variable FSOUND_CAPTURE names a file, into that WAV file.
//
// Sections:
//   state          the threads, the device's buffers, what the tests read and set
//   capture        the WAV file FSOUND_CAPTURE names
//   pacing         the audio scheduling class, one block mixed, the output's clock
//   threads        the WinMM and the silent mixer threads, the decoding thread
//   device         opening and closing the WinMM device and its buffers
//   engine calls   open and close, the decoder's kick, each block to the tap
//                    and the capture
//   test controls  the output's fmTest_ calls; the driver count
#include "fm_internal.h"
#include "fmod_testctl.h"

#include "udLogger.h"

#include <mmsystem.h>

#include <cstdio>
#include <cstring>

// @section state

namespace {

const int LEAD_FIRST = 4;           // blocks queued at the device to start with
const int LEAD_MOST = 8;            // the longest lead underruns can grow it to
const DWORD LEAD_QUIET_MS = 30000;  // without an underrun, before the lead shrinks a block

HANDLE s_mixThread = nullptr;
HANDLE s_decodeThread = nullptr;
DWORD s_mixThreadId = 0;
HANDLE s_stopEvent = nullptr;
HANDLE s_decodeEvent = nullptr;
HWAVEOUT s_wave = nullptr;
HANDLE s_waveEvent = nullptr;
WAVEHDR s_headers[LEAD_MOST];
short* s_waveData = nullptr;
short* s_stallBlock = nullptr;  // mixed into while the device holds every buffer

// What the WinMM mixer thread tells the test controls (written by it only).
volatile LONG s_lead = 0;  // blocks it keeps queued now; 0 without a device
volatile LONG s_outputUnderruns = 0;
volatile LONG s_audioClass = 0;  // the mixer thread's: 0 none, 1 "Pro Audio", 2 "Audio"
// Test controls.
volatile LONG s_testStalled = 0;      // returned buffers are not seen
volatile LONG s_testDelayMs = 0;      // the next block is mixed this much later
volatile LONG s_testQuietMs = 0;      // the quiet while before the lead shrinks; 0: LEAD_QUIET_MS
volatile LONG s_testRefuseClass = 0;  // the audio scheduling class is refused

fmLock s_tapLock;
fmTestTap_t s_tap = nullptr;
void* s_tapUser = nullptr;

// @section capture

FILE* s_capture = nullptr;
unsigned s_captureBytes = 0;
unsigned s_captureFlushed = 0;

void put32(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// Writes (or rewrites) the 44-byte header for the data written so far.
void captureHeader() {
    unsigned char h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0,   0,
                           1,   0,   2,   0,   0, 0, 0, 0, 0,   0,   0,   0,   4,   0,   16,  0,   'd', 'a', 't', 'a'};
    put32(h + 4, 36 + s_captureBytes);
    put32(h + 24, (unsigned)g_fm.mixRate);
    put32(h + 28, (unsigned)g_fm.mixRate * 4);
    put32(h + 40, s_captureBytes);
    long at = ftell(s_capture);
    fseek(s_capture, 0, SEEK_SET);
    fwrite(h, 1, sizeof(h), s_capture);
    if (at > 0) fseek(s_capture, at, SEEK_SET);
}

void captureOpen() {
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("FSOUND_CAPTURE", path, sizeof(path));
    if (n == 0 || n >= sizeof(path)) return;
    s_capture = fopen(path, "wb");
    s_captureBytes = s_captureFlushed = 0;
    if (s_capture) captureHeader();
}

void captureClose() {
    if (!s_capture) return;
    captureHeader();
    fclose(s_capture);
    s_capture = nullptr;
}

// @section pacing

// The system's audio scheduling class (MMCSS) for the calling thread, for
// as long as it lives. avrt.dll is loaded here rather than imported, since
// older systems have none; there the thread priority is all there is.
class AudioClass {
public:
    AudioClass() {
        m_avrt = LoadLibraryA("avrt.dll");
        if (!m_avrt) return;
        typedef HANDLE(WINAPI * Join)(LPCWSTR, LPDWORD);
        Join join = (Join)(void*)GetProcAddress(m_avrt, "AvSetMmThreadCharacteristicsW");
        m_leave = (Leave)(void*)GetProcAddress(m_avrt, "AvRevertMmThreadCharacteristics");
        if (!join || !m_leave) {
            FreeLibrary(m_avrt);
            m_avrt = nullptr;
            return;
        }
        // "Pro Audio" is the class for low-latency audio; "Audio" the one
        // every system that has classes defines.
        const wchar_t* tasks[2] = {L"Pro Audio", L"Audio"};
        DWORD error = ERROR_ACCESS_DENIED;
        for (int i = 0; i < 2 && !m_task; ++i) {
            DWORD index = 0;
            if (s_testRefuseClass)
                SetLastError(ERROR_ACCESS_DENIED);
            else
                m_task = join(tasks[i], &index);
            if (m_task)
                InterlockedExchange(&s_audioClass, i + 1);
            else
                error = GetLastError();
        }
        if (!m_task)
            udLogger::log(1,
                          "Sound engine: the system refused the audio scheduling class to the mixer thread "
                          "(error %lu); it runs at high priority only.\f",
                          (unsigned long)error);
    }
    ~AudioClass() {
        InterlockedExchange(&s_audioClass, 0);
        if (m_task) m_leave(m_task);
        if (m_avrt) FreeLibrary(m_avrt);
    }
    AudioClass(const AudioClass&) = delete;
    AudioClass& operator=(const AudioClass&) = delete;

private:
    typedef BOOL(WINAPI* Leave)(HANDLE);
    HMODULE m_avrt = nullptr;
    Leave m_leave = nullptr;
    HANDLE m_task = nullptr;
};

// Mixes one block into `dst` and hands it on; makes the callbacks due.
void mixOne(short* dst) {
    int frames;
    {
        fmGuard g(g_fm.lock);
        frames = g_fm.blockFrames;
        fmMixBlock(frames);
        memcpy(dst, g_fm.block, sizeof(short) * 2 * frames);
    }
    fmOutputDeliver(dst, frames);
    fmFirePending();
    SetEvent(s_decodeEvent);
}

// The output's clock: real time in seconds since the thread started, and
// when the next block to be mixed is due to be heard.
class Pacer {
public:
    Pacer() {
        QueryPerformanceFrequency(&m_freq);
        QueryPerformanceCounter(&m_start);
        m_period = (double)g_fm.blockFrames / g_fm.mixRate;
    }
    double now() const {
        LARGE_INTEGER t;
        QueryPerformanceCounter(&t);
        return (double)(t.QuadPart - m_start.QuadPart) / (double)m_freq.QuadPart;
    }
    double period() const { return m_period; }
    double due() const { return m_due; }
    /// The next block is heard at `t` (the first block; after a gap).
    void restart(double t) { m_due = t; }
    /// One block mixed: the next is due a block later.
    void advance() { m_due += m_period; }
    /// Waits until the next block may be mixed, `ahead` seconds before it is
    /// due at the latest; false when told to stop.
    bool waitTurn(double ahead) {
        for (;;) {
            double t = now();
            if (t + ahead >= m_due) return WaitForSingleObject(s_stopEvent, 0) != WAIT_OBJECT_0;
            DWORD ms = (DWORD)((m_due - ahead - t) * 1000.0) + 1;
            if (WaitForSingleObject(s_stopEvent, ms) == WAIT_OBJECT_0) return false;
        }
    }

private:
    LARGE_INTEGER m_freq, m_start;
    double m_period = 0.0;
    double m_due = 0.0;
};

// Holds the mixer up as a busy machine would (test control); false when
// told to stop meanwhile.
bool testDelay() {
    LONG ms = InterlockedExchange(&s_testDelayMs, 0);
    return ms <= 0 || WaitForSingleObject(s_stopEvent, (DWORD)ms) != WAIT_OBJECT_0;
}

// @section threads

DWORD WINAPI waveThread(void*) {
    AudioClass audioClass;
    Pacer pacer;
    const double period = pacer.period();
    bool inDevice[LEAD_MOST] = {};  // written and not seen back yet
    int held = 0;
    int lead = LEAD_FIRST;
    bool started = false;  // false: the next block starts the clock afresh
    bool behind = false;   // catching up after an underrun
    // Twice the first lead, and never less than half a second.
    DWORD stallMs = (DWORD)(2000.0 * LEAD_FIRST * period);
    if (stallMs < 500) stallMs = 500;
    DWORD lastBack = GetTickCount();
    DWORD lastLate = GetTickCount();
    bool silent = false;
    // Takes in the buffers the device has given back; true when there were any.
    auto takeBack = [&]() {
        bool back = false;
        for (int i = 0; i < LEAD_MOST && !s_testStalled; ++i)
            if (inDevice[i] && (s_headers[i].dwFlags & WHDR_DONE)) {
                inDevice[i] = false;
                --held;
                back = true;
            }
        if (back) lastBack = GetTickCount();
        return back;
    };
    HANDLE waits[2] = {s_stopEvent, s_waveEvent};
    for (;;) {
        bool back = takeBack();
        if (silent) {
            if (!back) {
                if (!pacer.waitTurn(0.0)) return 0;
                if (pacer.now() > pacer.due() + 1.0) pacer.restart(pacer.now());
                mixOne(s_stallBlock);
                pacer.advance();
                continue;
            }
            silent = false;
            started = false;  // not an underrun: the device was away
            udLogger::log(0, "Sound engine: the output device takes sound again.\f");
        } else if (held > 0 && GetTickCount() - lastBack > stallMs) {
            silent = true;
            udLogger::log(1,
                          "Sound engine: the output device has stopped taking sound; mixing on silently until "
                          "it takes sound again.\f");
            continue;
        }
        DWORD quiet = s_testQuietMs > 0 ? (DWORD)s_testQuietMs : LEAD_QUIET_MS;
        if (lead > LEAD_FIRST && GetTickCount() - lastLate >= quiet) {
            InterlockedExchange(&s_lead, --lead);
            lastLate = GetTickCount();  // the next block off after another quiet while
        }
        if (held >= lead) {
            if (WaitForMultipleObjects(2, waits, FALSE, 100) == WAIT_OBJECT_0) return 0;
            continue;
        }

        // One more block for the device's queue.
        if (!pacer.waitTurn((lead - 1) * period) || !testDelay()) return 0;
        takeBack();
        double t = pacer.now();
        if (!started) {
            pacer.restart(t);
            started = true;
            behind = false;
        } else if (t <= pacer.due()) {
            behind = false;
        } else {
            // Its time has passed. With none of our buffers left in the device
            // that is an underrun; a device still playing one has not run dry
            // (our clock is behind the device's). The blocks missed are mixed
            // as fast as the device takes them, so that sounds keep to real
            // time, and count as the same underrun.
            if (held == 0 && !behind) {
                InterlockedIncrement(&s_outputUnderruns);
                if (lead < LEAD_MOST) InterlockedExchange(&s_lead, ++lead);
                lastLate = GetTickCount();
                behind = true;
            }
            if (t > pacer.due() + 1.0) pacer.restart(t);  // too far behind to catch up: count afresh
        }
        int i = 0;
        while (inDevice[i]) ++i;
        s_headers[i].dwFlags &= ~WHDR_DONE;
        mixOne((short*)s_headers[i].lpData);
        waveOutWrite(s_wave, &s_headers[i], sizeof(WAVEHDR));
        inDevice[i] = true;
        ++held;
        pacer.advance();
    }
}

DWORD WINAPI silentThread(void* buffer) {
    AudioClass audioClass;
    Pacer pacer;
    for (;;) {
        if (!pacer.waitTurn(0.0)) return 0;
        if (pacer.now() > pacer.due() + 1.0)
            pacer.restart(pacer.now());  // stalled (a debugger, a busy machine): count afresh
        mixOne((short*)buffer);
        pacer.advance();
    }
}

DWORD WINAPI decodeThread(void*) {
    HANDLE waits[2] = {s_stopEvent, s_decodeEvent};
    for (;;) {
        DWORD r = WaitForMultipleObjects(2, waits, FALSE, 20);
        if (r == WAIT_OBJECT_0) return 0;
        fmDecodeAll();
    }
}

// @section device

bool openWinMM() {
    WAVEFORMATEX fmt;
    memset(&fmt, 0, sizeof(fmt));
    fmt.wFormatTag = WAVE_FORMAT_PCM;
    fmt.nChannels = 2;
    fmt.nSamplesPerSec = (DWORD)g_fm.mixRate;
    fmt.wBitsPerSample = 16;
    fmt.nBlockAlign = 4;
    fmt.nAvgBytesPerSec = fmt.nSamplesPerSec * 4;
    s_waveEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    UINT device = g_fm.driver == 0 ? WAVE_MAPPER : (UINT)g_fm.driver;
    if (!s_waveEvent ||
        waveOutOpen(&s_wave, device, &fmt, (DWORD_PTR)s_waveEvent, 0, CALLBACK_EVENT) != MMSYSERR_NOERROR) {
        if (s_waveEvent) CloseHandle(s_waveEvent);
        s_waveEvent = nullptr;
        s_wave = nullptr;
        return false;
    }
    size_t bytes = sizeof(short) * 2 * (size_t)g_fm.blockFrames;
    s_waveData = (short*)fmMemAlloc(bytes * (LEAD_MOST + 1));
    if (!s_waveData) {
        waveOutClose(s_wave);
        CloseHandle(s_waveEvent);
        s_wave = nullptr;
        s_waveEvent = nullptr;
        return false;
    }
    memset(s_waveData, 0, bytes * (LEAD_MOST + 1));
    s_stallBlock = (short*)((char*)s_waveData + bytes * LEAD_MOST);
    for (int i = 0; i < LEAD_MOST; ++i) {
        memset(&s_headers[i], 0, sizeof(WAVEHDR));
        s_headers[i].lpData = (LPSTR)((char*)s_waveData + bytes * i);
        s_headers[i].dwBufferLength = (DWORD)bytes;
        waveOutPrepareHeader(s_wave, &s_headers[i], sizeof(WAVEHDR));
    }
    return true;
}

void closeWinMM() {
    if (!s_wave) return;
    waveOutReset(s_wave);
    for (int i = 0; i < LEAD_MOST; ++i) waveOutUnprepareHeader(s_wave, &s_headers[i], sizeof(WAVEHDR));
    waveOutClose(s_wave);
    CloseHandle(s_waveEvent);
    fmMemFree(s_waveData);
    s_wave = nullptr;
    s_waveEvent = nullptr;
    s_waveData = nullptr;
    s_stallBlock = nullptr;
}

short* s_silentBuffer = nullptr;

}  // namespace

// @section engine calls

int fmOutputOpen() {
    int want = g_fm.outputRequested;
    if (want == FSOUND_OUTPUT_NOSOUND_NONREALTIME) {
        g_fm.output = want;
        captureOpen();
        return 0;
    }
    InterlockedExchange(&s_outputUnderruns, 0);
    if (want == -1 || want == FSOUND_OUTPUT_WINMM || want == FSOUND_OUTPUT_DSOUND) {
        if (openWinMM())
            g_fm.output = FSOUND_OUTPUT_WINMM;
        else if (want == -1)
            g_fm.output = FSOUND_OUTPUT_NOSOUND;
        else
            return FMOD_ERR_INIT;
    } else {
        g_fm.output = FSOUND_OUTPUT_NOSOUND;
    }
    if (g_fm.output == FSOUND_OUTPUT_NOSOUND) {
        s_silentBuffer = (short*)fmMemAlloc(sizeof(short) * 2 * (size_t)g_fm.blockFrames);
        if (!s_silentBuffer) return FMOD_ERR_MEMORY;
    }
    s_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    s_decodeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!s_stopEvent || !s_decodeEvent) {
        fmOutputClose();
        return FMOD_ERR_INIT;
    }
    captureOpen();
    // Both threads start suspended: the caller holds the engine's lock, so if
    // the second cannot be made, the first must not have run (and perhaps be
    // waiting for that lock) when it is taken down again.
    s_decodeThread = CreateThread(nullptr, 0, decodeThread, nullptr, CREATE_SUSPENDED, nullptr);
    if (g_fm.output == FSOUND_OUTPUT_WINMM) {
        InterlockedExchange(&s_lead, LEAD_FIRST);
        s_mixThread = CreateThread(nullptr, 0, waveThread, nullptr, CREATE_SUSPENDED, &s_mixThreadId);
    } else
        s_mixThread = CreateThread(nullptr, 0, silentThread, s_silentBuffer, CREATE_SUSPENDED, &s_mixThreadId);
    if (!s_decodeThread || !s_mixThread) {
        HANDLE made[2] = {s_decodeThread, s_mixThread};
        for (HANDLE t : made) {
            if (t) {
                TerminateThread(t, 0);  // never ran: holds nothing
                CloseHandle(t);
            }
        }
        s_decodeThread = s_mixThread = nullptr;
        fmOutputClose();
        return FMOD_ERR_INIT;
    }
    SetThreadPriority(s_mixThread, THREAD_PRIORITY_HIGHEST);
    SetThreadPriority(s_decodeThread, THREAD_PRIORITY_ABOVE_NORMAL);
    ResumeThread(s_decodeThread);
    ResumeThread(s_mixThread);
    return 0;
}

void fmOutputClose() {
    if (s_stopEvent) SetEvent(s_stopEvent);
    HANDLE threads[2] = {s_mixThread, s_decodeThread};
    for (HANDLE t : threads) {
        if (t) {
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
    }
    s_mixThread = s_decodeThread = nullptr;
    s_mixThreadId = 0;
    InterlockedExchange(&s_lead, 0);
    closeWinMM();
    if (s_stopEvent) CloseHandle(s_stopEvent);
    if (s_decodeEvent) CloseHandle(s_decodeEvent);
    s_stopEvent = s_decodeEvent = nullptr;
    fmMemFree(s_silentBuffer);
    s_silentBuffer = nullptr;
    captureClose();
}

void fmOutputKickDecoder() {
    if (s_decodeEvent) SetEvent(s_decodeEvent);
}

bool fmOutputIsMixerThread() { return s_mixThreadId != 0 && GetCurrentThreadId() == s_mixThreadId; }

void fmOutputDeliver(const short* pcm, int frames) {
    {
        fmGuard g(s_tapLock);
        if (s_tap) s_tap(pcm, frames, s_tapUser);
    }
    if (s_capture) {
        fwrite(pcm, sizeof(short) * 2, (size_t)frames, s_capture);
        s_captureBytes += (unsigned)frames * 4;
        // Keep the header current about once a second, so that a capture cut
        // short still opens.
        if (s_captureBytes - s_captureFlushed >= (unsigned)g_fm.mixRate * 4) {
            captureHeader();
            s_captureFlushed = s_captureBytes;
        }
    }
}

// @section test controls

extern "C" FMOD_API int fmTest_OutputUnderruns() { return (int)s_outputUnderruns; }

extern "C" FMOD_API int fmTest_OutputLead() { return (int)s_lead; }

extern "C" FMOD_API int fmTest_OutputAudioClass() { return (int)s_audioClass; }

extern "C" FMOD_API void fmTest_DelayMixer(int ms) { InterlockedExchange(&s_testDelayMs, ms > 0 ? ms : 0); }

extern "C" FMOD_API void fmTest_SetLeadQuiet(int ms) { InterlockedExchange(&s_testQuietMs, ms > 0 ? ms : 0); }

extern "C" FMOD_API void fmTest_RefuseAudioClass(int refuse) {
    InterlockedExchange(&s_testRefuseClass, refuse ? 1 : 0);
}

extern "C" FMOD_API void fmTest_StallDevice(int stalled) { InterlockedExchange(&s_testStalled, stalled ? 1 : 0); }

extern "C" FMOD_API void fmTest_SetTap(fmTestTap_t tap, void* user) {
    fmGuard g(s_tapLock);
    s_tap = tap;
    s_tapUser = user;
}

extern "C" FMOD_API int FMOD_CALL FSOUND_GetNumDrivers() {
    return (int)waveOutGetNumDevs() > 0 ? (int)waveOutGetNumDevs() : 1;
}
