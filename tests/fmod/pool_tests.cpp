// The pool allocator on its own: random allocations, frees and resizes
// against a model, with the block structure checked after every step.
#include "fm_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Held {
    unsigned char* p;
    size_t size;
    unsigned char fill;
};

bool intact(const Held& h) {
    for (size_t i = 0; i < h.size; ++i)
        if (h.p[i] != h.fill) return false;
    return true;
}

TEST(Pool, RandomUseKeepsBlocksApartAndMerged) {
    std::vector<unsigned char> memory(64 * 1024 + 7);
    fmPool pool;
    ASSERT_TRUE(pool.init(memory.data() + 3, memory.size() - 3));  // unaligned start
    std::mt19937 rng(1234);
    std::vector<Held> held;
    for (int step = 0; step < 20000; ++step) {
        int op = (int)(rng() % 3);
        if (op == 0 || held.empty()) {
            size_t size = rng() % 3000 + 1;
            unsigned char* p = (unsigned char*)pool.alloc(size);
            if (!p) continue;  // full: fine, as long as nothing broke
            ASSERT_EQ((uintptr_t)p % 16, 0u);
            ASSERT_TRUE(pool.contains(p) && pool.contains(p + size - 1));
            Held h{p, size, (unsigned char)(step & 0xff)};
            memset(p, h.fill, size);
            held.push_back(h);
        } else if (op == 1) {
            size_t i = rng() % held.size();
            ASSERT_TRUE(intact(held[i])) << step;
            pool.free(held[i].p);
            held.erase(held.begin() + (long)i);
        } else {
            size_t i = rng() % held.size();
            size_t size = rng() % 4000 + 1;
            if (pool.resizeInPlace(held[i].p, size)) {
                ASSERT_TRUE(intact(Held{held[i].p, std::min(size, held[i].size), held[i].fill})) << step;
                held[i].size = size;
                memset(held[i].p, held[i].fill, size);
            }
        }
        ASSERT_EQ(pool.check(), 0) << "step " << step;
    }
    for (const Held& h : held) {
        ASSERT_TRUE(intact(h));
        pool.free(h.p);
    }
    ASSERT_EQ(pool.check(), 0);
    // Everything merged back: the whole pool is one block again.
    EXPECT_NE(pool.alloc(64 * 1024 - 64), nullptr);
}

TEST(Pool, TooSmallOrMissingMemoryIsRefused) {
    unsigned char tiny[24];  // less than one block after alignment
    fmPool pool;
    EXPECT_FALSE(pool.init(tiny, sizeof(tiny)));
    EXPECT_FALSE(pool.init(nullptr, 4096));
    EXPECT_EQ(pool.alloc(1), nullptr);
    std::vector<unsigned char> memory(4096);
    ASSERT_TRUE(pool.init(memory.data(), memory.size()));
    EXPECT_EQ(pool.alloc(5000), nullptr);
    EXPECT_EQ(pool.alloc((size_t)-1), nullptr);
}

}  // namespace
