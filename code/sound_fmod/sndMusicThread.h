// The music manager's lock holder and thread holder: small owners of one
// Windows object each, kept out of the manager so that its header needs no
// <windows.h>.
//
//   sndMusicLock    one recursive lock (a critical section), made by the
//                   constructor, deleted by the destructor.
//   sndMusicThread  the music thread's handle and id; the destructor waits
//                   for the thread to end and closes the handle.
#pragma once

#include "SoundFmodApi.h"

class SOUND_FMOD_API sndMusicLock {
public:
    sndMusicLock();
    virtual ~sndMusicLock();

    /// Takes the lock; the owner may take it again (recursive).
    void enter();
    /// Takes the lock only if that needs no wait (the owner always can).
    bool tryEnter();
    /// Releases one enter().
    void leave();

private:
    sndMusicLock(const sndMusicLock&) = delete;
    sndMusicLock& operator=(const sndMusicLock&) = delete;

    // A CRITICAL_SECTION (24 bytes on 32-bit Windows, 40 on 64-bit; checked
    // where it is used).
    alignas(alignof(void*)) unsigned char m_section[4 * sizeof(void*) + 2 * sizeof(long)];
};

/// Scoped use of a sndMusicLock.
class sndMusicGuard {
public:
    explicit sndMusicGuard(sndMusicLock& lock) : m_lock(lock) { m_lock.enter(); }
    ~sndMusicGuard() { m_lock.leave(); }

private:
    sndMusicGuard(const sndMusicGuard&) = delete;
    sndMusicGuard& operator=(const sndMusicGuard&) = delete;
    sndMusicLock& m_lock;
};

class SOUND_FMOD_API sndMusicThread {
public:
    typedef unsigned long(__stdcall* Proc_t)(void* argument);

    sndMusicThread();
    /// With a thread: waits for it to end, then closes the handle.
    virtual ~sndMusicThread();

    /// Starts proc(argument) at once with the default stack size. False when
    /// the system refuses, or a thread was already started.
    bool start(Proc_t proc, void* argument);
    /// Waits for the thread to end and closes its handle; nothing without a
    /// thread. Must not be called from the thread itself.
    void join();
    bool isStarted() const { return m_handle != nullptr; }
    /// True when called on the music thread itself.
    bool isCurrent() const;
    /// The thread's id, 0 without a thread.
    unsigned long id() const { return m_id; }

private:
    sndMusicThread(const sndMusicThread&) = delete;
    sndMusicThread& operator=(const sndMusicThread&) = delete;

    void* m_handle;       ///< HANDLE, or null
    unsigned long m_id;   ///< thread id, or 0
};
