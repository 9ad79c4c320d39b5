// Registry of open files and thread registration.
//
// One lock guards the open-file list; it is taken only by open, close,
// unregisterThread and the close-twice check, never around reads. A thread's
// registration lives in a TLS slot: its nesting count and whether it has had
// its warning for calling unregistered.
#include "File_internal.h"

#include "udLogger.h"

namespace {

enum : unsigned int { TLS_WARNED = 1u, TLS_COUNT_STEP = 2u };

// Built when file.dll loads, on the thread that loads it, which is therefore
// registered from the start.
class Registry {
public:
    Registry() {
        InitializeCriticalSection(&m_lock);
        m_tls = TlsAlloc();
        setThreadValue(TLS_COUNT_STEP);
    }
    ~Registry() {
        if (m_tls != TLS_OUT_OF_INDEXES) TlsFree(m_tls);
        DeleteCriticalSection(&m_lock);
    }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    unsigned int threadValue() const {
        return m_tls == TLS_OUT_OF_INDEXES ? 0u : (unsigned int)(uintptr_t)TlsGetValue(m_tls);
    }
    void setThreadValue(unsigned int value) {
        if (m_tls != TLS_OUT_OF_INDEXES) TlsSetValue(m_tls, (void*)(uintptr_t)value);
    }

    CRITICAL_SECTION m_lock;
    _TavFileType_s* m_openFiles = nullptr;

private:
    DWORD m_tls;
};

Registry s_registry;

}  // namespace

FileLib::RegistryLock::RegistryLock() { EnterCriticalSection(&s_registry.m_lock); }

FileLib::RegistryLock::~RegistryLock() { LeaveCriticalSection(&s_registry.m_lock); }

DWORD FileLib::ownerForCaller(const char* function) {
    unsigned int value = s_registry.threadValue();
    if (value >= TLS_COUNT_STEP) return GetCurrentThreadId();
    if (!(value & TLS_WARNED)) {
        s_registry.setThreadValue(value | TLS_WARNED);
        udLogger::log(1,
                      "File::%s called by the unregistered thread ^C00FF00%lu^c; "
                      "call File::registerThread first.\f",
                      function, GetCurrentThreadId());
    }
    return 0;
}

void FileLib::addOpenFile(_TavFileType_s* file) {
    FileLib::RegistryLock hold;
    file->prev = nullptr;
    file->next = s_registry.m_openFiles;
    if (file->next) file->next->prev = file;
    s_registry.m_openFiles = file;
}

bool FileLib::removeOpenFile(_TavFileType_s* file) {
    FileLib::RegistryLock hold;
    // Walk the list rather than trust the pointer: a file closed twice must
    // not be unlinked (or freed) again.
    _TavFileType_s* it = s_registry.m_openFiles;
    while (it && it != file) it = it->next;
    if (!it) return false;
    if (file->prev)
        file->prev->next = file->next;
    else
        s_registry.m_openFiles = file->next;
    if (file->next) file->next->prev = file->prev;
    file->prev = file->next = nullptr;
    InterlockedExchange(&file->closing, 1);
    return true;
}

_TavFileType_s* FileLib::acquireFile(_TavFileType_s* file) {
    FileLib::RegistryLock hold;
    for (_TavFileType_s* it = s_registry.m_openFiles; it; it = it->next) {
        if (it == file) {
            ++file->users;
            return file;
        }
    }
    return nullptr;
}

void FileLib::releaseFile(_TavFileType_s* file) {
    {
        FileLib::RegistryLock hold;
        if (--file->users > 0 || !file->closing) return;
    }
    // The last call has left a closed file: nobody else can reach it now.
    file->magic = _TavFileType_s::MAGIC_CLOSED;
    CloseHandle(file->handle);
    DeleteCriticalSection(&file->lock);
    HeapFree(GetProcessHeap(), 0, file);
}

void (*FileLib::g_callHook)(const char* function, void* user) = nullptr;
void* FileLib::g_callHookUser = nullptr;

extern "C" FILE_API void fileTest_SetCallHook(void (*hook)(const char* function, void* user), void* user) {
    FileLib::g_callHookUser = user;
    FileLib::g_callHook = hook;
}

void File::registerThread() { s_registry.setThreadValue(s_registry.threadValue() + TLS_COUNT_STEP); }

void File::unregisterThread() {
    unsigned int value = s_registry.threadValue();
    DWORD self = GetCurrentThreadId();
    if (value < TLS_COUNT_STEP) {
        udLogger::log(1, "File::unregisterThread: the thread ^C00FF00%lu^c is not registered.\f", self);
        return;
    }
    value -= TLS_COUNT_STEP;
    s_registry.setThreadValue(value);
    if (value >= TLS_COUNT_STEP) return;

    FileLib::RegistryLock hold;
    for (_TavFileType_s* file = s_registry.m_openFiles; file; file = file->next) {
        if (file->owner != self) continue;
        file->owner = 0;
        udLogger::log(1, "File::unregisterThread: the thread ^C00FF00%lu^c still holds ^C00FF00%s^c open.\f", self,
                      file->path);
    }
}
