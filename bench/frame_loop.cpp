// A game's frame loop with sound, for 10 seconds at 60 frames a second:
// effects fired at 30 a second, background music from two playlists with a
// switch (a one-second fade) every 2.5 seconds, the subsystem's update each
// frame. Measured in the same run:
//  - the game thread's time per frame inside the sound subsystem (median,
//    99th percentile, worst), also as a share of the 16.7 ms frame;
//  - allocations from the memory banks per frame after the first second
//    (start-up's are left out): the goal is none;
//  - the other threads' processor time (the engine's mixer and decoder, the
//    music thread) per second of audio played: the mix's headroom.
// Uses the real plug-in, engine and the demo game's sound content (bin/data).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchTarget.h"
#include "MemoryMgr.h"
#include "Plugins.h"
#include "TempDir.h"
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

// Processor time of the whole process and of the calling thread, seconds.
void cpuTimes(double& process, double& thread) {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    process = fileTimeSeconds(kernel) + fileTimeSeconds(user);
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    thread = fileTimeSeconds(kernel) + fileTimeSeconds(user);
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

}  // namespace

int main() {
    printBenchTarget("bench_frame_loop");
    BenchMemoryMgr memory;
    const unsigned int sizes[kBanks] = {1u << 20, 1u << 20, 1u << 20, 1u << 20, 1u << 20,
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
    if (effectCount != kEffectCount || !lists) std::printf("frame loop: the demo's sound content is incomplete (bin/data)\n");
    const char* const playlists[2] = {"Folder", "Evening"};
    snd->startPlayList(playlists[0]);

    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    timeBeginPeriod(1);
    QueryPerformanceCounter(&start);
    double cpuStartProcess = 0, cpuStartThread = 0;
    cpuTimes(cpuStartProcess, cpuStartThread);

    std::vector<double> frameSound;  // ms in the subsystem per frame
    frameSound.reserve(size_t(kSeconds * 70));
    unsigned long long steadyAllocations = 0;
    int framesWithAllocations = 0, steadyFrames = 0, effectsFired = 0, switches = 0, current = 0;
    double effectsDue = 0, nextSwitch = kSwitchEvery;
    for (int frame = 0;; ++frame) {
        QueryPerformanceCounter(&now);
        const double t = seconds(start, now, frequency);
        if (t >= kSeconds) break;

        const unsigned long long allocsBefore = allocations(memory);
        LARGE_INTEGER in, out;
        QueryPerformanceCounter(&in);
        for (effectsDue += kEffectsPerSecond * kFrameMs / 1000.0; effectsDue >= 1.0; effectsDue -= 1.0) {
            const int id = ids[effectsFired++ % kEffectCount];
            if (id > 0) snd->playSound(id, 0);
        }
        if (t >= nextSwitch) {
            current = 1 - current;
            snd->startPlayList(playlists[current]);
            nextSwitch += kSwitchEvery;
            ++switches;
        }
        snd->update(float(kFrameMs / 1000.0));
        QueryPerformanceCounter(&out);
        frameSound.push_back(seconds(in, out, frequency) * 1000.0);
        if (t >= 1.0) {
            const unsigned long long made = allocations(memory) - allocsBefore;
            steadyAllocations += made;
            framesWithAllocations += made ? 1 : 0;
            ++steadyFrames;
        }

        // Sleep out the rest of the frame, as the game does.
        QueryPerformanceCounter(&now);
        const double spent = (seconds(start, now, frequency) - t) * 1000.0;
        if (spent < kFrameMs) Sleep(DWORD(kFrameMs - spent));
    }
    QueryPerformanceCounter(&now);
    double cpuEndProcess = 0, cpuEndThread = 0;
    cpuTimes(cpuEndProcess, cpuEndThread);
    const double wall = seconds(start, now, frequency);
    timeEndPeriod(1);

    snd->shutdown();
    delete snd;
    UnloadSoundAPI();

    const double median = percentile(frameSound, 0.5), p99 = percentile(frameSound, 0.99),
                 worst = percentile(frameSound, 1.0);
    const double others = (cpuEndProcess - cpuStartProcess) - (cpuEndThread - cpuStartThread);
    std::printf("frame loop: %u frames in %.2f s, %d effects (%.1f/s), %d playlist switches\n",
                unsigned(frameSound.size()), wall, effectsFired, effectsFired / wall, switches);
    std::printf("sound time per frame: median %.3f ms, 99%% %.3f ms, worst %.3f ms = %.2f%% / %.2f%% / %.2f%% of a "
                "16.7 ms frame\n",
                median, p99, worst, 100 * median / kFrameMs, 100 * p99 / kFrameMs, 100 * worst / kFrameMs);
    std::printf("allocations per frame after the first second: %.3f (%llu in %d frames, %d frames allocated)\n",
                steadyFrames ? double(steadyAllocations) / steadyFrames : 0.0, steadyAllocations, steadyFrames,
                framesWithAllocations);
    std::printf("engine and music threads: %.1f ms of processor time per second of audio = %.3f of real time "
                "(headroom %.0fx)\n",
                1000 * others / wall, others / wall, others > 0 ? wall / others : 0.0);
    return 0;
}
