// Memory manager: definitions, layout, linear banks, the bank heap
// allocator, external blocks, the consistency check, guards and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MemoryMgr.h"
#include "TestMemory.h"

namespace {

// Bytes in front of the caller's pointer: 16 on the 32-bit target, 32 on the
// 64-bit one. Block sizes follow from it.
const unsigned int H = MemoryMgr::HEADER_SIZE;
unsigned int blockSizeFor(unsigned int asked) { return ((asked + H) & ~31u) + 32; }

// Location callbacks that count and remember what they served.
struct LocationSpy {
    int allocs = 0;
    int frees = 0;
    std::vector<unsigned int> sizes;
    std::vector<void*> blocks;
    std::vector<void*> released;
    bool failAlloc = false;
};
LocationSpy g_spy[2];

template <int L>
void* spyAlloc(unsigned int size) {
    g_spy[L].allocs++;
    g_spy[L].sizes.push_back(size);
    void* p = g_spy[L].failAlloc ? nullptr : std::malloc(size);
    g_spy[L].blocks.push_back(p);
    return p;
}
template <int L>
void spyFree(void* p) {
    g_spy[L].frees++;
    g_spy[L].released.push_back(p);
    std::free(p);
}
void* (*const spyAlloc0)(unsigned int) = spyAlloc<0>;
void* (*const spyAlloc1)(unsigned int) = spyAlloc<1>;
void (*const spyFree0)(void*) = spyFree<0>;
void (*const spyFree1)(void*) = spyFree<1>;

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_spy[0] = LocationSpy();
        g_spy[1] = LocationSpy();
        mgr = new TestMemoryMgr;
    }
    void TearDown() override {
        delete mgr;
        TestMemory::restore();
    }
    // A manager with spied locations and the given banks, initialized.
    void spyLocations() {
        ASSERT_EQ(mgr->defineLocAllocCb(MEMORY_LOCATION_0, spyAlloc0), 0);
        ASSERT_EQ(mgr->defineLocFreeCb(MEMORY_LOCATION_0, spyFree0), 0);
        ASSERT_EQ(mgr->defineLocAllocCb(MEMORY_LOCATION_1, spyAlloc1), 0);
        ASSERT_EQ(mgr->defineLocFreeCb(MEMORY_LOCATION_1, spyFree1), 0);
    }
    int heapBank(unsigned int size) { return mgr->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "heap", size); }
    char* base(int bank) { return mgr->getBank(bank)->base; }
    const MemoryBank_s& bank(int b) { return *mgr->getBank(b); }
    // Free blocks as (offset from base, size), in list order.
    std::vector<std::pair<int, unsigned int>> freeList(int b) {
        std::vector<std::pair<int, unsigned int>> out;
        for (MemoryHeapNode_s* n = bank(b).freeList; n; n = n->next)
            out.push_back({int(reinterpret_cast<char*>(n) - base(b)), n->size});
        return out;
    }

    TestMemoryMgr* mgr = nullptr;
};

typedef std::vector<std::pair<int, unsigned int>> Blocks;

// ---------------------------------------------------------------------------
// Definitions and layout
// ---------------------------------------------------------------------------

TEST_F(MemoryTest, ConstructorPublishesTheManager) {
    EXPECT_EQ(g_MemoryPtr, mgr);
    EXPECT_EQ(mgr->getBankCount(), 0);
}

TEST_F(MemoryTest, BankNumbersRunFrom0To31ThenRefuse) {
    for (int i = 0; i < 32; ++i) EXPECT_EQ(heapBank(64), i);
    EXPECT_EQ(heapBank(64), MEMORY_ERR_TOO_MANY_BANKS);
    EXPECT_EQ(mgr->getBankCount(), 32);
}

TEST_F(MemoryTest, BankSizesRoundUpToMultiplesOf32) {
    const struct {
        unsigned int asked, stored;
    } cases[] = {{0, 32}, {1, 32}, {31, 32}, {32, 32}, {33, 64}, {64, 64}, {1000, 1024}};
    for (const auto& c : cases) {
        int b = heapBank(c.asked);
        EXPECT_EQ(mgr->getMemoryBankSize(b), (int)c.stored) << "asked " << c.asked;
    }
}

TEST_F(MemoryTest, BankNameIsCutTo31Characters) {
    std::string name(40, 'n');
    int b = mgr->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, name.c_str(), 64);
    EXPECT_EQ(std::string(bank(b).name), std::string(31, 'n'));
    int c = mgr->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "Sound", 64);
    EXPECT_STREQ(bank(c).name, "Sound");
}

TEST_F(MemoryTest, InitializeWithoutBanksAllocatesNothing) {
    spyLocations();
    EXPECT_EQ(mgr->initialize(), MEMORY_ERR_NO_BANKS);
    EXPECT_EQ(g_spy[0].allocs + g_spy[1].allocs, 0);
}

TEST_F(MemoryTest, BanksLieBackToBackPerLocation) {
    spyLocations();
    EXPECT_EQ(mgr->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "a", 96), 0);
    EXPECT_EQ(mgr->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_LINEAR, "b", 32), 1);
    EXPECT_EQ(mgr->defineBank(MEMORY_LOCATION_1, MEMORY_BANK_HEAP, "c", 64), 2);
    ASSERT_EQ(mgr->initialize(), 0);
    ASSERT_EQ(g_spy[0].sizes, std::vector<unsigned int>{128});
    ASSERT_EQ(g_spy[1].sizes, std::vector<unsigned int>{64});
    char* block0 = static_cast<char*>(g_spy[0].blocks[0]);
    char* block1 = static_cast<char*>(g_spy[1].blocks[0]);
    EXPECT_EQ(base(0), block0);
    EXPECT_EQ(base(1), block0 + 96);
    EXPECT_EQ(base(2), block1);
    EXPECT_EQ(mgr->getLocation(0)->size, 128u);
    // A heap bank starts as one free block covering it.
    EXPECT_EQ(freeList(0), (Blocks{{0, 96}}));
    EXPECT_EQ(bank(0).freeList->magic, MemoryMgr::MAGIC_FREE);
}

TEST_F(MemoryTest, UnusedLocationIsNeverCalled) {
    spyLocations();
    heapBank(64);
    ASSERT_EQ(mgr->initialize(), 0);
    EXPECT_EQ(g_spy[0].allocs, 1);
    EXPECT_EQ(g_spy[1].allocs + g_spy[1].frees, 0);
    delete mgr;
    mgr = nullptr;
    EXPECT_EQ(g_spy[0].frees, 1);
    EXPECT_EQ(g_spy[0].released[0], g_spy[0].blocks[0]);
    EXPECT_EQ(g_spy[1].frees, 0);
}

TEST_F(MemoryTest, InitializeLocksTheDefinitions) {
    heapBank(64);
    ASSERT_EQ(mgr->initialize(), 0);
    EXPECT_EQ(heapBank(64), MEMORY_ERR_LOCKED);
    EXPECT_EQ(mgr->defineLocAllocCb(MEMORY_LOCATION_1, spyAlloc1), MEMORY_ERR_LOCKED);
    EXPECT_EQ(mgr->defineLocFreeCb(MEMORY_LOCATION_1, spyFree1), MEMORY_ERR_LOCKED);
    EXPECT_EQ(mgr->getBankCount(), 1);
}

TEST_F(MemoryTest, LocationThatGivesNoMemoryLeavesItsBanksEmpty) {
    spyLocations();
    g_spy[1].failAlloc = true;
    int good = heapBank(256);
    int heap = mgr->defineBank(MEMORY_LOCATION_1, MEMORY_BANK_HEAP, "h", 256);
    int linear = mgr->defineBank(MEMORY_LOCATION_1, MEMORY_BANK_LINEAR, "l", 256);
    ASSERT_EQ(mgr->initialize(), 0);
    EXPECT_EQ(base(heap), nullptr);
    EXPECT_EQ(mgr->alloc(heap, 8), nullptr);
    EXPECT_EQ(mgr->alloc(linear, 8), nullptr);
    EXPECT_EQ(mgr->outOfMemoryCalls, 2);
    EXPECT_NE(mgr->alloc(good, 8), nullptr);
}

// ---------------------------------------------------------------------------
// Linear banks
// ---------------------------------------------------------------------------

TEST_F(MemoryTest, LinearBankHandsOutConsecutiveBlocksAndEmptiesAsAWhole) {
    int b = mgr->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_LINEAR, "lin", 64);
    ASSERT_EQ(mgr->initialize(), 0);
    unsigned int room = 0;
    EXPECT_EQ(mgr->checkMemory(b, &room, true), 0);
    EXPECT_EQ(room, 64u);

    char* first = static_cast<char*>(mgr->alloc(b, 1));
    EXPECT_EQ(first, base(b));
    EXPECT_EQ(mgr->alloc(b, 1), base(b) + 32);
    EXPECT_EQ(mgr->outOfMemoryCalls, 0);
    EXPECT_EQ(mgr->alloc(b, 1), nullptr);
    EXPECT_EQ(mgr->outOfMemoryCalls, 1);
    EXPECT_EQ(mgr->lastOutOfMemoryCode, 0);
    EXPECT_EQ(bank(b).allocCount, 2);
    EXPECT_EQ(bank(b).peakBytesInUse, 64u);

    int dummy;
    EXPECT_EQ(mgr->free(b, &dummy), 0);  // any pointer empties the bank
    EXPECT_EQ(bank(b).bytesInUse, 0u);
    EXPECT_EQ(bank(b).freeCount, 1);
    EXPECT_EQ(mgr->alloc(b, 33), base(b));
    EXPECT_EQ(bank(b).bytesInUse, 64u);
}

TEST_F(MemoryTest, ZeroSizeAllocationHasNoSideEffect) {
    int b = heapBank(256);
    ASSERT_EQ(mgr->initialize(), 0);
    EXPECT_EQ(mgr->alloc(b, 0), nullptr);
    EXPECT_EQ(bank(b).allocCount, 0);
    EXPECT_EQ(mgr->outOfMemoryCalls, 0);
}

// ---------------------------------------------------------------------------
// Heap banks
// ---------------------------------------------------------------------------

TEST_F(MemoryTest, FirstHeapBlockSitsAfterItsHeaderAndSplitsTheBank) {
    int b = heapBank(1024);
    ASSERT_EQ(mgr->initialize(), 0);
    void* p = mgr->alloc(b, 1);
    const unsigned int block = blockSizeFor(1);  // 32 on the 32-bit target, 64 on the 64-bit one
    EXPECT_EQ(p, base(b) + H);
    EXPECT_EQ(freeList(b), (Blocks{{int(block), 1024 - block}}));
    EXPECT_EQ(bank(b).usedNodeCount, 1);
    EXPECT_EQ(bank(b).freeNodeCount, 1);
    EXPECT_EQ(bank(b).bytesInUse, block);

    EXPECT_EQ(mgr->free(b, p), 0);
    EXPECT_EQ(freeList(b), (Blocks{{0, 1024}}));
    unsigned int largest = 0;
    EXPECT_EQ(mgr->checkMemory(b, &largest, true), 0);
    EXPECT_EQ(largest, 1024u);
    EXPECT_EQ(bank(b).bytesInUse, 0u);
    EXPECT_EQ(bank(b).peakBytesInUse, block);
}

TEST_F(MemoryTest, RequestSizesIncludeTheHeaderInWholeGranules) {
    const struct {
        unsigned int asked, block;
    } cases[] = {
#if UINTPTR_MAX > 0xFFFFFFFFu
        {1, 64},
        {31, 64},
        {32, 96},
        {63, 96},
        {64, 128},
        {95, 128},
        {96, 160},
        {1000, 1056},
#else
        {1, 32},
        {15, 32},
        {16, 64},
        {47, 64},
        {48, 96},
        {79, 96},
        {80, 128},
        {1000, 1024},
#endif
    };
    int b = heapBank(4096);
    ASSERT_EQ(mgr->initialize(), 0);
    for (const auto& c : cases) {
        unsigned int before = bank(b).bytesInUse;
        void* p = mgr->alloc(b, c.asked);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(bank(b).bytesInUse - before, c.block) << "asked " << c.asked;
        EXPECT_EQ((static_cast<char*>(p) - H - base(b)) % 32, 0);
        // As aligned as the block the location gave: the runtime's malloc
        // gives 16 bytes on 64-bit Windows, only 8 on 32-bit.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, reinterpret_cast<uintptr_t>(base(b)) % 16)
            << "asked " << c.asked;
#if UINTPTR_MAX > 0xFFFFFFFFu
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << "asked " << c.asked;
#endif
        mgr->free(b, p);
    }
}

TEST_F(MemoryTest, BlockNoMoreThan16BytesLargerIsHandedOutWhole) {
    // A block that fits the request exactly is taken whole, and a larger one
    // stays (on the 32-bit target: free blocks of 64 and 128 bytes, a
    // 40-byte request of block size 64).
    const unsigned int A = blockSizeFor(40), K = blockSizeFor(1), C = blockSizeFor(100);
    const unsigned int R = 1024 - (A + K + C + K);
    int b = heapBank(1024);
    ASSERT_EQ(mgr->initialize(), 0);
    void* a = mgr->alloc(b, 40);
    void* keep = mgr->alloc(b, 1);  // keeps the next block apart
    void* c = mgr->alloc(b, 100);
    void* keep2 = mgr->alloc(b, 1);
    void* rest = mgr->alloc(b, R - H - 1);  // the bank is full
    ASSERT_TRUE(a && keep && c && keep2 && rest);
    EXPECT_EQ(bank(b).freeList, nullptr);
    mgr->free(b, a);
    mgr->free(b, c);
    EXPECT_EQ(freeList(b), (Blocks{{0, A}, {int(A + K), C}}));
    EXPECT_EQ(mgr->alloc(b, 40), a);  // the first block, whole
    EXPECT_EQ(freeList(b), (Blocks{{int(A + K), C}}));
    EXPECT_EQ(bank(b).freeNodeCount, 1);
    EXPECT_EQ(mgr->checkMemory(b, nullptr, false), 0);
}

TEST_F(MemoryTest, AmongEqualFreeBlocksTheLastFreedComesFirst) {
    int b = heapBank(1024);
    ASSERT_EQ(mgr->initialize(), 0);
    void* x = mgr->alloc(b, 40);
    mgr->alloc(b, 1);
    void* y = mgr->alloc(b, 40);
    mgr->alloc(b, 1);
    mgr->alloc(b, 720);  // fill: no other free block
    mgr->free(b, x);
    mgr->free(b, y);
    EXPECT_EQ(mgr->alloc(b, 40), y);
    EXPECT_EQ(mgr->alloc(b, 40), x);
}

TEST_F(MemoryTest, FreedBlocksMergeWithBothNeighboursInAnyOrder) {
    const int orders[][3] = {{0, 2, 1}, {0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}};
    for (const auto& order : orders) {
        TestMemoryMgr local;
        int b = local.defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "h", 1024);
        ASSERT_EQ(local.initialize(), 0);
        void* p[3] = {local.alloc(b, 100), local.alloc(b, 200), local.alloc(b, 50)};
        for (int i : order) ASSERT_EQ(local.free(b, p[i]), 0);
        const MemoryBank_s* bk = local.getBank(b);
        EXPECT_EQ(bk->freeNodeCount, 1) << order[0] << order[1] << order[2];
        ASSERT_NE(bk->freeList, nullptr);
        EXPECT_EQ(bk->freeList->size, 1024u);
        EXPECT_EQ(reinterpret_cast<char*>(bk->freeList), bk->base);
        EXPECT_EQ(local.checkMemory(b, nullptr, true), 0);
    }
    TestMemory::restore();
}

TEST_F(MemoryTest, FreeListStaysOrderedBySize) {
    int b = heapBank(4096);
    ASSERT_EQ(mgr->initialize(), 0);
    std::vector<void*> blocks;
    const unsigned int sizes[] = {200, 1, 40, 1, 500, 1, 100, 1};
    for (unsigned int s : sizes) blocks.push_back(mgr->alloc(b, s));
    for (size_t i = 0; i < blocks.size(); i += 2) mgr->free(b, blocks[i]);
    unsigned int last = 0;
    for (MemoryHeapNode_s* n = bank(b).freeList; n; n = n->next) {
        EXPECT_GE(n->size, last);
        if (n->next) {
            EXPECT_EQ(n->next->prev, n);
        }
        last = n->size;
    }
    EXPECT_EQ(mgr->checkMemory(b, nullptr, false), 0);
}

TEST_F(MemoryTest, ExternalBlockWhenNothingFits) {
    spyLocations();
    int b = heapBank(1024);
    ASSERT_EQ(mgr->initialize(), 0);
    ASSERT_EQ(g_spy[0].allocs, 1);
    EXPECT_EQ(mgr->checkMemory(b, nullptr, true), 0);

    char* p = static_cast<char*>(mgr->alloc(b, 2000));  // block of 2048
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g_spy[0].allocs, 2);
    EXPECT_EQ(g_spy[0].sizes[1], 2048u);
    EXPECT_EQ(p - H, g_spy[0].blocks[1]);
    MemoryHeapNode_s* header = reinterpret_cast<MemoryHeapNode_s*>(p - H);
    EXPECT_EQ(header->magic, MemoryMgr::MAGIC_USED);
    EXPECT_EQ(header->size, 2048u | MemoryMgr::EXTERNAL_BIT);
    EXPECT_EQ(bank(b).extList, header);
    EXPECT_EQ(bank(b).extNodeCount, 1);
    EXPECT_EQ(bank(b).allocCount, 1);
    EXPECT_EQ(bank(b).bytesInUse, 2048u);
    EXPECT_EQ(mgr->outOfMemoryCalls, 0);

    EXPECT_EQ(mgr->free(b, p), 0);
    EXPECT_EQ(g_spy[0].frees, 1);
    EXPECT_EQ(g_spy[0].released[0], g_spy[0].blocks[1]);
    EXPECT_EQ(bank(b).extList, nullptr);
    EXPECT_EQ(bank(b).bytesInUse, 0u);
    EXPECT_EQ(bank(b).freeCount, 1);
    EXPECT_EQ(bank(b).extNodeCount, 1);  // a record of history, never decreased
    EXPECT_EQ(mgr->checkMemory(b, nullptr, true), MEMORY_ERR_EXTERNAL);
}

TEST_F(MemoryTest, OutOfMemoryWhenLocationCannotServeEither) {
    spyLocations();
    int b = heapBank(256);
    ASSERT_EQ(mgr->initialize(), 0);
    g_spy[0].failAlloc = true;
    EXPECT_EQ(mgr->alloc(b, 1000), nullptr);
    EXPECT_EQ(mgr->outOfMemoryCalls, 1);
    EXPECT_EQ(mgr->lastOutOfMemoryCode, 0);
    EXPECT_EQ(bank(b).allocCount, 0);
    EXPECT_EQ(mgr->checkMemory(b, nullptr, true), 0);
}

TEST_F(MemoryTest, HugeRequestsFailInsteadOfWrapping) {
    spyLocations();
    int heap = heapBank(256);
    int linear = mgr->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_LINEAR, "l", 256);
    ASSERT_EQ(mgr->initialize(), 0);
    for (unsigned int size : {0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u}) {
        EXPECT_EQ(mgr->alloc(heap, size), nullptr) << size;
        EXPECT_EQ(mgr->alloc(linear, size), nullptr) << size;
    }
    EXPECT_EQ(mgr->outOfMemoryCalls, 6);
    EXPECT_EQ(g_spy[0].allocs, 1);  // never asked the location for a wrapped size
    EXPECT_EQ(mgr->checkMemory(heap, nullptr, true), 0);
    EXPECT_EQ(bank(linear).bytesInUse, 0u);
}

TEST_F(MemoryTest, BanksTooLargeTogetherGetNoBlockInsteadOfAWrappedOne) {
    spyLocations();
    g_spy[1].failAlloc = true;  // records the size asked for, serves nothing
    int small = heapBank(256);
    int big[3];
    for (int& b : big) b = mgr->defineBank(MEMORY_LOCATION_1, MEMORY_BANK_HEAP, "big", 0x60000000u);
    ASSERT_EQ(mgr->initialize(), 0);
    EXPECT_EQ(g_spy[1].sizes, std::vector<unsigned int>{}) << "asked for a total that wrapped";
    for (int b : big) {
        EXPECT_EQ(base(b), nullptr);
        EXPECT_EQ(mgr->alloc(b, 8), nullptr);
    }
    EXPECT_EQ(mgr->outOfMemoryCalls, 3);
    EXPECT_NE(mgr->alloc(small, 8), nullptr);
}

TEST_F(MemoryTest, DoubleAndForeignFreesAreRefusedWithoutChange) {
    int b = heapBank(1024);
    ASSERT_EQ(mgr->initialize(), 0);
    void* keep = mgr->alloc(b, 64);
    void* p = mgr->alloc(b, 64);
    ASSERT_EQ(mgr->free(b, p), 0);
    MemoryBank_s before = bank(b);

    alignas(16) unsigned char foreign[64] = {0};
    void* cases[] = {p, foreign + H};
    for (void* c : cases) {
        EXPECT_EQ(mgr->free(b, c), MEMORY_ERR_BAD_USED);
        EXPECT_EQ(0, std::memcmp(&before, &bank(b), sizeof before));
    }
    EXPECT_EQ(mgr->checkMemory(b, nullptr, false), 0);
    mgr->free(b, keep);
}

TEST_F(MemoryTest, GuardsForBadBankNumbersAndNullPointers) {
    int b = heapBank(256);
    ASSERT_EQ(mgr->initialize(), 0);
    for (int bad : {-1, 1, 31, 32, 1000}) {
        EXPECT_EQ(mgr->alloc(bad, 8), nullptr);
        EXPECT_EQ(mgr->free(bad, reinterpret_cast<void*>(64)), MEMORY_ERR_BAD_BANK);
        EXPECT_EQ(mgr->getMemoryBankSize(bad), 0);
        EXPECT_EQ(mgr->checkMemory(bad, nullptr, false), MEMORY_ERR_BAD_BANK);
        EXPECT_EQ(mgr->getBank(bad), nullptr);
    }
    EXPECT_EQ(mgr->free(b, nullptr), MEMORY_ERR_NULL);
    EXPECT_EQ(bank(b).freeCount, 0);
}

TEST_F(MemoryTest, CheckMemoryReportsEachKindOfDamage) {
    int b = heapBank(1024);
    ASSERT_EQ(mgr->initialize(), 0);
    char* p = static_cast<char*>(mgr->alloc(b, 10));
    char* q = static_cast<char*>(mgr->alloc(b, 10));
    mgr->alloc(b, 10);
    mgr->free(b, q);  // a free block between two used ones
    EXPECT_EQ(mgr->checkMemory(b, nullptr, false), 0);
    EXPECT_EQ(mgr->checkMemory(b, nullptr, true), MEMORY_ERR_SIZES);

    MemoryHeapNode_s* used = reinterpret_cast<MemoryHeapNode_s*>(p - H);
    MemoryHeapNode_s* freed = reinterpret_cast<MemoryHeapNode_s*>(q - H);
    const struct {
        unsigned int* field;
        unsigned int value;
        int expected;
    } cases[] = {
        {&used->magic, 0x12345678u, MEMORY_ERR_BAD_USED},
        {&freed->magic, 0x12345678u, MEMORY_ERR_BAD_FREE},
        {&used->size, used->size + 32u, MEMORY_ERR_SIZES},
    };
    for (const auto& c : cases) {
        unsigned int saved = *c.field;
        *c.field = c.value;
        EXPECT_EQ(mgr->checkMemory(b, nullptr, false), c.expected);
        *c.field = saved;
    }
    EXPECT_EQ(mgr->checkMemory(b, nullptr, false), 0);

    // A missed merge: the last free block cut in two listed free blocks that
    // touch, with every count and size still adding up.
    MemoryBank_s& record = const_cast<MemoryBank_s&>(bank(b));
    MemoryHeapNode_s* last = record.freeList;
    while (last->next) last = last->next;
    const unsigned int whole = last->size;
    MemoryHeapNode_s* cut = reinterpret_cast<MemoryHeapNode_s*>(reinterpret_cast<char*>(last) + whole - 32);
    last->size = whole - 32;
    cut->magic = MemoryMgr::MAGIC_FREE;
    cut->size = 32;
    cut->prev = nullptr;
    cut->next = record.freeList;
    record.freeList->prev = cut;
    record.freeList = cut;
    record.freeNodeCount++;
    EXPECT_EQ(mgr->checkMemory(b, nullptr, false), MEMORY_ERR_TOUCHING);
    record.freeList = cut->next;
    record.freeList->prev = nullptr;
    record.freeNodeCount--;
    last->size = whole;
    EXPECT_EQ(mgr->checkMemory(b, nullptr, false), 0);
}

// The lock is re-entrant: an out-of-memory handler may allocate from the
// same bank on its own thread.
class ReentrantMemoryMgr : public MemoryMgr {
public:
    void* spare = nullptr;
    void outOfMemory(int) override {
        if (!spare) spare = alloc(0, 1);
    }
};

TEST_F(MemoryTest, OutOfMemoryHandlerMayAllocateFromTheSameBank) {
    ReentrantMemoryMgr local;
    local.defineLocAllocCb(MEMORY_LOCATION_0,
                           [](unsigned int size) -> void* { return size > 4096 ? nullptr : std::malloc(size); });
    local.defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "h", 1024);
    ASSERT_EQ(local.initialize(), 0);
    EXPECT_EQ(local.alloc(0, 100000), nullptr);
    EXPECT_NE(local.spare, nullptr);
    local.free(0, local.spare);
    TestMemory::restore();
}

// ---------------------------------------------------------------------------
// Randomized use against a model, and threads
// ---------------------------------------------------------------------------

struct Live {
    unsigned char* p;
    unsigned int asked;
    unsigned char fill;
};

TEST_F(MemoryTest, RandomAllocAndFreeAgreeWithAModel) {
    spyLocations();
    const unsigned int kBankSize = 64 * 1024;
    int b = heapBank(kBankSize);
    ASSERT_EQ(mgr->initialize(), 0);
    std::mt19937 rng(1234);
    std::vector<Live> live;
    unsigned int modelBytes = 0;
    int externals = 0;

    for (int batch = 0; batch < 40; ++batch) {
        for (int step = 0; step < 250; ++step) {
            bool doAlloc = live.empty() || (rng() % 100) < (live.size() < 150 ? 60u : 40u);
            if (doAlloc) {
                unsigned int asked = 1 + rng() % ((rng() % 8 == 0) ? 6000 : 300);
                auto* p = static_cast<unsigned char*>(mgr->alloc(b, asked));
                ASSERT_NE(p, nullptr);
                unsigned char fill = static_cast<unsigned char>(rng());
                std::memset(p, fill, asked);
                bool external = p < (unsigned char*)base(b) || p >= (unsigned char*)base(b) + kBankSize;
                if (external) externals++;
                unsigned int size = reinterpret_cast<MemoryHeapNode_s*>(p - H)->size & ~MemoryMgr::EXTERNAL_BIT;
                EXPECT_GE(size, blockSizeFor(asked));
                EXPECT_LE(size, blockSizeFor(asked) + H);
                modelBytes += size;
                live.push_back({p, asked, fill});
            } else {
                size_t i = rng() % live.size();
                Live l = live[i];
                live[i] = live.back();
                live.pop_back();
                // Nobody else wrote into this block while it was live.
                for (unsigned int k = 0; k < l.asked; ++k) ASSERT_EQ(l.p[k], l.fill);
                modelBytes -= reinterpret_cast<MemoryHeapNode_s*>(l.p - H)->size & ~MemoryMgr::EXTERNAL_BIT;
                ASSERT_EQ(mgr->free(b, l.p), 0);
            }
        }
        EXPECT_EQ(bank(b).bytesInUse, modelBytes);
        EXPECT_EQ(bank(b).allocCount - bank(b).freeCount, (int)live.size());
        int expected = bank(b).extNodeCount ? MEMORY_ERR_EXTERNAL : 0;
        ASSERT_EQ(mgr->checkMemory(b, nullptr, false), expected) << "batch " << batch;
    }
    for (const Live& l : live) ASSERT_EQ(mgr->free(b, l.p), 0);
    EXPECT_EQ(bank(b).bytesInUse, 0u);
    EXPECT_EQ(freeList(b), (Blocks{{0, kBankSize}}));
    EXPECT_GT(externals, 0) << "the workload should also reach external blocks";
    EXPECT_EQ(bank(b).extNodeCount, externals);
}

TEST_F(MemoryTest, ThreadsShareABankAndUseTheirOwn) {
    int shared = heapBank(512 * 1024);
    int own[2] = {heapBank(256 * 1024), heapBank(256 * 1024)};
    ASSERT_EQ(mgr->initialize(), 0);

    auto worker = [&](int index) {
        std::mt19937 rng(index + 7);
        std::vector<std::pair<int, unsigned char*>> blocks;
        for (int i = 0; i < 20000; ++i) {
            if (blocks.size() < 64 && (blocks.empty() || rng() % 2)) {
                int b = (rng() % 2) ? shared : own[index];
                unsigned int asked = 1 + rng() % 512;
                auto* p = static_cast<unsigned char*>(mgr->alloc(b, asked));
                if (!p) continue;
                p[0] = p[asked - 1] = static_cast<unsigned char>(index);
                blocks.push_back({b, p});
            } else {
                size_t k = rng() % blocks.size();
                if (blocks[k].second[0] != index) ADD_FAILURE() << "block overwritten";
                mgr->free(blocks[k].first, blocks[k].second);
                blocks[k] = blocks.back();
                blocks.pop_back();
            }
        }
        for (auto& bp : blocks) mgr->free(bp.first, bp.second);
    };
    std::thread a(worker, 0), c(worker, 1);
    a.join();
    c.join();
    for (int b : {shared, own[0], own[1]}) {
        unsigned int largest = 0;
        EXPECT_EQ(mgr->checkMemory(b, &largest, true), 0) << "bank " << b;
        EXPECT_EQ(largest, bank(b).size);
        EXPECT_EQ(bank(b).allocCount, bank(b).freeCount);
        EXPECT_EQ(bank(b).bytesInUse, 0u);
    }
    EXPECT_EQ(mgr->outOfMemoryCalls, 0);
}

// A manager whose out-of-memory handler, which runs inside the bank's lock,
// allocates from that bank again and then stays there until told to go on.
class ParkingMemoryMgr : public TestMemoryMgr {
public:
    int bank = -1;
    void* nested = nullptr;
    std::atomic<bool> parked{false}, go{false};
    void outOfMemory(int code) override {
        TestMemoryMgr::outOfMemory(code);
        nested = alloc(bank, 16);  // the same thread enters the lock again
        parked = true;
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST(MemoryBankLocks, AHeldBankMakesOtherThreadsWaitAndLetsItsHolderBackIn) {
    ParkingMemoryMgr* parking = new ParkingMemoryMgr;
    const int held = parking->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_LINEAR, "held", 256);
    const int other = parking->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "other", 4096);
    ASSERT_EQ(parking->initialize(), 0);
    parking->bank = held;

    // Too much for the linear bank: its handler parks with the lock held.
    std::thread holder([&] { EXPECT_EQ(parking->alloc(held, 1024), nullptr); });
    while (!parking->parked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(parking->nested, nullptr) << "the holder could not enter its own bank's lock again";

    // Several waiters, so that the holder's leave wakes a sleeper while
    // others still sleep, and each of them is let in in turn.
    const int kWaiters = 3;
    std::atomic<int> sameDone{0};
    std::atomic<bool> otherDone{false};
    void* sameBlocks[kWaiters] = {};
    std::vector<std::thread> same;
    for (int w = 0; w < kWaiters; ++w)
        same.emplace_back([&, w] {
            sameBlocks[w] = parking->alloc(held, 16);
            ++sameDone;
        });
    std::thread elsewhere([&] {
        void* p = parking->alloc(other, 100);
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(parking->free(other, p), 0);
        otherDone = true;
    });
    elsewhere.join();
    EXPECT_TRUE(otherDone) << "another bank waited for a lock it does not need";
    // Long enough for the waiter to have spun and gone to sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sameDone, 0) << "an alloc ran while another thread held the bank";

    parking->go = true;
    holder.join();
    for (std::thread& t : same) t.join();
    EXPECT_EQ(sameDone, kWaiters);
    // The linear bank of 256 bytes holds the nested block and the waiters'
    // three, each at its own place.
    for (int w = 0; w < kWaiters; ++w) {
        ASSERT_NE(sameBlocks[w], nullptr) << "waiter " << w;
        EXPECT_NE(sameBlocks[w], parking->nested);
        for (int v = 0; v < w; ++v) EXPECT_NE(sameBlocks[w], sameBlocks[v]);
    }
    EXPECT_EQ(parking->outOfMemoryCalls, 1);
    delete parking;
    TestMemory::restore();
}

}  // namespace
