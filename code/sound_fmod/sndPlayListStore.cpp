// The music's playlist store: building, loading and removing playlists, and
// choosing the next entry.
//
//   1. Records and the free list
//   2. Building a playlist
//   3. Playlists from a directory or a playlist file
//   4. Choosing the next entry
#include "sndPlayListStore.h"

#include <cstdio>
#include <cstring>

#include "File.h"
#include "MemoryMgr.h"
#include "Parser.h"
#include "Platform.h"
#include "Random.h"
#include "sndMusicExt_internal.h"
#include "sndPlayListNameTable.h"
#include "udLogger.h"

namespace {

// Bank of the playlist file's text and its parser.
const int kTextBank = 0;

// A failed load frees what it took, in the order it was taken.
struct PlayListFile_s {
    _TavFileType_s* file = nullptr;
    char* text = nullptr;
    Parser* parser = nullptr;

    ~PlayListFile_s() {
        if (text) g_MemoryPtr->free(kTextBank, text);
        delete parser;
        if (file) File::close(file);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// 1. Records and the free list
// ---------------------------------------------------------------------------

sndPlayListStore::sndPlayListStore() : m_buildingPlayList(nullptr), m_nameTable(nullptr), m_freePlayList(nullptr) {
    memset(m_playLists, 0, sizeof(m_playLists));
    _reset();
}

sndPlayListStore::~sndPlayListStore() { close(); }

bool sndPlayListStore::open() {
    sndMusicGuard guard(m_lock);
    delete m_nameTable;
    m_nameTable = sndPlayListNameTable::create();
    m_buildingPlayList = nullptr;
    _reset();
    return m_nameTable != nullptr;
}

void sndPlayListStore::close() {
    sndMusicGuard guard(m_lock);
    _reset();
    delete m_nameTable;
    m_nameTable = nullptr;
    m_buildingPlayList = nullptr;
}

bool sndPlayListStore::isOpen() {
    sndMusicGuard guard(m_lock);
    return m_nameTable != nullptr;
}

void sndPlayListStore::_clearRecord(sndPlayList* record) {
    sndPlayListEntry* entry = record->firstEntry;
    while (entry) {
        sndPlayListEntry* next = entry->next;
        sndMusicExtState::forgetLoopOf(entry);
        delete entry;
        entry = next;
    }
    record->firstEntry = nullptr;
    record->entryCount = 0;
}

void sndPlayListStore::reset() {
    sndMusicGuard guard(m_lock);
    _reset();
}

void sndPlayListStore::_reset() {
    m_freePlayList = nullptr;
    // Record 0 pushed first, so record 63 is handed out first.
    for (int i = 0; i < PLAYLIST_COUNT; ++i) {
        _clearRecord(&m_playLists[i]);
        m_playLists[i].nextFree = m_freePlayList;
        m_freePlayList = &m_playLists[i];
    }
}

sndPlayList* sndPlayListStore::find(const char* name) {
    sndMusicGuard guard(m_lock);
    return m_nameTable && name ? m_nameTable->find(name) : nullptr;
}

bool sndPlayListStore::isBuilding(const sndPlayList* record) {
    sndMusicGuard guard(m_lock);
    return record && record == m_buildingPlayList;
}

const char* sndPlayListStore::nameOf(const sndPlayList* record, char* buffer, unsigned int size) {
    sndMusicGuard guard(m_lock);
    const char* name = m_nameTable && record ? m_nameTable->nameOf(record) : nullptr;
    snprintf(buffer, size, "%s", name ? name : "");
    return buffer;
}

// ---------------------------------------------------------------------------
// 2. Building a playlist
// ---------------------------------------------------------------------------

int sndPlayListStore::createPlayList(const char* name, unsigned short mode) {
    sndMusicGuard guard(m_lock);
    if (!name) {
        udLogger::log(udLogger::e_Error, "Playlist could not be created. No name given.\f");
        return 0;
    }
    // The table keeps 127 characters: a longer name could never be found
    // again and could be taken twice.
    if (strlen(name) > NAME_LENGTH_MAX) {
        udLogger::log(udLogger::e_Error,
                      "Playlist ^C00FF00%s^c could not be created. Names have at most %d characters.\f", name,
                      (int)NAME_LENGTH_MAX);
        return 0;
    }
    if (!m_nameTable) return 0;  // shut down
    if (m_buildingPlayList) {
        udLogger::log(udLogger::e_Error,
                      "Playlist ^C00FF00%s^c could not be created. Previous playlist had not been finalized.\f", name);
        return 0;
    }
    if (m_nameTable->find(name)) {
        udLogger::log(udLogger::e_Error, "Could not create music playlist ^C00FF00%s^c, name already in use.\f", name);
        return 0;
    }
    sndPlayList* record = m_freePlayList;
    if (!record || !m_nameTable->insert(name, record)) {
        udLogger::log(udLogger::e_Error, "Maximum playlist count reached.\f");
        return 0;
    }
    m_freePlayList = record->nextFree;
    record->nextFree = nullptr;
    record->mode = (mode & (PLAYLIST_SEQUENTIAL | PLAYLIST_RANDOM)) ? mode : (unsigned short)(mode | PLAYLIST_SEQUENTIAL);
    m_buildingPlayList = record;
    return 1;
}

int sndPlayListStore::addEntry(const char* path) {
    if (!path) return 0;
    sndMusicGuard guard(m_lock);
    if (!isMusicFile(path)) {
        udLogger::log(udLogger::e_Error,
                      "Entry ^C00FF00%s^c could not be added. The file's type is not supported.\f", path);
        return 0;
    }
    if (!m_buildingPlayList) {
        udLogger::log(udLogger::e_Error, "Entry ^C00FF00%s^c could not be added. Create a playlist first.\f", path);
        return 0;
    }
    if (m_buildingPlayList->entryCount >= ENTRY_COUNT_MAX) {
        udLogger::log(udLogger::e_Error,
                      "Entry ^C00FF00%s^c could not be added. A playlist has at most %d entries.\f", path,
                      (int)ENTRY_COUNT_MAX);
        return 0;
    }
    // A cut path would name another file, or none.
    if (strlen(path) > sndPlayListEntry::PATH_SIZE - 1) {
        udLogger::log(udLogger::e_Error,
                      "Entry ^C00FF00%s^c could not be added. Paths have at most %d characters.\f", path,
                      (int)sndPlayListEntry::PATH_SIZE - 1);
        return 0;
    }
    sndPlayListEntry* entry = new sndPlayListEntry;
    if (!entry) {
        udLogger::log(udLogger::e_Error, "Failed to create entry ^C00FF00%s^c. Out of memory.\f", path);
        return 0;
    }
    strcpy(entry->path, path);
    entry->played = false;
    entry->next = nullptr;
    sndPlayListEntry** link = &m_buildingPlayList->firstEntry;
    while (*link) link = &(*link)->next;
    *link = entry;
    ++m_buildingPlayList->entryCount;
    return 1;
}

int sndPlayListStore::finalizePlayList() {
    sndMusicGuard guard(m_lock);
    if (!m_buildingPlayList) {
        udLogger::log(udLogger::e_Error, "Could not finalize playlist. No playlist created.\f");
        return 0;
    }
    m_buildingPlayList = nullptr;
    return 1;
}

void sndPlayListStore::removePlayList(const char* name, const sndPlayList* inUse, const sndPlayList* alsoInUse) {
    sndMusicGuard guard(m_lock);
    if (!m_nameTable) return;  // shut down
    sndPlayList* record = name ? m_nameTable->find(name) : nullptr;
    if (!record) {
        udLogger::log(udLogger::e_Error,
                      "Playlist ^C00FF00%s^c could not be removed. No play list by that name.\f", name ? name : "");
        return;
    }
    // The queued playlist too: it would take over as a free record.
    if (record == m_buildingPlayList || record == inUse || record == alsoInUse) {
        udLogger::log(udLogger::e_Error, "Playlist ^C00FF00%s^c could not be removed. Play list is in use.\f", name);
        return;
    }
    _clearRecord(record);
    record->mode = 0;
    record->nextFree = m_freePlayList;
    m_freePlayList = record;
    m_nameTable->remove(name);
}

// ---------------------------------------------------------------------------
// 3. Playlists from a directory or a playlist file
// ---------------------------------------------------------------------------

int sndPlayListStore::createPlayListFromDirectory(const char* name, const char* directory, unsigned short mode) {
    if (!createPlayList(name, mode)) return 0;
    File::PathRecord_t* list = nullptr;
    int count = directory ? File::ScanDir(directory, &list, isMusicFile, nullptr) : -1;
    if (count > 0) {
        for (int i = 0; i < count; ++i) addEntry(list[i]);
        finalizePlayList();
        File::ScanDirFree(list);
        return 1;
    }
    udLogger::log(udLogger::e_Error, "No valid music files found in directory ^C00FF00%s^c.\f",
                  directory ? directory : "");
    finalizePlayList();
    removePlayList(name, nullptr, nullptr);
    File::ScanDirFree(list);
    return 0;
}

void sndPlayListStore::addDirectory(const char* directory) {
    if (!directory) return;
    Platform::DirEntry_t* list = nullptr;
    int count = Platform::ScanDir(directory, &list, isMusicFile, nullptr);
    // The scan lists subdirectories too; only files that open are music.
    for (int i = 0; i < count; ++i) {
        if (!fileExists(list[i])) continue;
        // The one line that says the playlist is full, not one per file.
        if (!addEntry(list[i]) && _buildingFull()) break;
    }
    if (list) Platform::ScanDirFree(list);
}

bool sndPlayListStore::_buildingFull() {
    sndMusicGuard guard(m_lock);
    return m_buildingPlayList && m_buildingPlayList->entryCount >= ENTRY_COUNT_MAX;
}

int sndPlayListStore::loadPlayListFile(const char* path) {
    if (!path) return 0;
    char extension[8];
    const char* ext = getFileExtension(path, extension, sizeof(extension));
    if (!ext || _stricmp(ext, "plf") != 0) {
        udLogger::log(udLogger::e_Error, "The file ^C00FF00%s^c is not a play list file (\".plf\").\f", path);
        return 0;
    }
    PlayListFile_s in;
    in.file = File::open(path, "r");
    if (!in.file) {
        udLogger::log(udLogger::e_Error, "The file ^C00FF00%s^c could not be opened.\f", path);
        return 0;
    }
    const unsigned int length = File::getLength(in.file);
    if (length == 0) {
        udLogger::log(udLogger::e_Error, "The file ^C00FF00%s^c is empty.\f", path);
        return 0;
    }
    if (length < 0xFFFFFFFFu) in.text = static_cast<char*>(g_MemoryPtr->alloc(kTextBank, length + 1));
    if (!in.text) {
        udLogger::log(udLogger::e_Error, "Out of Memory.\f");
        return 0;
    }
    memset(in.text, 0, length + 1);
    File::read(in.text, length, 1, in.file);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in.text);
    // Notepad's "Unicode": every other byte zero, which no line can carry.
    if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        udLogger::log(udLogger::e_Error,
                      "The file ^C00FF00%s^c is UTF-16 text. Save play list files as ANSI or UTF-8.\f", path);
        return 0;
    }
    // A UTF-8 byte-order mark is no part of the playlist's name.
    char* text = in.text;
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) text += 3;
    in.parser = new Parser(text);
    if (!in.parser) {
        udLogger::log(udLogger::e_Error, "Out of Memory.\f");
        return 0;
    }

    // Each line is one token: the rest of the line after its leading blanks.
    const char* name = in.parser->ParseLine() ? in.parser->GetToken("\n") : nullptr;
    if (!name) return 0;
    const char* modeLine = in.parser->ParseLine() ? in.parser->GetToken("\n") : nullptr;
    if (!modeLine) return 0;
    unsigned short mode = 0;
    if (strstr(modeLine, "RANDOM")) mode |= PLAYLIST_RANDOM;
    if (strstr(modeLine, "REPEAT")) mode |= PLAYLIST_REPEAT;
    if (strstr(modeLine, "LOOP")) mode |= PLAYLIST_LOOP;
    if (!createPlayList(name, mode)) return 0;
    sndPlayList* record = find(name);

    while (in.parser->ParseLine()) {
        const char* token = in.parser->GetToken("\n");
        if (!token) continue;
        if (_buildingFull()) {
            udLogger::log(udLogger::e_Warning,
                          "Playlist file ^C00FF00%s^c names more than %d entries. The rest are ignored.\f", path,
                          (int)ENTRY_COUNT_MAX);
            break;
        }
        if (!isMusicFile(token)) addDirectory(token);
        else if (fileExists(token)) addEntry(token);
    }

    int entries;
    {
        sndMusicGuard guard(m_lock);
        entries = m_buildingPlayList == record && record ? record->entryCount : 0;
    }
    if (entries > 0) {
        finalizePlayList();
        return 1;
    }
    udLogger::log(udLogger::e_Error, "No valid music files found in playlist file ^C00FF00%s^c.\f", path);
    finalizePlayList();
    removePlayList(name, nullptr, nullptr);
    return 0;
}

// ---------------------------------------------------------------------------
// 4. Choosing the next entry (the music thread's)
// ---------------------------------------------------------------------------

void sndPlayListStore::clearPlayedMarks(sndPlayList* list) {
    if (!list) return;
    for (sndPlayListEntry* e = list->firstEntry; e; e = e->next) e->played = false;
}

sndPlayListEntry* sndPlayListStore::pickRandomEntry(sndPlayList* list) {
    if (!list) return nullptr;
    unsigned int n = 0;
    for (sndPlayListEntry* e = list->firstEntry; e; e = e->next)
        if (!e->played) ++n;
    if (n == 0) return nullptr;
    mt_srand(Platform::GetTime());
    const unsigned int k = mt_rand() % n + 1;
    unsigned int seen = 0;
    for (sndPlayListEntry* e = list->firstEntry; e; e = e->next)
        if (!e->played && ++seen == k) return e;
    return nullptr;
}

sndPlayListEntry* sndPlayListStore::pickUnplayed(sndPlayList* list) {
    if (!list) return nullptr;
    if (!(list->mode & PLAYLIST_SEQUENTIAL)) return pickRandomEntry(list);
    sndPlayListEntry* next = list->firstEntry;
    while (next && next->played) next = next->next;
    return next;
}

// ---------------------------------------------------------------------------
// 5. Looped entries
// ---------------------------------------------------------------------------

int sndPlayListStore::addEntryLooped(const char* path, unsigned int loopStart, unsigned int loopEnd) {
    if (!path) return 0;
    if (!isStreamFile(path) || loopStart > loopEnd) {
        udLogger::log(udLogger::e_Error,
                      "Entry ^C00FF00%s^c could not be added with loop points. Only streamed songs (mp2, mp3, ogg, "
                      "wav) loop, and the loop's start comes before its end.\f",
                      path);
        return 0;
    }
    sndMusicGuard guard(m_lock);
    if (!addEntry(path)) return 0;
    sndPlayList* list = m_buildingPlayList;
    sndPlayListEntry* last = list ? list->firstEntry : nullptr;
    while (last && last->next) last = last->next;
    if (last && sndMusicExtState::setLoopOf(last, loopStart, loopEnd)) return 1;
    udLogger::log(udLogger::e_Error, "Entry ^C00FF00%s^c could not be added. Too many entries have loop points.\f",
                  path);
    // Taken out again: the entry was the list's last.
    sndPlayListEntry** at = &list->firstEntry;
    while (*at != last) at = &(*at)->next;
    *at = nullptr;
    --list->entryCount;
    delete last;
    return 0;
}
