// Platform, as the host build sees it: the services that the plain-C++ parts
// call, without the window, input and settings topics (they are Windows
// calls through and through). Declarations as in code/core/Platform.h; the
// host definitions are in platform_host.cpp and files_host.cpp.
#pragma once

#include "CoreApi.h"

class CommandLine;

namespace Platform {

/// Milliseconds of a monotonic clock; wraps after 2^32 ms.
CORE_API unsigned int GetTime();

typedef char DirEntry_t[260];
typedef int (*ScanDirFilter)(const char* path);
typedef int (*ScanDirCompare)(const void* a, const void* b);

/// Lists a folder of the host file seam (host_files.h) into bank 0.
CORE_API int ScanDir(const char* dir, DirEntry_t** list, ScanDirFilter filter, ScanDirCompare compare);
CORE_API void ScanDirFree(DirEntry_t* list);

CORE_API void SetCommandLine(CommandLine* commandLine);
CORE_API CommandLine* GetCommandLineA();

}  // namespace Platform

namespace Platform {
/// Sleeps the calling thread.
CORE_API void Sleep(unsigned int milliseconds);
}  // namespace Platform
