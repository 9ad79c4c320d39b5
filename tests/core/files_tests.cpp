// Directory listing, directory creation, read-only files and the browser.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MemoryMgr.h"
#include "Platform.h"
#include "TempDir.h"
#include "TestMemory.h"

namespace {

using Platform::DirEntry_t;

std::vector<std::string> entries(const DirEntry_t* list, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(list[i]);
    return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

unsigned int bank0InUse() { return g_MemoryPtr->getBank(0)->bytesInUse; }

TEST(ScanDir, TwoFilesGiveFourEntries) {
    TempDir dir;
    dir.write("b.txt", "b");
    dir.write("a.ogg", "a");
    std::string d = dir.root();
    unsigned int before = bank0InUse();
    DirEntry_t* list = nullptr;
    int n = Platform::ScanDir(d.c_str(), &list, nullptr, nullptr);
    ASSERT_EQ(n, 4);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(sorted(entries(list, n)), sorted({d + "/.", d + "/..", d + "/a.ogg", d + "/b.txt"}));
    EXPECT_GE(bank0InUse(), before + 4 * sizeof(DirEntry_t)) << "the list lives in bank 0";
    Platform::ScanDirFree(list);
    EXPECT_EQ(bank0InUse(), before);
    Platform::ScanDirFree(nullptr);
}

TEST(ScanDir, SubdirectoriesAreListedAndTheDirectoryIsUsedUnchanged) {
    TempDir dir;
    dir.mkdir("sub");
    dir.write("sub/inner.txt", "x");
    // A relative path with a backslash inside, as a caller might pass it.
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    ASSERT_TRUE(SetCurrentDirectoryA(dir.root().c_str()));
    DirEntry_t* list = nullptr;
    int n = Platform::ScanDir("sub\\.", &list, nullptr, nullptr);
    SetCurrentDirectoryA(cwd);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(sorted(entries(list, n)), sorted({"sub\\./.", "sub\\./..", "sub\\./inner.txt"}));
    Platform::ScanDirFree(list);
}

int keepNothing(const char*) { return 0; }
int keepOgg(const char* path) {
    size_t n = std::strlen(path);
    return n > 4 && std::strcmp(path + n - 4, ".ogg") == 0 ? 1 : -1;
}

TEST(ScanDir, FilterKeepsOnlyPositiveResults) {
    TempDir dir;
    for (const char* name : {"one.ogg", "two.wav", "three.ogg", "four.mp3"}) dir.write(name, "x");
    std::string d = dir.root();
    unsigned int before = bank0InUse();

    DirEntry_t* list = nullptr;
    EXPECT_EQ(Platform::ScanDir(d.c_str(), &list, keepNothing, nullptr), 0);
    ASSERT_NE(list, nullptr) << "a block to free even when nothing was kept";
    Platform::ScanDirFree(list);
    EXPECT_EQ(bank0InUse(), before);

    list = nullptr;
    int n = Platform::ScanDir(d.c_str(), &list, keepOgg, nullptr);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(sorted(entries(list, n)), sorted({d + "/one.ogg", d + "/three.ogg"}));
    Platform::ScanDirFree(list);
}

int descending(const void* a, const void* b) {
    return -std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

TEST(ScanDir, ComparisonSortsTheKeptRecords) {
    TempDir dir;
    for (const char* name : {"m.ogg", "a.ogg", "z.ogg", "q.wav", "c.ogg"}) dir.write(name, "x");
    std::string d = dir.root();
    DirEntry_t* list = nullptr;
    int n = Platform::ScanDir(d.c_str(), &list, keepOgg, descending);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(entries(list, n), (std::vector<std::string>{d + "/z.ogg", d + "/m.ogg", d + "/c.ogg", d + "/a.ogg"}));
    Platform::ScanDirFree(list);
}

TEST(ScanDir, MissingOrUnsearchableDirectoryLeavesThePointer) {
    TempDir dir;
    DirEntry_t* const sentinel = reinterpret_cast<DirEntry_t*>(0x1234);
    DirEntry_t* list = sentinel;
    EXPECT_EQ(Platform::ScanDir(dir.path("missing").c_str(), &list, nullptr, nullptr), -1);
    EXPECT_EQ(list, sentinel);
    std::string file = dir.write("plain.txt", "x");
    EXPECT_EQ(Platform::ScanDir(file.c_str(), &list, nullptr, nullptr), -1);
    EXPECT_EQ(list, sentinel);
    // A directory whose pattern would not fit in 259 characters is refused,
    // not searched under a cut name.
    std::string tooLong = dir.root() + std::string(400, '/');
    EXPECT_EQ(Platform::ScanDir(tooLong.c_str(), &list, nullptr, nullptr), -1);
    EXPECT_EQ(list, sentinel);
    EXPECT_EQ(Platform::ScanDir(nullptr, &list, nullptr, nullptr), -1);
    EXPECT_EQ(list, sentinel);
}

TEST(ScanDir, LongPathsAreCutNeverOverrun) {
    TempDir dir;
    std::string name(60, 'n');
    dir.write(name + ".ogg", "x");
    dir.write("s.ogg", "x");
    // The same directory spelt long: 250 characters, so that the pattern
    // fits but "dir/" + the long name does not.
    std::string d = dir.root();
    while (d.size() < 248) d += "/.";
    if (d.size() < 250) d += std::string(250 - d.size(), '/');
    ASSERT_EQ(d.size(), 250u);

    unsigned int largest = 0;
    DirEntry_t* list = nullptr;
    int n = Platform::ScanDir(d.c_str(), &list, nullptr, nullptr);
    ASSERT_EQ(n, 4);
    std::vector<std::string> got = sorted(entries(list, n));
    std::string longEntry = (d + "/" + name + ".ogg").substr(0, 259);
    EXPECT_EQ(got, sorted({d + "/.", d + "/..", d + "/s.ogg", longEntry}));
    for (const std::string& e : got) EXPECT_LE(e.size(), 259u);
    EXPECT_EQ(g_MemoryPtr->checkMemory(0, &largest, false), 0) << "block headers intact";
    Platform::ScanDirFree(list);
}

// Files added while the list is filled are not listed beyond the count of
// the first pass.
struct Grower {
    static TempDir* dir;
    static int calls;
    static int filter(const char*) {
        if (calls++ == 0)
            for (int i = 0; i < 20; ++i) dir->write("late" + std::to_string(i) + ".ogg", "x");
        return 1;
    }
};
TempDir* Grower::dir = nullptr;
int Grower::calls = 0;

TEST(ScanDir, EntriesAddedBetweenThePassesDoNotOverrun) {
    TempDir dir;
    dir.write("a.ogg", "x");
    dir.write("b.ogg", "x");
    Grower::dir = &dir;
    Grower::calls = 0;
    DirEntry_t* list = nullptr;
    int n = Platform::ScanDir(dir.root().c_str(), &list, Grower::filter, nullptr);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(Grower::calls, 4);
    unsigned int largest = 0;
    EXPECT_EQ(g_MemoryPtr->checkMemory(0, &largest, false), 0);
    Platform::ScanDirFree(list);
}

// A manager whose bank 0 serves nothing.
TEST(ScanDir, OutOfMemoryGivesMinusOneAndANullList) {
    TempDir dir;
    dir.write("a.ogg", "x");
    {
        TestMemoryMgr empty;
        empty.defineBank(MEMORY_LOCATION_0, static_cast<e_MemoryBankType>(7), "none", 64);
        ASSERT_EQ(empty.initialize(), 0);
        DirEntry_t* list = reinterpret_cast<DirEntry_t*>(0x1234);
        EXPECT_EQ(Platform::ScanDir(dir.root().c_str(), &list, nullptr, nullptr), -1);
        EXPECT_EQ(list, nullptr);
    }
    TestMemory::restore();
}

TEST(Files, CreateDir) {
    TempDir dir;
    std::string sub = dir.path("new");
    EXPECT_NE(Platform::CreateDir(sub.c_str()), 0);
    EXPECT_TRUE(GetFileAttributesA(sub.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(Platform::CreateDir(sub.c_str()), 0) << "exists already";
    EXPECT_EQ(Platform::CreateDir(dir.path("no\\parent").c_str()), 0) << "parents are not created";
    EXPECT_EQ(Platform::CreateDir(nullptr), 0);
}

TEST(Files, ReadOnly) {
    TempDir dir;
    std::string file = dir.write("f.txt", "x");
    EXPECT_FALSE(Platform::fileIsReadOnly(file.c_str()));
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(Platform::fileIsReadOnly(file.c_str()));
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);  // lets the folder go
    EXPECT_TRUE(Platform::fileIsReadOnly(dir.path("missing.txt").c_str())) << "a missing path counts as read-only";
    EXPECT_TRUE(Platform::fileIsReadOnly(nullptr));
}

TEST(Files, WebBrowserRefusesWhatIsNoWebAddress) {
    LogCapture log;
    TempDir dir;
    // Programs, local files and other schemes never reach the shell.
    std::string command = "C:\\windows\\system32\\cmd.exe";
    for (const std::string& url : {command, dir.root(), std::string("file:///C:/windows/win.ini"),
                                   std::string("mailto:someone@example.com"), std::string("")})
        Platform::SpawnWebBrowser(url.c_str());
    Platform::SpawnWebBrowser(nullptr);
    auto pieces = log.pieces();
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[0].text, "Failed to execute URL: C:\\windows\\system32\\cmd.exe\f");
    EXPECT_EQ(pieces[1].text, "Failed to execute URL: " + dir.root() + "\f");
    EXPECT_EQ(pieces[5].text, "Failed to execute URL: (null)\f");
    for (const auto& p : pieces) EXPECT_EQ(p.level, 2);
}

TEST(Files, WebBrowserReadsNoFurtherThanTheAddress) {
    // An address shorter than "http://" that ends right before an
    // inaccessible page: reading past its terminator would fault.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const DWORD page = system.dwPageSize;
    char* pages = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &old));
    LogCapture log;
    for (const char* url : {"h", "http:/", ""}) {
        char* end = pages + page - (std::strlen(url) + 1);
        std::memcpy(end, url, std::strlen(url) + 1);
        Platform::SpawnWebBrowser(end);
    }
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Failed to execute URL: h\f", "Failed to execute URL: http:/\f",
                                                     "Failed to execute URL: \f"}));
    VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace
