// Heap-bank alloc/free against the C runtime's malloc/free and the Windows
// process heap, on one game-like workload, side by side in one run:
// block sizes from 16 to 4096 bytes (more small than large), about 1000
// live blocks, frees in LIFO order and in random order.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "BenchTarget.h"
#include "MemoryMgr.h"

namespace {

class BenchMemoryMgr : public MemoryMgr {
public:
    void outOfMemory(int) override { std::fprintf(stderr, "out of memory\n"); }
};

const int kLive = 1000;
const int kRounds = 200;  // LIFO: fill to kLive, then free newest first
const int kSteps = 200000;  // random: replace a random live block

struct Workload {
    std::vector<unsigned int> sizes;   // one per allocation
    std::vector<unsigned int> victims; // random order: index freed at each step
};

Workload makeWorkload() {
    Workload w;
    std::mt19937 rng(42);
    // Log-uniform sizes between 16 and 4096.
    std::uniform_real_distribution<double> logSize(std::log(16.0), std::log(4096.0));
    int count = kLive * kRounds + kLive + kSteps;
    w.sizes.reserve(count);
    for (int i = 0; i < count; ++i) w.sizes.push_back((unsigned int)std::exp(logSize(rng)));
    for (int i = 0; i < kSteps; ++i) w.victims.push_back(rng() % kLive);
    return w;
}

struct Allocator {
    const char* name;
    void* (*alloc)(unsigned int);
    void (*release)(void*);
};

BenchMemoryMgr* s_mgr;
HANDLE s_heap;
int s_maxFreeNodes;

void* bankAlloc(unsigned int size) { return s_mgr->alloc(0, size); }
void bankFree(void* p) {
    s_mgr->free(0, p);
}
void* crtAlloc(unsigned int size) { return std::malloc(size); }
void crtFree(void* p) { std::free(p); }
void* winAlloc(unsigned int size) { return HeapAlloc(s_heap, 0, size); }
void winFree(void* p) { HeapFree(s_heap, 0, p); }

double now() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return double(c.QuadPart) / double(f.QuadPart);
}

void touch(void* p, unsigned int size) {
    static_cast<volatile char*>(p)[0] = 1;
    static_cast<volatile char*>(p)[size - 1] = 1;
}

// Returns seconds per alloc+free pair.
double runLifo(const Allocator& a, const Workload& w) {
    std::vector<void*> stack(kLive);
    size_t next = 0;
    double t0 = now();
    for (int r = 0; r < kRounds; ++r) {
        for (int i = 0; i < kLive; ++i) {
            unsigned int s = w.sizes[next++];
            stack[i] = a.alloc(s);
            touch(stack[i], s);
        }
        for (int i = kLive - 1; i >= 0; --i) a.release(stack[i]);
    }
    return (now() - t0) / (double(kRounds) * kLive);
}

double runRandom(const Allocator& a, const Workload& w, bool trackBank) {
    std::vector<void*> live(kLive);
    size_t next = 0;
    for (int i = 0; i < kLive; ++i) live[i] = a.alloc(w.sizes[next++]);
    double t0 = now();
    for (int i = 0; i < kSteps; ++i) {
        unsigned int v = w.victims[i];
        a.release(live[v]);
        unsigned int s = w.sizes[next++];
        live[v] = a.alloc(s);
        touch(live[v], s);
        if (trackBank && (i & 1023) == 0) {
            int n = s_mgr->getBank(0)->freeNodeCount;
            if (n > s_maxFreeNodes) s_maxFreeNodes = n;
        }
    }
    double t = (now() - t0) / kSteps;
    for (void* p : live) a.release(p);
    return t;
}

}  // namespace

int main() {
    printBenchTarget("bench_memory");
    s_mgr = new BenchMemoryMgr;
    s_mgr->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "bench", 16u << 20);
    s_mgr->initialize();
    s_heap = GetProcessHeap();
    Workload w = makeWorkload();

    const Allocator allocators[] = {
        {"malloc/free", crtAlloc, crtFree},
        {"HeapAlloc/HeapFree", winAlloc, winFree},
        {"heap bank alloc/free", bankAlloc, bankFree},
    };
    const int kRepeats = 3;
    double lifo[3] = {1e9, 1e9, 1e9}, random[3] = {1e9, 1e9, 1e9};
    // Interleave the allocators and keep each one's best run, so that a
    // burst of load on the machine does not favour one of them.
    for (int rep = 0; rep < kRepeats; ++rep) {
        for (int i = 0; i < 3; ++i) {
            lifo[i] = std::min(lifo[i], runLifo(allocators[i], w));
            random[i] = std::min(random[i], runRandom(allocators[i], w, i == 2));
        }
    }

    std::printf("workload: sizes 16..4096 (log-uniform), %d live blocks; LIFO %d rounds, random %d steps\n",
                kLive, kRounds, kSteps);
    std::printf("%-22s %12s %10s %12s %10s\n", "allocator", "LIFO ns", "vs malloc", "random ns", "vs malloc");
    for (int i = 0; i < 3; ++i)
        std::printf("%-22s %12.1f %9.2fx %12.1f %9.2fx\n", allocators[i].name, lifo[i] * 1e9, lifo[i] / lifo[0],
                    random[i] * 1e9, random[i] / random[0]);
    std::printf("(ratio = time per alloc+free pair / malloc's; below 1 is faster than malloc)\n");
    printBenchGoal("heap bank LIFO at most 0.30x malloc's time", lifo[2] / lifo[0] <= 0.30);
    printBenchGoal("heap bank random order at most 0.70x malloc's time", random[2] / random[0] <= 0.70);

    const MemoryBank_s* b = s_mgr->getBank(0);
    unsigned int largest = 0;
    int check = s_mgr->checkMemory(0, &largest, true);
    std::printf("heap bank: longest free list reached %d blocks, external blocks %d, check %d\n", s_maxFreeNodes,
                b->extNodeCount, check);
    delete s_mgr;
    return check == 0 ? 0 : 1;
}
