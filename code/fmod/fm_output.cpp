// Outputs and the engine's threads.
//
// - WinMM: four waveOut buffers of one block each; the mixer thread refills
//   each buffer the device has finished with. A device that stops giving
//   buffers back (a headset unplugged, a hung driver) must not stop the
//   mix: after a while without a buffer back, the thread mixes on in real
//   time into nothing, as the silent output does, so that sounds finish and
//   streams end, and returns to the device as soon as a buffer comes back.
// - No sound: the mixer thread mixes one block per block period of real
//   time, so sounds finish and streams end as they would be heard.
// - Non-real-time: no thread; FSOUND_Update mixes.
// The decoding thread tops up streams and modules ahead of the mixer. Every
// mixed block also goes to the test tap and, when the environment variable
// FSOUND_CAPTURE names a file, into that WAV file.
#include "fm_internal.h"
#include "fmod_testctl.h"

#include "udLogger.h"

#include <mmsystem.h>

#include <cstdio>
#include <cstring>

namespace {

const int WAVE_BUFFERS = 4;

HANDLE s_mixThread = nullptr;
HANDLE s_decodeThread = nullptr;
DWORD s_mixThreadId = 0;
HANDLE s_stopEvent = nullptr;
HANDLE s_decodeEvent = nullptr;
HWAVEOUT s_wave = nullptr;
HANDLE s_waveEvent = nullptr;
WAVEHDR s_headers[WAVE_BUFFERS];
short* s_waveData = nullptr;
short* s_stallBlock = nullptr;       // mixed into while the device holds every buffer
volatile LONG s_testStalled = 0;     // test control: returned buffers are not seen

fmLock s_tapLock;
fmTestTap_t s_tap = nullptr;
void* s_tapUser = nullptr;

FILE* s_capture = nullptr;
unsigned s_captureBytes = 0;
unsigned s_captureFlushed = 0;

void put32(unsigned char* p, unsigned v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// Writes (or rewrites) the 44-byte header for the data written so far.
void captureHeader()
{
    unsigned char h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                           1,   0,   2,   0,   0, 0, 0, 0, 0,   0,   0,   0,   4,   0,   16,  0,   'd', 'a', 't', 'a'};
    put32(h + 4, 36 + s_captureBytes);
    put32(h + 24, (unsigned)g_fm.mixRate);
    put32(h + 28, (unsigned)g_fm.mixRate * 4);
    put32(h + 40, s_captureBytes);
    long at = ftell(s_capture);
    fseek(s_capture, 0, SEEK_SET);
    fwrite(h, 1, sizeof(h), s_capture);
    if (at > 0)
        fseek(s_capture, at, SEEK_SET);
}

void captureOpen()
{
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("FSOUND_CAPTURE", path, sizeof(path));
    if (n == 0 || n >= sizeof(path))
        return;
    s_capture = fopen(path, "wb");
    s_captureBytes = s_captureFlushed = 0;
    if (s_capture)
        captureHeader();
}

void captureClose()
{
    if (!s_capture)
        return;
    captureHeader();
    fclose(s_capture);
    s_capture = nullptr;
}

// Mixes one block into `dst` and hands it on; makes the callbacks due.
void mixOne(short* dst)
{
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

// Keeps the mix from running ahead of real time by more than `ahead`
// seconds. The silent output waits on it for every block; WinMM waits on it
// too, because some devices (a null ALSA device under Wine) take buffers
// faster than they could play them, and sounds must still last as long as
// they would be heard.
class Pacer {
public:
    explicit Pacer(double ahead) : m_ahead(ahead)
    {
        QueryPerformanceFrequency(&m_freq);
        QueryPerformanceCounter(&m_start);
        m_period = (double)g_fm.blockFrames / g_fm.mixRate;
    }
    /// Waits until the next block may be mixed; false when told to stop.
    bool waitTurn()
    {
        for (;;) {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            double t = (double)(now.QuadPart - m_start.QuadPart) / (double)m_freq.QuadPart;
            if (t > m_due + 1.0)
                m_due = t;  // stalled (a debugger, a busy machine): count afresh
            if (t + m_ahead >= m_due)
                break;
            DWORD ms = (DWORD)((m_due - m_ahead - t) * 1000.0) + 1;
            if (WaitForSingleObject(s_stopEvent, ms) == WAIT_OBJECT_0)
                return false;
        }
        m_due += m_period;
        return WaitForSingleObject(s_stopEvent, 0) != WAIT_OBJECT_0;
    }

private:
    LARGE_INTEGER m_freq, m_start;
    double m_period = 0.0;
    double m_ahead;
    double m_due = 0.0;  // seconds since the start when the next block is due
};

// A buffer the device has given back, or -1.
int returnedBuffer()
{
    if (s_testStalled)
        return -1;
    for (int i = 0; i < WAVE_BUFFERS; ++i)
        if (s_headers[i].dwFlags & WHDR_DONE)
            return i;
    return -1;
}

DWORD WINAPI waveThread(void*)
{
    Pacer pacer(2.0 * WAVE_BUFFERS * g_fm.blockFrames / g_fm.mixRate);
    for (int i = 0; i < WAVE_BUFFERS; ++i) {
        if (!pacer.waitTurn())
            return 0;
        mixOne((short*)s_headers[i].lpData);
        waveOutWrite(s_wave, &s_headers[i], sizeof(WAVEHDR));
    }
    // Twice the whole buffering, and never less than half a second.
    DWORD stallMs = (DWORD)(2000.0 * WAVE_BUFFERS * g_fm.blockFrames / g_fm.mixRate);
    if (stallMs < 500)
        stallMs = 500;
    DWORD lastBack = GetTickCount();
    bool silent = false;
    HANDLE waits[2] = {s_stopEvent, s_waveEvent};
    for (;;) {
        if (silent) {
            if (returnedBuffer() < 0) {
                if (!pacer.waitTurn())
                    return 0;
                mixOne(s_stallBlock);
                continue;
            }
            silent = false;
            lastBack = GetTickCount();
            udLogger::log(0, "Sound engine: the output device takes sound again.\f");
        }
        DWORD r = WaitForMultipleObjects(2, waits, FALSE, 100);
        if (r == WAIT_OBJECT_0)
            return 0;
        for (int i; (i = returnedBuffer()) >= 0;) {
            lastBack = GetTickCount();
            if (!pacer.waitTurn())
                return 0;
            s_headers[i].dwFlags &= ~WHDR_DONE;
            mixOne((short*)s_headers[i].lpData);
            waveOutWrite(s_wave, &s_headers[i], sizeof(WAVEHDR));
        }
        if (GetTickCount() - lastBack > stallMs) {
            silent = true;
            udLogger::log(1, "Sound engine: the output device has stopped taking sound; mixing on silently until "
                             "it takes sound again.\f");
        }
    }
}

DWORD WINAPI silentThread(void* buffer)
{
    Pacer pacer(0.0);
    while (pacer.waitTurn())
        mixOne((short*)buffer);
    return 0;
}

DWORD WINAPI decodeThread(void*)
{
    HANDLE waits[2] = {s_stopEvent, s_decodeEvent};
    for (;;) {
        DWORD r = WaitForMultipleObjects(2, waits, FALSE, 20);
        if (r == WAIT_OBJECT_0)
            return 0;
        fmDecodeAll();
    }
}

bool openWinMM()
{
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
    if (!s_waveEvent || waveOutOpen(&s_wave, device, &fmt, (DWORD_PTR)s_waveEvent, 0, CALLBACK_EVENT) !=
                            MMSYSERR_NOERROR) {
        if (s_waveEvent)
            CloseHandle(s_waveEvent);
        s_waveEvent = nullptr;
        s_wave = nullptr;
        return false;
    }
    size_t bytes = sizeof(short) * 2 * (size_t)g_fm.blockFrames;
    s_waveData = (short*)fmMemAlloc(bytes * (WAVE_BUFFERS + 1));
    if (!s_waveData) {
        waveOutClose(s_wave);
        CloseHandle(s_waveEvent);
        s_wave = nullptr;
        s_waveEvent = nullptr;
        return false;
    }
    memset(s_waveData, 0, bytes * (WAVE_BUFFERS + 1));
    s_stallBlock = (short*)((char*)s_waveData + bytes * WAVE_BUFFERS);
    for (int i = 0; i < WAVE_BUFFERS; ++i) {
        memset(&s_headers[i], 0, sizeof(WAVEHDR));
        s_headers[i].lpData = (LPSTR)((char*)s_waveData + bytes * i);
        s_headers[i].dwBufferLength = (DWORD)bytes;
        waveOutPrepareHeader(s_wave, &s_headers[i], sizeof(WAVEHDR));
    }
    return true;
}

void closeWinMM()
{
    if (!s_wave)
        return;
    waveOutReset(s_wave);
    for (int i = 0; i < WAVE_BUFFERS; ++i)
        waveOutUnprepareHeader(s_wave, &s_headers[i], sizeof(WAVEHDR));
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

int fmOutputOpen()
{
    int want = g_fm.outputRequested;
    if (want == FSOUND_OUTPUT_NOSOUND_NONREALTIME) {
        g_fm.output = want;
        captureOpen();
        return 0;
    }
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
        if (!s_silentBuffer)
            return FMOD_ERR_MEMORY;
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
    if (g_fm.output == FSOUND_OUTPUT_WINMM)
        s_mixThread = CreateThread(nullptr, 0, waveThread, nullptr, CREATE_SUSPENDED, &s_mixThreadId);
    else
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

void fmOutputClose()
{
    if (s_stopEvent)
        SetEvent(s_stopEvent);
    HANDLE threads[2] = {s_mixThread, s_decodeThread};
    for (HANDLE t : threads) {
        if (t) {
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
    }
    s_mixThread = s_decodeThread = nullptr;
    s_mixThreadId = 0;
    closeWinMM();
    if (s_stopEvent)
        CloseHandle(s_stopEvent);
    if (s_decodeEvent)
        CloseHandle(s_decodeEvent);
    s_stopEvent = s_decodeEvent = nullptr;
    fmMemFree(s_silentBuffer);
    s_silentBuffer = nullptr;
    captureClose();
}

void fmOutputKickDecoder()
{
    if (s_decodeEvent)
        SetEvent(s_decodeEvent);
}

bool fmOutputIsMixerThread()
{
    return s_mixThreadId != 0 && GetCurrentThreadId() == s_mixThreadId;
}

void fmOutputDeliver(const short* pcm, int frames)
{
    {
        fmGuard g(s_tapLock);
        if (s_tap)
            s_tap(pcm, frames, s_tapUser);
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

extern "C" FMOD_API void fmTest_StallDevice(int stalled)
{
    InterlockedExchange(&s_testStalled, stalled ? 1 : 0);
}

extern "C" FMOD_API void fmTest_SetTap(fmTestTap_t tap, void* user)
{
    fmGuard g(s_tapLock);
    s_tap = tap;
    s_tapUser = user;
}

extern "C" FMOD_API int FMOD_CALL FSOUND_GetNumDrivers()
{
    return (int)waveOutGetNumDevs() > 0 ? (int)waveOutGetNumDevs() : 1;
}
