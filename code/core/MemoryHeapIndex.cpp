// MemoryHeapIndex: the indexes themselves and their owners (the work of
// alloc and free is inline in MemoryHeapIndex_internal.h).
#include "MemoryHeapIndex_internal.h"

#include <cstring>

#include "MemoryBankLock.h"

MemoryHeapIndex MemoryHeapIndex::s_indexes[2 * MemoryMgr::MAX_BANKS];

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
