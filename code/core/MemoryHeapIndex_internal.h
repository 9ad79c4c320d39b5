// MemoryHeapIndex: a size-class index over one heap bank's free list.
//
// The free list stays what it always was: every free block, smallest first,
// the most recently inserted first among equal sizes. The index only finds
// places in it without walking it:
//  - every size class has the first list node of that class; a two-level
//    bitmap finds the next non-empty class in a few instructions. Blocks
//    below 8 KiB have one class per size (a multiple of 32); larger ones
//    share a class with up to 1/32 of their power of two;
//  - inside a shared class, runs of equal sizes are skipped whole: the first
//    and the last node of a run point at each other (a word just after the
//    header, in the free block's own body), so a search steps over distinct
//    sizes only;
//  - every free block ends with a tag (its own address and a marker), so the
//    block freed right after it finds it in constant time. The tag is only
//    believed after checks that user data cannot pass: the marker's last byte
//    is cleared whenever a block is handed out and lies beyond the bytes the
//    caller asked for, and the block it names must be a free block of this
//    bank that ends at the freed one and is linked into the free list.
//
// The indexes live in core's static data, never inside a bank: two per bank
// number, so that two managers can be alive at once (tests keep a shared one
// and make their own). A bank that finds no free index is served by the
// plain list walk, with the same results.
//
// Every call except claim/release runs under the bank's lock.
#pragma once

#include "MemoryMgr.h"

class MemoryHeapIndex {
public:
    /// Takes an index for a heap bank whose one free block has just been
    /// laid out; null when both indexes of its number are taken.
    static MemoryHeapIndex* claim(int bankNo, MemoryBank_s* bank);
    /// The index of this bank, or null.
    static MemoryHeapIndex* find(int bankNo, const MemoryBank_s* bank) {
        if (s_indexes[bankNo].m_owner == bank) return &s_indexes[bankNo];
        if (s_indexes[bankNo + MemoryMgr::MAX_BANKS].m_owner == bank) return &s_indexes[bankNo + MemoryMgr::MAX_BANKS];
        return nullptr;
    }
    /// Gives up the bank's index, if it has one.
    static void release(int bankNo, const MemoryBank_s* bank);

    /// The first free-list node whose size is at least `size`, or null.
    MemoryHeapNode_s* firstAtLeast(unsigned int size) const;
    /// Links a free node in before the first node at least as large.
    void insert(MemoryBank_s* bank, MemoryHeapNode_s* node);
    /// Unlinks a listed free node; its own next and prev are left as they are.
    void remove(MemoryBank_s* bank, MemoryHeapNode_s* node);
    /// The listed free block that ends where `node` begins, or null.
    MemoryHeapNode_s* freeBefore(const MemoryBank_s* bank, MemoryHeapNode_s* node) const;
    /// The listed free block that begins where `node` ends, or null.
    MemoryHeapNode_s* freeAfter(const MemoryBank_s* bank, MemoryHeapNode_s* node) const;
    /// Marks a block being handed out as not free for freeBefore().
    static void markInUse(MemoryHeapNode_s* node) {
        reinterpret_cast<unsigned char*>(node)[node->size - 1] = 0;
    }

    // Blocks of fewer than kExactClasses granules have a class per size;
    // each power of two above that has kSubClasses classes.
    enum : unsigned int {
        kExactClasses = 256,
        kSubShift = 5,
        kSubClasses = 1u << kSubShift,
        kFirstSharedLevel = 8,  // log2(kExactClasses)
        kLastLevel = 25,        // a bank is below 2^31 bytes: 2^26 granules
        kClasses = kExactClasses + (kLastLevel - kFirstSharedLevel + 1) * kSubClasses,
        kWords = kClasses / 32,
    };
    enum : unsigned int { kTailMark = 0xB10CF2EEu };

private:
    const MemoryBank_s* m_owner;
    MemoryHeapNode_s* m_last;    // last node of the free list
    unsigned int m_usedWords;    // bit w: m_classBits[w] is not zero
    unsigned int m_classBits[kWords];
    MemoryHeapNode_s* m_heads[kClasses];

    static MemoryHeapIndex s_indexes[2 * MemoryMgr::MAX_BANKS];

    static unsigned int classOf(unsigned int size);
    static bool isExact(unsigned int cls) { return cls < kExactClasses; }
    int firstClassFrom(unsigned int cls) const;
    void setHead(unsigned int cls, MemoryHeapNode_s* node);
    bool isListedFree(const MemoryBank_s* bank, const MemoryHeapNode_s* node) const;
};
