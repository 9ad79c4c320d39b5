// The demo game run as a player would: game.exe is started from bin/, its
// window is found and sent key presses, and what it leaves behind (exit code,
// log, settings file) is checked. The settings go to a temporary
// application-data folder and the log to a temporary file, so the runs touch
// nothing of the build's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "AppDataFolder.h"
#include "TempDir.h"

namespace {

const char kTitle[] = "Demo Game";  // game.dat's title
const UINT kScanEscape = 0x01, kScanF = 0x21;

// One run of game.exe with its window.
class GameRun {
public:
    // program: game.exe of bin/ by default; a copy elsewhere still finds the
    // DLLs in bin/, the working folder it inherits.
    explicit GameRun(const std::string& args, const std::string& program = "game.exe") {
        std::string line = "\"" + program + "\" " + args;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        m_started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &m_process) != FALSE;
    }
    ~GameRun() {
        if (!m_started) return;
        if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(m_process.hProcess, 99);
        CloseHandle(m_process.hProcess);
        CloseHandle(m_process.hThread);
    }
    GameRun(const GameRun&) = delete;
    GameRun& operator=(const GameRun&) = delete;

    bool started() const { return m_started; }

    // The game's main window once it is visible, or null after the wait.
    HWND waitForWindow(DWORD timeoutMs = 20000) {
        for (DWORD waited = 0; m_started && waited < timeoutMs; waited += 50) {
            m_window = nullptr;
            EnumWindows(findWindow, reinterpret_cast<LPARAM>(this));
            if (m_window) return m_window;
            if (WaitForSingleObject(m_process.hProcess, 50) == WAIT_OBJECT_0) break;
        }
        return nullptr;
    }

    // A key pressed and released, as the keyboard would deliver it.
    static void press(HWND window, UINT scanCode, UINT virtualKey) {
        PostMessageA(window, WM_KEYDOWN, virtualKey, 1 | (scanCode << 16));
        PostMessageA(window, WM_KEYUP, virtualKey, 1 | (scanCode << 16) | (1u << 30) | (1u << 31));
    }

    // The exit code, or -1 if the game is still running after the wait.
    long waitForExit(DWORD timeoutMs = 30000) {
        DWORD code = 0;
        if (!m_started || WaitForSingleObject(m_process.hProcess, timeoutMs) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(m_process.hProcess, &code))
            return -1;
        return long(code);
    }

private:
    static BOOL CALLBACK findWindow(HWND window, LPARAM self) {
        GameRun* run = reinterpret_cast<GameRun*>(self);
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        char title[64] = "";
        GetWindowTextA(window, title, sizeof title);
        if (pid != run->m_process.dwProcessId || !IsWindowVisible(window) || std::string(title) != kTitle) return TRUE;
        run->m_window = window;
        return FALSE;
    }

    PROCESS_INFORMATION m_process = {};
    bool m_started = false;
    HWND m_window = nullptr;
};

bool isFullscreen(HWND window) { return (GetWindowLongA(window, GWL_STYLE) & WS_CAPTION) == 0; }

// Waits until the window is in the wanted mode (the game switches on its own
// frame, after the key message has reached it).
bool waitForMode(HWND window, bool fullscreen) {
    for (int i = 0; i < 200; ++i) {
        if (isFullscreen(window) == fullscreen) return true;
        Sleep(25);
    }
    return false;
}

class Game : public ::testing::Test {
protected:
    void SetUp() override {
        m_appData = m_folder.mkdir("AppData");
        ASSERT_TRUE(m_appDataFolder.pointTo(m_appData));
        SetEnvironmentVariableA("UD_LOG_PATH", m_folder.path("game").c_str());
    }
    void TearDown() override { SetEnvironmentVariableA("UD_LOG_PATH", nullptr); }

    int setting(const char* key) {
        return int(GetPrivateProfileIntA("Window", key, -12345, (m_appData + "/Ferncastle.ini").c_str()));
    }
    std::string log() const { return m_folder.read("game.log.txt"); }

    TempDir m_folder;
    AppDataFolder m_appDataFolder;
    std::string m_appData;
};

TEST_F(Game, EndsByItselfAndShutsDownInOrderWithNothingLeft) {
    GameRun run("-seconds 1");
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitForExit(), 0);

    const std::string text = log();
    // Shut-down: window first, then the bank report with the command line
    // already given back, and the memory manager last.
    const size_t destroyed = text.find("...DestroyWindow(): Success!");
    const size_t report = text.find("Memory banks");
    const size_t ended = text.find("Demo game ended");
    ASSERT_NE(destroyed, std::string::npos) << text;
    ASSERT_NE(report, std::string::npos) << text;
    ASSERT_NE(ended, std::string::npos) << text;
    EXPECT_LT(destroyed, report);
    EXPECT_LT(report, ended);
    for (int bank = 0; bank <= 8; ++bank) {
        char name[16];
        std::snprintf(name, sizeof name, "......%2d ", bank);
        const size_t line = text.find(name, report);
        ASSERT_NE(line, std::string::npos) << "bank " << bank << "\n" << text;
        const std::string row = text.substr(line, text.find('\n', line) - line);
        EXPECT_NE(row.find("in use        0 "), std::string::npos) << row;
        EXPECT_NE(row.find("check 0"), std::string::npos) << row;
    }
}

TEST_F(Game, EscapeQuitsAndFullScreenAndPlaceAreKeptBetweenRuns) {
    {
        GameRun run("-seconds 60");
        HWND window = run.waitForWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(waitForMode(window, false)) << "a first run starts windowed";
        GameRun::press(window, kScanF, 'F');
        EXPECT_TRUE(waitForMode(window, true)) << "F switches to full screen";
        GameRun::press(window, kScanEscape, VK_ESCAPE);
        EXPECT_EQ(run.waitForExit(), 0) << "Escape quits";
    }
    EXPECT_EQ(setting("Fullscreen"), 1);

    {
        GameRun run("-seconds 60");
        HWND window = run.waitForWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(waitForMode(window, true)) << "the last run ended in full screen";
        GameRun::press(window, kScanF, 'F');
        ASSERT_TRUE(waitForMode(window, false)) << "F switches back to a window";
        // The player moves the window; the next run opens it there.
        SetWindowPos(window, nullptr, 123, 87, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        GameRun::press(window, kScanEscape, VK_ESCAPE);
        EXPECT_EQ(run.waitForExit(), 0);
    }
    EXPECT_EQ(setting("Fullscreen"), 0);
    EXPECT_EQ(setting("X"), 123);
    EXPECT_EQ(setting("Y"), 87);

    GameRun run("-seconds 2");
    HWND window = run.waitForWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(isFullscreen(window));
    RECT rect = {};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 123);
    EXPECT_EQ(rect.top, 87);
    EXPECT_EQ(run.waitForExit(), 0);
}

// A place saved on a larger desktop (or a moved monitor) lies off this one:
// the window opens wholly on the screen, as near the saved place as fits.
TEST_F(Game, SavedPlaceOffTheScreenKeepsTheWindowInside) {
    const int desktopWidth = GetSystemMetrics(SM_CXSCREEN), desktopHeight = GetSystemMetrics(SM_CYSCREEN);
    const struct {
        int x, y;
    } places[] = {{5000, 4000}, {-3000, -200}, {desktopWidth - 100, 40}, {30, desktopHeight - 20}};
    for (const auto& place : places) {
        const std::string ini = m_appData + "/Ferncastle.ini";
        WritePrivateProfileStringA("Window", "X", std::to_string(place.x).c_str(), ini.c_str());
        WritePrivateProfileStringA("Window", "Y", std::to_string(place.y).c_str(), ini.c_str());
        GameRun run("-seconds 2");
        HWND window = run.waitForWindow();
        ASSERT_NE(window, nullptr) << place.x << ", " << place.y;
        RECT rect = {};
        GetWindowRect(window, &rect);
        EXPECT_GE(rect.left, 0) << place.x << ", " << place.y;
        EXPECT_GE(rect.top, 0) << place.x << ", " << place.y;
        EXPECT_LE(rect.right, desktopWidth) << place.x << ", " << place.y;
        EXPECT_LE(rect.bottom, desktopHeight) << place.x << ", " << place.y;
        // Only the direction that was off moves.
        if (place.x >= 0 && place.x < desktopWidth - 900) {
            EXPECT_EQ(rect.left, place.x);
        }
        if (place.y >= 0 && place.y < desktopHeight - 700) {
            EXPECT_EQ(rect.top, place.y);
        }
        EXPECT_EQ(run.waitForExit(), 0);
    }
}

}  // namespace

namespace {

// A title the window cannot take (the window class it also names is limited
// to 255 characters) is refused like any bad value: the game opens its window
// with the default title.
TEST_F(Game, DataFileTitleThatNamesNoWindowKeepsTheDefault) {
    char bin[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryA(sizeof bin, bin), 0u);
    const std::string program = m_folder.path("game.exe");
    ASSERT_TRUE(CopyFileA((std::string(bin) + "\\game.exe").c_str(), program.c_str(), FALSE));

    const struct {
        std::string title;
        const char* expected;
    } cases[] = {
        {"My Game", "My Game"},
        {std::string(255, 'T'), nullptr},  // the longest usable: kept
        {"", kTitle},
        {std::string(256, 'T'), kTitle},
    };
    for (const auto& c : cases) {
        const std::string expected = c.expected ? c.expected : c.title;
        m_folder.write("game.dat", "window {\n    title = \"" + c.title + "\"\n}\n");
        GameRun run("-seconds 0", program);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.waitForExit(), 0) << c.title.size() << " characters";
        EXPECT_NE(log().find("...Window 800x600, title \"" + expected + "\"\n"), std::string::npos)
            << c.title.size() << " characters\n" << log();
    }
}

}  // namespace
