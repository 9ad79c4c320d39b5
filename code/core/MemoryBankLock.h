// MemoryBankLock: the re-entrant lock of one memory bank.
//
// core holds 32 of them, one per bank number, built when core.dll is loaded
// and destroyed when it is unloaded; they do not belong to a MemoryMgr, so
// alloc() and free() need no set-up. Internal to core.
#pragma once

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
    // Storage for the lock (a lock word, a sleeper count, the holder's
    // thread, its depth and an event handle on Windows), kept opaque so that the memory manager
    // stays free of <windows.h>; checked where it is used.
    alignas(alignof(void*)) unsigned char m_storage[4 * sizeof(void*) + 2 * sizeof(long)];
};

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
