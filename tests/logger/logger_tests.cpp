#include "udLogger.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Captured {
    int level;
    std::string text;
};

std::mutex g_captureLock;
std::vector<Captured> g_captured;

void captureFn(int level, const char* text, void*) {
    std::lock_guard<std::mutex> guard(g_captureLock);
    g_captured.push_back({level, text});
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tempBase(const char* name) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    return std::string(dir) + name + std::to_string(GetCurrentProcessId());
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = tempBase("logtest");
        ASSERT_TRUE(udLogger::setLogPath(base.c_str()));
        g_captured.clear();
        udLogger::setCapture(captureFn, nullptr);
    }
    void TearDown() override {
        udLogger::setCapture(nullptr, nullptr);
        DeleteFileA((base + ".log.html").c_str());
        DeleteFileA((base + ".log.txt").c_str());
    }
    std::string text() { return readFile(base + ".log.txt"); }
    std::string html() { return readFile(base + ".log.html"); }
    std::string base;
};

TEST_F(LoggerTest, CaptureSeesEveryPieceFormattedAsHandedOver) {
    udLogger::log(0, "...FSOUND_Init( %d, %d ): ", 44100, 25);
    udLogger::log(2, "^CFF0000Failed!^c\f");
    udLogger::log(1, "%s %.02f %i\f", "vol", 0.333, -7);
    ASSERT_EQ(g_captured.size(), 3u);
    EXPECT_EQ(g_captured[0].level, 0);
    EXPECT_EQ(g_captured[0].text, "...FSOUND_Init( 44100, 25 ): ");
    EXPECT_EQ(g_captured[1].level, 2);
    EXPECT_EQ(g_captured[1].text, "^CFF0000Failed!^c\f");
    EXPECT_EQ(g_captured[2].text, "vol 0.33 -7\f");
}

TEST_F(LoggerTest, PiecesJoinIntoOneEntryUntilFormFeed) {
    udLogger::log(0, "...CreateWindow(): ");
    udLogger::log(0, "^C00FF00Success!^c\f");
    udLogger::log(1, "Playlist is Empty!\f");
    std::string t = text();
    EXPECT_NE(t.find("INFO  Thread"), std::string::npos) << t;
    EXPECT_NE(t.find(": ...CreateWindow(): Success!\n"), std::string::npos) << t;
    EXPECT_NE(t.find("WARN "), std::string::npos) << t;
    EXPECT_NE(t.find(": Playlist is Empty!\n"), std::string::npos) << t;
    EXPECT_EQ(t.find('^'), std::string::npos) << "mark-up must be stripped: " << t;
}

TEST_F(LoggerTest, HtmlRendersColoursAndEscapes) {
    udLogger::log(0, "a <b> & ^C00FF00green^c ^C12345 not a colour\f");
    std::string h = html();
    EXPECT_NE(h.find("a &lt;b&gt; &amp; <span style=\"color:#00FF00\">green</span> ^C12345 not a colour"),
              std::string::npos)
        << h;
}

TEST_F(LoggerTest, UnclosedColourIsClosedAtEntryEnd) {
    udLogger::log(0, "^CFFFFFFheading\f");
    std::string h = html();
    EXPECT_NE(h.find("<span style=\"color:#FFFFFF\">heading</span></div>"), std::string::npos) << h;
}

TEST_F(LoggerTest, EntryLevelIsTheWorstOfItsPieces) {
    udLogger::log(0, "...step: ");
    udLogger::log(2, "^CFF0000Failed!^c\f");
    EXPECT_NE(text().find("ERROR Thread"), std::string::npos) << text();
}

TEST_F(LoggerTest, ClientNameShownPerThread) {
    std::thread th([] {
        udLogger::registerClient("^CFF00FFMusicThread^c");
        udLogger::log(0, "from music\f");
    });
    th.join();
    std::string t = text();
    EXPECT_NE(t.find("MusicThread: from music"), std::string::npos) << t;
    EXPECT_NE(html().find("<span style=\"color:#FF00FF\">MusicThread</span>"), std::string::npos);
}

TEST_F(LoggerTest, ThreadsNeverMixPiecesOfTheirEntries) {
    const int kEntries = 300;
    auto worker = [](char id) {
        for (int i = 0; i < kEntries; ++i) {
            udLogger::log(0, "[%c", id);
            udLogger::log(0, "%c", id);
            udLogger::log(0, "%c]\f", id);
        }
    };
    std::thread a(worker, 'a'), b(worker, 'b');
    a.join();
    b.join();
    std::string t = text();
    size_t aa = 0, bb = 0, pos = 0;
    while ((pos = t.find("[aaa]", pos)) != std::string::npos) ++aa, ++pos;
    pos = 0;
    while ((pos = t.find("[bbb]", pos)) != std::string::npos) ++bb, ++pos;
    EXPECT_EQ(aa, (size_t)kEntries);
    EXPECT_EQ(bb, (size_t)kEntries);
}

// Removing a capture waits for a call still inside it, so the caller may
// destroy what the function writes into as soon as setCapture() returns.
TEST_F(LoggerTest, RemovingTheCaptureWaitsForACallInsideIt) {
    struct Slow {
        volatile LONG inside = 0;
        volatile LONG done = 0;
    } slow;
    udLogger::setCapture(
        [](int, const char*, void* user) {
            Slow* s = static_cast<Slow*>(user);
            InterlockedExchange(&s->inside, 1);
            Sleep(200);
            InterlockedExchange(&s->done, 1);
        },
        &slow);
    std::thread th([] { udLogger::log(0, "slow capture\f"); });
    while (!slow.inside) Sleep(1);
    udLogger::setCapture(nullptr, nullptr);
    EXPECT_EQ(slow.done, 1) << "setCapture returned while the old capture was still running";
    th.join();
}

TEST_F(LoggerTest, LongPieceIsCapturedWhole) {
    std::string big(10000, 'x');
    udLogger::log(0, "%s\f", big.c_str());
    ASSERT_EQ(g_captured.size(), 1u);
    EXPECT_EQ(g_captured[0].text, big + "\f");
}

TEST_F(LoggerTest, ReportLastErrorWritesCodeAndSystemText) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    ReportLastError();
    ASSERT_EQ(g_captured.size(), 1u);
    EXPECT_EQ(g_captured[0].level, 2);
    EXPECT_NE(g_captured[0].text.find("^CFF0000"
                                      "2^c"),
              std::string::npos)
        << g_captured[0].text;
    EXPECT_GT(g_captured[0].text.size(), 30u) << "system text expected: " << g_captured[0].text;
}

// The HTML log is a whole page after every entry (a browser shows it while
// the game runs, or after a crash), titled with the program's name, and
// warnings and errors stand out from information.
TEST_F(LoggerTest, HtmlIsAWholeTitledPageWithWarningsAndErrorsMarked) {
    const std::string tail = "</body></html>\n";
    auto endsWithTail = [&](const std::string& h) {
        return h.size() >= tail.size() && h.compare(h.size() - tail.size(), tail.size(), tail) == 0 &&
               h.find(tail) == h.size() - tail.size();
    };
    std::string h = html();
    EXPECT_NE(h.find("<title>logger_tests log</title>"), std::string::npos) << h;
    EXPECT_TRUE(endsWithTail(h)) << h;

    udLogger::log(0, "all well\f");
    udLogger::log(1, "a warning\f");
    udLogger::log(0, "...step: ");
    udLogger::log(2, "^CFF0000Failed!^c\f");
    h = html();
    EXPECT_TRUE(endsWithTail(h)) << "one closing tail after the last entry: " << h;
    EXPECT_NE(h.find("<div class=\"l0\">"), std::string::npos) << h;
    EXPECT_NE(h.find("<div class=\"l1\">"), std::string::npos) << h;
    EXPECT_NE(h.find("<div class=\"l2\">"), std::string::npos) << h;
    EXPECT_LT(h.find("all well"), h.find("a warning"));
    EXPECT_LT(h.find("a warning"), h.find("...step: "));
    // Levels 1 and 2 have a bar and a background of their own.
    for (const char* rule :
         {".l1{background:", ".l2{background:", "border-left-color:#ffd000", "border-left-color:#ff4040"})
        EXPECT_NE(h.find(rule), std::string::npos) << rule;
}

// A thread that ends in the middle of an entry (a step logged, its mark
// never) still has it written, marked as such, instead of losing it.
TEST_F(LoggerTest, UnfinishedEntryOfAnEndingThreadIsWrittenWithAMark) {
    std::thread([] {
        udLogger::registerClient("Leaver");
        udLogger::log(1, "...a step that never completes");
    }).join();
    EXPECT_NE(text().find("WARN  Leaver: ...a step that never completes [unfinished: the thread ended]\n"),
              std::string::npos)
        << text();
}

// Run only as the child of the test below, in a copy of this program whose
// folder takes no log files.
TEST(LoggerChild, DISABLED_LogsOneEntry) { udLogger::log(0, "entry of the child\f"); }

// A game whose folder takes no log files (installed where its user may not
// write) logs into the user's temporary folder, and says so first.
TEST(LoggerPlace, UnwritableGameFolderFallsBackToTheTemporaryFolder) {
    TempDir game, temp;
    char self[MAX_PATH], dll[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    ASSERT_GT(GetModuleFileNameA(GetModuleHandleA("logger.dll"), dll, sizeof dll), 0u);
    const std::string exe = game.path("child.exe");
    ASSERT_TRUE(CopyFileA(self, exe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(dll, game.path("logger.dll").c_str(), FALSE));
    // A folder where the log file would go: it cannot be opened as a file.
    ASSERT_TRUE(CreateDirectoryA(game.path("child.log.html").c_str(), nullptr));

    std::string tempDir = temp.root() + "/";
    for (char& c : tempDir)
        if (c == '/') c = '\\';
    char oldTmp[MAX_PATH] = "", oldTemp[MAX_PATH] = "", oldLogPath[MAX_PATH] = "", oldOutput[MAX_PATH] = "";
    const bool hadTmp = GetEnvironmentVariableA("TMP", oldTmp, sizeof oldTmp) > 0;
    const bool hadTemp = GetEnvironmentVariableA("TEMP", oldTemp, sizeof oldTemp) > 0;
    const bool hadLogPath = GetEnvironmentVariableA("UD_LOG_PATH", oldLogPath, sizeof oldLogPath) > 0;
    const bool hadOutput = GetEnvironmentVariableA("GTEST_OUTPUT", oldOutput, sizeof oldOutput) > 0;
    SetEnvironmentVariableA("TMP", tempDir.c_str());
    SetEnvironmentVariableA("TEMP", tempDir.c_str());
    SetEnvironmentVariableA("UD_LOG_PATH", nullptr);
    SetEnvironmentVariableA("GTEST_OUTPUT", nullptr);  // the child is no test program of the run
    std::string command = "\"" + exe + "\" --gtest_also_run_disabled_tests --gtest_filter=LoggerChild.*";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("TMP", hadTmp ? oldTmp : nullptr);
    SetEnvironmentVariableA("TEMP", hadTemp ? oldTemp : nullptr);
    SetEnvironmentVariableA("UD_LOG_PATH", hadLogPath ? oldLogPath : nullptr);
    SetEnvironmentVariableA("GTEST_OUTPUT", hadOutput ? oldOutput : nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(code, 0u);

    const std::string log = readFile(temp.path("child.log.txt"));
    const size_t notice = log.find("WARN  Logger: The log cannot be written beside the game (");
    const size_t entry = log.find("INFO  Thread ");
    ASSERT_NE(notice, std::string::npos) << log;
    EXPECT_NE(
        log.find("child.log.txt); it is written to " + tempDir + "child.log.txt and " + tempDir + "child.log.html."),
        std::string::npos)
        << log;
    ASSERT_NE(entry, std::string::npos) << log;
    EXPECT_LT(notice, entry);
    EXPECT_NE(log.find("entry of the child\n", entry), std::string::npos) << log;
}

}  // namespace
