// Opening, reading and positioning files.
//
// Reads go through the file's read-ahead buffer: a request smaller than the
// buffer is served from it, refilling it from the file's position when
// needed; a larger request is read straight into the caller's memory. The
// logical position is ours, so seek is pure bookkeeping; a system read first
// moves the system's file pointer there (an OVERLAPPED read at an offset
// would save that call but costs several times a plain read under Wine).
#include <cstdio>
#include <cstring>

#include "File_internal.h"
#include "udLogger.h"

namespace {

bool modeIsRead(const char* mode) { return mode && (!strcmp(mode, "rb") || !strcmp(mode, "r") || !strcmp(mode, "rt")); }

// One call on a file, from start to end: it holds a reference to the file
// (so that a close meanwhile cannot free it) and the file's lock. A file that
// is not open, or was closed while the call waited, fails the call with a
// caller-fault entry for `function`.
class FileCall {
public:
    FileCall(_TavFileType_s* file, const char* function) {
        if (!file) {
            udLogger::log(2, "File::%s: no file given.\f", function);
            return;
        }
        m_file = FileLib::acquireFile(file);
        if (!m_file) {
            udLogger::log(2, "File::%s: the file is not open.\f", function);
            return;
        }
        if (FileLib::g_callHook) FileLib::g_callHook(function, FileLib::g_callHookUser);
        EnterCriticalSection(&m_file->lock);
        if (m_file->closing) {
            udLogger::log(2, "File::%s: ^C00FF00%s^c was closed while the call waited.\f", function, m_file->path);
            LeaveCriticalSection(&m_file->lock);
            FileLib::releaseFile(m_file);
            m_file = nullptr;
        }
    }
    ~FileCall() {
        if (!m_file) return;
        LeaveCriticalSection(&m_file->lock);
        FileLib::releaseFile(m_file);
    }
    FileCall(const FileCall&) = delete;
    FileCall& operator=(const FileCall&) = delete;

    /// The file, or null when the call must fail.
    _TavFileType_s* file() const { return m_file; }

private:
    _TavFileType_s* m_file = nullptr;
};

// One system read of up to `count` bytes at `offset`; the bytes read. The
// file's lock makes moving the system's file pointer and reading one step.
unsigned int readAt(_TavFileType_s* file, long long offset, void* dst, unsigned int count) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD got = 0;
    if (!SetFilePointerEx(file->handle, at, nullptr, FILE_BEGIN) || !ReadFile(file->handle, dst, count, &got, nullptr))
        return 0;
    return got;
}

long long lengthOf(_TavFileType_s* file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(file->handle, &size) ? size.QuadPart : 0;
}

// Reads with the file's lock held.
unsigned int readLocked(_TavFileType_s* file, unsigned char* dst, unsigned int count) {
    unsigned int total = 0;
    while (total < count) {
        long long pos = file->position;
        long long bufferEnd = file->bufferStart + file->bufferLength;
        if (pos >= file->bufferStart && pos < bufferEnd) {
            unsigned int take = (unsigned int)(bufferEnd - pos);
            if (take > count - total) take = count - total;
            memcpy(dst + total, file->buffer + (pos - file->bufferStart), take);
            file->position += take;
            total += take;
            continue;
        }
        unsigned int want = count - total;
        if (want >= (unsigned int)_TavFileType_s::BUFFER_SIZE) {
            unsigned int got = readAt(file, pos, dst + total, want);
            file->position += got;
            total += got;
            break;
        }
        file->bufferStart = pos;
        file->bufferLength = readAt(file, pos, file->buffer, _TavFileType_s::BUFFER_SIZE);
        if (!file->bufferLength) break;
    }
    return total;
}

}  // namespace

_TavFileType_s* File::open(const char* path, const char* mode) {
    if (!path) {
        udLogger::log(2, "File::open: no path given.\f");
        return nullptr;
    }
    if (!modeIsRead(mode)) {
        udLogger::log(2,
                      "File::open: the mode \"%s\" is not supported for ^C00FF00%s^c; files open for reading only "
                      "(\"rb\", \"r\").\f",
                      mode ? mode : "(null)", path);
        return nullptr;
    }
    DWORD owner = FileLib::ownerForCaller("open");
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;

    _TavFileType_s* file = (_TavFileType_s*)HeapAlloc(GetProcessHeap(), 0, sizeof(_TavFileType_s));
    if (!file) {
        CloseHandle(handle);
        udLogger::log(2, "File::open: out of memory opening ^C00FF00%s^c.\f", path);
        return nullptr;
    }
    file->magic = _TavFileType_s::MAGIC_OPEN;
    file->handle = handle;
    InitializeCriticalSection(&file->lock);
    file->position = 0;
    file->bufferStart = 0;
    file->bufferLength = 0;
    file->owner = owner;
    file->users = 0;
    file->closing = 0;
    snprintf(file->path, sizeof(file->path), "%s", path);
    FileLib::addOpenFile(file);
    return file;
}

int File::close(_TavFileType_s* file) {
    if (!file) {
        udLogger::log(2, "File::close: no file given.\f");
        return -1;
    }
    // Close holds a reference like any call, so that the file is freed by
    // whoever leaves it last: this close, or a call that is still using it.
    _TavFileType_s* held = FileLib::acquireFile(file);
    if (!held || !FileLib::removeOpenFile(held)) {
        if (held) FileLib::releaseFile(held);
        udLogger::log(2, "File::close: the file is not open (closed twice?).\f");
        return -1;
    }
    FileLib::releaseFile(held);
    return 0;
}

unsigned int File::readBytes(void* buffer, unsigned int count, _TavFileType_s* file) {
    if (file && !buffer && count) {
        udLogger::log(2, "File::readBytes: no buffer given.\f");
        return 0;
    }
    FileCall call(file, "readBytes");
    if (!call.file() || !count) return 0;
    return readLocked(call.file(), (unsigned char*)buffer, count);
}

unsigned int File::read(void* buffer, unsigned int size, unsigned int count, _TavFileType_s* file) {
    if (file && !buffer && size && count) {
        udLogger::log(2, "File::read: no buffer given.\f");
        return 0;
    }
    FileCall call(file, "read");
    if (!call.file() || !size || !count) return 0;
    if (count > 0xFFFFFFFFu / size) count = 0xFFFFFFFFu / size;  // no byte count beyond 32 bits
    return readLocked(call.file(), (unsigned char*)buffer, size * count) / size;
}

int File::seek(_TavFileType_s* file, int offset, int origin) {
    FileCall call(file, "seek");
    if (!call.file()) return -1;
    long long base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = file->position; break;
    case 2: base = lengthOf(file); break;
    default: udLogger::log(2, "File::seek: unknown origin %d for ^C00FF00%s^c.\f", origin, file->path); return -1;
    }
    long long target = base + offset;
    if (target < 0) return -1;
    file->position = target;
    return 0;
}

int File::tell(_TavFileType_s* file) {
    FileCall call(file, "tell");
    if (!call.file()) return -1;
    return file->position > 0x7FFFFFFF ? 0x7FFFFFFF : (int)file->position;
}

unsigned int File::getLength(_TavFileType_s* file) {
    FileCall call(file, "getLength");
    if (!call.file()) return 0;
    long long length = lengthOf(file);
    return length > 0xFFFFFFFFll ? 0xFFFFFFFFu : (unsigned int)length;
}
