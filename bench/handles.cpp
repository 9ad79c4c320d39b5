// One sound effect through the handle manager (playSound plus the frame's
// update) against one bare FSOUND_PlaySound of the same sample, side by side
// in one run, and the allocations a playSound makes once the game runs.
//
// Each frame fires one 200 ms effect and then mixes 50 ms (untimed), so
// about four playbacks are under way at any time, as in a game firing
// effects at 20 per second. The engine runs on its non-real-time output so
// that no mixing thread competes with the timed calls.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchTarget.h"
#include "MemoryMgr.h"
#include "TempDir.h"
#include "fmod.h"
#include "fmod_testctl.h"
#include "sndFSound.h"
#include "sndHandleManagerFMod.h"
#include "sndSubsystem.h"

namespace {

class BenchMemoryMgr : public MemoryMgr {
public:
    void outOfMemory(int) override { std::fprintf(stderr, "out of memory\n"); }
};

const int kWarmFrames = 200;
const int kFrames = 20000;

double s_tick;  // seconds per counter tick

double now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * s_tick;
}

std::string u32(unsigned int v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string u16(unsigned int v) { return std::string{char(v), char(v >> 8)}; }

// A 200 ms 16-bit mono effect at 22050 Hz.
std::string effectFile() {
    const unsigned int frames = 4410, rate = 22050;
    std::string data(frames * 2, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 37) & 0x3f);
    std::string fmt = u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16);
    std::string body = "fmt " + u32((unsigned int)fmt.size()) + fmt + "data" + u32((unsigned int)data.size()) + data;
    return "RIFF" + u32((unsigned int)body.size() + 4) + "WAVE" + body;
}

unsigned int managerAllocations() {
    unsigned int count = 0;
    for (int bank = 0; bank < g_MemoryPtr->getBankCount(); ++bank) count += g_MemoryPtr->getBank(bank)->allocCount;
    return count;
}

struct Timing {
    double median, mean;
};

Timing summarize(std::vector<double>& samples) {
    double sum = 0;
    for (double s : samples) sum += s;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return Timing{samples[samples.size() / 2], sum / samples.size()};
}

}  // namespace

int main() {
    printBenchTarget("bench_handles");
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    s_tick = 1.0 / (double)freq.QuadPart;

    BenchMemoryMgr memory;
    for (int bank = 0; bank < 9; ++bank)
        memory.defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "bench", bank == 7 || bank == 8 ? 4u << 20 : 1u << 20);
    if (memory.initialize() != 0) return 1;

    TempDir dir;
    sndSubsystem* snd = new sndSubsystem(nullptr);
    int id = snd->loadSound("effect", dir.write("effect.wav", effectFile()).c_str());
    fmTest_SetAutoOutput(FSOUND_OUTPUT_NOSOUND_NONREALTIME);
    if (id < 0 || !sndFSound::s_initialize(nullptr)) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    sndHandleManagerFMod* manager = new sndHandleManagerFMod;
    if (!manager || !manager->initialize()) return 1;

    // Through the handle manager.
    std::vector<double> managed, bare;
    managed.reserve(kFrames);
    bare.reserve(kFrames);
    unsigned int bankBefore = 0, engineBefore = 0;
    for (int frame = 0; frame < kWarmFrames + kFrames; ++frame) {
        if (frame == kWarmFrames) {
            bankBefore = managerAllocations();
            engineBefore = fmTest_AllocationCount();
        }
        double t0 = now();
        manager->playSound(id, 0);
        manager->update();
        double t1 = now();
        if (frame >= kWarmFrames) managed.push_back(t1 - t0);
        FSOUND_Update();
    }
    unsigned int bankAllocs = managerAllocations() - bankBefore;
    unsigned int engineAllocs = fmTest_AllocationCount() - engineBefore;
    manager->shutdown();

    // The same sample played bare, the same number of frames.
    FSOUND_SAMPLE* sample = nullptr;
    sndHandle* holder = nullptr;
    manager->initialize();
    manager->createHandle(&holder, id, false, 0);  // keeps the sample made
    sample = sndFSound::s_samples[sndFSound::SAMPLE_COUNT - 1].sample;
    for (int frame = 0; frame < kWarmFrames + kFrames; ++frame) {
        double t0 = now();
        FSOUND_PlaySound(FSOUND_FREE, sample);
        double t1 = now();
        if (frame >= kWarmFrames) bare.push_back(t1 - t0);
        FSOUND_Update();
    }

    Timing m = summarize(managed), b = summarize(bare);
    std::printf("handle manager: playSound + update per effect: median %.0f ns, mean %.0f ns\n", m.median * 1e9,
                m.mean * 1e9);
    std::printf("bare FSOUND_PlaySound per effect:              median %.0f ns, mean %.0f ns\n", b.median * 1e9,
                b.mean * 1e9);
    std::printf("ratio (manager / bare): median %.2f, mean %.2f\n", m.median / b.median, m.mean / b.mean);
    std::printf("allocations per playSound in steady state: memory manager %.3f, engine pool %.3f (%d effects)\n",
                (double)bankAllocs / kFrames, (double)engineAllocs / kFrames, kFrames);

    delete manager;
    sndFSound::s_shutdown();
    sndFSound::s_releaseMemory();
    delete snd;
    return bankAllocs == 0 && engineAllocs == 0 ? 0 : 2;
}
