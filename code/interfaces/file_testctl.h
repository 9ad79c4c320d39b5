// Test-only controls of file.dll: a hook that parks a call on a file at a
// known point, so that tests can close the file under it. Not for games.
#pragma once

#include "File.h"

/// Called with the function's name ("readBytes", "read", "seek", "tell",
/// "getLength") by every call on a file once the call holds the file, before
/// it waits for the file's lock; null removes it.
typedef void (*fileTestHook_t)(const char* function, void* user);

extern "C" FILE_API void fileTest_SetCallHook(fileTestHook_t hook, void* user);
