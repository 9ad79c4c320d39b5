// Directories, files and web browser.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MemoryMgr.h"
#include "Platform.h"
#include "udLogger.h"

namespace {

const int kCoreBank = 0;

// Formats into a fixed record, cutting what does not fit.
void formatEntry(Platform::DirEntry_t& entry, const char* dir, const char* name) {
    std::snprintf(entry, sizeof entry, "%s/%s", dir, name);
}

bool startsWithNoCase(const char* text, const char* prefix) {
    // Given a length, the comparison reads that many characters, past a
    // terminator too: a text shorter than the prefix is measured first.
    const size_t length = std::strlen(prefix);
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text, (int)strnlen(text, length), prefix, -1) ==
           CSTR_EQUAL;
}

}  // namespace

int Platform::ScanDir(const char* dir, DirEntry_t** list, ScanDirFilter filter, ScanDirCompare compare) {
    if (!dir || !list) return -1;
    // A pattern that would be cut searches another directory (or the
    // directory itself), so it is refused instead.
    char pattern[sizeof(DirEntry_t)];
    int patternLength = std::snprintf(pattern, sizeof pattern, "%s/*", dir);
    if (patternLength < 0 || patternLength >= (int)sizeof pattern) return -1;

    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return -1;
    // Any error, not only the end of the listing, ends the count.
    int count = 1;
    while (FindNextFileA(search, &found)) ++count;
    FindClose(search);

    search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return -1;

    DirEntry_t* records =
        g_MemoryPtr ? static_cast<DirEntry_t*>(g_MemoryPtr->alloc(kCoreBank, count * sizeof(DirEntry_t))) : nullptr;
    *list = records;
    if (!records) {
        FindClose(search);
        return -1;
    }

    // Entries added since the count are left out: the block holds count records.
    int kept = 0;
    for (int seen = 0; seen < count; ++seen) {
        DirEntry_t& entry = records[kept];
        formatEntry(entry, dir, found.cFileName);
        if (!filter || filter(entry) > 0) ++kept;
        if (!FindNextFileA(search, &found)) break;
    }
    FindClose(search);

    if (compare && kept > 1) std::qsort(records, kept, sizeof(DirEntry_t), compare);
    return kept;
}

void Platform::ScanDirFree(DirEntry_t* list) {
    if (list && g_MemoryPtr) g_MemoryPtr->free(kCoreBank, list);
}

int Platform::CreateDir(const char* path) { return path && CreateDirectoryA(path, nullptr) ? 1 : 0; }

bool Platform::fileIsReadOnly(const char* path) {
    // The failure value INVALID_FILE_ATTRIBUTES has every bit set, so a
    // missing path counts as read-only.
    DWORD attributes = path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void Platform::SpawnWebBrowser(const char* url) {
    // The shell's "open" runs programs and opens local files as readily as
    // it opens web pages: only web addresses are handed to it.
    bool isWebAddress = url && (startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://"));
    if (isWebAddress) {
        HINSTANCE result = ShellExecuteA(nullptr, "open", url, nullptr, nullptr, SW_SHOWNORMAL);
        if ((INT_PTR)result > 32) return;
    }
    udLogger::log(2, "Failed to execute URL: %s\f", url ? url : "(null)");
}
