// The music as the game's thread feels it: while the music thread plays a
// stream and runs fades (suspension turned every 0.6 s, a playlist change
// every other turn), the game's thread calls the manager's operations in a
// loop and times each call, whatever it waits on (today the manager's lock;
// a queue of commands would wait on nothing). Reported: the longest and the
// 99th-percentile call against the music thread's 5 ms tick, and the music
// thread's CPU time per second of music. Beside each call, plain work of
// about the same length is timed the same way: what the machine alone does
// to so short a call.
//
// The engine's mixer side: a second thread delivers end-of-stream reports
// the way the mixer does (streamEndCallback) all the while, and the mixer's
// own blocks are timed through the engine's output tap. Reported: the
// longest report and the longest gap between two mixed blocks, each against
// the length of one mixer block, and the output's underruns and lead; a
// report that waited for the music thread (a song being opened, the settings
// file read on a fade tick) would show as a ratio well above 1.
//
// Run twice, on an idle machine and while the benchmark's own load keeps
// every core busy (CpuLoad.h), and printed side by side.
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
#include "CpuLoad.h"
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
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)freq.QuadPart;
}

double cpuSeconds(HANDLE thread) {
    FILETIME c, e, k, u;
    if (!thread || !GetThreadTimes(thread, &c, &e, &k, &u)) return 0.0;
    auto sec = [](FILETIME f) {
        return (double)(((unsigned long long)f.dwHighDateTime << 32) | f.dwLowDateTime) * 1e-7;
    };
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
    int rate = 44100;  // the engine's output rate, set before the tap goes in
    double last = 0.0, maxGap = 0.0, blockSeconds = 0.0;
    bool measuring = false;
    static void tap(const short*, int frames, void* user) {
        MixerClock* self = static_cast<MixerClock*>(user);
        const double t = now();
        std::lock_guard<std::mutex> g(self->lock);
        self->blockSeconds = (double)frames / self->rate;
        if (self->measuring && self->last > 0.0) self->maxGap = std::max(self->maxGap, t - self->last);
        self->last = t;
    }
};

struct Run {
    size_t calls = 0;
    double maxMs = 0, p99Ms = 0;            // the game thread's calls into the music
    double plainMaxMs = 0, plainP99Ms = 0;  // the plain work beside them
    double musicCpu = 0, elapsed = 0;       // the music thread's processor seconds, and the run's
    long reports = 0;
    double reportMax = 0, gap = 0, block = 0;  // seconds
    int underruns = 0, leadMost = 0;
};

Run measure(sndMusicManagerFMod* music, HANDLE musicThread, MixerClock& mixer, unsigned plainRounds) {
    Run run;
    const int underrunsBefore = fmTest_OutputUnderruns();
    run.leadMost = fmTest_OutputLead();
    {
        std::lock_guard<std::mutex> g(mixer.lock);
        mixer.last = mixer.maxGap = 0.0;
        mixer.measuring = true;
    }
    // Reports of a stream that is not the manager's: the thread drops them,
    // and the 10 s song is never reported within the run.
    static int notOurs;
    FSOUND_STREAM* const foreign = reinterpret_cast<FSOUND_STREAM*>(&notOurs);
    std::atomic<bool> reporting{true};
    std::thread reporter([&] {
        while (reporting) {
            const double t0 = now();
            sndMusicManagerFMod::streamEndCallback(foreign, nullptr, 0, music);
            run.reportMax = std::max(run.reportMax, now() - t0);
            ++run.reports;
            Sleep(1);
        }
    });

    const double seconds = 4.0;
    const double cpuStart = cpuSeconds(musicThread);
    const double start = now();
    double nextTurn = start;
    bool suspend = true;
    std::vector<double> waits, plain;
    for (int i = 0; now() - start < seconds; ++i) {
        double t0 = now();
        if (t0 >= nextTurn) {
            music->suspendMusic(suspend);
            waits.push_back(now() - t0);
            // Every other turn a playlist change: the music thread opens a
            // song.
            if (suspend) {
                t0 = now();
                music->startPlayList((i / 2) % 2 ? "bench" : "other");
                waits.push_back(now() - t0);
            }
            suspend = !suspend;
            nextTurn += 0.6;
            t0 = now();
        }
        switch (i % 3) {
        case 0: music->getVolumeFactor(); break;
        case 1: music->findPlayList("bench"); break;
        case 2: music->getFadeDirection(); break;
        }
        waits.push_back(now() - t0);
        t0 = now();
        PlainWork::run(plainRounds);
        plain.push_back(now() - t0);
        run.leadMost = std::max(run.leadMost, fmTest_OutputLead());
        if (i % 16 == 15) Platform::Sleep(1);
    }
    run.elapsed = now() - start;
    run.musicCpu = cpuSeconds(musicThread) - cpuStart;
    if (!suspend) music->suspendMusic(false);  // the next run starts with the music playing
    reporting = false;
    reporter.join();
    {
        std::lock_guard<std::mutex> g(mixer.lock);
        mixer.measuring = false;
        run.gap = mixer.maxGap;
        run.block = mixer.blockSeconds;
    }
    run.underruns = fmTest_OutputUnderruns() - underrunsBefore;
    std::sort(waits.begin(), waits.end());
    run.calls = waits.size();
    run.maxMs = waits.back() * 1000.0;
    run.p99Ms = waits[(size_t)(waits.size() * 0.99)] * 1000.0;
    std::sort(plain.begin(), plain.end());
    run.plainMaxMs = plain.back() * 1000.0;
    run.plainP99Ms = plain[(size_t)(plain.size() * 0.99)] * 1000.0;
    return run;
}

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
    mixer.rate = FSOUND_GetOutputRate();
    fmTest_SetTap(&MixerClock::tap, &mixer);
    Platform::Sleep(100);
    // About as long as a call into the music on an idle machine.
    const unsigned plainRounds = PlainWork::roundsFor(0.001);
    const Run idle = measure(music, musicThread, mixer, plainRounds);
    CpuLoad load;
    load.start();
    const Run busy = measure(music, musicThread, mixer, plainRounds);
    load.stop();
    fmTest_SetTap(nullptr, nullptr);

    std::printf(
        "load: %d threads of the benchmark's own at normal priority (%d per core, %d cores), spinning "
        "for the whole second run\n",
        CpuLoad::threadCount(), CpuLoad::kPerCore, CpuLoad::cores());
    std::printf("%-52s %24s %24s\n", "", "idle", "busy");
    const Run* runs[2] = {&idle, &busy};
    char cell[2][64];
    auto row = [&](const char* what) { std::printf("%-52s %24s %24s\n", what, cell[0], cell[1]); };
    for (int i = 0; i < 2; ++i) std::snprintf(cell[i], sizeof cell[i], "%zu", runs[i]->calls);
    row("game-thread calls into the music while fading");
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%.3f ms (%.2f tick)", runs[i]->maxMs, runs[i]->maxMs / 5.0);
    row("longest game-thread wait in a music call (5 ms tick)");
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%.3f ms (%.3f tick)", runs[i]->p99Ms, runs[i]->p99Ms / 5.0);
    row("  99th percentile");
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%.3f / %.3f ms", runs[i]->plainMaxMs, runs[i]->plainP99Ms);
    row("0.001 ms of plain work beside each: longest / 99%");
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%.2f ms = %.2f%%%s", runs[i]->musicCpu * 1000.0 / runs[i]->elapsed,
                      runs[i]->musicCpu * 100.0 / runs[i]->elapsed, musicThread ? "" : " [no thread]");
    row("music thread: CPU per second of music (of a core)");
    for (int i = 0; i < 2; ++i) std::snprintf(cell[i], sizeof cell[i], "%ld", runs[i]->reports);
    row("end-of-stream reports");
    const double block = std::max(idle.block, busy.block);
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%.3f ms (%.3f block)", runs[i]->reportMax * 1000.0,
                      block > 0 ? runs[i]->reportMax / block : 0.0);
    row("longest report (of a mixer block)");
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%.1f ms (%.2f blocks)", runs[i]->gap * 1000.0,
                      block > 0 ? runs[i]->gap / block : 0.0);
    row("longest gap between mixed blocks");
    for (int i = 0; i < 2; ++i) std::snprintf(cell[i], sizeof cell[i], "%d", runs[i]->underruns);
    row("output underruns");
    for (int i = 0; i < 2; ++i) std::snprintf(cell[i], sizeof cell[i], "%d blocks", runs[i]->leadMost);
    row("output lead over the device, at most");
    if (block > 0.0)
        std::printf("one mixer block: %.1f ms\n", block * 1000.0);
    else
        std::printf("no mixed block seen\n");
    printBenchGoal("under load, the longest game-thread wait in a music call at most one 5 ms tick", busy.maxMs <= 5.0);
    printBenchGoal("under load, the output recovers after at most one underrun (one load burst)",
                   busy.underruns <= 1 && block > 0.0);

    if (musicThread) CloseHandle(musicThread);
    music->shutdown();
    for (int i = 0; i < 400 && music->getState() != MUSIC_TERMINATED; ++i) Platform::Sleep(7);
    delete music;
    sndFSound::s_shutdown();
    sndFSound::s_releaseMemory();
    return 0;
}
