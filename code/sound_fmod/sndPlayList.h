// sndPlayList: the records of the music manager's playlist store.
//
// A playlist is a fixed record (the manager holds 64 of them) with a singly
// linked list of entries, one per music file, in the order they were added.
// Entries live in memory bank 7 from addEntry until their record is removed
// or reset. The played mark of an entry says that its song has started in
// the present pass through the playlist; the mode flags say how the next
// entry is chosen (see sndMusicManagerFMod::selectNextSong).
//
// The free functions below tell music files by their extension. They keep
// no state and may be called from any thread at once.
#pragma once

#include <cstddef>

#include "SoundFmodApi.h"

/// Play mode flags of a playlist. Other bits are kept and have no effect.
enum {
    PLAYLIST_SEQUENTIAL = 1,  ///< entries play in list order (wins over RANDOM)
    PLAYLIST_RANDOM = 2,      ///< each next entry is drawn from the unplayed ones
    PLAYLIST_REPEAT = 4,      ///< the playlist starts again once all have played
    PLAYLIST_LOOP = 8,        ///< streamed songs are opened looping
};

/// One music file of a playlist.
struct SOUND_FMOD_API sndPlayListEntry {
    enum { PATH_SIZE = 260 };

    char path[PATH_SIZE];    ///< as passed in, cut to 259 characters
    bool played;             ///< its song has started in this pass
    sndPlayListEntry* next;  ///< null for the last entry

    /// Entries live in bank 7; new gives null when the bank is full.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;
};

/// One playlist record.
struct SOUND_FMOD_API sndPlayList {
    int entryCount;                ///< length of the entry list
    sndPlayListEntry* firstEntry;  ///< null when there are no entries
    unsigned short mode;           ///< PLAYLIST_* flags
    sndPlayList* nextFree;         ///< next record of the free list, while free
};

// The 32-bit layouts are 268 and 16 bytes; the 64-bit ones put the pointers
// on 8-byte boundaries (272 and 32).
static_assert(offsetof(sndPlayListEntry, played) == 260 && offsetof(sndPlayListEntry, next) == 264 &&
                  sizeof(sndPlayListEntry) == 264 + sizeof(void*),
              "entry layout");
static_assert(offsetof(sndPlayList, firstEntry) == sizeof(void*) && offsetof(sndPlayList, mode) == 2 * sizeof(void*) &&
                  offsetof(sndPlayList, nextFree) == 3 * sizeof(void*) && sizeof(sndPlayList) == 4 * sizeof(void*),
              "record layout");

/// The extension of a path: among its first 4096 characters, split at every
/// '.' with empty pieces dropped, the last piece ("music/theme" gives itself,
/// "a.b/c" gives "b/c", "song.mp3." gives "mp3"). Copied into buffer, cut to
/// size - 1 characters; returns buffer, or null when the path (null, empty,
/// dots only) has none or buffer is null or size 0.
SOUND_FMOD_API const char* getFileExtension(const char* path, char* buffer, unsigned int size);

/// 1 when the path's extension is one of the 13 music extensions (case
/// ignored), else 0. Also the filter of the directory scans.
SOUND_FMOD_API int isMusicFile(const char* path);

/// 1 when the extension is opened as a stream ("mp2", "mp3", "ogg", "wav"),
/// 0 for every other path (modules).
SOUND_FMOD_API int isStreamFile(const char* path);

/// 1 when the file library can open the file for reading, else 0. The
/// calling thread must be known to the file library.
SOUND_FMOD_API int fileExists(const char* path);
