// Directory lists: one pass over the directory into a list that grows by
// doubling, so entries added during the scan cannot overrun it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "File_internal.h"
#include "udLogger.h"

namespace {

File::PathRecord_t* growList(File::PathRecord_t* list, unsigned int records) {
    SIZE_T bytes = (SIZE_T)records * File::PATH_SIZE;
    void* grown = list ? HeapReAlloc(GetProcessHeap(), 0, list, bytes) : HeapAlloc(GetProcessHeap(), 0, bytes);
    return (File::PathRecord_t*)grown;
}

}  // namespace

int File::ScanDir(const char* directory, PathRecord_t** list, ScanFilter_t filter, ScanCompare_t compare) {
    if (!directory || !list) {
        udLogger::log(2, "File::ScanDir: no %s given.\f", directory ? "place for the list" : "directory");
        return -1;
    }
    FileLib::ownerForCaller("ScanDir");

    size_t dirLength = strlen(directory);
    const char* separator = "/";
    if (!dirLength || directory[dirLength - 1] == '/' || directory[dirLength - 1] == '\\') separator = "";

    char pattern[MAX_PATH + 8];
    if (snprintf(pattern, sizeof(pattern), "%s%s*", directory, separator) >= (int)sizeof(pattern)) return -1;

    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        // An existing directory without entries is an empty list, not a failure.
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return -1;
        *list = nullptr;
        return 0;
    }

    PathRecord_t* records = nullptr;
    unsigned int capacity = 0, kept = 0;
    bool failed = false;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        char path[PATH_SIZE];
        if (snprintf(path, sizeof(path), "%s%s%s", directory, separator, found.cFileName) >= (int)sizeof(path)) {
            udLogger::log(1, "File::ScanDir: ^C00FF00%s%s%s^c is skipped: its path is longer than %d characters.\f",
                          directory, separator, found.cFileName, PATH_SIZE - 1);
            continue;
        }
        if (filter && !filter(path)) continue;
        if (kept == capacity) {
            unsigned int grownCapacity = capacity ? capacity * 2 : 16;
            PathRecord_t* grown = growList(records, grownCapacity);
            if (!grown) {
                failed = true;
                break;
            }
            records = grown;
            capacity = grownCapacity;
        }
        memcpy(records[kept++], path, strlen(path) + 1);
    } while (FindNextFileA(search, &found));
    FindClose(search);

    if (failed) {
        udLogger::log(2, "File::ScanDir: out of memory listing ^C00FF00%s^c.\f", directory);
        ScanDirFree(records);
        return -1;
    }
    if (!kept) {
        ScanDirFree(records);
        records = nullptr;
    } else if (compare) {
        qsort(records, kept, PATH_SIZE, compare);
    }
    *list = records;
    return (int)kept;
}

void File::ScanDirFree(PathRecord_t* list) {
    if (list) HeapFree(GetProcessHeap(), 0, list);
}
