// MemoryMgr: the banked memory manager.
//
// The game describes up to 32 numbered banks, each carved out of one of two
// memory locations, then calls initialize(), which takes one block per
// location from that location's allocate callback and lays the banks out in
// it back to back. Libraries then take memory with alloc(bank, size) and give
// it back with free(bank, pointer).
//
//  - A heap bank (MEMORY_BANK_HEAP) serves blocks by best fit from a free list
//    ordered by size, splits larger blocks, merges freed blocks with their
//    free neighbours and, when nothing fits, serves an external block taken
//    from the bank's location. Every block starts with a header
//    (MemoryHeapNode_s: 16 bytes on the 32-bit target, 32 on the 64-bit one,
//    so that the caller's block stays 16-byte aligned); the caller's pointer
//    is the header + MemoryMgr::HEADER_SIZE. Block sizes and offsets inside a
//    bank are multiples of 32. The block, the place in
//    the free list and the neighbours to merge are found in bounded time
//    through a size-class index in core's static data, with the same choices
//    as walking the list; a free block keeps a tag in its last 8 bytes (its
//    offset in the bank and a marker), and
//    the last byte of a block handed out (never among the bytes asked for)
//    is cleared.
//  - A linear bank (MEMORY_BANK_LINEAR) hands out consecutive blocks; any
//    free() empties it as a whole.
//
// MemoryMgr is abstract: the game derives its manager, supplies outOfMemory()
// and constructs exactly one, which the constructor publishes in g_MemoryPtr.
// The manager writes no log messages.
//
// Threads: alloc() and free() may be called from any thread; each runs wholly
// inside its bank's re-entrant lock (one per bank number, alive from the time
// core.dll loads). Everything else belongs to the game's main thread while no
// other thread allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CoreApi.h"

enum e_MemoryLocation { MEMORY_LOCATION_0 = 0, MEMORY_LOCATION_1 = 1 };

enum e_MemoryBankType { MEMORY_BANK_HEAP = 0, MEMORY_BANK_LINEAR = 1 };

/// Header in front of every heap-bank block and every external block:
/// 16 bytes on the 32-bit target, 32 on the 64-bit one.
struct MemoryHeapNode_s {
    unsigned int magic;  ///< 0xFEEDFACE in use, 0xDEADF00D free
    unsigned int size;   ///< bytes, header included; bit 31 marks an external block
    MemoryHeapNode_s* next;
    MemoryHeapNode_s* prev;
#if UINTPTR_MAX > 0xFFFFFFFFu
    /// Unused: pads the header to a multiple of 16 bytes, so that the
    /// caller's block is as aligned as the C runtime's malloc gives.
    void* reserved;
#endif
};

struct MemoryBank_s {
    e_MemoryLocation location;
    e_MemoryBankType type;
    char name[32];
    unsigned int size;
    int allocCount;
    int freeCount;
    int usedNodeCount;
    int freeNodeCount;
    int extNodeCount;
    unsigned int bytesInUse;
    unsigned int peakBytesInUse;
    char* base;
    char* top;
    MemoryHeapNode_s* freeList;
    MemoryHeapNode_s* usedList;
    MemoryHeapNode_s* extList;
};

typedef void* (*MemoryAllocCb)(unsigned int size);
typedef void (*MemoryFreeCb)(void* block);

struct MemoryLocation_s {
    MemoryAllocCb allocCb;
    MemoryFreeCb freeCb;
    char* block;
    unsigned int size;
    char* cursor;
};

// Callers may walk headers and records directly: their layouts are fixed,
// the 32-bit ones as games of that target have always seen them, the 64-bit
// ones in the natural layout of the same fields.
static_assert(offsetof(MemoryHeapNode_s, size) == 4 && offsetof(MemoryHeapNode_s, next) == 8 &&
                  offsetof(MemoryHeapNode_s, prev) == 8 + sizeof(void*),
              "block header layout");
static_assert(sizeof(MemoryHeapNode_s) % 16 == 0, "the caller's block keeps 16-byte alignment");
static_assert(offsetof(MemoryBank_s, name) == 8 && offsetof(MemoryBank_s, size) == 40 &&
                  offsetof(MemoryBank_s, base) == 72,
              "bank record layout");
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(void*) == 8, "64-bit target");
static_assert(sizeof(MemoryHeapNode_s) == 32, "block header is 32 bytes on the 64-bit target");
static_assert(offsetof(MemoryBank_s, extList) == 104 && sizeof(MemoryBank_s) == 112, "64-bit bank record layout");
static_assert(sizeof(MemoryLocation_s) == 40, "64-bit location record layout");
#else
static_assert(sizeof(void*) == 4, "32-bit target");
static_assert(sizeof(MemoryHeapNode_s) == 16, "block header is 16 bytes on the 32-bit target");
static_assert(offsetof(MemoryBank_s, extList) == 88 && sizeof(MemoryBank_s) == 92, "32-bit bank record layout");
static_assert(sizeof(MemoryLocation_s) == 20, "32-bit location record layout");
#endif

/// Codes returned by the manager (negative) besides 0 for success.
enum e_MemoryResult {
    MEMORY_OK = 0,
    MEMORY_ERR_NO_BANKS = -1,        ///< initialize: no bank defined
    MEMORY_ERR_TOO_MANY_BANKS = -2,  ///< defineBank: 32 banks exist
    MEMORY_ERR_LOCKED = -3,          ///< definitions refused while locked
    MEMORY_ERR_BAD_USED = -4,        ///< free: not an in-use block; check: damaged used header
    MEMORY_ERR_BAD_FREE = -5,        ///< check: damaged free header
    MEMORY_ERR_SIZES = -6,           ///< check: blocks in use where none expected, or sizes off
    MEMORY_ERR_USED_COUNT = -7,      ///< check: used list and count disagree
    MEMORY_ERR_FREE_COUNT = -8,      ///< check: free list and count disagree
    MEMORY_ERR_EXTERNAL = -9,        ///< check: the bank has served an external block
    MEMORY_ERR_BAD_BANK = -10,       ///< bank number not defined (guard)
    MEMORY_ERR_NULL = -11,           ///< free: null pointer (guard)
    MEMORY_ERR_TOUCHING = -12,       ///< check: two free blocks touch (a merge was missed)
};

class CORE_API MemoryMgr {
public:
    /// HEADER_SIZE: bytes before the caller's pointer (16 on the 32-bit
    /// target, 32 on the 64-bit one).
    enum { MAX_BANKS = 32, HEADER_SIZE = sizeof(MemoryHeapNode_s), GRANULE = 32 };
    enum : unsigned int { MAGIC_USED = 0xFEEDFACEu, MAGIC_FREE = 0xDEADF00Du, EXTERNAL_BIT = 0x80000000u };

    /// Clears the definitions, gives location 0 the C runtime's malloc and
    /// free, and publishes this manager in g_MemoryPtr.
    MemoryMgr();
    /// Releases both location blocks. g_MemoryPtr is left as it is.
    virtual ~MemoryMgr();
    /// Called with 0 whenever alloc() returns null for a non-zero request,
    /// with the bank's lock held.
    virtual void outOfMemory(int code) = 0;

    /// Sets a location's allocate callback. Returns 0, or -3 when locked.
    int defineLocAllocCb(e_MemoryLocation location, MemoryAllocCb cb);
    /// Sets a location's release callback. Returns 0, or -3 when locked.
    int defineLocFreeCb(e_MemoryLocation location, MemoryFreeCb cb);
    /// Defines the next bank; its size is raised to a multiple of 32 (0 gives
    /// 32) and its name cut to 31 characters. Returns the bank number, -3 when
    /// locked or -2 when 32 banks exist.
    int defineBank(e_MemoryLocation location, e_MemoryBankType type, const char* name, unsigned int size);
    /// Takes one block per location and lays out the banks. Returns 0, or -1
    /// when no bank is defined. Call once, after the last definition.
    int initialize();
    /// The bank's size as defined (a multiple of 32); 0 for an undefined bank.
    int getMemoryBankSize(int bank) const;
    /// A block of at least size bytes, or null (size 0, no room, bad bank).
    /// \threadsafety Safe from any thread.
    void* alloc(int bank, unsigned int size);
    /// Gives a block back to the bank it came from. Returns 0 or a negative
    /// code. On a linear bank, empties the whole bank.
    /// \threadsafety Safe from any thread.
    int free(int bank, void* pointer);
    /// Consistency check of one bank; stores the largest free block (heap) or
    /// the room left (linear). Returns 0, -4 to -9, or -12 when two free
    /// blocks of a heap bank touch (see e_MemoryResult).
    int checkMemory(int bank, unsigned int* largestFree, bool expectEmpty);
    /// Reads one byte of every 4096 of location 0's block to bring it in.
    void touchMemory();

    /// Read-only view of a bank record, for reports and tests; null if the
    /// bank is not defined.
    const MemoryBank_s* getBank(int bank) const;
    /// Number of banks defined.
    int getBankCount() const { return m_bankCount; }
    /// Read-only view of a location record (0 or 1), or null.
    const MemoryLocation_s* getLocation(int location) const;

protected:
    bool m_locked;

private:
    int m_bankCount;
    MemoryBank_s m_banks[MAX_BANKS];
    MemoryLocation_s m_locations[2];

    unsigned int _calcMemorySize(e_MemoryLocation location);
    int _createMemoryBanks();
    void _freeAllMemory();

    MemoryHeapNode_s* _heapFindBestFit(MemoryBank_s* bank, unsigned int size);
    void* _heapBestFit(MemoryBank_s* bank, unsigned int& size);
    void _heapAddFreeNode(MemoryBank_s* bank, MemoryHeapNode_s* node);
    int _heapFree(MemoryBank_s* bank, void* pointer, unsigned int* size);
    bool _compactHeapNode(MemoryBank_s* bank, MemoryHeapNode_s* node);
    void* _allocExtNode(int bank, unsigned int size);
    int _heapExtFree(MemoryBank_s* bank, MemoryHeapNode_s* node, unsigned int* size);
};

/// The one memory manager; null until the game constructs it.
extern CORE_API MemoryMgr* g_MemoryPtr;
