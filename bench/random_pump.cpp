// Two per-frame costs, side by side in one run:
//  - mt_rand (a call into core.dll) against the standard library's
//    std::mt19937, the same generator, both inlined into this program and
//    behind a function call as any library's generator is, and against
//    mt_rand's own code linked into this program (random_pump.cmake);
//  - one Platform::MessagePump call on an empty queue against one bare
//    PeekMessageA, with the game's window open.
#include <windows.h>

#include <cstdio>
#include <random>

#include "BenchTarget.h"
#include "Platform.h"
#include "Random.h"

// mt_rand's code, linked in under another name.
unsigned int static_mt_rand();
void static_mt_srand(unsigned int seed);

namespace {

double now() {
    static LARGE_INTEGER frequency = {};
    if (!frequency.QuadPart) ::QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

volatile unsigned int g_sink;

const int kNumbers = 10000000;
const int kCalls = 50000;
const int kRounds = 11;

double timeOurs() {
    mt_srand(5489);
    const double start = now();
    unsigned int sum = 0;
    for (int i = 0; i < kNumbers; ++i) sum += mt_rand();
    const double seconds = now() - start;
    g_sink = sum;
    return seconds;
}

double timeStatic() {
    static_mt_srand(5489);
    const double start = now();
    unsigned int sum = 0;
    for (int i = 0; i < kNumbers; ++i) sum += static_mt_rand();
    const double seconds = now() - start;
    g_sink = sum;
    return seconds;
}

double timeStd() {
    std::mt19937 generator(5489);
    const double start = now();
    unsigned int sum = 0;
    for (int i = 0; i < kNumbers; ++i) sum += generator();
    const double seconds = now() - start;
    g_sink = sum;
    return seconds;
}

std::mt19937 g_called(5489);

__attribute__((noinline)) unsigned int drawCalled() { return g_called(); }

double timeStdCalled() {
    g_called.seed(5489);
    const double start = now();
    unsigned int sum = 0;
    for (int i = 0; i < kNumbers; ++i) sum += drawCalled();
    const double seconds = now() - start;
    g_sink = sum;
    return seconds;
}

double timePump() {
    const double start = now();
    int sum = 0;
    for (int i = 0; i < kCalls; ++i) sum += Platform::MessagePump();
    const double seconds = now() - start;
    g_sink = static_cast<unsigned int>(sum);
    return seconds;
}

double timePeek() {
    const double start = now();
    int sum = 0;
    MSG msg;
    for (int i = 0; i < kCalls; ++i) sum += ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    const double seconds = now() - start;
    g_sink = static_cast<unsigned int>(sum);
    return seconds;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main() {
    printBenchTarget("bench_random_pump");
    // Best of several rounds, the two sides alternating, so that both see
    // the same machine load.
    double ours = 1e30, linked = 1e30, inlined = 1e30, called = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const double o = timeOurs();
        const double l = timeStatic();
        const double s = timeStd();
        const double c = timeStdCalled();
        if (o < ours) ours = o;
        if (l < linked) linked = l;
        if (s < inlined) inlined = s;
        if (c < called) called = c;
    }
    std::printf("random numbers (%d per round, best of %d):\n", kNumbers, kRounds);
    std::printf("  mt_rand from core.dll     %6.2f ns per number\n", ours * 1e9 / kNumbers);
    std::printf("  mt_rand's code linked in  %6.2f ns per number\n", linked * 1e9 / kNumbers);
    std::printf("  std::mt19937 inlined      %6.2f ns per number\n", inlined * 1e9 / kNumbers);
    std::printf("  std::mt19937 behind call  %6.2f ns per number\n", called * 1e9 / kNumbers);
    std::printf("  ratio mt_rand / std::mt19937 inlined            = %.2f\n", ours / inlined);
    std::printf("  ratio mt_rand / std::mt19937 behind call        = %.2f\n", ours / called);
    std::printf("  ratio mt_rand's code / std::mt19937 behind call = %.2f (same call, no DLL)\n", linked / called);

    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    Platform::SetApp(instance);
    HWND window = Platform::InitWindow(instance, nullptr, "PumpBench", nullptr, 0, 0, 200, 150, true, true, windowProc);
    if (!window) {
        std::printf("message pump: no window\n");
        return 1;
    }
    Platform::SetWindow(window);
    while (Platform::MessagePump() != 1) {
    }
    double pump = 1e30, peek = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const double p = timePump();
        const double k = timePeek();
        if (p < pump) pump = p;
        if (k < peek) peek = k;
    }
    std::printf("message pump on an empty queue (%d calls per round, best of %d):\n", kCalls, kRounds);
    std::printf("  Platform::MessagePump  %7.1f ns per call\n", pump * 1e9 / kCalls);
    std::printf("  PeekMessageA           %7.1f ns per call\n", peek * 1e9 / kCalls);
    std::printf("  ratio MessagePump / PeekMessageA = %.2f\n", pump / peek);
    Platform::DestructWindow(window);
    return 0;
}
