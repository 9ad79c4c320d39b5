// The banks' locks: a thread that finds its bank free takes it with one
// compare-and-swap and gives it back with one plain store, without leaving
// core.dll; only a thread that finds it held waits, on an event of its own
// lock, made the first time anyone has to wait (nothing at load time). (A
// critical section costs three times as much around every alloc and free
// when nobody else is there.)
//
// The store that frees the lock is not ordered before the leaving thread's
// look at the sleeper count (no processor fence: that would cost as much as
// the exchange it replaces), so a waiter that has just counted itself may
// be missed and not woken. It sleeps a millisecond at a time and tries
// again, so a missed wake costs it at most that and never hangs it.
#include "MemoryBankLock.h"

#include <windows.h>

#include <cstddef>

namespace {

enum : LONG { LOCK_FREE = 0, LOCK_HELD = 1 };

struct BankLock_s {
    volatile LONG state;     ///< LOCK_FREE or LOCK_HELD
    volatile LONG sleepers;  ///< threads that wait, or are about to, on wake
    void* volatile owner;    ///< the holder's thread block, null when free
    LONG depth;              ///< the holder's nested enters
    HANDLE volatile wake;    ///< auto-reset, set by a leave that sees sleepers
};

// Constructed when core.dll loads, destroyed when it unloads.
MemoryBankLock s_bankLocks[32];

// Spins before a waiter sleeps: a bank is held for well under a microsecond.
const int kSpins = 200;
// A sleeper's longest nap before it looks at the lock again (see above).
const DWORD kNapMs = 1;

BankLock_s& lockOf(unsigned char* storage) { return *reinterpret_cast<BankLock_s*>(storage); }

// The calling thread's own block (its NT_TIB's Self): unique among live
// threads, read from the thread's segment without a call. (NtCurrentTeb()
// reads the same; GCC warns on the header's form of it.)
void* self() {
    void* block;
#if defined(__x86_64__)
    __asm__("movq %%gs:%c1, %0" : "=r"(block) : "i"(offsetof(NT_TIB, Self)));
#else
    __asm__("movl %%fs:%c1, %0" : "=r"(block) : "i"(offsetof(NT_TIB, Self)));
#endif
    return block;
}

bool tryTake(BankLock_s& lock) {
    return lock.state == LOCK_FREE && InterlockedCompareExchange(&lock.state, LOCK_HELD, LOCK_FREE) == LOCK_FREE;
}

// The lock's event, made by the first waiter.
HANDLE wakeOf(BankLock_s& lock) {
    if (!lock.wake) {
        HANDLE made = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (made && InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&lock.wake), made, nullptr))
            CloseHandle(made);  // another waiter's came first
    }
    return lock.wake;
}

__attribute__((noinline)) void waitAndTake(BankLock_s& lock) {
    for (int spin = 0; spin < kSpins; ++spin) {
        YieldProcessor();
        if (tryTake(lock)) return;
    }
    // Counted before the last look, so that a leave from here on sees the
    // count (but for the missed wake above) and sets the event.
    const HANDLE wake = wakeOf(lock);
    InterlockedIncrement(&lock.sleepers);
    while (!tryTake(lock)) {
        if (wake)
            WaitForSingleObject(wake, kNapMs);
        else
            Sleep(kNapMs);  // no handles left
    }
    InterlockedDecrement(&lock.sleepers);
}

}  // namespace

static_assert(sizeof(BankLock_s) <= sizeof(MemoryBankLock) - sizeof(void*), "lock storage");
static_assert(alignof(BankLock_s) <= alignof(void*), "lock storage alignment");

MemoryBankLock::MemoryBankLock() {
    BankLock_s& lock = lockOf(m_storage);
    lock.state = LOCK_FREE;
    lock.sleepers = 0;
    lock.owner = nullptr;
    lock.depth = 0;
    lock.wake = nullptr;
}

MemoryBankLock::~MemoryBankLock() {
    BankLock_s& lock = lockOf(m_storage);
    if (lock.wake) CloseHandle(lock.wake);
}

void MemoryBankLock::enter() {
    BankLock_s& lock = lockOf(m_storage);
    void* const me = self();
    // Only this thread ever writes its own block there.
    if (lock.owner == me) {
        ++lock.depth;
        return;
    }
    if (!tryTake(lock)) waitAndTake(lock);
    lock.owner = me;
    lock.depth = 1;
}

void MemoryBankLock::leave() {
    BankLock_s& lock = lockOf(m_storage);
    if (--lock.depth > 0) return;
    lock.owner = nullptr;
    __atomic_store_n(&lock.state, LOCK_FREE, __ATOMIC_RELEASE);
    if (lock.sleepers && lock.wake) SetEvent(lock.wake);
}

MemoryBankLock& MemoryBankLock::forBank(int bank) {
    return s_bankLocks[bank & 31];
}
