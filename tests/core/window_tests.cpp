// The main window, the application state and the message pump, on real
// windows (the tests run under an X server).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Platform.h"
#include "PlatformTestHelpers.h"

using PlatformTest::receivedMessage;
using PlatformTest::uniqueClassName;

namespace {

const std::string kSuccessEnd = "^C00FF00Success!^c\f";
const std::string kSuccessLine = "^C00FF00Success!^c\n";
const std::string kFailed = "^CFF0000Failed!^c\f";

// Frame bits the tests compare; the system may add others (clipping).
const DWORD kFrameBits =
    WS_CHILD | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME;

RECT outerFor(DWORD style, int width, int height) {
    RECT rect = {0, 0, width, height};
    ::AdjustWindowRect(&rect, style, FALSE);
    return rect;
}

RECT windowRect(HWND window) {
    RECT rect = {0, 0, 0, 0};
    ::GetWindowRect(window, &rect);
    return rect;
}

// A step of InitWindow that failed: the texts logged before the failure, then
// the failure mark and the system's reason, both errors. `reason` is a part
// of the reason's text, or null for any reason the system gives.
void expectFailedStep(const LogCapture& log, const std::vector<std::string>& before, const char* reason) {
    const std::vector<LogCapture::Piece> pieces = log.pieces();
    ASSERT_EQ(pieces.size(), before.size() + 2) << log.all();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(pieces[i].text, before[i]);
    EXPECT_EQ(pieces[before.size()].text, kFailed);
    EXPECT_EQ(pieces[before.size()].level, 2);
    const LogCapture::Piece& why = pieces.back();
    EXPECT_EQ(why.level, 2);
    EXPECT_EQ(why.text.back(), '\f') << "an entry of its own";
    if (reason)
        EXPECT_NE(why.text.find(reason), std::string::npos) << why.text;
    else
        EXPECT_TRUE(why.text.find("Windows error") == 0 || why.text == "...The system gave no reason (error 0)\f")
            << why.text;
}

DWORD styleOf(HWND window) { return static_cast<DWORD>(::GetWindowLongA(window, GWL_STYLE)); }

bool isTopmost(HWND window) { return (::GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// Owns the windows and classes of one test and removes what is left of them.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        instance = ::GetModuleHandleA(nullptr);
        Platform::SetApp(instance);
        PlatformTest::drainQueue();
        PlatformTest::received().clear();
    }
    void TearDown() override {
        for (HWND w : windows)
            if (::IsWindow(w)) ::DestroyWindow(w);
        for (const std::string& name : classes) ::UnregisterClassA(name.c_str(), instance);
        Platform::SetWindow(nullptr);
        PlatformTest::drainQueue();
    }

    // A window made by the code under test, with a fresh class name.
    HWND init(HWND parent, int x, int y, int width, int height, bool show, bool sysMenu,
              WNDPROC proc = PlatformTest::recordingWndProc) {
        name = uniqueClassName("PlatformWindow");
        classes.push_back(name);
        HWND w =
            Platform::InitWindow(instance, parent, name.c_str(), nullptr, x, y, width, height, show, sysMenu, proc);
        if (w) windows.push_back(w);
        return w;
    }

    // A shown framed window whose start-up messages have all been handled.
    HWND quietWindow() {
        HWND w = init(nullptr, 10, 10, 200, 150, true, true);
        if (w) {
            while (Platform::MessagePump() != 1) {
            }
        }
        PlatformTest::received().clear();
        return w;
    }

    // A plain top-level window made by the test itself.
    HWND plainWindow() {
        std::string cls = uniqueClassName("PlainParent");
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ::DefWindowProcA;
        wc.hInstance = instance;
        wc.lpszClassName = cls.c_str();
        if (!::RegisterClassExA(&wc)) return nullptr;
        classes.push_back(cls);
        HWND w = ::CreateWindowExA(0, cls.c_str(), "parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500, 400,
                                   nullptr, nullptr, instance, nullptr);
        if (w) windows.push_back(w);
        return w;
    }

    HINSTANCE instance = nullptr;
    std::string name;
    std::vector<HWND> windows;
    std::vector<std::string> classes;
};

// ---------------------------------------------------------------------------
// Message pump and application state
// ---------------------------------------------------------------------------

TEST_F(WindowTest, PumpOnEmptyQueueReturnsOneAtOnce) {
    HWND w = quietWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Platform::MessagePump(), 1);
    EXPECT_EQ(Platform::GetAppState(), Platform::APP_STATE_RUNNING);
}

TEST_F(WindowTest, PumpStopsAtQuitMessageAndLeavesTheRestQueued) {
    HWND w = quietWindow();
    ASSERT_NE(w, nullptr);

    // A quit message posted like any other keeps its place in the queue
    // (PostQuitMessage would only be seen once the queue is empty).
    ASSERT_TRUE(::PostMessageA(w, WM_APP + 1, 0, 0));
    ASSERT_TRUE(::PostThreadMessageA(::GetCurrentThreadId(), WM_QUIT, 0, 0));
    ASSERT_TRUE(::PostMessageA(w, WM_APP + 2, 0, 0));

    EXPECT_EQ(Platform::MessagePump(), 0);
    EXPECT_TRUE(receivedMessage(WM_APP + 1));
    EXPECT_FALSE(receivedMessage(WM_APP + 2));
    EXPECT_EQ(Platform::GetAppState(), Platform::APP_STATE_QUIT);
    MSG msg;
    EXPECT_TRUE(::PeekMessageA(&msg, w, WM_APP + 2, WM_APP + 2, PM_REMOVE));
}

TEST_F(WindowTest, SetAppStateStoresRunningAndPausedIgnoresOthers) {
    Platform::SetAppState(Platform::APP_STATE_PAUSED);
    EXPECT_EQ(Platform::GetAppState(), Platform::APP_STATE_PAUSED);
    Platform::SetAppState(static_cast<Platform::e_AppState>(3));
    EXPECT_EQ(Platform::GetAppState(), Platform::APP_STATE_PAUSED);
    EXPECT_EQ(Platform::MessagePump(), 1);  // nothing was posted
    Platform::SetAppState(Platform::APP_STATE_RUNNING);
    EXPECT_EQ(Platform::GetAppState(), Platform::APP_STATE_RUNNING);
}

TEST_F(WindowTest, SetAppStateQuitEndsTheNextPumpAfterThePostedMessages) {
    HWND w = quietWindow();
    ASSERT_NE(w, nullptr);

    Platform::SetAppState(Platform::APP_STATE_QUIT);
    EXPECT_EQ(Platform::GetAppState(), Platform::APP_STATE_RUNNING);  // stored state left alone until the pump
    ASSERT_TRUE(::PostMessageA(w, WM_APP + 3, 0, 0));
    EXPECT_EQ(Platform::MessagePump(), 0);
    EXPECT_TRUE(receivedMessage(WM_APP + 3));
    EXPECT_EQ(Platform::GetAppState(), Platform::APP_STATE_QUIT);
    EXPECT_EQ(Platform::MessagePump(), 1);  // the quit message came once

    // A new window starts the state afresh.
    HWND again = init(nullptr, 10, 10, 200, 150, false, true);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Platform::GetAppState(), Platform::APP_STATE_RUNNING);
}

// ---------------------------------------------------------------------------
// InitWindow
// ---------------------------------------------------------------------------

TEST_F(WindowTest, InitWindowTopLevelStylesSizesAndLog) {
    const struct {
        bool sysMenu;
        DWORD style;
    } cases[] = {{true, 0x00CA0000}, {false, 0x00C20000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sysMenu ? "with system menu" : "without system menu");
        Platform::SetAppState(Platform::APP_STATE_PAUSED);
        LogCapture log;
        HWND w = init(nullptr, 60, 40, 320, 200, true, c.sysMenu);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(log.texts(),
                  (std::vector<std::string>{"...RegisterClass(): ", kSuccessLine, "...CreateWindow(): ", kSuccessEnd}));
        for (const LogCapture::Piece& p : log.pieces()) EXPECT_EQ(p.level, 0);

        EXPECT_EQ(styleOf(w) & kFrameBits, c.style);
        EXPECT_TRUE(::IsWindowVisible(w));
        char title[64] = "";
        ::GetWindowTextA(w, title, sizeof title);
        EXPECT_EQ(name, title);

        RECT expected = outerFor(c.style, 320, 200);
        RECT outer = windowRect(w);
        EXPECT_EQ(outer.left, 60);
        EXPECT_EQ(outer.top, 40);
        EXPECT_EQ(outer.right - outer.left, expected.right - expected.left);
        EXPECT_EQ(outer.bottom - outer.top, expected.bottom - expected.top);
        RECT client;
        ::GetClientRect(w, &client);
        EXPECT_EQ(client.right, 320);
        EXPECT_EQ(client.bottom, 200);

        int x = 0, y = 0;
        Platform::GetWindowPos(x, y);
        EXPECT_EQ(x, 60);
        EXPECT_EQ(y, 40);
        EXPECT_EQ(Platform::GetWindowWidth(), 320);
        EXPECT_EQ(Platform::GetWindowHeight(), 200);
        EXPECT_EQ(Platform::GetAppState(), Platform::APP_STATE_RUNNING);
        EXPECT_EQ(Platform::GetWindow(), nullptr) << "InitWindow does not store the window";
    }
}

TEST_F(WindowTest, InitWindowAsChildIsVisibleWithoutFrame) {
    HWND parent = plainWindow();
    ASSERT_NE(parent, nullptr);
    HWND w = init(parent, 5, 6, 100, 80, true, true);  // the system-menu flag has no effect
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(styleOf(w) & kFrameBits, static_cast<DWORD>(WS_CHILD));
    EXPECT_TRUE(styleOf(w) & WS_VISIBLE);
    EXPECT_EQ(::GetParent(w), parent);
    EXPECT_TRUE(::IsWindowVisible(w));
    RECT client;
    ::GetClientRect(w, &client);
    EXPECT_EQ(client.right, 100);
    EXPECT_EQ(client.bottom, 80);
    POINT corner = {0, 0};
    ::MapWindowPoints(w, parent, &corner, 1);
    EXPECT_EQ(corner.x, 5);
    EXPECT_EQ(corner.y, 6);
}

TEST_F(WindowTest, InitWindowHiddenIsStillActivatedAndRaised) {
    HWND other = plainWindow();
    ASSERT_NE(other, nullptr);
    ::SetForegroundWindow(other);
    HWND w = init(nullptr, 30, 30, 160, 120, false, true);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(::IsWindowVisible(w));
    EXPECT_EQ(::GetActiveWindow(), w);
    EXPECT_EQ(::GetTopWindow(nullptr), w);
}

TEST_F(WindowTest, InitWindowFailedRegistrationLogsAndStoresNothing) {
    HWND first = init(nullptr, 70, 80, 300, 200, false, true);
    ASSERT_NE(first, nullptr);
    const std::string firstName = name;

    // The same class name again: the class exists already.
    LogCapture log;
    HWND again = Platform::InitWindow(instance, nullptr, firstName.c_str(), nullptr, 1, 2, 30, 40, true, true,
                                      PlatformTest::recordingWndProc);
    EXPECT_EQ(again, nullptr);
    expectFailedStep(log, {"...RegisterClass(): "},
                     "Windows error ^CFF0000"
                     "1410^c: ");  // class exists
    int x = 0, y = 0;
    Platform::GetWindowPos(x, y);
    EXPECT_EQ(x, 70);
    EXPECT_EQ(y, 80);
    EXPECT_EQ(Platform::GetWindowWidth(), 300);
    EXPECT_EQ(Platform::GetWindowHeight(), 200);

    // A name longer than any class name (and than the remembered-name
    // buffer) fails as well and leaves the remembered class alone.
    const std::string longName(600, 'N');
    log.clear();
    EXPECT_EQ(Platform::InitWindow(instance, nullptr, longName.c_str(), nullptr, 1, 2, 30, 40, true, true,
                                   PlatformTest::recordingWndProc),
              nullptr);
    expectFailedStep(log, {"...RegisterClass(): "}, nullptr);

    log.clear();
    Platform::DestructWindow(first);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"...DestroyWindow(): ", kSuccessEnd, "...UnregisterClass(): ", kSuccessEnd}));
}

LRESULT CALLBACK refuseCreation(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) return FALSE;
    return ::DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(WindowTest, InitWindowFailedCreationStillRemembersPlaceAndKeepsClass) {
    LogCapture log;
    HWND w = init(nullptr, 123, 45, 678, 90, true, true, refuseCreation);
    EXPECT_EQ(w, nullptr);
    expectFailedStep(log, {"...RegisterClass(): ", kSuccessLine, "...CreateWindow(): "}, nullptr);
    int x = 0, y = 0;
    Platform::GetWindowPos(x, y);
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 45);
    EXPECT_EQ(Platform::GetWindowWidth(), 678);
    EXPECT_EQ(Platform::GetWindowHeight(), 90);
    // The class stays registered: the caller can still remove it.
    EXPECT_TRUE(::UnregisterClassA(name.c_str(), instance));
}

// ---------------------------------------------------------------------------
// DestructWindow
// ---------------------------------------------------------------------------

TEST_F(WindowTest, DestructWindowLogsFourTexts) {
    const struct {
        const char* what;
        bool child, show, fullscreen, pump;
    } cases[] = {
        {"shown", false, true, false, true},
        {"hidden", false, false, false, false},
        {"full screen, queue not pumped", false, true, true, false},
        {"child", true, true, false, true},
    };
    HWND parent = plainWindow();
    ASSERT_NE(parent, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HWND w = init(c.child ? parent : nullptr, 10, 10, 200, 150, c.show, true);
        ASSERT_NE(w, nullptr);
        Platform::SetWindow(w);
        if (c.fullscreen) Platform::SetFullscreenWindow(w, true, 200, 150);
        if (c.pump)
            while (Platform::MessagePump() != 1) {
            }
        LogCapture log;
        Platform::DestructWindow(w);
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"...DestroyWindow(): ", kSuccessEnd,
                                                         "...UnregisterClass(): ", kSuccessEnd}));
        for (const LogCapture::Piece& p : log.pieces()) EXPECT_EQ(p.level, 0);
        EXPECT_FALSE(::IsWindow(w));
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        EXPECT_FALSE(::GetClassInfoExA(instance, name.c_str(), &wc)) << "class still registered";
    }
}

TEST_F(WindowTest, DestructWindowFailedDestroyStillUnregisters) {
    HWND w = init(nullptr, 10, 10, 200, 150, false, true);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(::DestroyWindow(w));
    LogCapture log;
    Platform::DestructWindow(w);  // already gone
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"...DestroyWindow(): ", kFailed, "...UnregisterClass(): ", kSuccessEnd}));

    log.clear();
    Platform::DestructWindow(w);  // and the class too
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"...DestroyWindow(): ", kFailed, "...UnregisterClass(): ", kFailed}));
}

// ---------------------------------------------------------------------------
// Display modes
// ---------------------------------------------------------------------------

TEST_F(WindowTest, FullscreenAndBackKeepsVisibilityAndRememberedSize) {
    HWND w = init(nullptr, 40, 30, 320, 240, true, true);
    ASSERT_NE(w, nullptr);
    Platform::SetWindow(w);

    Platform::SetFullscreenWindow(w, true, 640, 480);
    EXPECT_EQ(styleOf(w) & kFrameBits, 0u);
    EXPECT_TRUE(::IsWindowVisible(w));
    EXPECT_TRUE(isTopmost(w));
    RECT expected = outerFor(0, 640, 480);
    RECT outer = windowRect(w);
    EXPECT_EQ(outer.left, expected.left);
    EXPECT_EQ(outer.top, expected.top);
    EXPECT_EQ(outer.right, expected.right);
    EXPECT_EQ(outer.bottom, expected.bottom);
    EXPECT_EQ(Platform::GetWindowWidth(), 320);
    EXPECT_EQ(Platform::GetWindowHeight(), 240);

    Platform::SetFullscreenWindow(w, false, 320, 240);
    EXPECT_EQ(styleOf(w) & kFrameBits, 0x00CA0000u);
    EXPECT_TRUE(::IsWindowVisible(w));
    EXPECT_FALSE(isTopmost(w));
    expected = outerFor(0x00CA0000, 320, 240);
    outer = windowRect(w);
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.top, 30);
    EXPECT_EQ(outer.right - outer.left, expected.right - expected.left);
    EXPECT_EQ(outer.bottom - outer.top, expected.bottom - expected.top);
    RECT client;
    ::GetClientRect(w, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);

    // Windowed at another size: the remembered size stays InitWindow's.
    Platform::SetFullscreenWindow(w, false, 400, 300);
    ::GetClientRect(w, &client);
    EXPECT_EQ(client.right, 400);
    EXPECT_EQ(Platform::GetWindowWidth(), 320);
}

TEST_F(WindowTest, FullscreenAtTheSameOuterSizeRecomputesTheClientArea) {
    // The frame goes although the outer rectangle keeps its size: the client
    // area must grow to the whole window all the same.
    HWND w = init(nullptr, 0, 0, 320, 240, true, true);
    ASSERT_NE(w, nullptr);
    RECT framed = outerFor(0x00CA0000, 320, 240);
    const int outerWidth = framed.right - framed.left;
    const int outerHeight = framed.bottom - framed.top;
    ::SetWindowPos(w, nullptr, 0, 0, outerWidth, outerHeight, SWP_NOZORDER);
    Platform::SetFullscreenWindow(w, true, outerWidth, outerHeight);
    RECT client;
    ::GetClientRect(w, &client);
    EXPECT_EQ(client.right, outerWidth);
    EXPECT_EQ(client.bottom, outerHeight);
}

TEST_F(WindowTest, HiddenWindowStaysHiddenAcrossModeSwitches) {
    HWND w = init(nullptr, 40, 30, 320, 240, false, true);
    ASSERT_NE(w, nullptr);
    Platform::SetFullscreenWindow(w, true, 320, 240);
    EXPECT_FALSE(::IsWindowVisible(w));
    Platform::SetFullscreenWindow(w, false, 320, 240);
    EXPECT_FALSE(::IsWindowVisible(w));
}

TEST_F(WindowTest, SetWindowPosFramesForTheCurrentMode) {
    HWND w = init(nullptr, 40, 30, 320, 240, true, true);
    ASSERT_NE(w, nullptr);
    Platform::SetWindow(w);
    ::MoveWindow(w, 300, 200, 50, 50, TRUE);

    Platform::SetFullscreenWindow(w, true, 640, 480);
    Platform::SetWindowPos();
    RECT expected = outerFor(0, 320, 240);
    RECT outer = windowRect(w);
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.top, 30);
    EXPECT_EQ(outer.right - outer.left, expected.right - expected.left);
    EXPECT_EQ(outer.bottom - outer.top, expected.bottom - expected.top);

    Platform::SetFullscreenWindow(w, false, 320, 240);
    ::MoveWindow(w, 300, 200, 50, 50, TRUE);
    Platform::SetWindowPos();
    expected = outerFor(0x00CA0000, 320, 240);
    outer = windowRect(w);
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.top, 30);
    EXPECT_EQ(outer.right - outer.left, expected.right - expected.left);
    EXPECT_EQ(outer.bottom - outer.top, expected.bottom - expected.top);
}

// Run only in a fresh process (see SetWindowPosBeforeAnyModeSwitch).
TEST_F(WindowTest, DISABLED_FreshSetWindowPosUsesBareClientSize) {
    HWND w = init(nullptr, 40, 30, 320, 240, true, true);
    ASSERT_NE(w, nullptr);
    Platform::SetWindow(w);
    Platform::SetWindowPos();
    RECT outer = windowRect(w);
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.top, 30);
    EXPECT_EQ(outer.right - outer.left, 320);
    EXPECT_EQ(outer.bottom - outer.top, 240);
}

TEST(WindowFresh, SetWindowPosBeforeAnyModeSwitch) {
    EXPECT_EQ(PlatformTest::runFreshProcess("WindowTest.DISABLED_FreshSetWindowPosUsesBareClientSize"), 0);
}

TEST(Desktop, GetDesktopInfoReportsAndLogs) {
    LogCapture log;
    int width = 0, height = 0, bits = 0;
    Platform::GetDesktopInfo(width, height, bits);
    EXPECT_EQ(width, ::GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(height, ::GetSystemMetrics(SM_CYSCREEN));
    HDC dc = ::GetDC(nullptr);
    EXPECT_EQ(bits, ::GetDeviceCaps(dc, BITSPIXEL));
    ::ReleaseDC(nullptr, dc);
    char expected[128];
    std::snprintf(expected, sizeof expected, "...GetDesktopInfo( ^C00FF00%dx%dx%d^c )\f", width, height, bits);
    EXPECT_EQ(log.texts(), std::vector<std::string>{expected});
}

// ---------------------------------------------------------------------------
// Icon and message box
// ---------------------------------------------------------------------------

TEST(Icon, LoadIconUsesTheLow16BitsOfTheIdentifier) {
    HINSTANCE saved = Platform::GetApp();
    Platform::SetApp(nullptr);                 // no instance: the system's own icons
    HICON plain = Platform::LoadIconA(32512);  // the application icon
    HICON high = Platform::LoadIconA(0x7FFF0000 | 32512);
    EXPECT_NE(plain, nullptr);
    EXPECT_EQ(high, plain);
    Platform::SetApp(::GetModuleHandleA(nullptr));
    EXPECT_EQ(Platform::LoadIconA(4242), nullptr);  // no such resource
    Platform::SetApp(saved);
}

// Reads the text of the first message box with this caption and closes it.
// Looks every 10 ms until the box is there; gives up only after two minutes
// (a loaded or emulated machine may take seconds to show it).
std::string closeMessageBox(const char* caption) {
    const DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < 120000) {
        HWND box = ::FindWindowA(nullptr, caption);
        if (box) {
            std::string longest;
            for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
                char cls[32] = "";
                ::GetClassNameA(child, cls, sizeof cls);
                if (lstrcmpiA(cls, "Static") != 0) continue;
                int length = ::GetWindowTextLengthA(child);
                std::string text(static_cast<size_t>(length) + 1, '\0');
                ::GetWindowTextA(child, &text[0], length + 1);
                text.resize(static_cast<size_t>(length));
                if (text.size() > longest.size()) longest = text;
            }
            ::PostMessageA(box, WM_COMMAND, IDOK, 0);
            return longest;
        }
        ::Sleep(10);
    }
    return "<no message box>";
}

TEST(MessageBox, FormatsAndCutsTheText) {
    const struct {
        std::string argument;
        std::string expected;
    } cases[] = {
        {"short", "3 apples, short"},
        {std::string(5000, 'x'), "3 apples, " + std::string(4095 - 10, 'x')},
    };
    for (const auto& c : cases) {
        std::string seen;
        std::thread closer([&] { seen = closeMessageBox("PlatformMessageBoxTest"); });
        Platform::MessageBoxA("PlatformMessageBoxTest", "%d apples, %s", 3, c.argument.c_str());
        closer.join();
        EXPECT_EQ(seen.size(), c.expected.size());
        EXPECT_EQ(seen, c.expected);
    }
}

}  // namespace
