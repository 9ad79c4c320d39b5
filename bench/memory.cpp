// Heap-bank alloc/free against mimalloc (mi_malloc/mi_free, built static by
// the same cross compiler, what a MinGW game would link) and the C runtime's
// malloc/free, on one game-like workload, side by side in one run: block
// sizes from 16 to 4096 bytes (more small than large), about 1000 live
// blocks, frees in LIFO order and in random order.
//
// The goals are ratios to mimalloc. malloc's figures are printed for
// reference only: under Wine each LIFO round empties its heap, which gives
// its unused end back to the system and faults it in again the next round,
// so its LIFO time measures the machine's page faults more than malloc.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#ifdef HAVE_MIMALLOC
#include <mimalloc.h>
#endif

#include "BenchTarget.h"
#include "MemoryMgr.h"

namespace {

class BenchMemoryMgr : public MemoryMgr {
public:
    void outOfMemory(int) override { std::fprintf(stderr, "out of memory\n"); }
};

const int kLive = 1000;
const int kRounds = 200;    // LIFO: fill to kLive, then free newest first
const int kSteps = 200000;  // random: replace a random live block
const int kRepeats = 7;     // runs of each allocator, interleaved; the median counts

struct Workload {
    std::vector<unsigned int> sizes;    // one per allocation
    std::vector<unsigned int> victims;  // random order: index freed at each step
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
int s_maxFreeNodes;

void* bankAlloc(unsigned int size) { return s_mgr->alloc(0, size); }
void bankFree(void* p) { s_mgr->free(0, p); }
void* crtAlloc(unsigned int size) { return std::malloc(size); }
void crtFree(void* p) { std::free(p); }
#ifdef HAVE_MIMALLOC
void* miAlloc(unsigned int size) { return mi_malloc(size); }
void miFree(void* p) { mi_free(p); }
#endif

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    printBenchTarget("bench_memory");
    s_mgr = new BenchMemoryMgr;
    s_mgr->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "bench", 16u << 20);
    s_mgr->initialize();
    Workload w = makeWorkload();

    std::vector<Allocator> allocators = {{"heap bank alloc/free", bankAlloc, bankFree}};
#ifdef HAVE_MIMALLOC
    const int kPeer = 1;
    allocators.push_back({"mimalloc mi_malloc/mi_free", miAlloc, miFree});
#else
    const int kPeer = -1;
#endif
    const int kMalloc = int(allocators.size());
    allocators.push_back({"malloc/free", crtAlloc, crtFree});
    const int n = int(allocators.size());

    // Each repeat runs every allocator once, so that a burst of load on the
    // machine hits all of them alike; the median of each one's runs counts.
    std::vector<std::vector<double>> lifoRuns(n), randomRuns(n);
    for (int rep = 0; rep < kRepeats; ++rep) {
        for (int i = 0; i < n; ++i) {
            lifoRuns[i].push_back(runLifo(allocators[i], w));
            randomRuns[i].push_back(runRandom(allocators[i], w, i == 0));
        }
    }
    std::vector<double> lifo(n), random(n);
    for (int i = 0; i < n; ++i) {
        lifo[i] = median(lifoRuns[i]);
        random[i] = median(randomRuns[i]);
    }

    std::printf(
        "workload: sizes 16..4096 (log-uniform), %d live blocks; LIFO %d rounds, random %d steps; "
        "median of %d runs each\n",
        kLive, kRounds, kSteps, kRepeats);
#ifdef HAVE_MIMALLOC
    std::printf("peer: mimalloc %d.%d.%d, static, same compiler\n", mi_version() / 100, mi_version() / 10 % 10,
                mi_version() % 10);
    std::printf("%-28s %10s %12s %10s %12s\n", "allocator", "LIFO ns", "vs mimalloc", "random ns", "vs mimalloc");
    for (int i = 0; i < n; ++i)
        std::printf("%-28s %10.1f %11.2fx %10.1f %11.2fx%s\n", allocators[i].name, lifo[i] * 1e9, lifo[i] / lifo[kPeer],
                    random[i] * 1e9, random[i] / random[kPeer], i == kMalloc ? " (LIFO: see below)" : "");
    std::printf("(ratio = time per alloc+free pair / mimalloc's; below 1 is faster than mimalloc)\n");
    std::printf(
        "(malloc under Wine: each LIFO round empties its heap, which returns its end to the system and\n"
        " faults it back in the next round; its LIFO figure measures the machine, not malloc)\n");
    printBenchGoal("heap bank random order at most 1.5x mimalloc's time", random[0] / random[kPeer] <= 1.5);
    printBenchGoal("heap bank LIFO at most 1.0x mimalloc's time", lifo[0] / lifo[kPeer] <= 1.0);
#else
    (void)kPeer;
    std::printf("mimalloc: %s; no comparison with it in this run\n", MIMALLOC_MISSING);
    std::printf("%-28s %10s %10s\n", "allocator", "LIFO ns", "random ns");
    for (int i = 0; i < n; ++i)
        std::printf("%-28s %10.1f %10.1f\n", allocators[i].name, lifo[i] * 1e9, random[i] * 1e9);
    printBenchGoal("heap bank random order at most 1.5x mimalloc's time (no mimalloc)", false);
    printBenchGoal("heap bank LIFO at most 1.0x mimalloc's time (no mimalloc)", false);
#endif

    const MemoryBank_s* b = s_mgr->getBank(0);
    unsigned int largest = 0;
    int check = s_mgr->checkMemory(0, &largest, true);
    std::printf("heap bank: longest free list reached %d blocks, external blocks %d, check %d\n", s_maxFreeNodes,
                b->extNodeCount, check);
    delete s_mgr;
    return check == 0 ? 0 : 1;
}
