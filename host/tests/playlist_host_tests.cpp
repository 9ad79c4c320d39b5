// The playlist-file reader on the host, under the sanitizers, over the
// in-memory files of the host seams: what each kind of file gives, and that
// the banks are as they were once the manager is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "MemoryMgr.h"
#include "TestMemory.h"
#include "host_files.h"
#include "sndMusicManagerFMod.h"
#include "sndPlayList.h"
#include "sndTypes.h"

namespace {

class PlayListHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestMemory::restore();
        HostFiles::clear();
        for (const char* path : {"a.ogg", "b.MP3", "music/c.mod", "music/d.xm", "music/notes.txt"})
            HostFiles::put(path, "bytes");
        bank0 = g_MemoryPtr->getBank(0)->bytesInUse;
        bank7 = g_MemoryPtr->getBank(SND_MEMORY_BANK)->bytesInUse;
        music = new sndMusicManagerFMod;
        ASSERT_NE(music, nullptr);
        ASSERT_EQ(music->initialize(), 1);
    }
    void TearDown() override {
        music->shutdown();
        delete music;
        EXPECT_EQ(HostFiles::openCount(), 0);
        EXPECT_EQ(g_MemoryPtr->getBank(0)->bytesInUse, bank0);
        EXPECT_EQ(g_MemoryPtr->getBank(SND_MEMORY_BANK)->bytesInUse, bank7);
        HostFiles::clear();
    }
    std::vector<std::string> entries(const char* name) {
        std::vector<std::string> paths;
        const sndPlayList* list = music->findPlayList(name);
        if (list)
            for (const sndPlayListEntry* e = list->firstEntry; e; e = e->next) paths.push_back(e->path);
        return paths;
    }

    sndMusicManagerFMod* music = nullptr;
    unsigned int bank0 = 0, bank7 = 0;
};

TEST_F(PlayListHostTest, FilesGiveTheirEntriesOrAreRefused) {
    const std::string many = "Many\nSEQUENTIAL\n" + [] {
        std::string lines;
        for (int i = 0; i < 300; ++i) lines += "a.ogg\n";
        return lines;
    }();
    const struct {
        const char* what;
        std::string text;
        const char* name;  // null: refused
        unsigned short mode;
        std::vector<std::string> paths;
    } cases[] = {
        {"entries and a folder",
         "Evening\nRANDOM REPEAT\na.ogg\nmissing.ogg\nmusic\n",
         "Evening",
         PLAYLIST_RANDOM | PLAYLIST_REPEAT,
         {"a.ogg", "music/c.mod", "music/d.xm"}},
        {"UTF-8 mark, CR LF, blanks and a comment",
         "\xEF\xBB\xBFNight\r\nLOOP\r\n  b.MP3\r\n// a.ogg\r\n",
         "Night",
         PLAYLIST_SEQUENTIAL | PLAYLIST_LOOP,
         {"b.MP3"}},
        {"no music file found", "Quiet\nREPEAT\nmissing.ogg\nmusic/notes.txt\n", nullptr, 0, {}},
        {"UTF-16", std::string("\xFF\xFEQ\0\n\0", 6), nullptr, 0, {}},
        {"name too long", std::string(140, 'N') + "\nRANDOM\na.ogg\n", nullptr, 0, {}},
        {"mode line missing", "Lonely\n", nullptr, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        HostFiles::put("list.plf", c.text);
        EXPECT_EQ(music->loadPlayListFile("list.plf"), c.name ? 1 : 0);
        if (!c.name) continue;
        const sndPlayList* list = music->findPlayList(c.name);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->mode, c.mode);
        EXPECT_EQ(entries(c.name), c.paths);
        EXPECT_EQ(music->loadPlayListFile("list.plf"), 0) << "the name is taken";
    }
    // A list holds 256 entries; the rest are named in one warning.
    LogCapture log;
    HostFiles::put("many.plf", many);
    EXPECT_EQ(music->loadPlayListFile("many.plf"), 1);
    EXPECT_EQ(entries("Many").size(), size_t(sndMusicManagerFMod::ENTRY_COUNT_MAX));
    EXPECT_TRUE(log.contains("names more than 256 entries"));
}

}  // namespace
