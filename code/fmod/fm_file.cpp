// Files as the engine reads them: through the game's callbacks
// (FSOUND_File_SetCallbacks), through the engine's own C runtime access when
// none are set, or from memory (FSOUND_LOADMEMORY). An open file keeps the
// callbacks it was opened with, so changing them never strands it.
#include "fm_internal.h"

#include <cstdio>
#include <cstring>

namespace {

void* FMOD_CALL crtOpen(const char* name) { return fopen(name, "rb"); }

void FMOD_CALL crtClose(void* h) { fclose((FILE*)h); }

int FMOD_CALL crtRead(void* buffer, int size, void* h) {
    return size > 0 ? (int)fread(buffer, 1, (size_t)size, (FILE*)h) : 0;
}

int FMOD_CALL crtSeek(void* h, int pos, signed char mode) {
    return fseek((FILE*)h, pos, mode == 1 ? SEEK_CUR : mode == 2 ? SEEK_END : SEEK_SET);
}

int FMOD_CALL crtTell(void* h) { return (int)ftell((FILE*)h); }

struct Callbacks {
    FSOUND_OPENCALLBACK open = crtOpen;
    FSOUND_CLOSECALLBACK close = crtClose;
    FSOUND_READCALLBACK read = crtRead;
    FSOUND_SEEKCALLBACK seek = crtSeek;
    FSOUND_TELLCALLBACK tell = crtTell;
};

Callbacks s_callbacks;
fmLock s_callbacksLock;

int ioRead(void* buffer, int size, void* handle) {
    fmFile* f = (fmFile*)handle;
    if (size <= 0) return 0;
    if (f->mem) {
        int n = f->memLength - f->memPos;
        if (n > size) n = size;
        if (n <= 0) return 0;
        memcpy(buffer, f->mem + f->memPos, (size_t)n);
        f->memPos += n;
        return n;
    }
    int n = f->read(buffer, size, f->handle);
    return n < 0 ? 0 : n;
}

int ioSeek(void* handle, int pos, signed char mode) {
    fmFile* f = (fmFile*)handle;
    if (f->mem) {
        long long to = mode == 1 ? (long long)f->memPos + pos : mode == 2 ? (long long)f->memLength + pos : pos;
        if (to < 0 || to > f->memLength) return -1;
        f->memPos = (int)to;
        return 0;
    }
    return f->seek(f->handle, pos, mode);
}

int ioTell(void* handle) {
    fmFile* f = (fmFile*)handle;
    return f->mem ? f->memPos : f->tell(f->handle);
}

fmFile* newFile() {
    fmFile* f = (fmFile*)fmAllocOrError(sizeof(fmFile));
    if (!f) return nullptr;
    memset(f, 0, sizeof(*f));
    f->io.handle = f;
    f->io.read = ioRead;
    f->io.seek = ioSeek;
    f->io.tell = ioTell;
    return f;
}

}  // namespace

fmFile* fmFileOpen(const char* name) {
    if (!name || !*name) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return nullptr;
    }
    Callbacks cb;
    {
        fmGuard g(s_callbacksLock);
        cb = s_callbacks;
    }
    fmFile* f = newFile();
    if (!f) return nullptr;
    f->handle = cb.open(name);
    if (!f->handle) {
        fmMemFree(f);
        fmSetError(FMOD_ERR_FILE_NOTFOUND);
        return nullptr;
    }
    f->close = cb.close;
    f->read = cb.read;
    f->seek = cb.seek;
    f->tell = cb.tell;
    return f;
}

fmFile* fmFileOpenMemory(const void* data, int length) {
    if (!data || length <= 0) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return nullptr;
    }
    fmFile* f = newFile();
    if (!f) return nullptr;
    f->mem = (const unsigned char*)data;
    f->memLength = length;
    return f;
}

void fmFileClose(fmFile* f) {
    if (!f) return;
    if (!f->mem && f->close) f->close(f->handle);
    fmMemFree(f);
}

extern "C" FMOD_API signed char FMOD_CALL FSOUND_File_SetCallbacks(FSOUND_OPENCALLBACK useropen,
                                                                   FSOUND_CLOSECALLBACK userclose,
                                                                   FSOUND_READCALLBACK userread,
                                                                   FSOUND_SEEKCALLBACK userseek,
                                                                   FSOUND_TELLCALLBACK usertell) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(s_callbacksLock);
    if (!useropen && !userclose && !userread && !userseek && !usertell) {
        s_callbacks = Callbacks();
        return 1;
    }
    if (!useropen || !userclose || !userread || !userseek || !usertell) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    s_callbacks.open = useropen;
    s_callbacks.close = userclose;
    s_callbacks.read = userread;
    s_callbacks.seek = userseek;
    s_callbacks.tell = usertell;
    return 1;
}
