// The one Windows call that the host build's shared files make: the settings
// file's reader, which answers with the default here (the host build has no
// settings store).
#pragma once

#include <cstring>

typedef unsigned long DWORD;

inline DWORD GetPrivateProfileStringA(const char*, const char*, const char* fallback, char* result, DWORD size,
                                      const char*) {
    if (!result || size == 0) return 0;
    std::strncpy(result, fallback ? fallback : "", size - 1);
    result[size - 1] = '\0';
    return DWORD(std::strlen(result));
}
