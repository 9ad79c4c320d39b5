// A game's frame loop with sound, for 10 seconds at 60 frames a second:
// effects fired at 30 a second, background music from two playlists with a
// switch (a one-second fade) every 2.5 seconds, the subsystem's update each
// frame. Run twice, on an idle machine and while the benchmark's own load
// keeps every core busy (CpuLoad.h), and printed side by side:
//  - the game thread's time per frame inside the sound subsystem (median,
//    99th percentile, worst), also as a share of the 16.7 ms frame;
//  - allocations from the memory banks per frame after the first second
//    (start-up's are left out): the goal is none;
//  - the processor time of the threads that the sound's start made (the
//    engine's mixer and decoder, the music thread, the system's audio
//    threads) per second of audio played: the mix's headroom;
//  - beside it, the same length of plain work on the game thread, timed the
//    same way each frame: what the machine alone does to a short piece of
//    the frame (under load the thread itself waits for a core);
//  - the output: the longest gap between two mixed blocks, the underruns
//    (blocks mixed too late to be heard in time) and the lead over the
//    device the output grew to.
// While loaded, a probe tells whether the mixer thread's priority request
// wins it anything on this system. Uses the real plug-in, engine and the
// demo game's sound content (bin/data).
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchTarget.h"
#include "CpuLoad.h"
#include "MemoryMgr.h"
#include "Plugins.h"
#include "TempDir.h"
#include "fmod_testctl.h"
#include "sndSubsystem.h"

namespace {

class BenchMemoryMgr : public MemoryMgr {
public:
    void outOfMemory(int code) override { std::fprintf(stderr, "out of memory (%d)\n", code); }
};

const int kBanks = 9;
const double kSeconds = 10.0;
const double kFrameMs = 1000.0 / 60.0;
const double kEffectsPerSecond = 30.0;
const double kSwitchEvery = 2.5;  // seconds
const char* const kEffects[] = {"blip", "coin", "jump", "boom"};

double seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& frequency) {
    return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

double fileTimeSeconds(const FILETIME& t) {
    return double((unsigned long long)t.dwHighDateTime << 32 | t.dwLowDateTime) * 1e-7;
}

// Processor seconds of the given threads together.
double cpuSeconds(const std::vector<HANDLE>& threads) {
    double total = 0;
    for (HANDLE thread : threads) {
        FILETIME created, ended, kernel, user;
        if (GetThreadTimes(thread, &created, &ended, &kernel, &user))
            total += fileTimeSeconds(kernel) + fileTimeSeconds(user);
    }
    return total;
}

unsigned long long allocations(MemoryMgr& memory) {
    unsigned long long count = 0;
    for (int bank = 0; bank < kBanks; ++bank) count += memory.getBank(bank)->allocCount;
    return count;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5))];
}

// The mixer's blocks as the output tap sees them: the longest gap between two.
struct MixerClock {
    CRITICAL_SECTION lock;
    LARGE_INTEGER frequency;
    LONGLONG last = 0;
    int rate = 44100;  // the engine's output rate, set before the tap goes in
    double maxGap = 0.0, blockSeconds = 0.0;
    MixerClock() {
        InitializeCriticalSection(&lock);
        QueryPerformanceFrequency(&frequency);
    }
    ~MixerClock() { DeleteCriticalSection(&lock); }
    static void tap(const short*, int frames, void* user) {
        MixerClock* self = static_cast<MixerClock*>(user);
        LARGE_INTEGER t;
        QueryPerformanceCounter(&t);
        EnterCriticalSection(&self->lock);
        self->blockSeconds = double(frames) / self->rate;
        if (self->last)
            self->maxGap = std::max(self->maxGap, double(t.QuadPart - self->last) / double(self->frequency.QuadPart));
        self->last = t.QuadPart;
        LeaveCriticalSection(&self->lock);
    }
    void restart() {
        EnterCriticalSection(&lock);
        last = 0;
        maxGap = 0.0;
        LeaveCriticalSection(&lock);
    }
};

struct Run {
    unsigned frames = 0;
    double wall = 0;
    int effects = 0, switches = 0;
    double median = 0, p99 = 0, worst = 0;  // ms of sound per frame
    double plainP99 = 0, plainWorst = 0;    // ms of the plain work per frame
    unsigned long long steadyAllocations = 0;
    int steadyFrames = 0, framesWithAllocations = 0;
    double others = 0;  // processor seconds of the sound's threads
    double gapMs = 0, blockMs = 0;
    int underruns = 0, leadMost = 0;
};

struct Game {
    MemoryMgr* memory;
    sndSubsystem* snd;
    const int* ids;
    int idCount;
    const char* const* playlists;
    unsigned plainRounds;
    std::vector<HANDLE> soundThreads;  // made while the sound started: engine, music, the system's audio
};

Run frameLoop(const Game& game, MixerClock& mixer) {
    Run run;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    const int underrunsBefore = fmTest_OutputUnderruns();
    run.leadMost = fmTest_OutputLead();
    mixer.restart();
    QueryPerformanceCounter(&start);
    const double cpuStart = cpuSeconds(game.soundThreads);

    std::vector<double> frameSound, framePlain;  // ms in the subsystem, in the plain work, per frame
    frameSound.reserve(size_t(kSeconds * 70));
    framePlain.reserve(size_t(kSeconds * 70));
    int effectsFired = 0, current = 0;
    double effectsDue = 0, nextSwitch = kSwitchEvery;
    for (int frame = 0;; ++frame) {
        QueryPerformanceCounter(&now);
        const double t = seconds(start, now, frequency);
        if (t >= kSeconds) break;

        const unsigned long long allocsBefore = allocations(*game.memory);
        LARGE_INTEGER in, out;
        QueryPerformanceCounter(&in);
        for (effectsDue += kEffectsPerSecond * kFrameMs / 1000.0; effectsDue >= 1.0; effectsDue -= 1.0) {
            const int id = game.ids[effectsFired++ % game.idCount];
            if (id > 0) game.snd->playSound(id, 0);
        }
        if (t >= nextSwitch) {
            current = 1 - current;
            game.snd->startPlayList(game.playlists[current]);
            nextSwitch += kSwitchEvery;
            ++run.switches;
        }
        game.snd->update(float(kFrameMs / 1000.0));
        QueryPerformanceCounter(&out);
        frameSound.push_back(seconds(in, out, frequency) * 1000.0);
        QueryPerformanceCounter(&in);
        PlainWork::run(game.plainRounds);
        QueryPerformanceCounter(&out);
        framePlain.push_back(seconds(in, out, frequency) * 1000.0);
        if (t >= 1.0) {
            const unsigned long long made = allocations(*game.memory) - allocsBefore;
            run.steadyAllocations += made;
            run.framesWithAllocations += made ? 1 : 0;
            ++run.steadyFrames;
        }
        run.leadMost = std::max(run.leadMost, fmTest_OutputLead());

        // Sleep out the rest of the frame, as the game does.
        QueryPerformanceCounter(&now);
        const double spent = (seconds(start, now, frequency) - t) * 1000.0;
        if (spent < kFrameMs) Sleep(DWORD(kFrameMs - spent));
    }
    QueryPerformanceCounter(&now);
    const double cpuEnd = cpuSeconds(game.soundThreads);
    run.wall = seconds(start, now, frequency);
    run.frames = unsigned(frameSound.size());
    run.effects = effectsFired;
    run.median = percentile(frameSound, 0.5);
    run.p99 = percentile(frameSound, 0.99);
    run.worst = percentile(frameSound, 1.0);
    run.plainP99 = percentile(framePlain, 0.99);
    run.plainWorst = percentile(framePlain, 1.0);
    run.others = cpuEnd - cpuStart;
    run.underruns = fmTest_OutputUnderruns() - underrunsBefore;
    EnterCriticalSection(&mixer.lock);
    run.gapMs = mixer.maxGap * 1000.0;
    run.blockMs = mixer.blockSeconds * 1000.0;
    LeaveCriticalSection(&mixer.lock);
    return run;
}

}  // namespace

int main() {
    printBenchTarget("bench_frame_loop");
    BenchMemoryMgr memory;
    const unsigned int sizes[kBanks] = {1u << 20, 1u << 20, 1u << 20, 1u << 20,         1u << 20,
                                        1u << 20, 1u << 20, 1u << 20, (3u << 20) + 4096};
    for (int bank = 0; bank < kBanks; ++bank) {
        const e_MemoryBankType type = bank == 0 || bank == 7 || bank == 8 ? MEMORY_BANK_HEAP : MEMORY_BANK_LINEAR;
        memory.defineBank(MEMORY_LOCATION_0, type, "bench", sizes[bank]);
    }
    if (memory.initialize() != 0) {
        std::printf("frame loop: the memory manager did not start\n");
        return 1;
    }

    if (!LoadSoundAPI("sound_fmod.dll") || !sndCreateSndSubsystem) {
        std::printf("frame loop: sound_fmod.dll or its CreateSndSubsystem is missing\n");
        return 1;
    }
    TempDir folder;
    Preferences preferences((folder.root() + "/bench.ini").c_str(), "Sound");
    const std::vector<DWORD> before = threadsOfProcess();
    sndSubsystem* snd = sndCreateSndSubsystem();
    if (!snd || !snd->initialize(&preferences, nullptr, false)) {
        std::printf("frame loop: the sound subsystem did not start\n");
        if (snd) snd->shutdown();
        delete snd;
        UnloadSoundAPI();
        return 1;
    }
    const int kEffectCount = int(sizeof kEffects / sizeof kEffects[0]);
    int ids[kEffectCount];
    snd->loadSounds("data/sounds/effects.txt");
    int effectCount = 0;
    for (int i = 0; i < kEffectCount; ++i) effectCount += (ids[i] = snd->getInstanceID(kEffects[i])) >= 0;
    const bool lists = snd->createPlayListFromDirectory("Folder", "data/music/folder", 1 | 4) &&
                       snd->loadPlayListFile("data/music/evening.plf");
    if (effectCount != kEffectCount || !lists)
        std::printf("frame loop: the demo's sound content is incomplete (bin/data)\n");
    const char* const playlists[2] = {"Folder", "Evening"};
    snd->startPlayList(playlists[0]);
    // As long as the sound's median frame on an idle machine (measured so on
    // the 64-bit target): a yardstick, not a copy of the sound's work.
    Game game = {&memory, snd, ids, kEffectCount, playlists, PlainWork::roundsFor(0.05), {}};
    Sleep(50);  // the music thread and the system's audio threads are up
    for (DWORD id : threadsOfProcess())
        if (std::find(before.begin(), before.end(), id) == before.end())
            if (HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id)) game.soundThreads.push_back(thread);

    MixerClock mixer;
    mixer.rate = FSOUND_GetOutputRate();
    fmTest_SetTap(&MixerClock::tap, &mixer);
    timeBeginPeriod(1);
    const Run idle = frameLoop(game, mixer);
    CpuLoad load;
    SchedulingProbe probe;
    load.start();
    probe.start();
    const Run busy = frameLoop(game, mixer);
    probe.stop();
    load.stop();
    timeEndPeriod(1);
    fmTest_SetTap(nullptr, nullptr);
    const int audioClass = fmTest_OutputAudioClass();

    for (HANDLE thread : game.soundThreads) CloseHandle(thread);
    snd->shutdown();
    delete snd;
    UnloadSoundAPI();

    std::printf(
        "load: %d threads of the benchmark's own at normal priority (%d per core, %d cores), spinning "
        "for the whole second run\n",
        CpuLoad::threadCount(), CpuLoad::kPerCore, CpuLoad::cores());
    std::printf("%-48s %22s %22s\n", "", "idle", "busy");
    const Run* runs[2] = {&idle, &busy};
    char cell[2][64];
    auto row = [&](const char* what) { std::printf("%-48s %22s %22s\n", what, cell[0], cell[1]); };
    for (int i = 0; i < 2; ++i) std::snprintf(cell[i], sizeof cell[i], "%u in %.2f s", runs[i]->frames, runs[i]->wall);
    row("frames");
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%d (%.1f/s), %d", runs[i]->effects, runs[i]->effects / runs[i]->wall,
                      runs[i]->switches);
    row("effects, playlist switches");
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%.3f ms = %.2f%%", runs[i]->median, 100 * runs[i]->median / kFrameMs);
    row("sound time per frame: median (of 16.7 ms)");
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%.3f ms = %.2f%%", runs[i]->p99, 100 * runs[i]->p99 / kFrameMs);
    row("  99th percentile");
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%.3f ms = %.2f%%", runs[i]->worst, 100 * runs[i]->worst / kFrameMs);
    row("  worst");
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%.3f / %.3f ms", runs[i]->plainP99, runs[i]->plainWorst);
    row("0.05 ms of plain work per frame: 99% / worst");
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%.3f (%llu in %d)",
                      runs[i]->steadyFrames ? double(runs[i]->steadyAllocations) / runs[i]->steadyFrames : 0.0,
                      runs[i]->steadyAllocations, runs[i]->steadyFrames);
    row("allocations per frame after the first second");
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%.1f ms = %.3f", 1000 * runs[i]->others / runs[i]->wall,
                      runs[i]->others / runs[i]->wall);
    row("sound's threads: CPU per s of audio (of a core)");
    for (int i = 0; i < 2; ++i)
        std::snprintf(cell[i], sizeof cell[i], "%.1f ms (%.2f blocks)", runs[i]->gapMs,
                      runs[i]->blockMs > 0 ? runs[i]->gapMs / runs[i]->blockMs : 0.0);
    row("longest gap between mixed blocks");
    for (int i = 0; i < 2; ++i) std::snprintf(cell[i], sizeof cell[i], "%d", runs[i]->underruns);
    row("output underruns");
    for (int i = 0; i < 2; ++i) std::snprintf(cell[i], sizeof cell[i], "%d blocks", runs[i]->leadMost);
    row("output lead over the device, at most");
    std::printf("mixer thread's scheduling class: %s\n", audioClass == 1   ? "\"Pro Audio\" granted"
                                                         : audioClass == 2 ? "\"Audio\" granted"
                                                                           : "none (refused or no such service)");
    const SchedulingProbe::Lateness high = probe.high(), normal = probe.normal();
    // Under load a wake-up at normal priority waits for a time slice; one
    // whose priority counts does not.
    const bool prioritised = high.p99Ms < 0.5 * normal.p99Ms;
    std::printf(
        "wake-ups every 5 ms under load, late by (99%% / worst): mixer's priority%s %.2f / %.2f ms, normal "
        "priority %.2f / %.2f ms: the priority request %s\n",
        probe.audioClassGranted() ? " and class" : "", high.p99Ms, high.worstMs, normal.p99Ms, normal.worstMs,
        prioritised ? "takes effect" : "makes no measurable difference here");
    printBenchGoal("under load, sound time per frame at most 1 ms at the 99th percentile", busy.p99 <= 1.0);
    printBenchGoal("under load, sound time per frame at most 4 ms at worst", busy.worst <= 4.0);
    printBenchGoal("under load, the output recovers after at most one underrun (one load burst)", busy.underruns <= 1);
    return 0;
}
