// MemoryHeapIndex: size classes, runs of equal sizes and boundary tags over a
// heap bank's free list (see MemoryHeapIndex_internal.h).
#include "MemoryHeapIndex_internal.h"

#include <cstdint>
#include <cstring>

#include "MemoryBankLock.h"

MemoryHeapIndex MemoryHeapIndex::s_indexes[2 * MemoryMgr::MAX_BANKS];

namespace {

// Largest block a bank can hold (defineBank refuses larger banks).
const unsigned int kLargestBlock = 0x7FFFFF00u;

uintptr_t addressOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// In a shared class, the first and the last node of a run of equal sizes
// point at each other through the first word after the header (a single
// node points at itself). Blocks of shared classes are 8 KiB and more.
MemoryHeapNode_s*& runEnd(MemoryHeapNode_s* node) {
    return *reinterpret_cast<MemoryHeapNode_s**>(reinterpret_cast<char*>(node) + MemoryMgr::HEADER_SIZE);
}

// The last 8 bytes of a free block: its own address, then the marker. The
// marker's last byte is the block's last byte, cleared when it is handed out.
void writeTail(MemoryHeapNode_s* node) {
    char* end = reinterpret_cast<char*>(node) + node->size;
    const unsigned int mark = MemoryHeapIndex::kTailMark;
    std::memcpy(end - 8, &node, 4);
    std::memcpy(end - 4, &mark, 4);
}

bool isBlockStart(const MemoryBank_s* bank, const void* p) {
    uintptr_t a = addressOf(p), base = addressOf(bank->base);
    return a >= base && a - base < bank->size && ((a - base) & (MemoryMgr::GRANULE - 1)) == 0;
}

int lowestBit(unsigned int bits) { return __builtin_ctz(bits); }

}  // namespace

MemoryHeapIndex* MemoryHeapIndex::claim(int bankNo, MemoryBank_s* bank) {
    MemoryBankLockHolder hold(bankNo);
    MemoryHeapIndex* index = find(bankNo, bank);
    if (!index && !s_indexes[bankNo].m_owner) index = &s_indexes[bankNo];
    if (!index && !s_indexes[bankNo + MemoryMgr::MAX_BANKS].m_owner) index = &s_indexes[bankNo + MemoryMgr::MAX_BANKS];
    if (!index) return nullptr;

    MemoryHeapNode_s* whole = bank->freeList;
    std::memset(index, 0, sizeof *index);
    index->m_owner = bank;
    bank->freeList = nullptr;
    if (whole) index->insert(bank, whole);
    return index;
}

void MemoryHeapIndex::release(int bankNo, const MemoryBank_s* bank) {
    MemoryBankLockHolder hold(bankNo);
    if (MemoryHeapIndex* index = find(bankNo, bank)) index->m_owner = nullptr;
}

unsigned int MemoryHeapIndex::classOf(unsigned int size) {
    unsigned int granules = size / MemoryMgr::GRANULE;
    if (granules < kExactClasses) return granules;
    unsigned int level = 31 - __builtin_clz(granules);
    unsigned int sub = (granules >> (level - kSubShift)) & (kSubClasses - 1);
    return kExactClasses + (level - kFirstSharedLevel) * kSubClasses + sub;
}

int MemoryHeapIndex::firstClassFrom(unsigned int cls) const {
    if (cls >= kClasses) return -1;
    unsigned int word = cls / 32;
    unsigned int bits = m_classBits[word] & (~0u << (cls % 32));
    if (!bits) {
        unsigned int later = m_usedWords & ~((2u << word) - 1);
        if (!later) return -1;
        word = lowestBit(later);
        bits = m_classBits[word];
    }
    return int(word * 32 + lowestBit(bits));
}

void MemoryHeapIndex::setHead(unsigned int cls, MemoryHeapNode_s* node) {
    m_heads[cls] = node;
    unsigned int word = cls / 32, bit = 1u << (cls % 32);
    if (node) {
        m_classBits[word] |= bit;
        m_usedWords |= 1u << word;
    } else {
        m_classBits[word] &= ~bit;
        if (!m_classBits[word]) m_usedWords &= ~(1u << word);
    }
}

MemoryHeapNode_s* MemoryHeapIndex::firstAtLeast(unsigned int size) const {
    if (size > kLargestBlock) return nullptr;
    // Block sizes are whole granules: at least `size` is at least this.
    size = (size + MemoryMgr::GRANULE - 1) & ~(MemoryMgr::GRANULE - 1u);
    unsigned int cls = classOf(size);
    MemoryHeapNode_s* node = m_heads[cls];
    if (!node) {
        int next = firstClassFrom(cls + 1);
        return next < 0 ? nullptr : m_heads[next];
    }
    if (isExact(cls)) return node;
    // A shared class: step from run to run; the first node past the class
    // is the head of the next one and large enough.
    while (node && node->size < size) node = runEnd(node)->next;
    return node;
}

void MemoryHeapIndex::insert(MemoryBank_s* bank, MemoryHeapNode_s* node) {
    const unsigned int size = node->size;
    const unsigned int cls = classOf(size);
    MemoryHeapNode_s* after = firstAtLeast(size);
    MemoryHeapNode_s* before = after ? after->prev : m_last;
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

    if (!isExact(cls)) {
        if (after && after->size == size) {
            // The node heads the run that `after` headed.
            MemoryHeapNode_s* last = runEnd(after);
            runEnd(node) = last;
            runEnd(last) = node;
        } else {
            runEnd(node) = node;
        }
    }
    if (!m_heads[cls] || m_heads[cls] == after) setHead(cls, node);
    writeTail(node);
}

void MemoryHeapIndex::remove(MemoryBank_s* bank, MemoryHeapNode_s* node) {
    const unsigned int cls = classOf(node->size);
    MemoryHeapNode_s* before = node->prev;
    MemoryHeapNode_s* after = node->next;
    if (!isExact(cls)) {
        bool first = !before || before->size != node->size;
        bool last = !after || after->size != node->size;
        if (first && !last) {
            MemoryHeapNode_s* end = runEnd(node);
            runEnd(after) = end;
            runEnd(end) = after;
        } else if (last && !first) {
            MemoryHeapNode_s* start = runEnd(node);
            runEnd(start) = before;
            runEnd(before) = start;
        }
    }
    if (m_heads[cls] == node) setHead(cls, after && classOf(after->size) == cls ? after : nullptr);
    if (before)
        before->next = after;
    else
        bank->freeList = after;
    if (after)
        after->prev = before;
    else
        m_last = before;
}

bool MemoryHeapIndex::isListedFree(const MemoryBank_s* bank, const MemoryHeapNode_s* node) const {
    if (!isBlockStart(bank, node) || node->magic != MemoryMgr::MAGIC_FREE) return false;
    const MemoryHeapNode_s* before = node->prev;
    const MemoryHeapNode_s* after = node->next;
    if (before ? !isBlockStart(bank, before) || before->next != node : bank->freeList != node) return false;
    if (after ? !isBlockStart(bank, after) || after->prev != node : m_last != node) return false;
    return true;
}

MemoryHeapNode_s* MemoryHeapIndex::freeAfter(const MemoryBank_s* bank, MemoryHeapNode_s* node) const {
    if (!isBlockStart(bank, node)) return nullptr;
    uintptr_t start = addressOf(node), end = addressOf(bank->base) + bank->size;
    if (node->size == 0 || node->size >= end - start) return nullptr;
    MemoryHeapNode_s* next = reinterpret_cast<MemoryHeapNode_s*>(start + node->size);
    return isListedFree(bank, next) ? next : nullptr;
}

MemoryHeapNode_s* MemoryHeapIndex::freeBefore(const MemoryBank_s* bank, MemoryHeapNode_s* node) const {
    // The first block of the bank has nothing before it.
    if (!isBlockStart(bank, node) || reinterpret_cast<char*>(node) == bank->base) return nullptr;
    const char* end = reinterpret_cast<const char*>(node);
    unsigned int mark;
    MemoryHeapNode_s* candidate;
    std::memcpy(&mark, end - 4, 4);
    if (mark != kTailMark) return nullptr;
    std::memcpy(&candidate, end - 8, 4);
    if (addressOf(candidate) >= addressOf(node) || !isListedFree(bank, candidate)) return nullptr;
    return candidate->size == addressOf(node) - addressOf(candidate) ? candidate : nullptr;
}
