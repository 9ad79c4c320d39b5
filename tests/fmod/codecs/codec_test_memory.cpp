// fmMemAlloc and friends for the codec test program, which links the decoders
// without the engine: plain heap blocks, counted, with an injectable failure.
#include "fm_codec.h"
#include "codec_test_memory.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<int> s_live{0};
std::atomic<int> s_count{0};
std::atomic<int> s_failIn{0};

bool failNow() {
    ++s_count;
    int n = s_failIn.load();
    while (n > 0) {
        if (s_failIn.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}
}  // namespace

int codecTestLiveBlocks() { return s_live; }
void codecTestFailAllocation(int nth) { s_failIn = nth; }
int codecTestAllocations() { return s_count; }

void* fmMemAlloc(size_t size) {
    if (failNow()) return nullptr;
    void* p = malloc(size);
    if (p) ++s_live;
    return p;
}

void* fmMemRealloc(void* p, size_t size) {
    if (!p) return fmMemAlloc(size);
    if (failNow()) return nullptr;
    return realloc(p, size);
}

void fmMemFree(void* p) {
    if (!p) return;
    --s_live;
    free(p);
}

void* fmStreamDecoder::operator new(size_t size) noexcept { return fmMemAlloc(size); }
void fmStreamDecoder::operator delete(void* p) { fmMemFree(p); }
void* fmModulePlayer::operator new(size_t size) noexcept { return fmMemAlloc(size); }
void fmModulePlayer::operator delete(void* p) { fmMemFree(p); }
