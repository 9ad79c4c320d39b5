// MemoryMgr: locations, banks, linear banks and the bank heap allocator.
//
// Sections:
//   1. Construction and definitions
//   2. initialize and layout
//   3. alloc / free / checkMemory / touchMemory
//   4. Heap bank internals (the caller holds the bank's lock)
#include "MemoryMgr.h"

#include <cstdlib>
#include <cstring>

#include "MemoryBankLock.h"
#include "MemoryHeapIndex_internal.h"

CORE_API MemoryMgr* g_MemoryPtr = nullptr;

namespace {

// Largest request a bank may see: block sizes must stay below bit 31, which
// marks external blocks, and the rounding below must not wrap.
const unsigned int kMaxRequest = 0x7FFFFF00u;

void* defaultAlloc(unsigned int size) { return ::malloc(size); }
void defaultFree(void* block) { ::free(block); }

MemoryHeapNode_s* nodeOf(void* pointer) {
    return reinterpret_cast<MemoryHeapNode_s*>(static_cast<char*>(pointer) - MemoryMgr::HEADER_SIZE);
}

void* userOf(MemoryHeapNode_s* node) { return reinterpret_cast<char*>(node) + MemoryMgr::HEADER_SIZE; }

// The neighbours may be blocks in use, whose headers AddressSanitizer
// builds keep poisoned (MemoryHeapIndex_internal.h).
void unlink(MemoryHeapNode_s*& head, MemoryHeapNode_s* node) {
    if (node->prev)
        MemoryPoison::poke(&node->prev->next, node->next);
    else
        head = node->next;
    if (node->next) MemoryPoison::poke(&node->next->prev, node->prev);
    node->next = node->prev = nullptr;
}

void pushHead(MemoryHeapNode_s*& head, MemoryHeapNode_s* node) {
    node->prev = nullptr;
    node->next = head;
    if (head) MemoryPoison::poke(&head->prev, node);
    head = node;
}

// AddressSanitizer builds: a free block is poisoned but for its header.
void poisonFreeBlock(MemoryHeapNode_s* node, unsigned int size) {
    if (size > MemoryMgr::HEADER_SIZE)
        MemoryPoison::poison(reinterpret_cast<char*>(node) + MemoryMgr::HEADER_SIZE, size - MemoryMgr::HEADER_SIZE);
}

// ... and a block handed out is addressable for the bytes asked for only.
void poisonUsedBlock(MemoryHeapNode_s* node, unsigned int size, unsigned int asked) {
    MemoryPoison::poison(node, size);
    MemoryPoison::unpoison(userOf(node), asked);
}

bool validLocation(e_MemoryLocation location) { return location == MEMORY_LOCATION_0 || location == MEMORY_LOCATION_1; }

// A heap bank with an index finds its places in the free list through it;
// one without (all indexes of its number taken) walks the list.
MemoryHeapIndex* indexOf(const MemoryBank_s* banks, const MemoryBank_s* bank) {
    return MemoryHeapIndex::find(int(bank - banks), bank);
}

}  // namespace

// ---------------------------------------------------------------------------
// @section 1. Construction and definitions
// ---------------------------------------------------------------------------

MemoryMgr::MemoryMgr() : m_locked(false), m_bankCount(0) {
    memset(m_banks, 0, sizeof m_banks);
    memset(m_locations, 0, sizeof m_locations);
    m_locations[MEMORY_LOCATION_0].allocCb = defaultAlloc;
    m_locations[MEMORY_LOCATION_0].freeCb = defaultFree;
    g_MemoryPtr = this;
}

MemoryMgr::~MemoryMgr() { _freeAllMemory(); }

int MemoryMgr::defineLocAllocCb(e_MemoryLocation location, MemoryAllocCb cb) {
    if (m_locked) return MEMORY_ERR_LOCKED;
    if (!validLocation(location)) return MEMORY_ERR_BAD_BANK;
    m_locations[location].allocCb = cb;
    return MEMORY_OK;
}

int MemoryMgr::defineLocFreeCb(e_MemoryLocation location, MemoryFreeCb cb) {
    if (m_locked) return MEMORY_ERR_LOCKED;
    if (!validLocation(location)) return MEMORY_ERR_BAD_BANK;
    m_locations[location].freeCb = cb;
    return MEMORY_OK;
}

int MemoryMgr::defineBank(e_MemoryLocation location, e_MemoryBankType type, const char* name, unsigned int size) {
    if (m_locked) return MEMORY_ERR_LOCKED;
    if (m_bankCount >= MAX_BANKS) return MEMORY_ERR_TOO_MANY_BANKS;
    if (!validLocation(location)) return MEMORY_ERR_BAD_BANK;
    if (size > kMaxRequest) return MEMORY_ERR_BAD_BANK;
    if (size == 0 || size % GRANULE != 0) size += GRANULE - size % GRANULE;

    MemoryBank_s& bank = m_banks[m_bankCount];
    memset(&bank, 0, sizeof bank);
    if (name) strncpy(bank.name, name, sizeof bank.name);
    bank.name[sizeof bank.name - 1] = '\0';
    bank.location = location;
    bank.type = type;
    bank.size = size;
    bank.freeNodeCount = 1;
    return m_bankCount++;
}

// ---------------------------------------------------------------------------
// @section 2. initialize and layout
// ---------------------------------------------------------------------------

int MemoryMgr::initialize() {
    if (m_bankCount == 0) return MEMORY_ERR_NO_BANKS;
    _freeAllMemory();
    for (int loc = MEMORY_LOCATION_0; loc <= MEMORY_LOCATION_1; ++loc) {
        MemoryLocation_s& location = m_locations[loc];
        location.size = _calcMemorySize(static_cast<e_MemoryLocation>(loc));
        location.block = nullptr;
        if (location.size != 0 && location.allocCb)
            location.block = static_cast<char*>(location.allocCb(location.size));
        location.cursor = location.block;
    }
    _createMemoryBanks();
    // Banks defined from now on would never be laid out.
    m_locked = true;
    return MEMORY_OK;
}

unsigned int MemoryMgr::_calcMemorySize(e_MemoryLocation location) {
    unsigned int total = 0;
    for (int i = 0; i < m_bankCount; ++i) {
        if (m_banks[i].location != location) continue;
        // A total past 32 bits would wrap to a block too small for its banks:
        // the location gets no block instead and its banks stay empty.
        if (m_banks[i].size > 0xFFFFFFFFu - total) return 0;
        total += m_banks[i].size;
    }
    return total;
}

int MemoryMgr::_createMemoryBanks() {
    for (int i = 0; i < m_bankCount; ++i) {
        MemoryBank_s& bank = m_banks[i];
        MemoryLocation_s& location = m_locations[bank.location];
        bank.freeList = bank.usedList = bank.extList = nullptr;
        if (!location.block) {
            // The location gave no memory: the bank stays empty and every
            // allocation from it fails rather than land on a null block.
            bank.base = bank.top = nullptr;
            bank.freeNodeCount = 0;
            continue;
        }
        bank.base = location.cursor;
        location.cursor += bank.size;
        bank.top = bank.base;
        if (bank.type == MEMORY_BANK_HEAP) {
            MemoryHeapNode_s* node = reinterpret_cast<MemoryHeapNode_s*>(bank.base);
            node->magic = MAGIC_FREE;
            node->size = bank.size;
            node->next = node->prev = nullptr;
            bank.freeList = node;
            MemoryHeapIndex::claim(i, &bank);
            poisonFreeBlock(node, bank.size);
        }
    }
    return 0;
}

void MemoryMgr::_freeAllMemory() {
    for (int i = 0; i < m_bankCount; ++i) {
        MemoryHeapIndex::release(i, &m_banks[i]);
        if (m_banks[i].type == MEMORY_BANK_HEAP && m_banks[i].base)
            MemoryPoison::unpoison(m_banks[i].base, m_banks[i].size);
    }
    for (MemoryLocation_s& location : m_locations)
        if (location.block && location.freeCb) location.freeCb(location.block);
}

int MemoryMgr::getMemoryBankSize(int bank) const {
    if (bank < 0 || bank >= m_bankCount) return 0;
    return static_cast<int>(m_banks[bank].size);
}

const MemoryBank_s* MemoryMgr::getBank(int bank) const {
    if (bank < 0 || bank >= m_bankCount) return nullptr;
    return &m_banks[bank];
}

const MemoryLocation_s* MemoryMgr::getLocation(int location) const {
    if (location < 0 || location > 1) return nullptr;
    return &m_locations[location];
}

// ---------------------------------------------------------------------------
// @section 3. alloc / free / checkMemory / touchMemory
// ---------------------------------------------------------------------------

void* MemoryMgr::alloc(int bankNo, unsigned int size) {
    if (size == 0) return nullptr;
    if (bankNo < 0 || bankNo >= m_bankCount) return nullptr;
    MemoryBankLockHolder hold(bankNo);
    MemoryBank_s* bank = &m_banks[bankNo];

    void* block = nullptr;
    unsigned int request = 0;
    if (bank->base && size <= kMaxRequest) {
        if (bank->type == MEMORY_BANK_HEAP) {
            request = ((size + HEADER_SIZE) & ~(GRANULE - 1u)) + GRANULE;
            block = _heapBestFit(bank, request);
        } else if (bank->type == MEMORY_BANK_LINEAR) {
            request = (size + GRANULE - 1) & ~(GRANULE - 1u);
            if (bank->size - bank->bytesInUse >= request) {
                block = bank->top;
                bank->top += request;
            }
        }
    }

    if (block) {
        if (bank->type == MEMORY_BANK_HEAP) poisonUsedBlock(nodeOf(block), request, size);
        bank->allocCount++;
        bank->bytesInUse += request;
        if (bank->bytesInUse > bank->peakBytesInUse) bank->peakBytesInUse = bank->bytesInUse;
        return block;
    }
    if (bank->base && bank->type == MEMORY_BANK_HEAP && request != 0) {
        block = _allocExtNode(bankNo, request);
        if (block) return block;
    }
    outOfMemory(0);
    return nullptr;
}

int MemoryMgr::free(int bankNo, void* pointer) {
    if (bankNo < 0 || bankNo >= m_bankCount) return MEMORY_ERR_BAD_BANK;
    MemoryBankLockHolder hold(bankNo);
    MemoryBank_s* bank = &m_banks[bankNo];

    if (bank->type == MEMORY_BANK_HEAP) {
        if (!pointer) return MEMORY_ERR_NULL;
        unsigned int size = 0;
        int result = _heapFree(bank, pointer, &size);
        if (result != 0) return result;
        bank->bytesInUse -= size;
    } else if (bank->type == MEMORY_BANK_LINEAR) {
        bank->bytesInUse = 0;
        bank->top = bank->base;
    }
    bank->freeCount++;
    return MEMORY_OK;
}

int MemoryMgr::checkMemory(int bankNo, unsigned int* largestFree, bool expectEmpty) {
    unsigned int dummy = 0;
    if (!largestFree) largestFree = &dummy;
    *largestFree = 0;
    if (bankNo < 0 || bankNo >= m_bankCount) return MEMORY_ERR_BAD_BANK;
    MemoryBank_s* bank = &m_banks[bankNo];

    if (bank->type == MEMORY_BANK_LINEAR) {
        *largestFree = bank->size - bank->bytesInUse;
        return MEMORY_OK;
    }
    if (bank->type != MEMORY_BANK_HEAP) return MEMORY_OK;

    unsigned int usedBytes = 0, freeBytes = 0;
    int usedCount = 0, freeCount = 0;
    using MemoryPoison::peek;
    for (MemoryHeapNode_s* n = bank->usedList; n; n = peek(&n->next)) {
        if (peek(&n->magic) != MAGIC_USED) return MEMORY_ERR_BAD_USED;
        usedBytes += peek(&n->size);
        usedCount++;
    }
    for (MemoryHeapNode_s* n = bank->freeList; n; n = n->next) {
        if (n->magic != MAGIC_FREE) return MEMORY_ERR_BAD_FREE;
        freeBytes += n->size;
        freeCount++;
        if (n->size > *largestFree) *largestFree = n->size;
    }
    if ((expectEmpty && usedBytes != 0) || usedBytes + freeBytes != bank->size) return MEMORY_ERR_SIZES;
    if (usedCount != bank->usedNodeCount) return MEMORY_ERR_USED_COUNT;
    if (freeCount != bank->freeNodeCount) return MEMORY_ERR_FREE_COUNT;
    // Blocks tile the bank, so the block that starts where a free block ends
    // is a real header; free there means a merge was missed.
    const char* bankEnd = bank->base + bank->size;
    for (MemoryHeapNode_s* n = bank->freeList; n; n = n->next) {
        const char* after = reinterpret_cast<const char*>(n) + n->size;
        if (after < bankEnd && peek(&reinterpret_cast<const MemoryHeapNode_s*>(after)->magic) == MAGIC_FREE)
            return MEMORY_ERR_TOUCHING;
    }
    if (bank->extNodeCount != 0) return MEMORY_ERR_EXTERNAL;
    return MEMORY_OK;
}

void MemoryMgr::touchMemory() {
    const MemoryLocation_s& location = m_locations[MEMORY_LOCATION_0];
    if (!location.block) return;
    volatile const char* p = location.block;
    for (unsigned int offset = 0; offset < location.size; offset += 4096) {
#ifdef MEMORY_POISONING
        (void)MemoryPoison::peek(const_cast<const char*>(p + offset));
#else
        (void)p[offset];
#endif
    }
}

// ---------------------------------------------------------------------------
// @section 4. Heap bank internals (the caller holds the bank's lock)
// ---------------------------------------------------------------------------

MemoryHeapNode_s* MemoryMgr::_heapFindBestFit(MemoryBank_s* bank, unsigned int size) {
    if (MemoryHeapIndex* index = indexOf(m_banks, bank)) return index->firstAtLeast(size);
    for (MemoryHeapNode_s* n = bank->freeList; n; n = n->next)
        if (n->size >= size) return n;
    return nullptr;
}

// Inlined into alloc() and free(), whose whole work they are: a call and the
// registers it saves cost a tenth of a pair of them.
__attribute__((always_inline)) inline void* MemoryMgr::_heapBestFit(MemoryBank_s* bank, unsigned int& size) {
    MemoryHeapIndex* index = indexOf(m_banks, bank);
    MemoryHeapNode_s* node = index ? index->firstAtLeast(size) : _heapFindBestFit(bank, size);
    if (!node) return nullptr;

    bank->usedNodeCount++;
    bank->freeNodeCount--;
    const unsigned int whole = node->size;
    // The allocator writes anywhere in the block now; alloc() poisons what
    // the caller may not touch.
    MemoryPoison::unpoison(node, whole);
    MemoryHeapNode_s* rest = nullptr;
    if (whole > size + HEADER_SIZE) {
        bank->freeNodeCount++;
        rest = reinterpret_cast<MemoryHeapNode_s*>(reinterpret_cast<char*>(node) + size);
        rest->magic = MAGIC_FREE;
        rest->size = whole - size;
        rest->next = rest->prev = nullptr;
        node->size = size;
    }
    // The block leaves the free list; the rest, if any, is filed by its size
    // without merging (its neighbours are not free).
    if (index) {
        if (rest)
            index->replace(bank, node, whole, rest);
        else
            index->remove(bank, node);
        MemoryHeapIndex::markInUse(node);
    } else {
        unlink(bank->freeList, node);
        if (rest) _heapAddFreeNode(bank, rest);
    }

    if (rest) poisonFreeBlock(rest, rest->size);
    pushHead(bank->usedList, node);
    node->magic = MAGIC_USED;
    size = node->size;
    return userOf(node);
}

void MemoryMgr::_heapAddFreeNode(MemoryBank_s* bank, MemoryHeapNode_s* node) {
    if (MemoryHeapIndex* index = indexOf(m_banks, bank)) {
        index->insert(bank, node);
        return;
    }
    if (!bank->freeList) {
        node->next = node->prev = nullptr;
        bank->freeList = node;
        return;
    }
    MemoryHeapNode_s* last = nullptr;
    for (MemoryHeapNode_s* n = bank->freeList; n; last = n, n = n->next) {
        if (n->size >= node->size) {
            node->next = n;
            node->prev = n->prev;
            if (n->prev)
                n->prev->next = node;
            else
                bank->freeList = node;
            n->prev = node;
            return;
        }
    }
    last->next = node;
    node->prev = last;
    node->next = nullptr;
}

__attribute__((always_inline)) inline int MemoryMgr::_heapFree(MemoryBank_s* bank, void* pointer, unsigned int* size) {
    MemoryHeapNode_s* node = nodeOf(pointer);
    // Not yet known to be a block in use: its header is read as it is.
    if (MemoryPoison::peek(&node->magic) != MAGIC_USED) return MEMORY_ERR_BAD_USED;
    if (MemoryPoison::peek(&node->size) & EXTERNAL_BIT) return _heapExtFree(bank, node, size);

#ifdef MEMORY_POISONING
    // The free block this one ends in, to be poisoned once filed.
    MemoryPoison::unpoison(node, MemoryPoison::peek(&node->size));
    char* mergedStart = reinterpret_cast<char*>(node);
    char* mergedEnd = mergedStart + node->size;
    if (MemoryHeapIndex* index = indexOf(m_banks, bank)) {
        if (MemoryHeapNode_s* before = index->freeBefore(bank, node)) mergedStart = reinterpret_cast<char*>(before);
        if (MemoryHeapNode_s* after = index->freeAfter(bank, node))
            mergedEnd = reinterpret_cast<char*>(after) + after->size;
    } else {
        const char* nodeStart = mergedStart;
        const char* nodeEnd = mergedEnd;
        for (MemoryHeapNode_s* f = bank->freeList; f; f = f->next) {
            char* fStart = reinterpret_cast<char*>(f);
            if (fStart + f->size == nodeStart) mergedStart = fStart;
            if (fStart == nodeEnd) mergedEnd = fStart + f->size;
        }
    }
    struct PoisonWhenFiled {
        char* start;
        char* end;
        ~PoisonWhenFiled() { poisonFreeBlock(reinterpret_cast<MemoryHeapNode_s*>(start), unsigned(end - start)); }
    } poisonWhenFiled{mergedStart, mergedEnd};
#endif

    bank->usedNodeCount--;
    *size = node->size;
    node->magic = MAGIC_FREE;
    unlink(bank->usedList, node);
    bank->freeNodeCount++;
    if (MemoryHeapIndex* index = indexOf(m_banks, bank))
        bank->freeNodeCount -= index->fileFreed(bank, node, true);
    else if (!_compactHeapNode(bank, node))
        _heapAddFreeNode(bank, node);
    return MEMORY_OK;
}

bool MemoryMgr::_compactHeapNode(MemoryBank_s* bank, MemoryHeapNode_s* node) {
    if (MemoryHeapIndex* index = indexOf(m_banks, bank)) {
        int merges = index->fileFreed(bank, node, false);
        bank->freeNodeCount -= merges;
        return merges > 0;
    }
    char* nodeStart = reinterpret_cast<char*>(node);
    MemoryHeapNode_s* f = bank->freeList;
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
        unlink(bank->freeList, f);
        merged = f;
    } else {
        // The node takes f's place in the list, then leaves it grown.
        node->prev = f->prev;
        node->next = f->next;
        node->size += f->size;
        if (f->prev)
            f->prev->next = node;
        else
            bank->freeList = node;
        if (f->next) f->next->prev = node;
        unlink(bank->freeList, node);
        merged = node;
    }
    bank->freeNodeCount--;
    if (!_compactHeapNode(bank, merged)) _heapAddFreeNode(bank, merged);
    return true;
}

void* MemoryMgr::_allocExtNode(int bankNo, unsigned int size) {
    MemoryBank_s* bank = &m_banks[bankNo];
    MemoryLocation_s& location = m_locations[bank->location];
    if (!location.allocCb) return nullptr;
    MemoryHeapNode_s* node = static_cast<MemoryHeapNode_s*>(location.allocCb(size));
    if (!node) return nullptr;
    node->magic = MAGIC_USED;
    node->size = size | EXTERNAL_BIT;
    pushHead(bank->extList, node);
    bank->extNodeCount++;
    bank->allocCount++;
    bank->bytesInUse += size;
    if (bank->bytesInUse > bank->peakBytesInUse) bank->peakBytesInUse = bank->bytesInUse;
    return userOf(node);
}

int MemoryMgr::_heapExtFree(MemoryBank_s* bank, MemoryHeapNode_s* node, unsigned int* size) {
    node->size &= ~EXTERNAL_BIT;
    *size = node->size;
    unlink(bank->extList, node);
    MemoryLocation_s& location = m_locations[bank->location];
    if (location.freeCb) location.freeCb(node);
    return MEMORY_OK;
}
