// The banks' locks: the slow halves of enter() and leave(), whose fast
// halves are inline in MemoryBankLock.h. (A critical section costs three
// times as much around every alloc and free when nobody else is there.)
//
// No wake is lost: a waiter counts itself (a locked increment) before its
// last look at the lock, and a leave frees the lock with an exchange before
// it looks at the count; both are full barriers, so either the waiter sees
// the lock free or the leave sees the waiter and sets the event. A waiter
// therefore sleeps until it is woken, never polling on a timer (whose
// resolution on Windows can be 15 ms).
#include "MemoryBankLock.h"

#include <windows.h>

#include <cstddef>

namespace {

// Spins before a waiter sleeps: a bank is held for well under a microsecond.
const int kSpins = 200;
// Without an event (no handles left), a waiter tries again this often.
const DWORD kRetryMs = 1;

}  // namespace

// Constructed when core.dll loads, destroyed when it unloads.
MemoryBankLock MemoryBankLock::s_banks[32];

MemoryBankLock::MemoryBankLock() : m_state(LOCK_FREE), m_sleepers(0), m_owner(nullptr), m_depth(0), m_wake(nullptr) {
    static_assert(offsetof(NT_TIB, Self) == kThreadSelfOffset, "the thread block's Self");
    static_assert(sizeof(m_state) == sizeof(LONG) && sizeof(m_sleepers) == sizeof(LONG), "Interlocked operands");
}

MemoryBankLock::~MemoryBankLock() {
    if (m_wake) CloseHandle(m_wake);
}

void MemoryBankLock::waitAndTake() {
    for (int spin = 0; spin < kSpins; ++spin) {
        YieldProcessor();
        if (tryTake()) return;
    }
    // The event is made by the first waiter, in place before it counts
    // itself, so that a leave that sees the count sees the event.
    if (!m_wake) {
        HANDLE made = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (made && InterlockedCompareExchangePointer(const_cast<PVOID volatile*>(&m_wake), made, nullptr))
            CloseHandle(made);  // another waiter's came first
    }
    const HANDLE wakeEvent = m_wake;
    // Counted before the last look, so that a leave from here on sees the
    // count and sets the event.
    InterlockedIncrement(&m_sleepers);
    while (!tryTake()) {
        if (wakeEvent)
            WaitForSingleObject(wakeEvent, INFINITE);
        else
            Sleep(kRetryMs);
    }
    InterlockedDecrement(&m_sleepers);
}

void MemoryBankLock::wake() {
    if (m_wake) SetEvent(m_wake);
}
