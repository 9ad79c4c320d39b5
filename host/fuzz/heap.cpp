// Heap bank operation sequences, checked against a simple model.
//
// Three managers with the same heap bank: the first two take both indexes of
// its bank number, so the third walks its lists (the allocator as it was
// before the index). Every operation runs on the first and the third; after
// each, both must have made the same choices (the same offsets in the bank,
// the same results and counters, the same free list). The model holds what
// was handed out: no two blocks overlap, every block keeps what was written
// into it, and checkMemory stays clean. Under AddressSanitizer the bank's
// poisoning catches any touch outside what was handed out.
//
// Input: FuzzedDataProvider bytes: the bank's size, then one operation per
// step.
#include "fuzz_check.h"
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "MemoryMgr.h"

namespace {

class FuzzMemoryMgr : public MemoryMgr {
public:
    int outOfMemoryCalls = 0;
    void outOfMemory(int) override { ++outOfMemoryCalls; }
};

std::unique_ptr<FuzzMemoryMgr> makeManager(unsigned int size) {
    std::unique_ptr<FuzzMemoryMgr> mgr(new FuzzMemoryMgr);
    mgr->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "fuzz", size);
    if (mgr->initialize() != 0) abort();
    return mgr;
}

struct Block {
    char* indexed;  // from the manager with the index
    char* walking;  // from the one that walks its lists
    unsigned int asked;
    unsigned char fill;
    bool external;
};

// Whether the block still holds its fill: all of it, or its first and last
// bytes only (`whole` false, for the frequent checks). All bytes are equal
// when the block equals itself moved by one.
bool allAre(const char* p, unsigned int n, unsigned char fill) {
    return n == 0 || (static_cast<unsigned char>(p[0]) == fill && memcmp(p, p + 1, n - 1) == 0);
}

bool holds(const Block& b, bool whole = true) {
    const unsigned int edge = 64;
    if (whole || b.asked <= 2 * edge) return allAre(b.indexed, b.asked, b.fill) && allAre(b.walking, b.asked, b.fill);
    const unsigned int tail = b.asked - edge;
    return allAre(b.indexed, edge, b.fill) && allAre(b.walking, edge, b.fill) &&
           allAre(b.indexed + tail, edge, b.fill) && allAre(b.walking + tail, edge, b.fill);
}

void compareBanks(const MemoryBank_s* a, const MemoryBank_s* w) {
    FUZZ_CHECK(a->usedNodeCount == w->usedNodeCount && a->freeNodeCount == w->freeNodeCount);
    FUZZ_CHECK(a->extNodeCount == w->extNodeCount && a->bytesInUse == w->bytesInUse);
    FUZZ_CHECK(a->allocCount == w->allocCount && a->freeCount == w->freeCount);
    // Free headers stay addressable: the lists can be walked side by side.
    const MemoryHeapNode_s* x = a->freeList;
    const MemoryHeapNode_s* y = w->freeList;
    for (; x && y; x = x->next, y = y->next) {
        FUZZ_CHECK(reinterpret_cast<const char*>(x) - a->base == reinterpret_cast<const char*>(y) - w->base);
        FUZZ_CHECK(x->size == y->size);
    }
    FUZZ_CHECK(!x && !y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const unsigned int bankSize = in.ConsumeIntegralInRange<unsigned int>(1, 2 * 1024) * 32;
    auto indexed = makeManager(bankSize);
    auto holder = makeManager(bankSize);  // takes the second index of bank 0
    auto walking = makeManager(bankSize);
    const MemoryBank_s* a = indexed->getBank(0);
    const MemoryBank_s* w = walking->getBank(0);

    std::vector<Block> live;
    std::vector<std::pair<char*, char*>> freed;  // pointers given back, for double frees
    std::map<unsigned int, unsigned int> used;   // offset -> end of the bytes asked for
    unsigned char fill = 1;
    int steps = 0;
    while (in.remaining_bytes() > 0 && ++steps < 1000) {
        const int op = in.ConsumeIntegralInRange<int>(0, 9);
        if (op <= 4) {
            unsigned int asked;
            switch (in.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: asked = in.ConsumeIntegralInRange<unsigned int>(0, 64); break;
            case 1: asked = in.ConsumeIntegralInRange<unsigned int>(1, 1024); break;
            case 2: asked = in.ConsumeIntegralInRange<unsigned int>(7000, 20000); break;  // the shared classes
            case 3: asked = in.ConsumeIntegralInRange<unsigned int>(1, bankSize); break;
            case 4:
                asked = in.ConsumeIntegralInRange<unsigned int>(bankSize > 64 ? bankSize - 64 : 1, bankSize + 4096);
                break;                                                                                  // external
            default: asked = in.ConsumeIntegralInRange<unsigned int>(0x7FFFFF01u, 0xFFFFFFFFu); break;  // refused
            }
            char* p = static_cast<char*>(indexed->alloc(0, asked));
            char* q = static_cast<char*>(walking->alloc(0, asked));
            FUZZ_CHECK((p == nullptr) == (q == nullptr));
            FUZZ_CHECK(indexed->outOfMemoryCalls == walking->outOfMemoryCalls);
            if (p) {
                const bool inBankP = p >= a->base && p < a->base + a->size;
                const bool inBankQ = q >= w->base && q < w->base + w->size;
                FUZZ_CHECK(inBankP == inBankQ);
                if (inBankP) {
                    const unsigned int offset = unsigned(p - a->base);
                    FUZZ_CHECK(offset == unsigned(q - w->base));
                    FUZZ_CHECK(offset % 16 == 0 && offset + asked <= a->size);
                    // No overlap with a block in use.
                    auto next = used.lower_bound(offset);
                    FUZZ_CHECK(next == used.end() || next->first >= offset + asked);
                    if (next != used.begin()) FUZZ_CHECK(std::prev(next)->second <= offset);
                    used[offset] = offset + asked;
                }
                memset(p, fill, asked);
                memset(q, fill, asked);
                live.push_back({p, q, asked, fill, !inBankP});
                fill = fill == 255 ? 1 : fill + 1;
                for (auto it = freed.begin(); it != freed.end();) it = it->first == p ? freed.erase(it) : it + 1;
            }
        } else if (op <= 7 && !live.empty()) {
            const size_t k = in.ConsumeIntegralInRange<size_t>(0, live.size() - 1);
            const Block b = live[k];
            FUZZ_CHECK(holds(b));
            FUZZ_CHECK(indexed->free(0, b.indexed) == 0);
            FUZZ_CHECK(walking->free(0, b.walking) == 0);
            if (!b.external) {
                used.erase(unsigned(b.indexed - a->base));
                freed.push_back({b.indexed, b.walking});
            }
            live.erase(live.begin() + long(k));
        } else if (op == 8 && !freed.empty()) {
            // A block given back twice is refused, the bank unchanged.
            const size_t k = in.ConsumeIntegralInRange<size_t>(0, freed.size() - 1);
            FUZZ_CHECK(indexed->free(0, freed[k].first) == MEMORY_ERR_BAD_USED);
            FUZZ_CHECK(walking->free(0, freed[k].second) == MEMORY_ERR_BAD_USED);
        } else {
            unsigned int largestA = 0, largestW = 0;
            const int ra = indexed->checkMemory(0, &largestA, false);
            const int rw = walking->checkMemory(0, &largestW, false);
            FUZZ_CHECK(ra == rw && largestA == largestW);
            FUZZ_CHECK(ra == (a->extNodeCount ? MEMORY_ERR_EXTERNAL : MEMORY_OK));
            for (const Block& b : live) FUZZ_CHECK(holds(b, false));
        }
        compareBanks(a, w);
    }
    for (const Block& b : live) {
        FUZZ_CHECK(holds(b));
        FUZZ_CHECK(indexed->free(0, b.indexed) == 0);
        FUZZ_CHECK(walking->free(0, b.walking) == 0);
    }
    unsigned int largest = 0;
    FUZZ_CHECK(indexed->checkMemory(0, &largest, true) == (a->extNodeCount ? MEMORY_ERR_EXTERNAL : MEMORY_OK));
    FUZZ_CHECK(largest == bankSize && a->freeNodeCount == 1);
    compareBanks(a, w);
    (void)holder;
    return 0;
}
