// Heap banks choose exactly as the plain list-walking allocator does.
//
// ReferenceHeap below is that allocator, kept as it was written before the
// size-class index: best fit by walking the free list, insertion by walking
// it, merging by walking it for neighbours. Random sequences run on it and on
// real heap banks side by side (one bank with an index, one whose bank
// number has no index left and walks the list), and after every operation
// everything a caller can see is compared: the address handed out, what
// free() returned, the counters, the free, used and external lists in order
// and checkMemory in both modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "MemoryHeapIndex_internal.h"
#include "MemoryMgr.h"
#include "TestMemory.h"

namespace {

// Location 0 of every side: zeroed memory, or nothing while refusing.
bool g_refuse = false;
void* zeroedAlloc(unsigned int size) {
    if (g_refuse) return nullptr;
    void* p = std::malloc(size);
    if (p) std::memset(p, 0, size);
    return p;
}
void plainFree(void* p) { std::free(p); }

// ---------------------------------------------------------------------------
// The reference: one heap bank served by walking its lists.
// ---------------------------------------------------------------------------

class ReferenceHeap {
public:
    enum : unsigned int { MAGIC_USED = MemoryMgr::MAGIC_USED, MAGIC_FREE = MemoryMgr::MAGIC_FREE };
    enum : unsigned int { EXTERNAL_BIT = MemoryMgr::EXTERNAL_BIT, HEADER = MemoryMgr::HEADER_SIZE, GRANULE = 32 };

    MemoryBank_s bank;
    int outOfMemoryCalls = 0;

    explicit ReferenceHeap(unsigned int size) {
        std::memset(&bank, 0, sizeof bank);
        bank.size = size;
        bank.base = bank.top = static_cast<char*>(zeroedAlloc(size));
        MemoryHeapNode_s* node = reinterpret_cast<MemoryHeapNode_s*>(bank.base);
        node->magic = MAGIC_FREE;
        node->size = size;
        node->next = node->prev = nullptr;
        bank.freeList = node;
        bank.freeNodeCount = 1;
    }
    ~ReferenceHeap() { std::free(bank.base); }

    void* alloc(unsigned int size) {
        if (size == 0) return nullptr;
        void* block = nullptr;
        unsigned int request = 0;
        if (size <= 0x7FFFFF00u) {
            request = ((size + HEADER) & ~(GRANULE - 1u)) + GRANULE;
            block = heapBestFit(request);
        }
        if (block) {
            bank.allocCount++;
            bank.bytesInUse += request;
            if (bank.bytesInUse > bank.peakBytesInUse) bank.peakBytesInUse = bank.bytesInUse;
            return block;
        }
        if (request != 0 && (block = allocExtNode(request))) return block;
        outOfMemoryCalls++;
        return nullptr;
    }

    int free(void* pointer) {
        if (!pointer) return MEMORY_ERR_NULL;
        unsigned int size = 0;
        int result = heapFree(pointer, &size);
        if (result != 0) return result;
        bank.bytesInUse -= size;
        bank.freeCount++;
        return 0;
    }

    int check(unsigned int* largest, bool expectEmpty) {
        *largest = 0;
        unsigned int usedBytes = 0, freeBytes = 0;
        int usedCount = 0, freeCount = 0;
        for (MemoryHeapNode_s* n = bank.usedList; n; n = n->next) {
            if (n->magic != MAGIC_USED) return MEMORY_ERR_BAD_USED;
            usedBytes += n->size;
            usedCount++;
        }
        for (MemoryHeapNode_s* n = bank.freeList; n; n = n->next) {
            if (n->magic != MAGIC_FREE) return MEMORY_ERR_BAD_FREE;
            freeBytes += n->size;
            freeCount++;
            if (n->size > *largest) *largest = n->size;
        }
        if ((expectEmpty && usedBytes != 0) || usedBytes + freeBytes != bank.size) return MEMORY_ERR_SIZES;
        if (usedCount != bank.usedNodeCount) return MEMORY_ERR_USED_COUNT;
        if (freeCount != bank.freeNodeCount) return MEMORY_ERR_FREE_COUNT;
        if (bank.extNodeCount != 0) return MEMORY_ERR_EXTERNAL;
        return 0;
    }

private:
    static void unlink(MemoryHeapNode_s*& head, MemoryHeapNode_s* node) {
        if (node->prev)
            node->prev->next = node->next;
        else
            head = node->next;
        if (node->next) node->next->prev = node->prev;
        node->next = node->prev = nullptr;
    }
    static void pushHead(MemoryHeapNode_s*& head, MemoryHeapNode_s* node) {
        node->prev = nullptr;
        node->next = head;
        if (head) head->prev = node;
        head = node;
    }

    MemoryHeapNode_s* heapFindBestFit(unsigned int size) {
        for (MemoryHeapNode_s* n = bank.freeList; n; n = n->next)
            if (n->size >= size) return n;
        return nullptr;
    }

    void* heapBestFit(unsigned int& size) {
        MemoryHeapNode_s* node = heapFindBestFit(size);
        if (!node) return nullptr;
        bank.usedNodeCount++;
        bank.freeNodeCount--;
        unlink(bank.freeList, node);
        if (node->size > size + HEADER) {
            bank.freeNodeCount++;
            MemoryHeapNode_s* rest = reinterpret_cast<MemoryHeapNode_s*>(reinterpret_cast<char*>(node) + size);
            rest->magic = MAGIC_FREE;
            rest->size = node->size - size;
            rest->next = rest->prev = nullptr;
            node->size = size;
            heapAddFreeNode(rest);
        }
        pushHead(bank.usedList, node);
        node->magic = MAGIC_USED;
        size = node->size;
        return reinterpret_cast<char*>(node) + HEADER;
    }

    void heapAddFreeNode(MemoryHeapNode_s* node) {
        if (!bank.freeList) {
            node->next = node->prev = nullptr;
            bank.freeList = node;
            return;
        }
        MemoryHeapNode_s* last = nullptr;
        for (MemoryHeapNode_s* n = bank.freeList; n; last = n, n = n->next) {
            if (n->size >= node->size) {
                node->next = n;
                node->prev = n->prev;
                if (n->prev)
                    n->prev->next = node;
                else
                    bank.freeList = node;
                n->prev = node;
                return;
            }
        }
        last->next = node;
        node->prev = last;
        node->next = nullptr;
    }

    int heapFree(void* pointer, unsigned int* size) {
        MemoryHeapNode_s* node = reinterpret_cast<MemoryHeapNode_s*>(static_cast<char*>(pointer) - HEADER);
        if (node->magic != MAGIC_USED) return MEMORY_ERR_BAD_USED;
        if (node->size & EXTERNAL_BIT) {
            node->size &= ~EXTERNAL_BIT;
            *size = node->size;
            unlink(bank.extList, node);
            plainFree(node);
            return 0;
        }
        bank.usedNodeCount--;
        *size = node->size;
        node->magic = MAGIC_FREE;
        unlink(bank.usedList, node);
        bank.freeNodeCount++;
        if (!compactHeapNode(node)) heapAddFreeNode(node);
        return 0;
    }

    bool compactHeapNode(MemoryHeapNode_s* node) {
        char* nodeStart = reinterpret_cast<char*>(node);
        MemoryHeapNode_s* f = bank.freeList;
        bool fBefore = false;
        for (; f; f = f->next) {
            char* fStart = reinterpret_cast<char*>(f);
            if (fStart + f->size == nodeStart) {
                fBefore = true;
                break;
            }
            if (nodeStart + node->size == fStart) break;
        }
        if (!f) return false;
        MemoryHeapNode_s* merged;
        if (fBefore) {
            f->size += node->size;
            unlink(bank.freeList, f);
            merged = f;
        } else {
            node->prev = f->prev;
            node->next = f->next;
            node->size += f->size;
            if (f->prev)
                f->prev->next = node;
            else
                bank.freeList = node;
            if (f->next) f->next->prev = node;
            unlink(bank.freeList, node);
            merged = node;
        }
        bank.freeNodeCount--;
        if (!compactHeapNode(merged)) heapAddFreeNode(merged);
        return true;
    }

    void* allocExtNode(unsigned int size) {
        MemoryHeapNode_s* node = static_cast<MemoryHeapNode_s*>(zeroedAlloc(size));
        if (!node) return nullptr;
        node->magic = MAGIC_USED;
        node->size = size | EXTERNAL_BIT;
        pushHead(bank.extList, node);
        bank.extNodeCount++;
        bank.allocCount++;
        bank.bytesInUse += size;
        if (bank.bytesInUse > bank.peakBytesInUse) bank.peakBytesInUse = bank.bytesInUse;
        return reinterpret_cast<char*>(node) + HEADER;
    }
};

// ---------------------------------------------------------------------------
// Sides and what a caller sees of them
// ---------------------------------------------------------------------------

// One allocator under comparison: the reference or a manager's bank 0.
struct Side {
    ReferenceHeap* ref = nullptr;
    TestMemoryMgr* mgr = nullptr;

    const MemoryBank_s& bank() const { return ref ? ref->bank : *mgr->getBank(0); }
    void* alloc(unsigned int size) { return ref ? ref->alloc(size) : mgr->alloc(0, size); }
    int free(void* p) { return ref ? ref->free(p) : mgr->free(0, p); }
    int check(unsigned int* largest, bool expectEmpty) {
        return ref ? ref->check(largest, expectEmpty) : mgr->checkMemory(0, largest, expectEmpty);
    }
    int outOfMemoryCalls() const { return ref ? ref->outOfMemoryCalls : mgr->outOfMemoryCalls; }
    bool inBank(const void* p) const {
        const char* c = static_cast<const char*>(p);
        return c >= bank().base && c < bank().base + bank().size;
    }
};

// A block in use, as each side handed it out.
struct LiveBlock {
    int id;
    unsigned int asked;
    std::vector<void*> pointers;  // per side
};

// Where a block lies, comparable across sides: its offset in the bank, or
// the id of the allocation for an external block.
long long place(const Side& side, const void* header, const std::map<const void*, int>& externalIds) {
    if (side.inBank(header)) return static_cast<const char*>(header) - side.bank().base;
    auto it = externalIds.find(header);
    return it == externalIds.end() ? -1 : -2 - it->second;
}

std::string describePlace(long long place) {
    if (place >= 0) return "@" + std::to_string(place);
    return place == -1 ? "ext?" : "ext#" + std::to_string(-2 - place);
}

// Everything a caller can see of a bank: the counters, each list in order as
// (place, size) pairs with a marker for a broken prev link, and checkMemory
// (result, largest) in both modes.
std::vector<long long> snapshot(Side& side, const std::map<const void*, int>& externalIds) {
    const MemoryBank_s& b = side.bank();
    std::vector<long long> out = {b.allocCount,   b.freeCount,  b.usedNodeCount,  b.freeNodeCount,
                                  b.extNodeCount, b.bytesInUse, b.peakBytesInUse, side.outOfMemoryCalls()};
    for (MemoryHeapNode_s* head : {b.freeList, b.usedList, b.extList}) {
        const MemoryHeapNode_s* prev = nullptr;
        for (const MemoryHeapNode_s* n = head; n; prev = n, n = n->next) {
            out.push_back(place(side, n, externalIds));
            out.push_back(n->prev == prev ? n->size : -1);
        }
        out.push_back(-100);  // end of list
    }
    for (bool expectEmpty : {false, true}) {
        unsigned int largest = 12345;
        out.push_back(side.check(&largest, expectEmpty));
        out.push_back(largest);
    }
    return out;
}

std::string describe(const std::vector<long long>& snap) {
    std::string out = "counts";
    size_t i = 0;
    for (; i < 8; ++i) out += " " + std::to_string(snap[i]);
    for (const char* name : {"\nfree", "\nused", "\next"}) {
        out += name;
        for (; snap[i] != -100; i += 2) out += " " + describePlace(snap[i]) + ":" + std::to_string(snap[i + 1]);
        ++i;
    }
    out += "\ncheck " + std::to_string(snap[i]) + " largest " + std::to_string(snap[i + 1]);
    out += ", expecting empty " + std::to_string(snap[i + 2]) + " largest " + std::to_string(snap[i + 3]);
    return out;
}

// User data full of things that look like the allocator's own: magics, the
// free-block tail marker, offsets and pointers of real headers and of the
// block itself, and fake free headers whose size reaches the block's end
// with a tail naming them and prev/next pointing at each other.
void fillUserData(const Side& side, unsigned char* p, unsigned int asked, unsigned int seed) {
    const unsigned int H = MemoryMgr::HEADER_SIZE;
    std::mt19937 rng(seed);
    const unsigned int words = asked / 4;
    auto* w = reinterpret_cast<unsigned int*>(p);
    char* base = side.bank().base;
    char* header = reinterpret_cast<char*>(p) - H;
    auto offset = [base](const void* q) { return static_cast<unsigned int>(static_cast<const char*>(q) - base); };
    for (unsigned int i = 0; i < words; ++i) {
        // Large blocks get their forgeries at both ends only.
        if (i == 256 && words > 512) i = words - 256;
        switch (rng() % 9) {
        case 0: w[i] = MemoryMgr::MAGIC_FREE; break;
        case 1: w[i] = MemoryMgr::MAGIC_USED; break;
        case 2: w[i] = MemoryHeapIndex::kTailMark; break;
        case 3: w[i] = (rng() % (side.bank().size / 32)) * 32; break;
        case 4: w[i] = offset(header); break;
        case 5: w[i] = 32u * (1 + rng() % 64); break;
        case 6:
            // A whole pointer to a real header, where one fits.
            if ((i + 1) * 4 + sizeof(char*) <= asked) {
                char* real = base + (rng() % (side.bank().size / 32)) * 32;
                std::memcpy(&w[i], &real, sizeof real);
                i += unsigned(sizeof real / 4) - 1;
            }
            break;
        default: w[i] = rng(); break;
        }
    }
    std::memset(p + words * 4, 0xA5, asked - words * 4);
    // Two fake free headers at granule starts inside the block, linked to
    // each other, the first reaching the block's end; its tail written as
    // far as the caller's bytes go.
    unsigned int blockEnd = offset(header) + (((asked + H) & ~31u) + 32);
    char* fakeA = header + 32;
    char* fakeB = header + 64;
    if (!side.inBank(header) || reinterpret_cast<char*>(p) + asked < fakeB + sizeof(MemoryHeapNode_s) + 8) return;
    MemoryHeapNode_s a{}, b{};
    a.magic = b.magic = MemoryMgr::MAGIC_FREE;
    a.size = blockEnd - offset(fakeA);
    b.size = 32;
    a.next = a.prev = reinterpret_cast<MemoryHeapNode_s*>(fakeB);
    b.next = b.prev = reinterpret_cast<MemoryHeapNode_s*>(fakeA);
    std::memcpy(fakeA, &a, sizeof a);
    std::memcpy(fakeB, &b, sizeof b);
    char* tail = reinterpret_cast<char*>(p) + asked;  // first byte not the caller's
    char* tag = base + blockEnd - 8;
    unsigned int tagWords[2] = {offset(fakeA), MemoryHeapIndex::kTailMark};
    for (int k = 0; k < 8; ++k)
        if (tag + k < tail) tag[k] = reinterpret_cast<const char*>(tagWords)[k];
}

// ---------------------------------------------------------------------------
// The random sequences
// ---------------------------------------------------------------------------

struct Scenario {
    const char* name;
    unsigned int bankSize;
    std::vector<unsigned int> sizes;  // drawn from (ties); empty: maxSize
    unsigned int maxSize;             // log-uniform 1..maxSize
    int liveTarget;
    int steps;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

unsigned int drawSize(const Scenario& s, std::mt19937& rng) {
    if (!s.sizes.empty()) return s.sizes[rng() % s.sizes.size()];
    std::uniform_real_distribution<double> logSize(0.0, std::log(double(s.maxSize)));
    return 1 + static_cast<unsigned int>(std::exp(logSize(rng)));
}

class MemoryEquivalenceTest : public ::testing::TestWithParam<Scenario> {
protected:
    void TearDown() override {
        g_refuse = false;
        TestMemory::restore();
    }
};

std::unique_ptr<TestMemoryMgr> newManager(unsigned int bankSize) {
    std::unique_ptr<TestMemoryMgr> mgr(new TestMemoryMgr);
    mgr->defineLocAllocCb(MEMORY_LOCATION_0, zeroedAlloc);
    mgr->defineLocFreeCb(MEMORY_LOCATION_0, plainFree);
    mgr->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "equal", bankSize);
    mgr->initialize();
    return mgr;
}

// Indexed banks end their free blocks with the tail marker; a bank walking
// its list never writes one into its zeroed memory.
bool endsWithTailMark(const MemoryBank_s& bank) {
    unsigned int mark;
    std::memcpy(&mark, bank.base + bank.size - 4, 4);
    return mark == MemoryHeapIndex::kTailMark;
}

TEST_P(MemoryEquivalenceTest, SameChoicesAsTheListWalk) {
    const Scenario& sc = GetParam();
    ASSERT_NE(TestMemory::shared()->getBank(0), nullptr) << "the shared manager holds bank 0's first index";
    ReferenceHeap reference(sc.bankSize);
    // The first manager takes bank 0's second index; the second finds none.
    std::unique_ptr<TestMemoryMgr> indexed = newManager(sc.bankSize);
    std::unique_ptr<TestMemoryMgr> walking = newManager(sc.bankSize);
    ASSERT_TRUE(endsWithTailMark(*indexed->getBank(0)));
    ASSERT_FALSE(endsWithTailMark(*walking->getBank(0)));
    Side sides[3];
    sides[0].ref = &reference;
    sides[1].mgr = indexed.get();
    sides[2].mgr = walking.get();
    const char* names[3] = {"reference", "indexed", "walking"};

    std::mt19937 rng(sc.bankSize ^ sc.maxSize ^ unsigned(sc.sizes.size()));
    std::vector<LiveBlock> live;
    std::vector<int> freedOffsets;              // in-bank blocks given back
    std::map<const void*, int> externalIds[3];  // external header -> id
    int nextId = 0;

    for (int step = 0; step < sc.steps; ++step) {
        unsigned int roll = rng() % 100;
        std::string what;
        if (roll < 2) {
            g_refuse = !g_refuse;
            what = g_refuse ? "refuse" : "serve";
        } else if (roll < 7 && !freedOffsets.empty()) {
            // A second free of a block given back before. When a live block
            // starts there now, it is an ordinary free of that one; the test
            // stays away from offsets where user data forged an in-use magic.
            int offset = freedOffsets[rng() % freedOffsets.size()];
            const char* header = reference.bank.base + offset;
            unsigned int magic;
            std::memcpy(&magic, header, 4);
            bool liveThere = false;
            for (const LiveBlock& l : live)
                if (l.pointers[0] == header + MemoryMgr::HEADER_SIZE) liveThere = true;
            if (liveThere || magic == MemoryMgr::MAGIC_USED) continue;
            what = "double free @" + std::to_string(offset);
            for (Side& side : sides) {
                int result = side.free(side.bank().base + offset + MemoryMgr::HEADER_SIZE);
                ASSERT_EQ(result, MEMORY_ERR_BAD_USED) << what;
            }
        } else if (live.empty() || int(rng() % (2 * sc.liveTarget)) >= int(live.size())) {
            unsigned int asked = drawSize(sc, rng);
            what = "alloc " + std::to_string(asked);
            LiveBlock block{nextId++, asked, {}};
            std::string where[3];
            for (int i = 0; i < 3; ++i) {
                void* p = sides[i].alloc(asked);
                block.pointers.push_back(p);
                if (p && !sides[i].inBank(p)) externalIds[i][static_cast<char*>(p) - MemoryMgr::HEADER_SIZE] = block.id;
                where[i] =
                    p ? describePlace(place(sides[i], static_cast<char*>(p) - MemoryMgr::HEADER_SIZE, externalIds[i]))
                      : "null";
                if (p) fillUserData(sides[i], static_cast<unsigned char*>(p), asked, block.id);
            }
            ASSERT_EQ(where[1], where[0]) << what << " at step " << step;
            ASSERT_EQ(where[2], where[0]) << what << " at step " << step;
            if (block.pointers[0]) live.push_back(block);
        } else {
            size_t k = rng() % live.size();
            LiveBlock block = live[k];
            live[k] = live.back();
            live.pop_back();
            what = "free #" + std::to_string(block.id);
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(sides[i].free(block.pointers[i]), 0) << what << " on " << names[i];
                externalIds[i].erase(static_cast<char*>(block.pointers[i]) - MemoryMgr::HEADER_SIZE);
            }
            if (sides[0].inBank(block.pointers[0]))
                freedOffsets.push_back(
                    int(static_cast<char*>(block.pointers[0]) - MemoryMgr::HEADER_SIZE - reference.bank.base));
        }
        std::vector<long long> expected = snapshot(sides[0], externalIds[0]);
        for (int i = 1; i < 3; ++i) {
            std::vector<long long> seen = snapshot(sides[i], externalIds[i]);
            if (seen != expected)
                FAIL() << names[i] << " after " << what << " at step " << step << ":\n"
                       << describe(seen) << "\nreference:\n"
                       << describe(expected);
        }
    }
    g_refuse = false;
    for (const LiveBlock& block : live)
        for (int i = 0; i < 3; ++i) ASSERT_EQ(sides[i].free(block.pointers[i]), 0);
    for (int i = 0; i < 3; ++i) {
        unsigned int largest = 0;
        EXPECT_EQ(sides[i].bank().freeNodeCount, 1) << names[i];
        EXPECT_EQ(sides[i].bank().usedNodeCount, 0) << names[i];
        sides[i].check(&largest, true);
        EXPECT_EQ(largest, sc.bankSize) << names[i];
    }
    EXPECT_GT(reference.bank.extNodeCount, 0) << "the sequence should reach external blocks";
}

const unsigned int KiB = 1024;
INSTANTIATE_TEST_SUITE_P(
    Sequences, MemoryEquivalenceTest,
    ::testing::Values(
        // Nearly full all the time: external blocks, refusals, whole blocks.
        Scenario{"tiny", 2 * KiB, {}, 120, 40, 3000},
        // A few sizes, so that many free blocks tie.
        Scenario{"ties", 64 * KiB, {1, 15, 16, 40, 100, 200, 500, 1000, 3000}, 0, 120, 6000},
        // Large blocks sharing size classes, with ties among them.
        Scenario{"large ties", 1024 * KiB, {20, 300, 9000, 9050, 9200, 12000, 16000, 40000, 100000}, 0, 40, 5000},
        // Every size from 1 byte to large blocks of the shared classes.
        Scenario{"spread", 4096 * KiB, {}, 600000, 60, 5000}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

}  // namespace
