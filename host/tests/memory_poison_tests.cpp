// Heap banks under AddressSanitizer: what a caller may touch is addressable,
// everything else of the bank is poisoned, and the allocator itself works on
// as before (it reads what is poisoned without a report).
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "MemoryMgr.h"
#include "TestMemory.h"

namespace {

const unsigned int H = MemoryMgr::HEADER_SIZE;

// A manager of its own with one heap bank (number 0) of `size` bytes.
std::unique_ptr<TestMemoryMgr> makeManager(unsigned int size) {
    std::unique_ptr<TestMemoryMgr> mgr(new TestMemoryMgr);
    mgr->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "poison", size);
    EXPECT_EQ(mgr->initialize(), 0);
    return mgr;
}

class MemoryPoisonTest : public ::testing::Test {
protected:
    void TearDown() override { TestMemory::restore(); }
};

bool poisoned(const void* p) { return __asan_address_is_poisoned(p) != 0; }

TEST_F(MemoryPoisonTest, OnlyTheBytesAskedForAreAddressable) {
    auto mgr = makeManager(64 * 1024);
    for (unsigned int asked : {1u, 7u, 8u, 15u, 16u, 17u, 100u, 8191u, 20000u}) {
        SCOPED_TRACE(asked);
        char* p = static_cast<char*>(mgr->alloc(0, asked));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(__asan_region_is_poisoned(p, asked), nullptr);
        EXPECT_TRUE(poisoned(p + asked));
        EXPECT_TRUE(poisoned(p - 1));
        EXPECT_TRUE(poisoned(p - H));
        std::memset(p, 0xA5, asked);
        EXPECT_EQ(mgr->free(0, p), 0);
        EXPECT_TRUE(poisoned(p));
        EXPECT_TRUE(poisoned(p + asked - 1));
    }
    unsigned int largest = 0;
    EXPECT_EQ(mgr->checkMemory(0, &largest, true), 0);
    EXPECT_EQ(largest, 64u * 1024);
}

// The allocator reads the headers of blocks in use (used list, neighbours,
// checkMemory) and the tags at blocks' ends without a report, and a double
// or foreign free is still refused as before.
TEST_F(MemoryPoisonTest, AllocatorKeepsWorkingOverPoisonedBlocks) {
    auto mgr = makeManager(256 * 1024);
    std::mt19937 rng(7);
    std::vector<std::pair<char*, unsigned int>> live;
    for (int step = 0; step < 4000; ++step) {
        if (live.size() < 60 && (live.empty() || rng() % 3 != 0)) {
            // Mostly small, some in the shared classes (8 KiB and up).
            const unsigned int asked = rng() % 5 == 0 ? 8000 + rng() % 9000 : 1 + rng() % 600;
            char* p = static_cast<char*>(mgr->alloc(0, asked));
            if (!p) continue;
            std::memset(p, int(asked & 0xFF), asked);
            live.push_back({p, asked});
        } else {
            const size_t k = rng() % live.size();
            char* p = live[k].first;
            const unsigned int asked = live[k].second;
            for (unsigned int i = 0; i < asked; ++i) ASSERT_EQ(static_cast<unsigned char>(p[i]), asked & 0xFF);
            ASSERT_EQ(mgr->free(0, p), 0);
            ASSERT_EQ(mgr->free(0, p), MEMORY_ERR_BAD_USED);
            live.erase(live.begin() + long(k));
        }
        if (step % 97 == 0) {
            ASSERT_EQ(mgr->checkMemory(0, nullptr, false), mgr->getBank(0)->extNodeCount ? MEMORY_ERR_EXTERNAL : 0);
        }
    }
    long foreign[8] = {};
    EXPECT_EQ(mgr->free(0, &foreign[4]), MEMORY_ERR_BAD_USED);
    mgr->touchMemory();
    for (auto& l : live) ASSERT_EQ(mgr->free(0, l.first), 0);
    EXPECT_EQ(mgr->checkMemory(0, nullptr, true), mgr->getBank(0)->extNodeCount ? MEMORY_ERR_EXTERNAL : 0);
}

// A bank whose number has no index left walks its lists: the same poisoning.
TEST_F(MemoryPoisonTest, ListWalkingBankPoisonsAlike) {
    auto first = makeManager(4096);
    auto second = makeManager(4096);
    auto walking = makeManager(4096);
    char* a = static_cast<char*>(walking->alloc(0, 40));
    char* b = static_cast<char*>(walking->alloc(0, 40));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(poisoned(a + 40));
    EXPECT_EQ(walking->free(0, a), 0);
    EXPECT_TRUE(poisoned(a));
    EXPECT_EQ(walking->free(0, b), 0);
    EXPECT_TRUE(poisoned(b));
    EXPECT_EQ(walking->checkMemory(0, nullptr, true), 0);
}

using MemoryPoisonDeathTest = MemoryPoisonTest;

TEST_F(MemoryPoisonDeathTest, UseOfAFreedBlockIsReported) {
    EXPECT_DEATH(
        {
            auto mgr = makeManager(4096);
            volatile char* p = static_cast<char*>(mgr->alloc(0, 24));
            mgr->free(0, const_cast<char*>(p));
            p[0] = 1;
        },
        "use-after-poison");
}

TEST_F(MemoryPoisonDeathTest, WritePastTheEndOfABlockIsReported) {
    EXPECT_DEATH(
        {
            auto mgr = makeManager(4096);
            volatile char* p = static_cast<char*>(mgr->alloc(0, 24));
            mgr->alloc(0, 24);
            p[24] = 1;
        },
        "use-after-poison");
}

TEST_F(MemoryPoisonDeathTest, WriteIntoAHeaderIsReported) {
    EXPECT_DEATH(
        {
            auto mgr = makeManager(4096);
            volatile char* p = static_cast<char*>(mgr->alloc(0, 24));
            p[-1] = 1;
        },
        "use-after-poison");
}

}  // namespace
