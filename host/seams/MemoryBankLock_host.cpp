// The bank locks of the host build: a std::recursive_mutex in the storage
// that holds a CRITICAL_SECTION on Windows.
#include "MemoryBankLock.h"

#include <mutex>
#include <new>

static_assert(sizeof(std::recursive_mutex) <= sizeof(MemoryBankLock) - sizeof(void*), "mutex storage");

namespace {
MemoryBankLock s_bankLocks[32];

std::recursive_mutex& mutexOf(unsigned char* storage) {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(storage));
}
}  // namespace

MemoryBankLock::MemoryBankLock() { new (m_storage) std::recursive_mutex; }

MemoryBankLock::~MemoryBankLock() { mutexOf(m_storage).~recursive_mutex(); }

void MemoryBankLock::enter() { mutexOf(m_storage).lock(); }

void MemoryBankLock::leave() { mutexOf(m_storage).unlock(); }

MemoryBankLock& MemoryBankLock::forBank(int bank) { return s_bankLocks[bank & 31]; }
