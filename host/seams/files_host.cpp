// File:: and Platform::ScanDir over the in-memory files of host_files.h.
#include "host_files.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "File.h"
#include "MemoryMgr.h"
#include "Platform.h"

struct _TavFileType_s {
    std::string bytes;
    size_t position = 0;
};

namespace {

std::mutex s_lock;
std::map<std::string, std::string> s_files;
int s_open = 0;

// The paths directly inside `dir`, as "dir/name" (subfolders not listed:
// both listings are of files only here).
template <class Record>
int listFolder(const char* dir, Record** list, int (*filter)(const char*), int (*compare)(const void*, const void*),
               void* (*allocate)(size_t)) {
    if (!dir || !list) return -1;
    std::string prefix = dir;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::map<std::string, std::string> files;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        files = s_files;
    }
    std::string kept[256];
    int count = 0;
    for (const auto& f : files) {
        if (f.first.compare(0, prefix.size(), prefix) != 0) continue;
        if (f.first.find('/', prefix.size()) != std::string::npos) continue;
        if (f.first.size() >= sizeof(Record)) continue;
        if (filter && filter(f.first.c_str()) <= 0) continue;
        if (count < 256) kept[count++] = f.first;
    }
    Record* out = static_cast<Record*>(allocate(sizeof(Record) * (count ? count : 1)));
    if (!out) {
        *list = nullptr;
        return -1;
    }
    for (int i = 0; i < count; ++i) std::strcpy(out[i], kept[i].c_str());
    if (compare && count > 1) std::qsort(out, size_t(count), sizeof(Record), compare);
    *list = out;
    return count;
}

void* bank0(size_t size) { return g_MemoryPtr ? g_MemoryPtr->alloc(0, unsigned(size)) : nullptr; }

}  // namespace

void HostFiles::put(const std::string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> hold(s_lock);
    s_files[path] = bytes;
}

void HostFiles::clear() {
    std::lock_guard<std::mutex> hold(s_lock);
    s_files.clear();
}

int HostFiles::openCount() {
    std::lock_guard<std::mutex> hold(s_lock);
    return s_open;
}

_TavFileType_s* File::open(const char* path, const char* mode) {
    if (!path || !mode || mode[0] != 'r') return nullptr;
    std::lock_guard<std::mutex> hold(s_lock);
    auto it = s_files.find(path);
    if (it == s_files.end()) return nullptr;
    _TavFileType_s* file = new _TavFileType_s;
    file->bytes = it->second;
    ++s_open;
    return file;
}

int File::close(_TavFileType_s* file) {
    if (!file) return -1;
    delete file;
    std::lock_guard<std::mutex> hold(s_lock);
    --s_open;
    return 0;
}

unsigned int File::readBytes(void* buffer, unsigned int count, _TavFileType_s* file) {
    if (!file || !buffer) return 0;
    size_t left = file->bytes.size() - file->position;
    size_t n = count < left ? count : left;
    std::memcpy(buffer, file->bytes.data() + file->position, n);
    file->position += n;
    return unsigned(n);
}

unsigned int File::read(void* buffer, unsigned int size, unsigned int count, _TavFileType_s* file) {
    if (!file || size == 0) return 0;
    size_t left = file->bytes.size() - file->position;
    size_t whole = left / size < count ? left / size : count;
    return readBytes(buffer, unsigned(whole * size), file) / size;
}

int File::seek(_TavFileType_s* file, int offset, int origin) {
    if (!file) return -1;
    long long base = origin == 0 ? 0 : origin == 1 ? (long long)file->position : (long long)file->bytes.size();
    long long to = base + offset;
    if (to < 0) return -1;
    file->position = size_t(to) < file->bytes.size() ? size_t(to) : file->bytes.size();
    return 0;
}

int File::tell(_TavFileType_s* file) { return file ? int(file->position) : -1; }

unsigned int File::getLength(_TavFileType_s* file) { return file ? unsigned(file->bytes.size()) : 0; }

int File::ScanDir(const char* directory, PathRecord_t** list, ScanFilter_t filter, ScanCompare_t compare) {
    PathRecord_t* found = nullptr;
    int count = listFolder(directory, &found, filter, compare, std::malloc);
    if (count <= 0) {
        std::free(found);
        if (count == 0) *list = nullptr;
        return count;
    }
    *list = found;
    return count;
}

void File::ScanDirFree(PathRecord_t* list) { std::free(list); }

void File::registerThread() {}

void File::unregisterThread() {}

int Platform::ScanDir(const char* dir, DirEntry_t** list, ScanDirFilter filter, ScanDirCompare compare) {
    return listFolder(dir, list, filter, compare, bank0);
}

void Platform::ScanDirFree(DirEntry_t* list) {
    if (list && g_MemoryPtr) g_MemoryPtr->free(0, list);
}
