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
//  - every free block ends with a tag (its offset in the bank and a marker,
//    8 bytes on both targets: it fits the smallest block), so the
//    block freed right after it finds it in constant time. The tag is only
//    believed after checks that data written into the bytes a caller asked
//    for cannot pass: the marker's last byte is cleared whenever a block is
//    handed out and lies beyond the bytes the caller asked for, and the
//    block it names must be a free block of this bank that ends at the
//    freed one and is linked into the free list.
//
// The indexes live in core's static data, never inside a bank: two per bank
// number, so that two managers can be alive at once (tests keep a shared one
// and make their own). A bank that finds no free index is served by the
// plain list walk, with the same results.
//
// claim and release take the bank's lock themselves; every other call runs
// under it. The calls of alloc and free are defined here, inline: they are
// the whole of their work.
//
// Sections:
//   poisoning   AddressSanitizer builds: peek, poke and copy through bytes
//                 that may be poisoned
//   interface   the MemoryHeapIndex class: claim, find and the calls of alloc
//                 and free; size classes, run words, tails, links
//   filing      class heads and runs of equal sizes: file, unfile, insert,
//                 remove
//   merging     replace and fileFreed: a split or a merge filed in one step
//   neighbours  freeAfter by the block's size, freeBefore by the tag
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "MemoryMgr.h"

// ---------------------------------------------------------------------------
// @section poisoning
// ---------------------------------------------------------------------------

// Builds with AddressSanitizer (the host build; never the Windows targets)
// report the heap banks' blocks to it: a block handed out is addressable for
// the bytes asked for only, its header and the rest of it are poisoned, and
// so is a free block but for its header, which the allocator keeps reading
// and writing. A caller's use of a freed block, or a write past the end of
// its block, is then reported. The allocator reads and writes what may be
// poisoned (headers of blocks in use, the run word and the tag of a free
// block, a header not checked yet) through peek and poke, which leave the
// poisoning as they found it; elsewhere they are plain copies.
#if defined(__SANITIZE_ADDRESS__)
#define MEMORY_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMORY_POISONING 1
#endif
#endif
#if defined(MEMORY_POISONING) && defined(MEMORY_NO_POISONING)
#undef MEMORY_POISONING
#endif
#ifdef MEMORY_POISONING
#include <sanitizer/asan_interface.h>
#endif

namespace MemoryPoison {
#ifdef MEMORY_POISONING
inline void poison(const void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
inline void unpoison(const void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
/// Copies n bytes (at most 16) between places either of which may be
/// poisoned, and leaves both poisoned as they were. Poisoning is kept per
/// 8-byte granule as "the first k bytes addressable", so whole granules are
/// opened and each one's poisoned end is closed again.
inline void copy(void* to, const void* from, size_t n) {
    if (!__asan_region_is_poisoned(const_cast<void*>(from), n) && !__asan_region_is_poisoned(to, n)) {
        std::memmove(to, from, n);
        return;
    }
    const uintptr_t kGranule = 8;
    const void* ends[2] = {from, to};
    uintptr_t first[2], last[2];
    size_t open[2][4];  // per granule: addressable bytes before (8 = all)
    for (int e = 0; e < 2; ++e) {
        first[e] = reinterpret_cast<uintptr_t>(ends[e]) & ~(kGranule - 1);
        last[e] = (reinterpret_cast<uintptr_t>(ends[e]) + n + kGranule - 1) & ~(kGranule - 1);
        for (uintptr_t g = first[e], i = 0; g < last[e]; g += kGranule, ++i) {
            // Poisoned from its first byte: all of it; addressable at its
            // last: none of it; else the first poisoned byte.
            size_t k = 0;
            if (!__asan_address_is_poisoned(reinterpret_cast<void*>(g))) {
                k = __asan_address_is_poisoned(reinterpret_cast<void*>(g + kGranule - 1)) ? 1 : kGranule;
                while (k < kGranule && !__asan_address_is_poisoned(reinterpret_cast<void*>(g + k))) ++k;
            }
            open[e][i] = k;
        }
    }
    for (int e = 0; e < 2; ++e) unpoison(reinterpret_cast<void*>(first[e]), last[e] - first[e]);
    std::memmove(to, from, n);
    for (int e = 0; e < 2; ++e)
        for (uintptr_t g = first[e], i = 0; g < last[e]; g += kGranule, ++i)
            if (open[e][i] < kGranule) poison(reinterpret_cast<void*>(g + open[e][i]), kGranule - open[e][i]);
}
#else
inline void poison(const void*, size_t) {}
inline void unpoison(const void*, size_t) {}
inline void copy(void* to, const void* from, size_t n) { std::memcpy(to, from, n); }
#endif
template <class T>
T peek(const T* p) {
    T value;
    copy(&value, p, sizeof value);
    return value;
}
template <class T>
void poke(T* p, T value) {
    copy(p, &value, sizeof value);
}
}  // namespace MemoryPoison

// ---------------------------------------------------------------------------
// @section interface
// ---------------------------------------------------------------------------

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
    MemoryHeapNode_s* firstAtLeast(unsigned int size) const {
        if (size > kLargestBlock) return nullptr;
        // Block sizes are whole granules: at least `size` is at least this.
        size = (size + MemoryMgr::GRANULE - 1) & ~(MemoryMgr::GRANULE - 1u);
        return firstAtLeast(size, classOf(size));
    }
    /// Links a free node in before the first node at least as large.
    void insert(MemoryBank_s* bank, MemoryHeapNode_s* node);
    /// Unlinks a listed free node; its own next and prev are left as they are.
    void remove(MemoryBank_s* bank, MemoryHeapNode_s* node) { removeAs(bank, node, node->size); }
    /// The listed node `old`, filed under `oldSize`, gives way to the free
    /// node `node` (possibly `old` itself, resized): the list ends as remove
    /// then insert would leave it, in one step when `node` belongs where
    /// `old` was (a split remainder, a block grown by a merge).
    void replace(MemoryBank_s* bank, MemoryHeapNode_s* old, unsigned int oldSize, MemoryHeapNode_s* node);
    /// Files a block just freed (not listed, magic free): merged with the
    /// free blocks right before and after it, if any, then filed by its new
    /// size, as the list walk leaves it. Returns the number of merges. With
    /// `fileAlone` false, a block that merges with nothing is not filed.
    int fileFreed(MemoryBank_s* bank, MemoryHeapNode_s* node, bool fileAlone);
    /// The listed free block that ends where `node` begins, or null.
    MemoryHeapNode_s* freeBefore(const MemoryBank_s* bank, MemoryHeapNode_s* node) const;
    /// The listed free block that begins where `node` ends, or null.
    MemoryHeapNode_s* freeAfter(const MemoryBank_s* bank, MemoryHeapNode_s* node) const;
    /// Marks a block being handed out as not free for freeBefore().
    static void markInUse(MemoryHeapNode_s* node) { reinterpret_cast<unsigned char*>(node)[node->size - 1] = 0; }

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
    /// Largest block a bank can hold (defineBank refuses larger banks).
    enum : unsigned int { kLargestBlock = 0x7FFFFF00u };

private:
    const MemoryBank_s* m_owner;
    MemoryHeapNode_s* m_last;  // last node of the free list
    unsigned int m_usedWords;  // bit w: m_classBits[w] is not zero
    unsigned int m_classBits[kWords];
    MemoryHeapNode_s* m_heads[kClasses];

    static MemoryHeapIndex s_indexes[2 * MemoryMgr::MAX_BANKS];

    static unsigned int classOf(unsigned int size) {
        unsigned int granules = size / MemoryMgr::GRANULE;
        if (granules < kExactClasses) return granules;
        // Level l (2^l granules and up) starts at class 256 + (l - 8) * 32,
        // which is l * 32; the top six bits of the count (32..63) pick one
        // of its 32 classes.
        unsigned int level = 31 - __builtin_clz(granules);
        return level * kSubClasses + (granules >> (level - kSubShift)) - kSubClasses;
    }
    static bool isExact(unsigned int cls) { return cls < kExactClasses; }

    // In a shared class, the first and the last node of a run of equal sizes
    // point at each other through the first word after the header (a single
    // node points at itself). Blocks of shared classes are 8 KiB and more.
    // The word lies in the free block's body, which AddressSanitizer builds
    // keep poisoned.
    static MemoryHeapNode_s** runWord(MemoryHeapNode_s* node) {
        return reinterpret_cast<MemoryHeapNode_s**>(reinterpret_cast<char*>(node) + MemoryMgr::HEADER_SIZE);
    }
    static MemoryHeapNode_s* runEnd(MemoryHeapNode_s* node) { return MemoryPoison::peek(runWord(node)); }
    static void setRunEnd(MemoryHeapNode_s* node, MemoryHeapNode_s* end) { MemoryPoison::poke(runWord(node), end); }

    // The first node of size >= `size` (whole granules, of class `cls`).
    MemoryHeapNode_s* firstAtLeast(unsigned int size, unsigned int cls) const {
        MemoryHeapNode_s* node = m_heads[cls];
        if (!node) {
            // The head of the next class that has one, if any.
            unsigned int next = cls + 1, word = next / 32;
            unsigned int bits = word < kWords ? m_classBits[word] & (~0u << (next % 32)) : 0;
            if (!bits) {
                unsigned int later = m_usedWords & (~1u << word);
                if (!later) return nullptr;
                word = __builtin_ctz(later);
                bits = m_classBits[word];
            }
            return m_heads[word * 32 + __builtin_ctz(bits)];
        }
        // A shared class: step from run to run; the first node past the class
        // is the head of the next one and large enough.
        if (!isExact(cls))
            while (node && node->size < size) node = runEnd(node)->next;
        return node;
    }
    void removeAs(MemoryBank_s* bank, MemoryHeapNode_s* node, unsigned int size);
    // The class heads and runs, without the links: `unfile` takes a node
    // of class `cls` out of them (its neighbours still linked around it),
    // `file` puts one in once it is linked before `after`. The run halves
    // are for shared classes only.
    void unfile(MemoryHeapNode_s* node, unsigned int size, unsigned int cls, MemoryHeapNode_s* before,
                MemoryHeapNode_s* after);
    void file(MemoryHeapNode_s* node, unsigned int size, unsigned int cls, MemoryHeapNode_s* after);
    static void unfileRun(MemoryHeapNode_s* node, unsigned int size, MemoryHeapNode_s* before, MemoryHeapNode_s* after);
    static void fileRun(MemoryHeapNode_s* node, unsigned int size, MemoryHeapNode_s* after);
    // The last 8 bytes of a free block: its offset from the bank's base,
    // then the marker, whose last byte is the block's last byte (cleared when
    // handed out). An offset, not an address: banks are below 2^31 bytes,
    // and 8 bytes fit the smallest block beside its links on both targets.
    enum : unsigned int { kTailSize = 2 * sizeof(uint32_t) };
    // The smallest block is one granule; its tail may only cover the unused
    // end of the header (the 64-bit padding), never the list links.
    static_assert(offsetof(MemoryHeapNode_s, prev) + sizeof(MemoryHeapNode_s*) + kTailSize <= MemoryMgr::GRANULE,
                  "the tail fits the smallest block");
    void writeTail(MemoryHeapNode_s* node, unsigned int size) const {
        char* end = reinterpret_cast<char*>(node) + size;
        const uint32_t offset = uint32_t(reinterpret_cast<char*>(node) - m_owner->base);
        const uint32_t mark = kTailMark;
        MemoryPoison::copy(end - kTailSize, &offset, sizeof offset);
        MemoryPoison::copy(end - sizeof mark, &mark, sizeof mark);
    }
    void link(MemoryBank_s* bank, MemoryHeapNode_s* node, MemoryHeapNode_s* before, MemoryHeapNode_s* after) {
        node->next = after;
        node->prev = before;
        if (before)
            before->next = node;
        else
            bank->freeList = node;
        if (after)
            after->prev = node;
        else
            m_last = node;
    }

    void setHead(unsigned int cls, MemoryHeapNode_s* node) {
        m_heads[cls] = node;
        m_classBits[cls / 32] |= 1u << (cls % 32);
        m_usedWords |= 1u << (cls / 32);
    }
    void clearHead(unsigned int cls) {
        m_heads[cls] = nullptr;
        if (!(m_classBits[cls / 32] &= ~(1u << (cls % 32)))) m_usedWords &= ~(1u << (cls / 32));
    }

    static bool isBlockStart(const MemoryBank_s* bank, const void* p) {
        uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(bank->base);
        return offset < bank->size && (offset & (MemoryMgr::GRANULE - 1)) == 0;
    }
    // `node` may be any block start, of a block in use or inside a free one.
    bool isListedFree(const MemoryBank_s* bank, const MemoryHeapNode_s* node) const {
        using MemoryPoison::peek;
        if (!isBlockStart(bank, node) || peek(&node->magic) != MemoryMgr::MAGIC_FREE) return false;
        const MemoryHeapNode_s* before = peek(&node->prev);
        const MemoryHeapNode_s* after = peek(&node->next);
        if (before ? !isBlockStart(bank, before) || peek(&before->next) != node : bank->freeList != node) return false;
        if (after ? !isBlockStart(bank, after) || peek(&after->prev) != node : m_last != node) return false;
        return true;
    }
};

// ---------------------------------------------------------------------------
// @section filing
// ---------------------------------------------------------------------------

inline void MemoryHeapIndex::fileRun(MemoryHeapNode_s* node, unsigned int size, MemoryHeapNode_s* after) {
    if (after && after->size == size) {
        // The node heads the run that `after` headed.
        MemoryHeapNode_s* last = runEnd(after);
        setRunEnd(node, last);
        setRunEnd(last, node);
    } else {
        setRunEnd(node, node);
    }
}

inline void MemoryHeapIndex::unfileRun(MemoryHeapNode_s* node, unsigned int size, MemoryHeapNode_s* before,
                                       MemoryHeapNode_s* after) {
    bool first = !before || before->size != size;
    bool last = !after || after->size != size;
    if (first && !last) {
        MemoryHeapNode_s* end = runEnd(node);
        setRunEnd(after, end);
        setRunEnd(end, after);
    } else if (last && !first) {
        MemoryHeapNode_s* start = runEnd(node);
        setRunEnd(start, before);
        setRunEnd(before, start);
    }
}

inline void MemoryHeapIndex::file(MemoryHeapNode_s* node, unsigned int size, unsigned int cls,
                                  MemoryHeapNode_s* after) {
    if (!isExact(cls)) fileRun(node, size, after);
    if (m_heads[cls] == after || !m_heads[cls]) setHead(cls, node);
    writeTail(node, size);
}

inline void MemoryHeapIndex::unfile(MemoryHeapNode_s* node, unsigned int size, unsigned int cls,
                                    MemoryHeapNode_s* before, MemoryHeapNode_s* after) {
    if (!isExact(cls)) unfileRun(node, size, before, after);
    if (m_heads[cls] == node) {
        if (after && classOf(after->size) == cls)
            m_heads[cls] = after;
        else
            clearHead(cls);
    }
}

inline void MemoryHeapIndex::insert(MemoryBank_s* bank, MemoryHeapNode_s* node) {
    const unsigned int size = node->size;
    const unsigned int cls = classOf(size);
    MemoryHeapNode_s* after = firstAtLeast(size, cls);
    link(bank, node, after ? after->prev : m_last, after);
    file(node, size, cls, after);
}

inline void MemoryHeapIndex::removeAs(MemoryBank_s* bank, MemoryHeapNode_s* node, unsigned int size) {
    MemoryHeapNode_s* before = node->prev;
    MemoryHeapNode_s* after = node->next;
    unfile(node, size, classOf(size), before, after);
    if (before)
        before->next = after;
    else
        bank->freeList = after;
    if (after)
        after->prev = before;
    else
        m_last = before;
}

// ---------------------------------------------------------------------------
// @section merging
// ---------------------------------------------------------------------------

// Inlined whole: it is most of the work of a split and of a merge.
__attribute__((always_inline)) inline void MemoryHeapIndex::replace(MemoryBank_s* bank, MemoryHeapNode_s* old,
                                                                    unsigned int oldSize, MemoryHeapNode_s* node) {
    const unsigned int size = node->size;
    MemoryHeapNode_s* before = old->prev;
    MemoryHeapNode_s* after = old->next;
    // Insertion goes before the first node at least as large: that is
    // `after` exactly when everything before is smaller.
    if ((before && before->size >= size) || (after && after->size < size)) {
        removeAs(bank, old, oldSize);
        insert(bank, node);
        return;
    }
    const unsigned int oldClass = classOf(oldSize), cls = classOf(size);
    if (oldClass != cls || isExact(cls)) {
        unfile(old, oldSize, oldClass, before, after);
        link(bank, node, before, after);
        file(node, size, cls, after);
        return;
    }
    // The same place in the same shared class: only
    // the runs change, and the head if `old` was the head.
    unfileRun(old, oldSize, before, after);
    link(bank, node, before, after);
    fileRun(node, size, after);
    if (m_heads[cls] == old) m_heads[cls] = node;
    writeTail(node, size);
}

inline int MemoryHeapIndex::fileFreed(MemoryBank_s* bank, MemoryHeapNode_s* node, bool fileAlone) {
    // Free blocks never touch, so the neighbours on both sides are all there
    // is to merge; the list walk ends in the same block, filed by its new
    // size, whichever neighbour it meets first.
    MemoryHeapNode_s* before = freeBefore(bank, node);
    MemoryHeapNode_s* after = freeAfter(bank, node);
    if (!after) {
        if (!before) {
            if (fileAlone) insert(bank, node);
            return 0;
        }
        const unsigned int beforeSize = before->size;
        before->size += node->size;
        replace(bank, before, beforeSize, before);
        return 1;
    }
    const unsigned int afterSize = after->size;
    if (before) {
        removeAs(bank, before, before->size);
        before->size += node->size + afterSize;
        replace(bank, after, afterSize, before);
        return 2;
    }
    node->size += afterSize;
    replace(bank, after, afterSize, node);
    return 1;
}

// ---------------------------------------------------------------------------
// @section neighbours
// ---------------------------------------------------------------------------

inline MemoryHeapNode_s* MemoryHeapIndex::freeAfter(const MemoryBank_s* bank, MemoryHeapNode_s* node) const {
    uintptr_t offset = reinterpret_cast<uintptr_t>(node) - reinterpret_cast<uintptr_t>(bank->base);
    if (offset >= bank->size || node->size == 0 || node->size >= bank->size - offset) return nullptr;
    MemoryHeapNode_s* next = reinterpret_cast<MemoryHeapNode_s*>(reinterpret_cast<char*>(node) + node->size);
    return isListedFree(bank, next) ? next : nullptr;
}

inline MemoryHeapNode_s* MemoryHeapIndex::freeBefore(const MemoryBank_s* bank, MemoryHeapNode_s* node) const {
    // The first block of the bank has nothing before it.
    if (!isBlockStart(bank, node) || reinterpret_cast<char*>(node) == bank->base) return nullptr;
    const char* end = reinterpret_cast<const char*>(node);
    uint32_t mark, offset;
    // The end of the block before, which may be in use.
    MemoryPoison::copy(&mark, end - sizeof mark, sizeof mark);
    if (mark != kTailMark) return nullptr;
    MemoryPoison::copy(&offset, end - kTailSize, sizeof offset);
    if (offset >= uintptr_t(end - bank->base)) return nullptr;
    MemoryHeapNode_s* candidate = reinterpret_cast<MemoryHeapNode_s*>(bank->base + offset);
    if (!isListedFree(bank, candidate)) return nullptr;
    return candidate->size == uintptr_t(end - reinterpret_cast<char*>(candidate)) ? candidate : nullptr;
}
