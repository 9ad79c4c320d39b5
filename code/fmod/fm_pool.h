// fmPool: the best-fit allocator that serves the engine from one memory block
// handed to it by the game (FSOUND_SetMemorySystem).
//
// Every block starts with a 16-byte header (fmBlockHead): its size and the
// size of the block before it, so that a freed block merges with both free
// neighbours at once, plus two words the caller keeps (owner, requested
// size). Free blocks are linked in one list and chosen by best fit. Payloads
// are 16-byte aligned. Plain C++: the caller holds the lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct fmBlockHead {
    uintptr_t size;       ///< whole block incl. header; bit 0 = in use
    uintptr_t prevSize;   ///< size of the block before it, 0 for the first
    uintptr_t owner;      ///< who serves the block (kept by fmMem)
    uintptr_t requested;  ///< bytes the caller asked for (kept by fmMem)
};

class fmPool {
public:
    /// Takes over `len` bytes at `mem`; false if too small to hold a block.
    bool init(void* mem, size_t len);
    /// Payload of at least `size` bytes, or null when no free block is big enough.
    void* alloc(size_t size);
    /// Gives back a payload that alloc returned.
    void free(void* p);
    /// Grows or shrinks in place when the neighbour allows; else null
    /// (the caller then moves the data).
    void* resizeInPlace(void* p, size_t size);
    /// 0 when the block chain and the free list agree, else a code > 0.
    int check() const;
    bool contains(const void* p) const { return p >= m_begin && p < m_end; }
    static fmBlockHead* head(void* payload) { return (fmBlockHead*)payload - 1; }

private:
    struct FreeLinks {
        fmBlockHead* next;
        fmBlockHead* prev;
    };
    static FreeLinks* links(fmBlockHead* b) { return (FreeLinks*)(b + 1); }
    fmBlockHead* nextBlock(fmBlockHead* b) const;
    fmBlockHead* prevBlock(fmBlockHead* b) const;
    void link(fmBlockHead* b);
    void unlink(fmBlockHead* b);
    void split(fmBlockHead* b, size_t need);

    unsigned char* m_begin = nullptr;
    unsigned char* m_end = nullptr;
    fmBlockHead* m_free = nullptr;
};
