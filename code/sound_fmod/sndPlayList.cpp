// Music files told by extension, and the playlist entries' memory.
#include "sndPlayList.h"

#include <cstring>

#include "File.h"
#include "MemoryMgr.h"
#include "sndTypes.h"

namespace {

const unsigned int kExtensionScanMax = 4096;  // characters of a path looked at

struct Extension_s {
    const char* text;
    bool stream;
};

const Extension_s kMusicExtensions[] = {
    {"mod", false}, {"xm", false}, {"s3m", false}, {"it", false}, {"mid", false}, {"midi", false}, {"rmi", false},
    {"sgt", false}, {"mp2", true}, {"mp3", true},  {"ogg", true}, {"wav", true},  {"oxm", false},
};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// The last non-empty '.'-separated piece of the first 4096 characters.
bool findExtension(const char* path, const char** start, unsigned int* length) {
    if (!path) return false;
    const char* pieceStart = path;
    const char* bestStart = nullptr;
    unsigned int bestLength = 0;
    unsigned int i = 0;
    for (; i < kExtensionScanMax && path[i]; ++i) {
        if (path[i] != '.') continue;
        if (path + i > pieceStart) {
            bestStart = pieceStart;
            bestLength = (unsigned int)(path + i - pieceStart);
        }
        pieceStart = path + i + 1;
    }
    if (path + i > pieceStart) {
        bestStart = pieceStart;
        bestLength = (unsigned int)(path + i - pieceStart);
    }
    *start = bestStart;
    *length = bestLength;
    return bestStart != nullptr;
}

const Extension_s* musicExtension(const char* path) {
    const char* start;
    unsigned int length;
    if (!findExtension(path, &start, &length)) return nullptr;
    for (const Extension_s& e : kMusicExtensions) {
        if (strlen(e.text) != length) continue;
        unsigned int i = 0;
        while (i < length && lowerAscii(start[i]) == e.text[i]) ++i;
        if (i == length) return &e;
    }
    return nullptr;
}

}  // namespace

const char* getFileExtension(const char* path, char* buffer, unsigned int size) {
    const char* start;
    unsigned int length;
    if (!buffer || size == 0 || !findExtension(path, &start, &length)) return nullptr;
    if (length > size - 1) length = size - 1;
    memcpy(buffer, start, length);
    buffer[length] = '\0';
    return buffer;
}

int isMusicFile(const char* path) { return musicExtension(path) ? 1 : 0; }

int isStreamFile(const char* path) {
    const Extension_s* e = musicExtension(path);
    return e && e->stream ? 1 : 0;
}

int fileExists(const char* path) {
    if (!path) return 0;
    _TavFileType_s* file = File::open(path, "r");
    if (!file) return 0;
    File::close(file);
    return 1;
}

void* sndPlayListEntry::operator new(size_t size) noexcept { return g_MemoryPtr->alloc(SND_MEMORY_BANK, size); }

void sndPlayListEntry::operator delete(void* pointer) noexcept {
    if (pointer) g_MemoryPtr->free(SND_MEMORY_BANK, pointer);
}
