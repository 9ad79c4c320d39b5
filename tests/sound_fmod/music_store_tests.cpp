// The music's playlist store and name table: names, records,
// entries, playlist files and folders, and the choice of the next entry.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "MemoryMgr.h"
#include "Platform.h"
#include "Random.h"
#include "TempDir.h"
#include "TestMemory.h"
#include "WaveBuilder.h"
#include "sndPlayListNameTable.h"
#include "sndPlayListStore.h"

namespace {


const char* const kPlfNotAFile = "The file ^C00FF00%s^c is not a play list file (\".plf\").\f";

std::string format(const char* pattern, const std::string& arg) {
    char text[1024];
    snprintf(text, sizeof text, pattern, arg.c_str());
    return text;
}

// ---------------------------------------------------------------------------
// Name table
// ---------------------------------------------------------------------------

class NameTable : public testing::Test {
protected:
    void SetUp() override {
        bank0 = g_MemoryPtr->getBank(0)->bytesInUse;
        table = sndPlayListNameTable::create();
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override {
        delete table;
        EXPECT_EQ(g_MemoryPtr->getBank(0)->bytesInUse, bank0);
    }
    sndPlayListNameTable* table = nullptr;
    sndPlayList records[64] = {};
    unsigned int bank0 = 0;
};

// Bank 0 with room for the table and its buckets but not its node pool: the
// creation fails cleanly and gives every byte back. A manager of its own,
// whose bank cannot overflow into the system heap.
bool s_refuseSystemMemory = false;
void* systemAlloc(unsigned int size) { return s_refuseSystemMemory ? nullptr : malloc(size); }
void systemFree(void* block) { free(block); }

TEST(NameTableCreation, AShortBankFailsTheCreationAndTouchesNothing) {
    {
        s_refuseSystemMemory = false;
        TestMemoryMgr memory;
        memory.defineLocAllocCb(MEMORY_LOCATION_0, systemAlloc);
        memory.defineLocFreeCb(MEMORY_LOCATION_0, systemFree);
        memory.defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "short", 64u << 10);
        ASSERT_EQ(memory.initialize(), 0);
        s_refuseSystemMemory = true;
        // Holes of 512 bytes, kept apart, filled with garbage before they
        // are given back; then everything else in the bank taken.
        std::vector<void*> holes, fill;
        for (int i = 0; i < 4; ++i) {
            void* hole = memory.alloc(0, 512);
            ASSERT_NE(hole, nullptr);
            memset(hole, 0xAB, 512);
            holes.push_back(hole);
            fill.push_back(memory.alloc(0, 16));
        }
        for (unsigned int size = 32u << 10; size >= 16; size /= 2)
            while (void* block = memory.alloc(0, size)) fill.push_back(block);
        for (void* hole : holes) memory.free(0, hole);

        EXPECT_EQ(sndPlayListNameTable::create(), nullptr);

        for (void* block : fill)
            if (block) memory.free(0, block);
        EXPECT_EQ(memory.getBank(0)->bytesInUse, 0u);
        sndPlayListNameTable* table = sndPlayListNameTable::create();
        EXPECT_NE(table, nullptr) << "with the bank back, the table is made";
        delete table;
        EXPECT_EQ(memory.getBank(0)->bytesInUse, 0u);
    }
    TestMemory::restore();
}

TEST_F(NameTable, NamesMatchWithoutCaseAndSlashesOnlyHashAlike) {
    ASSERT_TRUE(table->insert("Menu", &records[0]));
    EXPECT_EQ(table->find("MENU"), &records[0]);
    EXPECT_EQ(table->find("menu"), &records[0]);
    EXPECT_EQ(sndPlayListNameTable::bucketOf("music/a"), sndPlayListNameTable::bucketOf("MUSIC\\A"));
    ASSERT_TRUE(table->insert("music/a", &records[1]));
    EXPECT_EQ(table->find("music\\a"), nullptr);
    EXPECT_EQ(table->find("Music/A"), &records[1]);
    EXPECT_EQ(table->find("Men"), nullptr);
}

TEST_F(NameTable, LongNamesAreStoredCut) {
    const std::string name(130, 'x');
    ASSERT_TRUE(table->insert(name.c_str(), &records[0]));
    EXPECT_EQ(table->find(name.substr(0, 127).c_str()), &records[0]);
    EXPECT_EQ(table->find(name.c_str()), nullptr);
}

TEST_F(NameTable, RemovingFromTheMiddleOfABucketKeepsTheOthersAndReusesTheNode) {
    // Names of one bucket: found by trying.
    std::vector<std::string> same;
    const unsigned int bucket = sndPlayListNameTable::bucketOf("n0");
    for (int i = 0; same.size() < 4; ++i) {
        std::string name = "n" + std::to_string(i);
        if (sndPlayListNameTable::bucketOf(name.c_str()) == bucket) same.push_back(name);
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(table->insert(same[i].c_str(), &records[i]));
    EXPECT_EQ(table->freeNodes(), 61);
    table->remove(same[1].c_str());
    EXPECT_EQ(table->find(same[0].c_str()), &records[0]);
    EXPECT_EQ(table->find(same[1].c_str()), nullptr);
    EXPECT_EQ(table->find(same[2].c_str()), &records[2]);
    ASSERT_TRUE(table->insert(same[3].c_str(), &records[3]));
    EXPECT_EQ(table->freeNodes(), 61);
    EXPECT_EQ(table->find(same[3].c_str()), &records[3]);
}

TEST_F(NameTable, SixtyFourInsertsAndRemovesInAnyOrderGiveEveryNodeBack) {
    std::vector<int> order;
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(table->insert(("list " + std::to_string(i)).c_str(), &records[i]));
        order.push_back((i * 37) % 64);
    }
    EXPECT_EQ(table->freeNodes(), 0);
    EXPECT_FALSE(table->insert("one too many", &records[0]));
    for (int i : order) {
        EXPECT_EQ(table->find(("LIST " + std::to_string(i)).c_str()), &records[i]);
        table->remove(("list " + std::to_string(i)).c_str());
    }
    EXPECT_EQ(table->freeNodes(), 64);
}

// ---------------------------------------------------------------------------
// Music files
// ---------------------------------------------------------------------------

TEST(MusicFiles, ExtensionsFollowTheSplittingRules) {
    struct Case {
        const char* path;
        const char* extension;  // null: none
        int music;
    } cases[] = {
        {"theme.OGG", "OGG", 1},       {"a/b.c/song.mid", "mid", 1}, {"theme.mp4", "mp4", 0},
        {"theme", "theme", 0},         {"music/", "music/", 0},      {"mp3", "mp3", 1},
        {"a.b/c", "b/c", 0},           {"song.mp3.", "mp3", 1},      {"", nullptr, 0},
        {"...", nullptr, 0},           {"song.mp3 ", "mp3 ", 0},     {"x.MIDI", "MIDI", 1},
        {"x.rmi", "rmi", 1},           {"x.sgt", "sgt", 1},          {"x.oxm", "oxm", 1},
        {"x.it", "it", 1},             {"x.xm", "xm", 1},            {"x.s3m", "s3m", 1},
        {"x.mod", "mod", 1},           {"x.mp2", "mp2", 1},          {"x.wav", "wav", 1},
    };
    for (const Case& c : cases) {
        char buffer[16];
        const char* ext = getFileExtension(c.path, buffer, sizeof buffer);
        if (c.extension) EXPECT_STREQ(ext, c.extension) << c.path;
        else EXPECT_EQ(ext, nullptr) << c.path;
        EXPECT_EQ(isMusicFile(c.path), c.music) << c.path;
    }
    EXPECT_EQ(isMusicFile(nullptr), 0);
    // Only the first 4096 characters count.
    std::string longPath(4096, 'a');
    longPath += ".ogg";
    EXPECT_EQ(isMusicFile(longPath.c_str()), 0);
    EXPECT_EQ(isMusicFile(("x." + std::string(4000, 'a') + ".ogg").c_str()), 1);
}

// ---------------------------------------------------------------------------
// Building playlists
// ---------------------------------------------------------------------------

// The store alone, as the music manager owns it: no engine, no thread.
class MusicStore : public testing::Test {
protected:
    void SetUp() override {
        for (int bank : {0, 7}) banks[bank] = bytesInUse(bank);
        store = new sndPlayListStore;
        ASSERT_TRUE(store->open());
        log.clear();
    }
    void TearDown() override {
        delete store;
        for (int bank : {0, 7}) EXPECT_EQ(bytesInUse(bank), banks[bank]) << "bank " << bank << " not back";
    }
    static unsigned int bytesInUse(int bank) { return g_MemoryPtr->getBank(bank)->bytesInUse; }
    void makePlayList(const char* name, const std::vector<std::string>& files, unsigned short mode = 0) {
        ASSERT_EQ(store->createPlayList(name, mode), 1) << name;
        for (const std::string& f : files) ASSERT_EQ(store->addEntry(f.c_str()), 1) << f;
        ASSERT_EQ(store->finalizePlayList(), 1);
    }
    sndPlayListEntry* entryOf(const char* name, int index) {
        sndPlayList* list = store->find(name);
        sndPlayListEntry* e = list ? list->firstEntry : nullptr;
        while (e && index--) e = e->next;
        return e;
    }
    std::string writeTone(const std::string& name, double = 0.0) const {
        WaveBuilder wave;
        wave.data.assign(2000, '\0');
        return dir.write(name, wave.bytes());
    }

    TempDir dir;
    LogCapture log;
    sndPlayListStore* store = nullptr;
    unsigned int banks[8] = {};
};

TEST_F(MusicStore, CreateRefusesWithTheRightMessage) {
    ASSERT_EQ(store->createPlayList("Menu", 0), 1);
    EXPECT_EQ(store->createPlayList("Other", 0), 0);
    EXPECT_TRUE(log.contains("Playlist ^C00FF00Other^c could not be created. Previous playlist had not been finalized.\f"));
    ASSERT_EQ(store->finalizePlayList(), 1);
    EXPECT_EQ(store->createPlayList("MENU", 0), 0);
    EXPECT_TRUE(log.contains("Could not create music playlist ^C00FF00MENU^c, name already in use.\f"));
    EXPECT_EQ(store->createPlayList(nullptr, 0), 0);
    EXPECT_EQ(log.pieces().back().level, 2);

    // A name the table would cut is refused, so it can never be taken twice.
    const std::string longName(130, 'n');
    log.clear();
    EXPECT_EQ(store->createPlayList(longName.c_str(), 0), 0);
    EXPECT_TRUE(log.contains("could not be created. Names have at most 127 characters.\f"));
    EXPECT_EQ(store->find(longName.substr(0, 127).c_str()), nullptr);
    EXPECT_EQ(store->createPlayList(longName.substr(0, 127).c_str(), 0), 1);
    EXPECT_EQ(store->finalizePlayList(), 1);
}

TEST_F(MusicStore, SixtyFourPlaylistsAtMostAndAFreedRecordIsTakenAgain) {
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(store->createPlayList(("list " + std::to_string(i)).c_str(), 0), 1) << i;
        ASSERT_EQ(store->finalizePlayList(), 1);
    }
    log.clear();
    EXPECT_EQ(store->createPlayList("65th", 0), 0);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Maximum playlist count reached.\f"});
    store->removePlayList("LIST 7", nullptr, nullptr);
    EXPECT_EQ(store->createPlayList("65th", 0), 1);
    EXPECT_EQ(store->finalizePlayList(), 1);
}

TEST_F(MusicStore, ModesAndEntries) {
    struct Case {
        unsigned short given, stored;
    } modes[] = {{0, 1}, {3, 3}, {8, 9}, {2, 2}, {6, 6}, {0x40, 0x41}};
    for (const Case& c : modes) {
        ASSERT_EQ(store->createPlayList("m", c.given), 1);
        EXPECT_EQ(store->find("m")->mode, c.stored) << c.given;
        store->finalizePlayList();
        store->removePlayList("m", nullptr, nullptr);
    }

    // The type is tested before anything else.
    log.clear();
    for (const char* bad : {"theme.mp4", "theme", "music/"}) {
        EXPECT_EQ(store->addEntry(bad), 0);
        EXPECT_TRUE(log.contains(format("Entry ^C00FF00%s^c could not be added. The file's type is not supported.\f", bad)));
    }
    EXPECT_EQ(store->addEntry("theme.OGG"), 0);
    EXPECT_TRUE(log.contains("Entry ^C00FF00theme.OGG^c could not be added. Create a playlist first.\f"));
    EXPECT_EQ(store->addEntry(nullptr), 0);

    ASSERT_EQ(store->createPlayList("Menu", 0), 1);
    EXPECT_EQ(store->addEntry("theme.OGG"), 1);
    EXPECT_EQ(store->addEntry("a/b.c/song.mid"), 1);
    // A cut path would play another file.
    EXPECT_EQ(store->addEntry((std::string(300, 'p') + ".ogg").c_str()), 0);
    EXPECT_EQ(store->finalizePlayList(), 1);
    sndPlayList* list = store->find("menu");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entryCount, 2);
    EXPECT_STREQ(list->firstEntry->path, "theme.OGG");
    EXPECT_STREQ(list->firstEntry->next->path, "a/b.c/song.mid");
    EXPECT_FALSE(list->firstEntry->played);

    log.clear();
    EXPECT_EQ(store->finalizePlayList(), 0);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Could not finalize playlist. No playlist created.\f"});
}

TEST_F(MusicStore, RemoveRefusesUnknownAndBusyPlaylists) {
    store->removePlayList("nothing", nullptr, nullptr);
    EXPECT_TRUE(log.contains("Playlist ^C00FF00nothing^c could not be removed. No play list by that name.\f"));
    ASSERT_EQ(store->createPlayList("Building", 0), 1);
    store->removePlayList("building", nullptr, nullptr);
    EXPECT_TRUE(log.contains("Playlist ^C00FF00building^c could not be removed. Play list is in use.\f"));
    EXPECT_NE(store->find("Building"), nullptr);
    store->finalizePlayList();
    const unsigned int bank7 = bytesInUse(7);
    store->addEntry("x.ogg");  // refused: nothing is being built
    EXPECT_EQ(bytesInUse(7), bank7);
    // The records the music plays (its current and queued playlists).
    for (int which = 0; which < 2; ++which) {
        log.clear();
        sndPlayList* busy = store->find("Building");
        store->removePlayList("Building", which ? nullptr : busy, which ? busy : nullptr);
        EXPECT_TRUE(log.contains("Playlist ^C00FF00Building^c could not be removed. Play list is in use.\f"));
        EXPECT_EQ(store->find("Building"), busy);
    }
    store->removePlayList("Building", nullptr, nullptr);
    EXPECT_EQ(store->find("Building"), nullptr);
}

// ---------------------------------------------------------------------------
// Playlists from folders and files
// ---------------------------------------------------------------------------

TEST_F(MusicStore, AFolderGivesItsMusicFilesOrNothing) {
    dir.mkdir("music");
    writeTone("music/a.wav", 0.1);
    writeTone("music/b.wav", 0.1);
    dir.write("music/notes.txt", "x");
    dir.mkdir("music/sub.ogg");
    ASSERT_EQ(store->createPlayListFromDirectory("Folder", dir.path("music").c_str(), PLAYLIST_RANDOM), 1);
    sndPlayList* list = store->find("Folder");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entryCount, 2);
    EXPECT_EQ(list->mode, PLAYLIST_RANDOM);

    dir.mkdir("empty");
    dir.write("empty/readme.txt", "x");
    const unsigned int bank7 = bytesInUse(7);
    for (const std::string& folder : {dir.path("empty"), dir.path("missing")}) {
        log.clear();
        EXPECT_EQ(store->createPlayListFromDirectory("None", folder.c_str(), 0), 0);
        EXPECT_TRUE(log.contains(format("No valid music files found in directory ^C00FF00%s^c.\f", folder)));
        EXPECT_EQ(store->find("None"), nullptr);
    }
    EXPECT_EQ(bytesInUse(7), bank7);
    EXPECT_EQ(store->createPlayList("None", 0), 1);  // the name is free again
    store->finalizePlayList();
}

TEST_F(MusicStore, APlaylistFileGivesNameModeFilesAndFolders) {
    const std::string a = writeTone("a.wav", 0.1);
    dir.mkdir("extra");
    writeTone("extra/c.wav", 0.1);
    writeTone("extra/d.wav", 0.1);
    const std::string plf = dir.write(
        "LIST.PLF", "  Menu music\r\nREPEAT,RANDOM LOOP\r\n" + a + "\r\n// extras\r\n\r\n" + dir.path("missing.ogg") +
                        "\r\n" + dir.path("extra") + "\r\n" + a + " \r\n");
    ASSERT_EQ(store->loadPlayListFile(plf.c_str()), 1) << log.all();
    sndPlayList* list = store->find("Menu music");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->mode, PLAYLIST_RANDOM | PLAYLIST_REPEAT | PLAYLIST_LOOP);
    ASSERT_EQ(list->entryCount, 3);
    EXPECT_EQ(std::string(list->firstEntry->path), a);
    // The store is open for the next playlist.
    EXPECT_EQ(store->createPlayList("next", 0), 1);
    store->finalizePlayList();
}

// A file saved with a UTF-8 mark, and one that names the same song without
// end: the mark is no part of the name, and one playlist holds at most
// ENTRY_COUNT_MAX entries.
TEST_F(MusicStore, AByteOrderMarkIsSkippedAndEndlessEntriesAreBounded) {
    const std::string a = writeTone("a.wav", 0.1);
    ASSERT_EQ(store->loadPlayListFile(dir.write("bom.plf", "\xEF\xBB\xBFMenu\r\nREPEAT\r\n" + a + "\r\n").c_str()), 1);
    EXPECT_NE(store->find("Menu"), nullptr) << "the mark became part of the name";

    std::string endless = "Endless\nREPEAT\n";
    for (int i = 0; i < 4 * sndPlayListStore::ENTRY_COUNT_MAX; ++i) endless += a + "\n";
    const std::string path = dir.write("endless.plf", endless);
    const unsigned int bank7 = bytesInUse(7);
    log.clear();
    ASSERT_EQ(store->loadPlayListFile(path.c_str()), 1);
    sndPlayList* list = store->find("Endless");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entryCount, (int)sndPlayListStore::ENTRY_COUNT_MAX);
    EXPECT_LT(bytesInUse(7) - bank7, 2 * sndPlayListStore::ENTRY_COUNT_MAX * sizeof(sndPlayListEntry));
    EXPECT_EQ(log.texts(), std::vector<std::string>{format(
                               "Playlist file ^C00FF00%s^c names more than 256 entries. The rest are ignored.\f", path)});
    // Entry by entry, the same bound.
    ASSERT_EQ(store->createPlayList("ByHand", 0), 1);
    for (int i = 0; i < sndPlayListStore::ENTRY_COUNT_MAX; ++i) ASSERT_EQ(store->addEntry(a.c_str()), 1);
    log.clear();
    EXPECT_EQ(store->addEntry(a.c_str()), 0);
    EXPECT_EQ(log.texts(), std::vector<std::string>{format(
                               "Entry ^C00FF00%s^c could not be added. A playlist has at most 256 entries.\f", a)});
    store->finalizePlayList();
}

TEST_F(MusicStore, BadPlaylistFilesCreateNothingAndLoseNothing) {
    const std::string missingEntry = dir.path("gone.ogg");
    struct Case {
        const char* file;
        std::string content;  // not written when "<none>"
        std::string message;  // empty: nothing logged
    } cases[] = {
        {"empty.plf", "", "The file ^C00FF00%s^c is empty.\f"},
        {"comments.plf", "// a\n// b\n", ""},
        {"nameonly.plf", "Name\n", ""},
        {"allmissing.plf", "Missing\n\n" + missingEntry + "\n" + dir.path("nofolder") + "\n",
         "No valid music files found in playlist file ^C00FF00%s^c.\f"},
        {"junk.plf", std::string("\x01\xFF\x00\x7F\xC3junk", 9) + "\n\n\n", ""},
        {"longline.plf", "Long\n\n" + std::string(100000, 'z') + ".ogg\n",
         "No valid music files found in playlist file ^C00FF00%s^c.\f"},
        {"longname.plf", std::string(130, 'L') + "\n\n" + missingEntry + "\n", "Names have at most 127 characters."},
        {"missing.plf", "<none>", "The file ^C00FF00%s^c could not be opened.\f"},
        {"list.txt", "Name\n\nx.ogg\n", kPlfNotAFile},
        {"unicode.plf", std::string("\xFF\xFEN\0a\0m\0e\0\r\0\n\0", 14),
         "The file ^C00FF00%s^c is UTF-16 text. Save play list files as ANSI or UTF-8.\f"},
        {"unicodebe.plf", std::string("\xFE\xFF\0N\0a\0m\0e", 10),
         "The file ^C00FF00%s^c is UTF-16 text. Save play list files as ANSI or UTF-8.\f"},
    };
    const unsigned int bank0 = bytesInUse(0), bank7 = bytesInUse(7);
    for (const Case& c : cases) {
        const std::string path = c.content == "<none>" ? dir.path(c.file) : dir.write(c.file, c.content);
        log.clear();
        EXPECT_EQ(store->loadPlayListFile(path.c_str()), 0) << c.file;
        if (c.message.empty()) EXPECT_TRUE(log.texts().empty()) << c.file << ": " << log.all();
        else EXPECT_TRUE(log.contains(format(c.message.c_str(), path))) << c.file << ": " << log.all();
        EXPECT_EQ(bytesInUse(0), bank0) << c.file;
        EXPECT_EQ(bytesInUse(7), bank7) << c.file;
        // Nothing left half-built.
        EXPECT_EQ(store->createPlayList("probe", 0), 1) << c.file;
        store->finalizePlayList();
        store->removePlayList("probe", nullptr, nullptr);
    }
    EXPECT_EQ(store->loadPlayListFile(nullptr), 0);
    EXPECT_EQ(store->find("Missing"), nullptr);
}

// ---------------------------------------------------------------------------
// The next entry
// ---------------------------------------------------------------------------

TEST_F(MusicStore, TheRandomDrawFollowsTheSeededGenerator) {
    makePlayList("r", {"a.ogg", "b.ogg", "c.ogg", "d.ogg"}, PLAYLIST_RANDOM);
    sndPlayList* list = store->find("r");
    entryOf("r", 1)->played = true;  // three unplayed: a, c, d
    for (int round = 0; round < 20; ++round) {
        const unsigned int before = Platform::GetTime();
        sndPlayListEntry* picked = sndPlayListStore::pickRandomEntry(list);
        const unsigned int after = Platform::GetTime();
        ASSERT_NE(picked, nullptr);
        // k = r mod n + 1 among the unplayed in list order, the generator
        // seeded with the clock.
        std::vector<sndPlayListEntry*> expected;
        for (unsigned int t = before; t - before <= after - before; ++t) {
            mt_srand(t);
            const unsigned int k = mt_rand() % 3 + 1;
            expected.push_back(entryOf("r", k == 1 ? 0 : k == 2 ? 2 : 3));
        }
        EXPECT_NE(std::find(expected.begin(), expected.end(), picked), expected.end()) << round;
        Platform::Sleep(3);
    }
    for (int i : {0, 2, 3}) entryOf("r", i)->played = true;
    EXPECT_EQ(sndPlayListStore::pickRandomEntry(list), nullptr);
}

}  // namespace
