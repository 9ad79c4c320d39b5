// Tests of file.dll on real files in a temporary folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "File.h"
#include "file_testctl.h"
#include "LogCapture.h"
#include "TempDir.h"

namespace {

// Bytes whose every 4-byte word is its own index, so any piece read shows
// where in the file it came from.
std::string indexedBytes(unsigned int words) {
    std::string bytes(words * 4, '\0');
    for (unsigned int i = 0; i < words; ++i) memcpy(&bytes[i * 4], &i, 4);
    return bytes;
}

std::string readAll(_TavFileType_s* file, unsigned int piece) {
    std::string out;
    std::vector<char> buffer(piece);
    unsigned int got;
    while ((got = File::readBytes(buffer.data(), piece, file)) > 0) out.append(buffer.data(), got);
    return out;
}

std::string threadText(DWORD id) { return std::to_string((unsigned long)id); }

}  // namespace

TEST(FileRead, ReadsWholeFileInPiecesOfEverySize) {
    TempDir dir;
    const std::string bytes = indexedBytes(10000);  // 40000 bytes: several read-ahead buffers
    std::string path = dir.write("data.bin", bytes);
    // Pieces below, at and above the read-ahead buffer's size (16 KiB).
    for (unsigned int piece : {1u, 3u, 100u, 4096u, 16383u, 16384u, 16385u, 30000u, 40000u, 50000u}) {
        SCOPED_TRACE(piece);
        _TavFileType_s* file = File::open(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(File::getLength(file), 40000u);
        EXPECT_EQ(readAll(file, piece), bytes);
        EXPECT_EQ(File::tell(file), 40000);
        EXPECT_EQ(File::close(file), 0);
    }
}

TEST(FileRead, ElementReadsCountWholeElements) {
    TempDir dir;
    std::string path = dir.write("ten.bin", "0123456789");
    _TavFileType_s* file = File::open(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[16] = {0};
    EXPECT_EQ(File::read(buffer, 4, 2, file), 2u);
    EXPECT_EQ(std::string(buffer, 8), "01234567");
    // Two bytes left: no whole element of 4, but the bytes still arrive.
    memset(buffer, 0, sizeof(buffer));
    EXPECT_EQ(File::read(buffer, 4, 1, file), 0u);
    EXPECT_STREQ(buffer, "89");
    EXPECT_EQ(File::read(buffer, 4, 1, file), 0u);
    // The playlist loader's way: the whole file as one element.
    EXPECT_EQ(File::seek(file, 0, 0), 0);
    memset(buffer, 0, sizeof(buffer));
    EXPECT_EQ(File::read(buffer, File::getLength(file), 1, file), 1u);
    EXPECT_STREQ(buffer, "0123456789");
    File::close(file);
}

TEST(FileRead, TextModeKeepsEveryByte) {
    TempDir dir;
    std::string text = "Menu music\r\nRANDOM\r\n";
    std::string path = dir.write("list.plf", text);
    _TavFileType_s* file = File::open(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    unsigned int length = File::getLength(file);
    ASSERT_EQ(length, text.size());
    std::string buffer(length, '\0');
    EXPECT_EQ(File::read(&buffer[0], length, 1, file), 1u);
    EXPECT_EQ(buffer, text);
    File::close(file);
}

TEST(FileRead, EmptyFile) {
    TempDir dir;
    std::string path = dir.write("empty.txt", "");
    _TavFileType_s* file = File::open(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char c;
    EXPECT_EQ(File::getLength(file), 0u);
    EXPECT_EQ(File::readBytes(&c, 1, file), 0u);
    EXPECT_EQ(File::tell(file), 0);
    File::close(file);
}

TEST(FileSeek, FromEveryOrigin) {
    TempDir dir;
    const std::string bytes = indexedBytes(12000);  // 48000 bytes
    std::string path = dir.write("seek.bin", bytes);
    _TavFileType_s* file = File::open(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    struct Case {
        int offset, origin, result, position;
    } cases[] = {
        {400, 0, 0, 400},        // from the start
        {-100, 1, 0, 300},       // back from the current position (inside the read-ahead buffer)
        {30000, 1, 0, 30300},    // forward, out of the buffer
        {-4, 2, 0, 47996},       // from the end
        {0, 2, 0, 48000},        // the end itself
        {100, 2, 0, 48100},      // past the end: allowed, reads give nothing
        {-1, 0, -1, 48100},      // before the start: refused, position kept
        {-60000, 2, -1, 48100},  // before the start from the end
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        EXPECT_EQ(File::seek(file, c.offset, c.origin), c.result);
        EXPECT_EQ(File::tell(file), c.position);
        char got[4];
        unsigned int expected = c.position + 4 <= 48000 ? 4 : 0;
        ASSERT_EQ(File::readBytes(got, 4, file), expected);
        if (expected) {
            EXPECT_EQ(std::string(got, 4), bytes.substr(c.position, 4));
        }
        File::seek(file, c.position, 0);
    }
    File::close(file);
}

TEST(FileErrors, CallerFaultsAreLoggedNotCrashed) {
    TempDir dir;
    std::string path = dir.write("x.bin", "abc");
    LogCapture log;
    char c;
    EXPECT_EQ(File::close(nullptr), -1);
    EXPECT_EQ(File::readBytes(&c, 1, nullptr), 0u);
    EXPECT_EQ(File::read(&c, 1, 1, nullptr), 0u);
    EXPECT_EQ(File::seek(nullptr, 0, 0), -1);
    EXPECT_EQ(File::tell(nullptr), -1);
    EXPECT_EQ(File::getLength(nullptr), 0u);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"File::close: no file given.\f", "File::readBytes: no file given.\f",
                                        "File::read: no file given.\f", "File::seek: no file given.\f",
                                        "File::tell: no file given.\f", "File::getLength: no file given.\f"}));
    log.clear();

    _TavFileType_s* file = File::open(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(File::seek(file, 0, 3), -1);
    EXPECT_EQ(File::close(file), 0);
    EXPECT_EQ(File::close(file), -1);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"File::seek: unknown origin 3 for ^C00FF00" + path + "^c.\f",
                                                     "File::close: the file is not open (closed twice?).\f"}));
    for (const LogCapture::Piece& p : log.pieces()) EXPECT_EQ(p.level, 2);
}

TEST(FileOpen, RefusesWhatItCannotOpen) {
    TempDir dir;
    std::string path = dir.write("x.bin", "abc");
    LogCapture log;
    // Missing files and folders give null silently: callers test existence this way.
    EXPECT_EQ(File::open(dir.path("missing.wav").c_str(), "rb"), nullptr);
    EXPECT_EQ(File::open(dir.root().c_str(), "r"), nullptr);
    EXPECT_EQ(File::open("", "r"), nullptr);
    EXPECT_TRUE(log.texts().empty());
    // Writing modes are refused even for a file that exists; nothing changes.
    for (const char* mode : {"w", "wb", "a", "r+", "rb+"}) {
        log.clear();
        EXPECT_EQ(File::open(path.c_str(), mode), nullptr) << mode;
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"File::open: the mode \"" + std::string(mode) +
                                                         "\" is not supported for ^C00FF00" + path +
                                                         "^c; files open for reading only (\"rb\", \"r\").\f"}));
    }
    EXPECT_EQ(dir.read("x.bin"), "abc");
    log.clear();
    EXPECT_EQ(File::open(nullptr, "rb"), nullptr);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"File::open: no path given.\f"}));
}

TEST(FileOpen, FileStaysReadableWhileOthersWriteIt) {
    // The settings writer and the sound engine may hold the same file.
    TempDir dir;
    std::string path = dir.write("shared.ini", "[Sound]\n");
    _TavFileType_s* file = File::open(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    FILE* writer = fopen(path.c_str(), "ab");
    ASSERT_NE(writer, nullptr);
    fclose(writer);
    _TavFileType_s* second = File::open(path.c_str(), "rb");
    EXPECT_NE(second, nullptr);
    File::close(second);
    File::close(file);
}

class FileScanDir : public testing::Test {
protected:
    void SetUp() override {
        dir.write("b.ogg", "b");
        dir.write("a.WAV", "a");
        dir.write("notes.txt", "n");
        dir.mkdir("sub.ogg");  // a folder, even with a music name, is not listed
        dir.write("sub.ogg/inner.ogg", "i");
    }
    static int isSound(const char* path) {
        const char* dot = strrchr(path, '.');
        return dot && (!_stricmp(dot, ".ogg") || !_stricmp(dot, ".wav"));
    }
    static int byPath(const void* a, const void* b) { return strcmp((const char*)a, (const char*)b); }
    static std::vector<std::string> sorted(File::PathRecord_t* list, int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back(list[i]);
        std::sort(out.begin(), out.end());
        return out;
    }
    TempDir dir;
};

TEST_F(FileScanDir, FilterKeepsMatchingFilesOnly) {
    File::PathRecord_t* list = nullptr;
    int count = File::ScanDir(dir.root().c_str(), &list, isSound, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(sorted(list, count), (std::vector<std::string>{dir.path("a.WAV"), dir.path("b.ogg")}));
    // Every record opens.
    for (int i = 0; i < count; ++i) {
        _TavFileType_s* file = File::open(list[i], "rb");
        EXPECT_NE(file, nullptr) << list[i];
        File::close(file);
    }
    File::ScanDirFree(list);
}

TEST_F(FileScanDir, WithoutFilterAndSorted) {
    File::PathRecord_t* list = nullptr;
    // A trailing separator is not doubled.
    int count = File::ScanDir((dir.root() + "/").c_str(), &list, nullptr, byPath);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(list[0], dir.path("a.WAV").c_str());
    EXPECT_STREQ(list[1], dir.path("b.ogg").c_str());
    EXPECT_STREQ(list[2], dir.path("notes.txt").c_str());
    File::ScanDirFree(list);
}

TEST_F(FileScanDir, NothingKeptAndMissingFolder) {
    File::PathRecord_t* list = reinterpret_cast<File::PathRecord_t*>(0x1234);
    EXPECT_EQ(File::ScanDir(
                  dir.root().c_str(), &list, [](const char*) { return 0; }, nullptr),
              0);
    EXPECT_EQ(list, nullptr);
    File::ScanDirFree(nullptr);

    list = reinterpret_cast<File::PathRecord_t*>(0x1234);
    EXPECT_EQ(File::ScanDir(dir.path("missing").c_str(), &list, nullptr, nullptr), -1);
    EXPECT_EQ(list, reinterpret_cast<File::PathRecord_t*>(0x1234));

    TempDir empty;
    list = reinterpret_cast<File::PathRecord_t*>(0x1234);
    EXPECT_EQ(File::ScanDir(empty.root().c_str(), &list, nullptr, nullptr), 0);
    EXPECT_EQ(list, nullptr);
}

TEST_F(FileScanDir, ManyFilesGrowTheList) {
    TempDir many;
    for (int i = 0; i < 100; ++i) many.write("f" + std::to_string(i) + ".ogg", "x");
    File::PathRecord_t* list = nullptr;
    int count = File::ScanDir(many.root().c_str(), &list, isSound, byPath);
    ASSERT_EQ(count, 100);
    for (int i = 1; i < count; ++i) EXPECT_LT(strcmp(list[i - 1], list[i]), 0);
    File::ScanDirFree(list);
}

TEST(FileThreads, TwoThreadsReadAtOnce) {
    TempDir dir;
    const std::string first = indexedBytes(50000), second = indexedBytes(30000);
    std::string firstPath = dir.write("first.bin", first), secondPath = dir.write("second.bin", second);
    LogCapture log;

    // Each thread reads its own files and, at the same time, takes pieces of
    // one file that both share: every piece must be whole and in order, and
    // together the pieces cover the shared file exactly once.
    _TavFileType_s* shared = File::open(firstPath.c_str(), "rb");
    ASSERT_NE(shared, nullptr);
    struct Result {
        bool ownFileOk = false;
        std::vector<std::pair<unsigned int, unsigned int>> pieces;  // first word, word count
        bool piecesWhole = true;
    } results[2];
    auto worker = [&](int n, const std::string& ownPath, const std::string& ownBytes) {
        File::registerThread();
        Result& r = results[n];
        for (int round = 0; round < 3; ++round) {
            _TavFileType_s* own = File::open(ownPath.c_str(), "rb");
            r.ownFileOk = own && readAll(own, 997) == ownBytes;
            File::close(own);
        }
        std::vector<unsigned int> words(64 + 32 * n);
        unsigned int got;
        while ((got = File::readBytes(words.data(), words.size() * 4, shared)) > 0) {
            unsigned int count = got / 4;
            for (unsigned int i = 1; i < count; ++i)
                if (words[i] != words[0] + i) r.piecesWhole = false;
            r.pieces.push_back({words[0], count});
        }
        File::unregisterThread();
    };
    std::thread a(worker, 0, firstPath, first), b(worker, 1, secondPath, second);
    a.join();
    b.join();
    File::close(shared);

    std::vector<std::pair<unsigned int, unsigned int>> all;
    for (const Result& r : results) {
        EXPECT_TRUE(r.ownFileOk);
        EXPECT_TRUE(r.piecesWhole);
        all.insert(all.end(), r.pieces.begin(), r.pieces.end());
    }
    std::sort(all.begin(), all.end());
    unsigned int next = 0;
    for (const auto& piece : all) {
        EXPECT_EQ(piece.first, next);
        next = piece.first + piece.second;
    }
    EXPECT_EQ(next, 50000u);
    EXPECT_TRUE(log.texts().empty()) << log.all();
}

TEST(FileThreads, RegistrationRecordsOwnershipAndFaults) {
    TempDir dir;
    std::string path = dir.write("kept.bin", "keep");
    LogCapture log;
    DWORD id = 0;
    _TavFileType_s* leaked = nullptr;
    std::thread t([&] {
        id = GetCurrentThreadId();
        File::registerThread();
        File::registerThread();  // nested
        leaked = File::open(path.c_str(), "rb");
        _TavFileType_s* closed = File::open(path.c_str(), "rb");
        File::close(closed);
        File::unregisterThread();  // still registered once: no report yet
        File::unregisterThread();
    });
    t.join();
    ASSERT_NE(leaked, nullptr);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"File::unregisterThread: the thread ^C00FF00" + threadText(id) +
                                                     "^c still holds ^C00FF00" + path + "^c open.\f"}));
    EXPECT_EQ(log.pieces()[0].level, 1);
    // The file stays open and usable from any thread.
    char buffer[4];
    EXPECT_EQ(File::readBytes(buffer, 4, leaked), 4u);
    EXPECT_EQ(File::close(leaked), 0);

    // An unregistered thread: one warning, then served as usual.
    log.clear();
    std::thread u([&] {
        id = GetCurrentThreadId();
        for (int i = 0; i < 2; ++i) {
            _TavFileType_s* file = File::open(path.c_str(), "rb");
            EXPECT_NE(file, nullptr);
            File::close(file);
        }
        File::PathRecord_t* list = nullptr;
        EXPECT_EQ(File::ScanDir(dir.root().c_str(), &list, nullptr, nullptr), 1);
        File::ScanDirFree(list);
        File::unregisterThread();
    });
    u.join();
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"File::open called by the unregistered thread ^C00FF00" +
                                                         threadText(id) + "^c; call File::registerThread first.\f",
                                                     "File::unregisterThread: the thread ^C00FF00" + threadText(id) +
                                                         "^c is not registered.\f"}));

    // Using an open file needs no registration: the sound engine reads on
    // threads of its own.
    log.clear();
    _TavFileType_s* opened = File::open(path.c_str(), "rb");
    std::thread reader([&] {
        char bytes[4];
        EXPECT_EQ(File::seek(opened, 0, 2), 0);
        EXPECT_EQ(File::tell(opened), 4);
        EXPECT_EQ(File::seek(opened, 0, 0), 0);
        EXPECT_EQ(File::readBytes(bytes, 4, opened), 4u);
        EXPECT_EQ(File::close(opened), 0);
    });
    reader.join();
    EXPECT_TRUE(log.texts().empty()) << log.all();

    // The thread that loaded the library is registered from the start.
    _TavFileType_s* file = File::open(path.c_str(), "rb");
    File::close(file);
    EXPECT_TRUE(log.texts().empty());
}

namespace {

// Parks the named call of a file at the test hook until `go`.
struct Parking {
    const char* function;
    HANDLE parked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Parking() {
        CloseHandle(parked);
        CloseHandle(go);
    }
};

void park(const char* function, void* user) {
    Parking* p = static_cast<Parking*>(user);
    if (strcmp(function, p->function) != 0) return;
    SetEvent(p->parked);
    WaitForSingleObject(p->go, 10000);
}

}  // namespace

// A call that is on its way into a file when another thread closes it: the
// close returns at once, the call fails with an entry instead of touching a
// freed file, and the file is freed when the call has left. The pointer then
// names no file for any later call.
TEST(FileThreads, CloseUnderAWaitingCallFreesTheFileAfterIt) {
    TempDir dir;
    std::string path = dir.write("x.bin", indexedBytes(64));
    struct Case {
        const char* function;
        long long failure;
        long long (*call)(_TavFileType_s* file);
    } cases[] = {
        {"readBytes", 0,
         [](_TavFileType_s* f) {
             char b[16];
             return (long long)File::readBytes(b, 16, f);
         }},
        {"read", 0,
         [](_TavFileType_s* f) {
             char b[16];
             return (long long)File::read(b, 4, 4, f);
         }},
        {"seek", -1, [](_TavFileType_s* f) { return (long long)File::seek(f, 4, 0); }},
        {"tell", -1, [](_TavFileType_s* f) { return (long long)File::tell(f); }},
        {"getLength", 0, [](_TavFileType_s* f) { return (long long)File::getLength(f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        _TavFileType_s* file = File::open(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        Parking parking;
        parking.function = c.function;
        fileTest_SetCallHook(park, &parking);
        long long result = 12345;
        std::thread caller([&] { result = c.call(file); });
        ASSERT_EQ(WaitForSingleObject(parking.parked, 10000), WAIT_OBJECT_0);
        LogCapture log;
        EXPECT_EQ(File::close(file), 0);
        SetEvent(parking.go);
        caller.join();
        fileTest_SetCallHook(nullptr, nullptr);
        EXPECT_EQ(result, c.failure);
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"File::" + std::string(c.function) + ": ^C00FF00" + path +
                                                         "^c was closed while the call waited.\f"}));
        log.clear();
        EXPECT_EQ(File::tell(file), -1);
        EXPECT_EQ(File::close(file), -1);
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"File::tell: the file is not open.\f",
                                                         "File::close: the file is not open (closed twice?).\f"}));
    }
    // Without a close, the same calls pass the hook and succeed.
    _TavFileType_s* file = File::open(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(cases[0].call(file), 16);
    EXPECT_EQ(File::close(file), 0);
}
