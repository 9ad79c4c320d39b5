// Internals of file.dll shared by its source files: the open-file record, the
// registry of open files and the per-thread registration. Not installed.
//
//   file_io.cpp       open, close, reads, seek, tell, length
//   file_scandir.cpp  directory lists
//   file_threads.cpp  registry lock, thread registration, open-file list
#pragma once

#include <windows.h>

#include "File.h"

struct _TavFileType_s {
    enum : unsigned int { MAGIC_OPEN = 0x46494C45u /* "FILE" */, MAGIC_CLOSED = 0xDEADF11Eu };
    enum { BUFFER_SIZE = 16384 };

    unsigned int magic;
    HANDLE handle;
    CRITICAL_SECTION lock;      ///< held for each whole call on this file
    long long position;         ///< logical position of the next read
    long long bufferStart;      ///< file offset of buffer[0]
    unsigned int bufferLength;  ///< valid bytes in buffer
    DWORD owner;                ///< id of the registered thread that opened it, 0 for none
    int users;                  ///< calls holding the record (close too); under the registry lock
    volatile LONG closing;      ///< closed: calls still holding it fail, the last one frees it
    _TavFileType_s* prev;       ///< open-file list, under the registry lock
    _TavFileType_s* next;
    char path[File::PATH_SIZE];  ///< for log entries; cut
    unsigned char buffer[BUFFER_SIZE];
};

namespace FileLib {

/// Holds the registry lock (open-file list and thread bookkeeping) for a scope.
class RegistryLock {
public:
    RegistryLock();
    ~RegistryLock();
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

/// The owner to record for a file opened now: the calling thread's id when it
/// is registered; otherwise 0, after the thread's one warning for `function`.
DWORD ownerForCaller(const char* function);

/// Adds a new file to the open-file list.
void addOpenFile(_TavFileType_s* file);
/// Takes a file out of the open-file list and marks it closing; false if it
/// is not in it. The caller holds a reference (acquireFile) and drops it.
bool removeOpenFile(_TavFileType_s* file);
/// A reference to a file of the open-file list, or null for a pointer that
/// is not in it (closed, or never opened). The pointer is only compared,
/// never read, until it is found.
_TavFileType_s* acquireFile(_TavFileType_s* file);
/// Drops a reference; the last one of a closed file frees it.
void releaseFile(_TavFileType_s* file);
/// Test control: called by every call on a file once it holds its reference,
/// before it waits for the file's lock.
extern void (*g_callHook)(const char* function, void* user);
extern void* g_callHookUser;

}  // namespace FileLib
