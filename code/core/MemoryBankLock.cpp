// The banks' locks: a thread that finds its bank free takes it with one
// compare-and-swap and gives it back with one exchange, without leaving
// core.dll; only a thread that finds it held waits, on an event of its own
// lock, made the first time anyone has to wait (nothing at load time). (A
// critical section costs twice as much around every alloc and free when
// nobody else is there.)
#include "MemoryBankLock.h"

#include <windows.h>

namespace {

// The lock word: free, held, or held while another thread may be waiting.
enum : LONG { LOCK_FREE = 0, LOCK_HELD = 1, LOCK_WAITED = 2 };

struct BankLock_s {
    volatile LONG state;
    volatile DWORD owner;  ///< thread id of the holder, 0 when free
    LONG depth;            ///< the holder's nested enters
    HANDLE volatile wake;  ///< auto-reset, set by a leave that saw LOCK_WAITED
};

// Constructed when core.dll loads, destroyed when it unloads.
MemoryBankLock s_bankLocks[32];

// Spins before a waiter sleeps: a bank is held for well under a microsecond.
const int kSpins = 200;

BankLock_s& lockOf(unsigned char* storage) { return *reinterpret_cast<BankLock_s*>(storage); }

bool spinTake(BankLock_s& lock) {
    for (int spin = 0; spin < kSpins; ++spin) {
        YieldProcessor();
        if (lock.state == LOCK_FREE && InterlockedCompareExchange(&lock.state, LOCK_HELD, LOCK_FREE) == LOCK_FREE)
            return true;
    }
    return false;
}

// The lock's event, made by the first waiter. It is in place before that
// waiter marks the lock waited for, so a leave that sees the mark sees it.
HANDLE wakeOf(BankLock_s& lock) {
    if (!lock.wake) {
        HANDLE made = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (made && InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&lock.wake), made, nullptr))
            CloseHandle(made);  // another waiter's came first
    }
    return lock.wake;
}

}  // namespace

static_assert(sizeof(BankLock_s) <= sizeof(MemoryBankLock) - sizeof(void*), "lock storage");
static_assert(alignof(BankLock_s) <= alignof(void*), "lock storage alignment");

MemoryBankLock::MemoryBankLock() {
    BankLock_s& lock = lockOf(m_storage);
    lock.state = LOCK_FREE;
    lock.owner = 0;
    lock.depth = 0;
    lock.wake = nullptr;
}

MemoryBankLock::~MemoryBankLock() {
    BankLock_s& lock = lockOf(m_storage);
    if (lock.wake) CloseHandle(lock.wake);
}

void MemoryBankLock::enter() {
    BankLock_s& lock = lockOf(m_storage);
    const DWORD self = GetCurrentThreadId();
    // Only this thread ever writes its own id there.
    if (lock.owner == self) {
        ++lock.depth;
        return;
    }
    if (InterlockedCompareExchange(&lock.state, LOCK_HELD, LOCK_FREE) != LOCK_FREE && !spinTake(lock)) {
        // Taken from here on as "waited for", since others may sleep too: the
        // leave then wakes one of them. Without an event (no handles left),
        // a waiter sleeps a millisecond a try.
        const HANDLE wake = wakeOf(lock);
        while (InterlockedExchange(&lock.state, LOCK_WAITED) != LOCK_FREE) {
            if (wake)
                WaitForSingleObject(wake, INFINITE);
            else
                Sleep(1);
        }
    }
    lock.owner = self;
    lock.depth = 1;
}

void MemoryBankLock::leave() {
    BankLock_s& lock = lockOf(m_storage);
    if (--lock.depth > 0) return;
    lock.owner = 0;
    if (InterlockedExchange(&lock.state, LOCK_FREE) == LOCK_WAITED && lock.wake) SetEvent(lock.wake);
}

MemoryBankLock& MemoryBankLock::forBank(int bank) {
    return s_bankLocks[bank & 31];
}
