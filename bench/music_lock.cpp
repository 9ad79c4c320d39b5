// The music manager's lock as the game's thread feels it: while the music
// thread plays a stream and runs fades (suspension turned every 0.6 s), the
// game's thread calls the manager's operations in a loop and times each
// call, which is almost all waiting for the lock. Reported: the longest and
// the 99th-percentile call against the 5 ms tick, and the music thread's CPU
// time per second of music.
//
// The engine's mixer side: a second thread delivers end-of-stream reports
// the way the mixer does (streamEndCallback) all the while, and the mixer's
// own blocks are timed through the engine's output tap. Reported: the
// longest report and the longest gap between two mixed blocks, each against
// the length of one mixer block; a report that waited for the music thread
// (a song being opened, the settings file read on a fade tick) would show as
// a ratio well above 1.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchTarget.h"
#include "MemoryMgr.h"
#include "Platform.h"
#include "TempDir.h"
#include "fmod_testctl.h"
#include "sndFSound.h"
#include "sndMusicManagerFMod.h"
#include "sndPreferences.h"

namespace {

class BenchMemoryMgr : public MemoryMgr {
public:
    void outOfMemory(int) override { std::fprintf(stderr, "out of memory\n"); }
};

double now() {
    static LARGE_INTEGER freq = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return f; }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)freq.QuadPart;
}

std::vector<DWORD> threadsOfProcess() {
    std::vector<DWORD> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(te.th32ThreadID);
    CloseHandle(snap);
    return ids;
}

double cpuSeconds(HANDLE thread) {
    FILETIME c, e, k, u;
    if (!thread || !GetThreadTimes(thread, &c, &e, &k, &u)) return 0.0;
    auto sec = [](FILETIME f) { return (double)(((unsigned long long)f.dwHighDateTime << 32) | f.dwLowDateTime) * 1e-7; };
    return sec(k) + sec(u);
}

std::string writeTone(const TempDir& dir, double seconds) {
    const int rate = 22050, frames = (int)(seconds * rate);
    std::string pcm(frames * 2, '\0');
    for (int i = 0; i < frames; ++i) {
        short s = (short)(8000 * std::sin(2 * 3.14159265 * 440 * i / rate));
        pcm[2 * i] = (char)(s & 0xFF);
        pcm[2 * i + 1] = (char)((s >> 8) & 0xFF);
    }
    auto u32 = [](unsigned v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    auto u16 = [](unsigned v) { return std::string{(char)v, (char)(v >> 8)}; };
    std::string wav = "RIFF" + u32(36 + (unsigned)pcm.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) +
                      u32(rate * 2) + u16(2) + u16(16) + "data" + u32((unsigned)pcm.size()) + pcm;
    return dir.write("tone.wav", wav);
}

// The mixer's blocks as the output tap sees them.
struct MixerClock {
    std::mutex lock;
    double last = 0.0, maxGap = 0.0, blockSeconds = 0.0;
    bool measuring = false;
    static void tap(const short*, int frames, void* user) {
        MixerClock* self = static_cast<MixerClock*>(user);
        const double t = now();
        std::lock_guard<std::mutex> g(self->lock);
        self->blockSeconds = (double)frames / FSOUND_GetOutputRate();
        if (self->measuring && self->last > 0.0) self->maxGap = std::max(self->maxGap, t - self->last);
        self->last = t;
    }
};

}  // namespace

int main() {
    printBenchTarget("bench_music_lock");
    BenchMemoryMgr memory;
    for (int bank = 0; bank < 9; ++bank)
        memory.defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "bench", bank == 8 ? 4u << 20 : 1u << 20);
    if (memory.initialize() != 0) return 1;
    TempDir dir;
    sndPreferences prefs{};
    snprintf(prefs.settingsFile, sizeof prefs.settingsFile, "%s", dir.path("settings.ini").c_str());
    snprintf(prefs.section, sizeof prefs.section, "Sound");
    sndFSound::s_sndPrefs = &prefs;
    if (!sndFSound::s_initialize(nullptr)) return 1;

    std::vector<DWORD> before = threadsOfProcess();
    sndMusicManagerFMod* music = new sndMusicManagerFMod;
    music->initialize();
    Platform::Sleep(50);
    HANDLE musicThread = nullptr;
    for (DWORD id : threadsOfProcess())
        if (std::find(before.begin(), before.end(), id) == before.end())
            musicThread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);

    const std::string tone = writeTone(dir, 10.0);
    for (const char* name : {"bench", "other"}) {
        music->createPlayList(name, PLAYLIST_REPEAT);
        music->addEntry(tone.c_str());
        music->finalizePlayList();
    }
    music->startPlayList("bench");
    Platform::Sleep(200);

    MixerClock mixer;
    fmTest_SetTap(&MixerClock::tap, &mixer);
    Platform::Sleep(100);
    {
        std::lock_guard<std::mutex> g(mixer.lock);
        mixer.measuring = true;
    }
    // Reports of a stream that is not the manager's: the thread drops them,
    // and the 10 s song is never reported within the run.
    static int notOurs;
    FSOUND_STREAM* const foreign = reinterpret_cast<FSOUND_STREAM*>(&notOurs);
    std::atomic<bool> reporting{true};
    double reportMax = 0.0;
    long reports = 0;
    std::thread reporter([&] {
        while (reporting) {
            const double t0 = now();
            sndMusicManagerFMod::streamEndCallback(foreign, nullptr, 0, music);
            reportMax = std::max(reportMax, now() - t0);
            ++reports;
            Sleep(1);
        }
    });

    const double seconds = 4.0;
    const double cpuStart = cpuSeconds(musicThread);
    const double start = now();
    double nextTurn = start;
    bool suspend = true;
    std::vector<double> waits;
    for (int i = 0; now() - start < seconds; ++i) {
        if (now() >= nextTurn) {
            music->suspendMusic(suspend);
            // Every other turn a playlist change: a song is opened under
            // the lock.
            if (suspend) music->startPlayList((i / 2) % 2 ? "bench" : "other");
            suspend = !suspend;
            nextTurn += 0.6;
        }
        const double t0 = now();
        switch (i % 3) {
        case 0: music->getVolumeFactor(); break;
        case 1: music->findPlayList("bench"); break;
        case 2: music->getFadeDirection(); break;
        }
        waits.push_back(now() - t0);
        if (i % 16 == 15) Platform::Sleep(1);
    }
    const double elapsed = now() - start;
    const double cpu = cpuSeconds(musicThread) - cpuStart;
    reporting = false;
    reporter.join();
    double gap, block;
    {
        std::lock_guard<std::mutex> g(mixer.lock);
        mixer.measuring = false;
        gap = mixer.maxGap;
        block = mixer.blockSeconds;
    }
    fmTest_SetTap(nullptr, nullptr);
    std::sort(waits.begin(), waits.end());
    const double maxMs = waits.back() * 1000.0;
    const double p99Ms = waits[(size_t)(waits.size() * 0.99)] * 1000.0;
    std::printf("music lock: %zu game-thread calls while fading; wait max %.3f ms (%.2f of a 5 ms tick), "
                "99th percentile %.3f ms (%.3f of a tick)\n",
                waits.size(), maxMs, maxMs / 5.0, p99Ms, p99Ms / 5.0);
    std::printf("music thread: %.2f ms CPU per second of music (%.2f%% of one core)%s\n", cpu * 1000.0 / elapsed,
                cpu * 100.0 / elapsed, musicThread ? "" : " [thread not found]");
    if (block > 0.0)
        std::printf("mixer side: %ld end-of-stream reports, longest %.3f ms (%.3f of one %.1f ms mixer block); "
                    "longest gap between mixed blocks %.1f ms (%.2f blocks)\n",
                    reports, reportMax * 1000.0, reportMax / block, block * 1000.0, gap * 1000.0, gap / block);
    else
        std::printf("mixer side: %ld end-of-stream reports, longest %.3f ms [no mixed block seen]\n", reports,
                    reportMax * 1000.0);

    if (musicThread) CloseHandle(musicThread);
    music->shutdown();
    for (int i = 0; i < 400 && music->getState() != MUSIC_TERMINATED; ++i) Platform::Sleep(7);
    delete music;
    sndFSound::s_shutdown();
    sndFSound::s_releaseMemory();
    return 0;
}
