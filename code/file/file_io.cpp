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

#include "FileInternal.h"
#include "udLogger.h"

namespace {

bool modeIsRead(const char* mode) {
    return mode && (!strcmp(mode, "rb") || !strcmp(mode, "r") || !strcmp(mode, "rt"));
}

// A usable file, or null after the caller-fault entry for `function`.
_TavFileType_s* checked(_TavFileType_s* file, const char* function) {
    if (!file) {
        udLogger::log(2, "File::%s: no file given.\f", function);
        return nullptr;
    }
    if (file->magic != _TavFileType_s::MAGIC_OPEN) {
        udLogger::log(2, "File::%s: the file is not open.\f", function);
        return nullptr;
    }
    return file;
}

class FileLock {
public:
    explicit FileLock(_TavFileType_s* file) : m_file(file) { EnterCriticalSection(&m_file->lock); }
    ~FileLock() { LeaveCriticalSection(&m_file->lock); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    _TavFileType_s* m_file;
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
        udLogger::log(2, "File::open: the mode \"%s\" is not supported for ^C00FF00%s^c; files open for reading only "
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
    snprintf(file->path, sizeof(file->path), "%s", path);
    FileLib::addOpenFile(file);
    return file;
}

int File::close(_TavFileType_s* file) {
    if (!file) {
        udLogger::log(2, "File::close: no file given.\f");
        return -1;
    }
    if (!FileLib::removeOpenFile(file)) {
        udLogger::log(2, "File::close: the file is not open (closed twice?).\f");
        return -1;
    }
    {
        // Wait for a call in progress on another thread to finish.
        FileLock hold(file);
        file->magic = _TavFileType_s::MAGIC_CLOSED;
        CloseHandle(file->handle);
        file->handle = INVALID_HANDLE_VALUE;
    }
    DeleteCriticalSection(&file->lock);
    HeapFree(GetProcessHeap(), 0, file);
    return 0;
}

unsigned int File::readBytes(void* buffer, unsigned int count, _TavFileType_s* file) {
    if (!checked(file, "readBytes") || !count) return 0;
    if (!buffer) {
        udLogger::log(2, "File::readBytes: no buffer given.\f");
        return 0;
    }
    FileLock hold(file);
    return readLocked(file, (unsigned char*)buffer, count);
}

unsigned int File::read(void* buffer, unsigned int size, unsigned int count, _TavFileType_s* file) {
    if (!checked(file, "read") || !size || !count) return 0;
    if (!buffer) {
        udLogger::log(2, "File::read: no buffer given.\f");
        return 0;
    }
    if (count > 0xFFFFFFFFu / size) count = 0xFFFFFFFFu / size;  // no byte count beyond 32 bits
    FileLock hold(file);
    return readLocked(file, (unsigned char*)buffer, size * count) / size;
}

int File::seek(_TavFileType_s* file, int offset, int origin) {
    if (!checked(file, "seek")) return -1;
    FileLock hold(file);
    long long base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = file->position; break;
    case 2: base = lengthOf(file); break;
    default:
        udLogger::log(2, "File::seek: unknown origin %d for ^C00FF00%s^c.\f", origin, file->path);
        return -1;
    }
    long long target = base + offset;
    if (target < 0) return -1;
    file->position = target;
    return 0;
}

int File::tell(_TavFileType_s* file) {
    if (!checked(file, "tell")) return -1;
    FileLock hold(file);
    return file->position > 0x7FFFFFFF ? 0x7FFFFFFF : (int)file->position;
}

unsigned int File::getLength(_TavFileType_s* file) {
    if (!checked(file, "getLength")) return 0;
    long long length = lengthOf(file);
    return length > 0xFFFFFFFFll ? 0xFFFFFFFFu : (unsigned int)length;
}
