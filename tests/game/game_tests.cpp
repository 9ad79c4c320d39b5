// The demo game run as a player would: game.exe is started from bin/, its
// window is found and sent key presses, and what it leaves behind (exit code,
// log, settings file) is checked. The settings go to a temporary
// application-data folder and the log to a temporary file, so the runs touch
// nothing of the build's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
    // folder: the working folder, bin/ (inherited) when empty.
    explicit GameRun(const std::string& args, const std::string& program = "game.exe",
                     const std::string& folder = std::string()) {
        std::string line = "\"" + program + "\" " + args;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        m_started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   folder.empty() ? nullptr : folder.c_str(), &startup, &m_process) != FALSE;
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
// frame, after the key message has reached it): up to 20 s, as long as a
// window may take to appear, since a key pressed while the game still starts
// up waits in its queue, and in the emulated machine that start takes
// seconds.
bool waitForMode(HWND window, bool fullscreen) {
    for (int i = 0; i < 800; ++i) {
        if (isFullscreen(window) == fullscreen) return true;
        Sleep(25);
    }
    return false;
}

// Every bank of the report that follows `from` in the log holds nothing and
// checks sound.
void expectBanksEmpty(const std::string& text, size_t from) {
    for (int bank = 0; bank <= 8; ++bank) {
        char name[16];
        std::snprintf(name, sizeof name, "......%2d ", bank);
        const size_t line = text.find(name, from);
        ASSERT_NE(line, std::string::npos) << "bank " << bank << "\n" << text;
        const std::string row = text.substr(line, text.find('\n', line) - line);
        EXPECT_NE(row.find("in use        0 "), std::string::npos) << row;
        EXPECT_NE(row.find("check 0"), std::string::npos) << row;
    }
}

// Each text found after the one before it.
void expectInOrder(const std::string& text, const std::vector<std::string>& steps) {
    size_t at = 0;
    for (const std::string& step : steps) {
        const size_t found = text.find(step, at);
        ASSERT_NE(found, std::string::npos) << "\"" << step << "\" missing or out of order\n" << text;
        at = found + step.size();
    }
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
    expectBanksEmpty(text, report);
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
            << c.title.size() << " characters\n"
            << log();
    }
}

}  // namespace

namespace {

// A capture of the engine's output as the game writes it: a 44-byte WAVE
// header, then 16-bit stereo PCM.
struct Capture_s {
    unsigned int rate = 0;
    std::vector<short> pcm;  // interleaved
};

unsigned int read32(const std::string& b, size_t at) {
    return unsigned(static_cast<unsigned char>(b[at])) | unsigned(static_cast<unsigned char>(b[at + 1])) << 8 |
           unsigned(static_cast<unsigned char>(b[at + 2])) << 16 |
           unsigned(static_cast<unsigned char>(b[at + 3])) << 24;
}

::testing::AssertionResult readCapture(const std::string& bytes, Capture_s& capture) {
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 8, "WAVEfmt ") ||
        bytes.compare(36, 4, "data"))
        return ::testing::AssertionFailure() << "not a WAVE file of " << bytes.size() << " bytes";
    const unsigned int format = read32(bytes, 20), layout = read32(bytes, 32), size = read32(bytes, 40);
    if (format != 0x00020001u || layout != 0x00100004u) return ::testing::AssertionFailure() << "not 16-bit stereo PCM";
    if (size > bytes.size() - 44 || read32(bytes, 4) != 36 + size)
        return ::testing::AssertionFailure() << "sizes " << size << " and " << read32(bytes, 4)
                                             << " do not match the file's " << bytes.size() << " bytes";
    capture.rate = read32(bytes, 24);
    capture.pcm.resize(size / 2);
    std::memcpy(capture.pcm.data(), bytes.data() + 44, capture.pcm.size() * 2);
    return ::testing::AssertionSuccess();
}

// RMS level of each 20 ms of the capture.
std::vector<double> levels(const Capture_s& capture) {
    const size_t window = capture.rate / 50 * 2;
    std::vector<double> out;
    for (size_t at = 0; window && at + window <= capture.pcm.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) sum += double(capture.pcm[i]) * capture.pcm[i];
        out.push_back(std::sqrt(sum / window));
    }
    return out;
}

// The median level of the 200 ms before window `at` (at least 10).
double levelBefore(const std::vector<double>& level, size_t at) {
    std::vector<double> before(level.begin() + (at - 10), level.begin() + at);
    std::sort(before.begin(), before.end());
    return before[before.size() / 2];
}

// The line of the log that holds `at`.
std::string lineAt(const std::string& text, size_t at) {
    const size_t begin = text.rfind('\n', at);
    const size_t from = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(from, text.find('\n', at) - from);
}

// The capture position that the log gives after `marker` ("... at capture 1.234 s").
double capturePosition(const std::string& log, const std::string& marker) {
    const size_t found = log.find(marker);
    if (found == std::string::npos) return -1;
    const size_t at = log.find(" at capture ", found);
    double seconds = -1;
    if (at == std::string::npos || std::sscanf(log.c_str() + at, " at capture %lf", &seconds) != 1) return -1;
    return seconds;
}

// The game as make demo runs it: the scripted keys (effects, a playlist
// switch, the voice, pause, suspension, crossfade and a switch with it,
// volumes, mute) against the real plug-in and engine, with a capture of
// everything played.
bool pluginHasFactory() {
    HMODULE plugin = LoadLibraryA("sound_fmod.dll");
    const bool factory = plugin && GetProcAddress(plugin, "CreateSndSubsystem");
    if (plugin) FreeLibrary(plugin);
    return factory;
}

TEST_F(Game, ScriptedDemoPlaysEverythingFadesOnTheSwitchAndEndsEmpty) {
    if (!pluginHasFactory()) GTEST_SKIP() << "sound_fmod.dll exports no CreateSndSubsystem yet";

    const std::string capturePath = m_folder.path("capture.wav");
    GameRun run("-seconds 12 -script -capture \"" + capturePath + "\"");
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitForExit(300000), 0);

    const std::string text = log();
    expectInOrder(text, {
                            "Starting the demo game",
                            "...MemoryMgr::initialize(): Success!",
                            "...Command line: seconds 12, fullscreen no, script yes",
                            "...Platform::SystemCheck(): Success!",
                            "...CreateWindow(): Success!",
                            "...LoadSoundAPI( sound_fmod.dll ): Success!",
                            "Initializing FSound...",
                            "FSound Initialized!",
                            "...Capture to ",
                            "...Effects from data/sounds/effects.txt: 5 of 5 loaded",
                            "...Music extension version 1: gapless songs, crossfade on C, ducking by the voice",
                            "...Playlists: Folder and Evening",
                            "...Starting playlist Folder",
                            "Frame loop",
                            "...Music event: playlist switched: none -> Folder",
                            "...Switching to playlist Evening",
                            "...Music event: playlist switched: Folder -> Evening",
                            "...Paused",
                            "...Resumed",
                            "...Music suspended",
                            "...Music resumed",
                            "...Crossfade 2000 ms",
                            "...Switching to playlist Folder",
                            "...Music event: playlist switched: Evening -> Folder",
                            "...Muted",
                            "...Unmuted",
                            "Shutting Down FSound...",
                            "FSound Terminated!",
                            "...Capture complete: ",
                            "...UnloadSoundAPI(): Success!",
                            "...DestroyWindow(): Success!",
                            "Memory banks",
                            "Demo summary",
                            "effects played: 9",
                            "music events: ",
                            " on the game thread, 0 elsewhere, 0 lost\n",
                            "Demo game ended",
                        });
    // The Evening playlist's song is announced when it starts, and when it
    // ends, crossfaded out by the switch back.
    const size_t started = text.find("...Music event: song started: ", text.find("-> Evening"));
    ASSERT_NE(started, std::string::npos) << text;
    EXPECT_NE(lineAt(text, started).find(" [Evening] "), std::string::npos) << lineAt(text, started);
    const size_t ended = text.find("...Music event: song ended: ", text.find("...Switching to playlist Folder"));
    ASSERT_NE(ended, std::string::npos) << text;
    EXPECT_NE(lineAt(text, ended).find(" [Evening] "), std::string::npos) << lineAt(text, ended);
    expectBanksEmpty(text, text.find("Memory banks"));
    EXPECT_EQ(text.find("Out of memory"), std::string::npos) << text;

    Capture_s capture;
    ASSERT_TRUE(readCapture(m_folder.read("capture.wav"), capture));
    ASSERT_GT(capture.rate, 0u);
    const std::vector<double> level = levels(capture);
    ASSERT_FALSE(level.empty());
    EXPECT_GT(*std::max_element(level.begin(), level.end()), 500.0) << "the capture is silent";

    // The switch: the song that plays fades out (levels in between, not a
    // cut), then the other playlist's song starts. Effects are quiet from
    // before the switch until well after it. Emulated runs mix late, so the
    // second of fade may cover less of the capture: only its shape counts.
    const double switchAt = capturePosition(text, "...Switching to playlist Evening");
    ASSERT_GE(switchAt, 0.25) << text;
    const size_t start = size_t(switchAt * 50);
    ASSERT_LT(start + 10, level.size());
    const double music = levelBefore(level, start);
    ASSERT_GT(music, 200.0) << "no music before the switch";
    size_t bottom = start;
    while (bottom < level.size() && bottom < start + 150 && level[bottom] >= 0.2 * music) ++bottom;
    ASSERT_TRUE(bottom < level.size() && bottom < start + 150) << "the song does not fade out";
    const long between = std::count_if(level.begin() + start, level.begin() + bottom,
                                       [music](double l) { return l >= 0.3 * music && l <= 0.8 * music; });
    EXPECT_GE(between, 3) << "the song stops without a fade (" << bottom - start << " windows to the bottom)";
    bool nextSong = false;
    for (size_t i = bottom; i < level.size() && i < bottom + 150 && !nextSong; ++i) nextSong = level[i] > 0.3 * music;
    EXPECT_TRUE(nextSong) << "no song after the switch";

    // The switch back, with crossfade on: the songs overlap, so the music
    // never drops as it does in the fade above. Every 100 ms of the two
    // seconds keeps at least 0.3 of the level before it. A capture that
    // emulation let fall behind may hold less of them, but at least the
    // 1.2 s in which a fade out would have dropped.
    const double crossAt = capturePosition(text, "...Switching to playlist Folder");
    ASSERT_GE(crossAt, switchAt) << text;
    const size_t cross = size_t(crossAt * 50);
    const size_t crossEnd = std::min(cross + 100, level.size());
    ASSERT_GE(crossEnd, cross + 60) << "the capture holds " << level.size() * 20 << " ms, the crossfade starts at "
                                    << cross * 20;
    const double crossMusic = levelBefore(level, cross);
    ASSERT_GT(crossMusic, 200.0) << "no music before the crossfade";
    for (size_t at = cross; at + 5 <= crossEnd; at += 5) {
        double power = 0;
        for (size_t i = at; i < at + 5; ++i) power += level[i] * level[i] / 5;
        EXPECT_GE(std::sqrt(power), 0.3 * crossMusic)
            << "the music drops " << (at - cross) * 20 << " ms into the crossfade";
    }
}

// Losing the focus suspends the music and regaining it resumes it.
TEST_F(Game, FocusSuspendsAndResumesTheMusic) {
    if (!pluginHasFactory()) GTEST_SKIP() << "sound_fmod.dll exports no CreateSndSubsystem yet";
    GameRun run("-seconds 3");
    HWND window = run.waitForWindow();
    ASSERT_NE(window, nullptr);
    // Once the sound has started (the log is written entry by entry).
    for (int i = 0; i < 1200 && log().find("...Starting playlist") == std::string::npos; ++i) Sleep(50);
    PostMessageA(window, WM_ACTIVATEAPP, FALSE, 0);
    PostMessageA(window, WM_ACTIVATEAPP, TRUE, 0);
    EXPECT_EQ(run.waitForExit(), 0);
    expectInOrder(log(), {"FSound Initialized!", "...Music suspended", "...Music resumed", "FSound Terminated!"});
}

// Without the plug-in, or with a library that has no factory in its place,
// the game says so and runs silently to an orderly end.
TEST_F(Game, RunsSilentlyWithoutAUsableSoundPlugin) {
    char bin[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryA(sizeof bin, bin), 0u);
    const std::string game = m_folder.mkdir("game");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((std::string(bin) + "\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        const std::string name = found.cFileName;
        const bool wanted =
            name == "game.exe" || name == "game.dat" ||
            (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0 && name != "sound_fmod.dll");
        if (wanted) {
            ASSERT_TRUE(CopyFileA((std::string(bin) + "\\" + name).c_str(), (game + "/" + name).c_str(), FALSE));
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);

    const struct {
        const char* plugin;  // copied in as sound_fmod.dll, or null for none
        const char* says;
    } cases[] = {
        {nullptr, "...LoadSoundAPI( sound_fmod.dll ): Failed! The game runs without sound."},
        {"logger.dll", "...sound_fmod.dll has no CreateSndSubsystem: the game runs without sound."},
    };
    for (const auto& c : cases) {
        if (c.plugin) {
            ASSERT_TRUE(CopyFileA((game + "/" + c.plugin).c_str(), (game + "/sound_fmod.dll").c_str(), FALSE));
        }
        GameRun run("-seconds 1 -script", game + "/game.exe", game);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.waitForExit(), 0) << c.says;
        const std::string text = log();
        expectInOrder(text, {c.says, "Frame loop", "...UnloadSoundAPI(): Success!", "...DestroyWindow(): Success!",
                             "Memory banks", "sound: silent", "Demo game ended"});
        expectBanksEmpty(text, text.find("Memory banks"));
    }
}

}  // namespace
