// The playlist-file reader of the music manager over arbitrary files.
//
// The input is the playlist file "list.plf"; the in-memory files (host
// seams) also hold a few music files, a folder of them and a file of another
// kind, so that entries, folders and refusals all occur. The file is loaded
// twice (the second load finds the name taken, or fails as the first did).
// Checks: what was loaded is a playlist of at most 256 entries, each an
// existing music file whose path fits its record; no file is left open; and
// once the manager is gone, banks 0 and 7 hold what they held before.
#include "fuzz_check.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MemoryMgr.h"
#include "Parser.h"
#include "host_files.h"
#include "sndMusicManagerFMod.h"
#include "sndPlayList.h"
#include "sndTypes.h"

namespace {

class FuzzMemoryMgr : public MemoryMgr {
public:
    void outOfMemory(int) override {}
};

const char* const kMusic[] = {
    "a.ogg", "b.MP3", "music/c.mod", "music/d.xm", "music/e.wav", "music/f.it", "music/long name with spaces.ogg"};

FuzzMemoryMgr* setUp() {
    FuzzMemoryMgr* mgr = new FuzzMemoryMgr;
    for (int bank = 0; bank <= SND_MEMORY_BANK; ++bank) {
        const bool heap = bank == 0 || bank == SND_MEMORY_BANK;
        mgr->defineBank(MEMORY_LOCATION_0, heap ? MEMORY_BANK_HEAP : MEMORY_BANK_LINEAR, "fuzz",
                        heap ? 4u << 20 : 1024);
    }
    if (mgr->initialize() != 0) abort();
    for (const char* path : kMusic) HostFiles::put(path, "music");
    HostFiles::put("music/notes.txt", "not music");
    return mgr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzMemoryMgr* s_memory = setUp();
    g_MemoryPtr = s_memory;
    const unsigned int bank0 = s_memory->getBank(0)->bytesInUse;
    const unsigned int bank7 = s_memory->getBank(SND_MEMORY_BANK)->bytesInUse;
    HostFiles::put("list.plf", std::string(reinterpret_cast<const char*>(data), size));

    sndMusicManagerFMod* music = new sndMusicManagerFMod;
    FUZZ_CHECK(music != nullptr);
    FUZZ_CHECK(music->initialize() == 1);
    // The playlist's name as the reader takes it: the first line's text.
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    Parser names(&text[0]);
    const char* name = names.ParseLine() ? names.GetToken("\n") : nullptr;
    for (int load = 0; load < 2; ++load) {
        const int loaded = music->loadPlayListFile("list.plf");
        FUZZ_CHECK(HostFiles::openCount() == 0);
        FUZZ_CHECK(!(loaded && load == 1));  // the name is taken by then
        if (!loaded) continue;
        FUZZ_CHECK(name != nullptr);
        const sndPlayList* list = music->findPlayList(name);
        FUZZ_CHECK(list != nullptr);
        int count = 0;
        for (const sndPlayListEntry* e = list->firstEntry; e; e = e->next, ++count) {
            FUZZ_CHECK(memchr(e->path, 0, sizeof e->path) != nullptr);
            FUZZ_CHECK(isMusicFile(e->path) && fileExists(e->path));
        }
        FUZZ_CHECK(count == list->entryCount && count > 0 && count <= sndMusicManagerFMod::ENTRY_COUNT_MAX);
    }
    music->shutdown();
    delete music;
    FUZZ_CHECK(HostFiles::openCount() == 0);
    FUZZ_CHECK(s_memory->getBank(0)->bytesInUse == bank0);
    FUZZ_CHECK(s_memory->getBank(SND_MEMORY_BANK)->bytesInUse == bank7);
    FUZZ_CHECK(s_memory->checkMemory(0, nullptr, false) == 0);
    FUZZ_CHECK(s_memory->checkMemory(SND_MEMORY_BANK, nullptr, false) == 0);
    return 0;
}
