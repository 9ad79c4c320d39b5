// The music manager's lock holder and thread holder over Win32.
#include "sndMusicThread.h"

#include <windows.h>

static_assert(sizeof(CRITICAL_SECTION) == sizeof(sndMusicLock) - sizeof(void*),
              "the lock holder's storage is a critical section");

namespace {
CRITICAL_SECTION* sectionOf(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }
}  // namespace

sndMusicLock::sndMusicLock() { InitializeCriticalSection(sectionOf(m_section)); }

sndMusicLock::~sndMusicLock() { DeleteCriticalSection(sectionOf(m_section)); }

void sndMusicLock::enter() { EnterCriticalSection(sectionOf(m_section)); }

bool sndMusicLock::tryEnter() { return TryEnterCriticalSection(sectionOf(m_section)) != 0; }

void sndMusicLock::leave() { LeaveCriticalSection(sectionOf(m_section)); }

sndMusicThread::sndMusicThread() : m_handle(nullptr), m_id(0) {}

sndMusicThread::~sndMusicThread() { join(); }

bool sndMusicThread::start(Proc_t proc, void* argument) {
    if (m_handle) return false;
    DWORD id = 0;
    // Started suspended, so that the id is stored before the thread can ask
    // isCurrent().
    HANDLE handle = CreateThread(nullptr, 0, proc, argument, CREATE_SUSPENDED, &id);
    if (!handle) return false;
    m_handle = handle;
    m_id = id;
    ResumeThread(handle);
    return true;
}

void sndMusicThread::join() {
    if (!m_handle) return;
    WaitForSingleObject(static_cast<HANDLE>(m_handle), INFINITE);
    CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
    m_id = 0;
}

bool sndMusicThread::isCurrent() const { return m_handle && GetCurrentThreadId() == m_id; }
