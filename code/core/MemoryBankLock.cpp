#include "MemoryBankLock.h"

#include <windows.h>

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(MemoryBankLock) - sizeof(void*), "critical section storage");

namespace {
// Constructed when core.dll loads, destroyed when it unloads.
MemoryBankLock s_bankLocks[32];
}  // namespace

MemoryBankLock::MemoryBankLock() {
    InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section));
}

MemoryBankLock::~MemoryBankLock() {
    DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section));
}

void MemoryBankLock::enter() {
    EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section));
}

void MemoryBankLock::leave() {
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section));
}

MemoryBankLock& MemoryBankLock::forBank(int bank) {
    return s_bankLocks[bank & 31];
}
