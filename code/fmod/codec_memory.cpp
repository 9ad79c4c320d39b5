// Heap entries of the third-party decoders (libmpg123, libxmp).
//
// Their objects call these in place of malloc, calloc, realloc, free and
// strdup (tools/setup.d/thirdparty.sh renames the symbols), so everything they
// allocate comes from the engine's pool and counts in its statistics.
#include "fm_codec.h"

#include <cstring>

extern "C" {

void* fmThirdPartyMalloc(size_t size) {
    return fmMemAlloc(size ? size : 1);
}

void* fmThirdPartyCalloc(size_t count, size_t size) {
    if (size && count > (size_t)-1 / size) return nullptr;
    const size_t bytes = count * size;
    void* p = fmMemAlloc(bytes ? bytes : 1);
    if (p) memset(p, 0, bytes);
    return p;
}

void* fmThirdPartyRealloc(void* p, size_t size) {
    if (!p) return fmMemAlloc(size ? size : 1);
    return fmMemRealloc(p, size ? size : 1);
}

void fmThirdPartyFree(void* p) {
    if (p) fmMemFree(p);
}

char* fmThirdPartyStrdup(const char* text) {
    if (!text) return nullptr;
    const size_t bytes = strlen(text) + 1;
    char* copy = (char*)fmMemAlloc(bytes);
    if (copy) memcpy(copy, text, bytes);
    return copy;
}

}  // extern "C"
