// sndPlayListStore: the music's playlists (records, entries, the name table)
// and the choice of a playlist's next entry.
//
// The game builds playlists entry by entry, from a directory or from a
// playlist file (".plf"); the music manager owns one store, plays its
// records and asks it for the next entry. 64 records; names of at most 127
// characters, case ignored; at most ENTRY_COUNT_MAX entries a playlist.
// Entries in bank 7; the name table, playlist-file text and its parser in
// bank 0.
//
// \threadsafety Every operation may be called from any thread: a lock of the
// store's own guards its bookkeeping and is held for nothing else (no song
// is opened under it, and it never takes the music manager's lock). Records
// and entries handed out stay valid until their playlist is removed or the
// store closed; the music manager never lets the game remove a playlist it
// plays (removePlayList's in-use records). The played marks and the choice
// of the next entry are the music thread's.
#pragma once

#include "SoundFmodApi.h"
#include "sndMusicThread.h"
#include "sndPlayList.h"

class sndPlayListNameTable;

class SOUND_FMOD_API sndPlayListStore {
public:
    enum {
        PLAYLIST_COUNT = 64,
        NAME_LENGTH_MAX = 127,  ///< longest playlist name
        /// Most entries of one playlist: hours of music, yet a playlist file
        /// that names entries without end cannot fill bank 7, which the
        /// handles and every other playlist share (each entry takes a
        /// 260-byte path record).
        ENTRY_COUNT_MAX = 256,
    };

    /// Closed: no name table, every record free.
    sndPlayListStore();
    /// Frees every entry and the name table.
    virtual ~sndPlayListStore();

    /// Makes the name table (anew) and empties every record; false when the
    /// table cannot be made (the store is then closed).
    bool open();
    /// Frees every entry and the name table: no playlist is found any more.
    void close();
    bool isOpen();

    /// Opens a new playlist for building. 1, or 0 (logged) when another is
    /// being built, the name is null, taken or over 127 characters, or all
    /// 64 records are in use.
    int createPlayList(const char* name, unsigned short mode);
    /// Appends a music file to the building playlist (not tested for
    /// existence). 1, or 0 (logged; 0 silently for null), also once the
    /// playlist holds ENTRY_COUNT_MAX entries.
    int addEntry(const char* path);
    /// addEntry with loop points for the entry's stream (frames, both
    /// included). 1, or 0 (logged).
    int addEntryLooped(const char* path, unsigned int loopStart, unsigned int loopEnd);
    /// Closes the building playlist; it can then be started.
    int finalizePlayList();
    /// Deletes a playlist that is neither being built nor one of the two
    /// records in use (either may be null); logged when refused.
    void removePlayList(const char* name, const sndPlayList* inUse, const sndPlayList* alsoInUse);
    /// A finalized playlist of every music file in the directory (file
    /// library's scan). 0 (and no playlist) when there is none.
    int createPlayListFromDirectory(const char* name, const char* directory, unsigned short mode);
    /// A finalized playlist from a ".plf" file: its name, its mode line
    /// (RANDOM, REPEAT, LOOP) and one file or directory per line, as ANSI or
    /// UTF-8 text (a byte-order mark is skipped; UTF-16 is refused with a
    /// log line). Lines past ENTRY_COUNT_MAX entries are ignored. 0 (and no
    /// playlist) when it yields no entry.
    int loadPlayListFile(const char* path);
    /// Adds every music file of a directory to the building playlist.
    void addDirectory(const char* directory);

    /// The record of a name, or null.
    sndPlayList* find(const char* name);
    /// Whether the record is the one being built.
    bool isBuilding(const sndPlayList* record);
    /// The name of a record into `buffer` (cut to size - 1); "" for none.
    const char* nameOf(const sndPlayList* record, char* buffer, unsigned int size);
    /// Frees every entry of every record and rebuilds the free list.
    void reset();

    // The choice of the next entry (the music thread's; no lock needed: the
    // played marks are the music thread's alone).
    /// Clears the played marks of a playlist (null: nothing).
    static void clearPlayedMarks(sndPlayList* list);
    /// An unplayed entry drawn at random (the generator seeded with the
    /// clock), or null.
    static sndPlayListEntry* pickRandomEntry(sndPlayList* list);
    /// The next unplayed entry: the first one in a sequential playlist, else
    /// one drawn at random; null when all have played.
    static sndPlayListEntry* pickUnplayed(sndPlayList* list);

private:
    sndPlayListStore(const sndPlayListStore&) = delete;
    sndPlayListStore& operator=(const sndPlayListStore&) = delete;

    /// The building playlist holds ENTRY_COUNT_MAX entries.
    bool _buildingFull();
    /// Frees a record's entries and empties it.
    static void _clearRecord(sndPlayList* record);
    void _reset();

    sndMusicLock m_lock;
    sndPlayList* m_buildingPlayList;
    sndPlayListNameTable* m_nameTable;
    sndPlayList m_playLists[PLAYLIST_COUNT];
    sndPlayList* m_freePlayList;
};
