// MemoryBankLock: the re-entrant lock of one memory bank.
//
// core holds 32 of them, one per bank number, built when core.dll is loaded
// and destroyed when it is unloaded; they do not belong to a MemoryMgr, so
// alloc() and free() need no set-up. Internal to core.
//
// On Windows a thread that finds its bank free takes it with one
// compare-and-swap and gives it back with one exchange, inline in alloc()
// and free(); only a thread that has to wait, and a leave that has a sleeper
// to wake, call into MemoryBankLock.cpp. The fast path needs no <windows.h>:
// the memory manager stays free of it.
#pragma once

#include <cstddef>

class MemoryBankLock {
public:
    MemoryBankLock();
    virtual ~MemoryBankLock();
    MemoryBankLock(const MemoryBankLock&) = delete;
    MemoryBankLock& operator=(const MemoryBankLock&) = delete;

    /// Re-entrant for the thread that holds it.
    void enter();
    void leave();

    /// The lock of bank number `bank` (0..31).
    static MemoryBankLock& forBank(int bank);

private:
#if defined(_WIN32)
    enum : long { LOCK_FREE = 0, LOCK_HELD = 1 };
    // The holder is known by its thread's own block (its NT_TIB's Self, at
    // this offset of the thread's segment; MemoryBankLock.cpp checks it
    // against <windows.h>): unique among live threads, read without a call.
    static constexpr size_t kThreadSelfOffset = 6 * sizeof(void*);
    static void* self() {
        void* block;
#if defined(__x86_64__)
        __asm__("movq %%gs:%c1, %0" : "=r"(block) : "i"(kThreadSelfOffset));
#else
        __asm__("movl %%fs:%c1, %0" : "=r"(block) : "i"(kThreadSelfOffset));
#endif
        return block;
    }
    bool tryTake() {
        long expected = LOCK_FREE;
        return m_state == LOCK_FREE &&
               __atomic_compare_exchange_n(&m_state, &expected, LOCK_HELD, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    }
    void waitAndTake();  // spins, then sleeps on the event
    void wake();         // sets the event for a sleeper

    volatile long m_state;     ///< LOCK_FREE or LOCK_HELD
    volatile long m_sleepers;  ///< threads that wait, or are about to, on m_wake
    void* volatile m_owner;    ///< the holder's thread block, null when free
    long m_depth;              ///< the holder's nested enters
    void* volatile m_wake;     ///< auto-reset event, made by the first waiter

    static MemoryBankLock s_banks[32];
#else
    // Storage for the lock of another system (the host build's mutex).
    alignas(alignof(void*)) unsigned char m_storage[4 * sizeof(void*) + 2 * sizeof(long)];
#endif
};

#if defined(_WIN32)
inline void MemoryBankLock::enter() {
    void* const me = self();
    // Only this thread ever writes its own block there.
    if (m_owner == me) {
        ++m_depth;
        return;
    }
    if (!tryTake()) waitAndTake();
    m_owner = me;
    m_depth = 1;
}

inline void MemoryBankLock::leave() {
    if (--m_depth > 0) return;
    m_owner = nullptr;
    // An exchange, not a plain store: the look at the sleeper count must come
    // after the lock is seen free, or a waiter that has just counted itself
    // and found the lock held would sleep unwoken (see MemoryBankLock.cpp).
    __atomic_exchange_n(&m_state, LOCK_FREE, __ATOMIC_SEQ_CST);
    if (m_sleepers) wake();
}

inline MemoryBankLock& MemoryBankLock::forBank(int bank) { return s_banks[bank & 31]; }
#endif

/// Holds a bank's lock for one scope.
class MemoryBankLockHolder {
public:
    explicit MemoryBankLockHolder(int bank) : m_lock(MemoryBankLock::forBank(bank)) { m_lock.enter(); }
    ~MemoryBankLockHolder() { m_lock.leave(); }
    MemoryBankLockHolder(const MemoryBankLockHolder&) = delete;
    MemoryBankLockHolder& operator=(const MemoryBankLockHolder&) = delete;

private:
    MemoryBankLock& m_lock;
};
