// The banks' locks: a thread that finds its bank free takes it with one
// compare-and-swap and gives it back with one exchange, without leaving
// core.dll; only a thread that finds it held waits, on an event of its own
// lock. (A critical section costs twice as much around every alloc and free
// when nobody else is there.)
#include "MemoryBankLock.h"

#include <windows.h>

namespace {

// The lock word: free, held, or held while another thread may be waiting.
enum : LONG { LOCK_FREE = 0, LOCK_HELD = 1, LOCK_WAITED = 2 };

struct BankLock_s {
    volatile LONG state;
    volatile DWORD owner;  ///< thread id of the holder, 0 when free
    LONG depth;            ///< the holder's nested enters
    HANDLE wake;           ///< auto-reset: set by a leave that saw LOCK_WAITED
};

// Constructed when core.dll loads, destroyed when it unloads.
MemoryBankLock s_bankLocks[32];

// Spins before a waiter sleeps: a bank is held for well under a microsecond.
const int kSpins = 200;

}  // namespace

static_assert(sizeof(BankLock_s) <= sizeof(MemoryBankLock) - sizeof(void*), "lock storage");
static_assert(alignof(BankLock_s) <= alignof(void*), "lock storage alignment");

static BankLock_s& lockOf(unsigned char* storage) {
    return *reinterpret_cast<BankLock_s*>(storage);
}

MemoryBankLock::MemoryBankLock() {
    BankLock_s& lock = lockOf(m_section);
    lock.state = LOCK_FREE;
    lock.owner = 0;
    lock.depth = 0;
    // Without an event (no handles left), a waiter sleeps a millisecond a try.
    lock.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

MemoryBankLock::~MemoryBankLock() {
    BankLock_s& lock = lockOf(m_section);
    if (lock.wake) CloseHandle(lock.wake);
}

void MemoryBankLock::enter() {
    BankLock_s& lock = lockOf(m_section);
    const DWORD self = GetCurrentThreadId();
    // Only this thread ever writes its own id there.
    if (lock.owner == self) {
        ++lock.depth;
        return;
    }
    if (InterlockedCompareExchange(&lock.state, LOCK_HELD, LOCK_FREE) != LOCK_FREE) {
        bool taken = false;
        for (int spin = 0; spin < kSpins && !taken; ++spin) {
            YieldProcessor();
            taken = lock.state == LOCK_FREE &&
                    InterlockedCompareExchange(&lock.state, LOCK_HELD, LOCK_FREE) == LOCK_FREE;
        }
        // Taken from here on as "waited for", since others may sleep too: the
        // leave then wakes one of them.
        while (!taken) {
            if (InterlockedExchange(&lock.state, LOCK_WAITED) == LOCK_FREE) break;
            if (lock.wake)
                WaitForSingleObject(lock.wake, INFINITE);
            else
                Sleep(1);
        }
    }
    lock.owner = self;
    lock.depth = 1;
}

void MemoryBankLock::leave() {
    BankLock_s& lock = lockOf(m_section);
    if (--lock.depth > 0) return;
    lock.owner = 0;
    if (InterlockedExchange(&lock.state, LOCK_FREE) == LOCK_WAITED && lock.wake) SetEvent(lock.wake);
}

MemoryBankLock& MemoryBankLock::forBank(int bank) {
    return s_bankLocks[bank & 31];
}
