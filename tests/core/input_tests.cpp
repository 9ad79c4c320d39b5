// The clock, the timer period, the cursor functions and key translation.
#include <gtest/gtest.h>
#include <windows.h>

#include <mmsystem.h>

#include <string>

#include "Platform.h"
#include "PlatformTestHelpers.h"

namespace {

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------

TEST(Timing, ClockFollowsTheMultimediaTimerAndSleep) {
    const unsigned int before = Platform::GetTime();
    const DWORD system = ::timeGetTime();
    EXPECT_LE(system - before, 5u);
    Platform::Sleep(50);
    EXPECT_GE(Platform::GetTime() - before, 40u);  // a lower bound only: sleeping may take longer
}

TEST(Timing, BeginTimePeriodGetsTheFinestPeriod) {
    TIMECAPS caps;
    ASSERT_EQ(::timeGetDevCaps(&caps, sizeof caps), static_cast<MMRESULT>(TIMERR_NOERROR));
    const unsigned int period = Platform::BeginTimePeriod();
    EXPECT_EQ(period, caps.wPeriodMin < 1 ? 1u : caps.wPeriodMin);
    Platform::EndTimePeriod();
}

// ---------------------------------------------------------------------------
// Cursor display and position
// ---------------------------------------------------------------------------

// The system's display counter, read without changing it.
int cursorCounter() {
    ::ShowCursor(TRUE);
    return ::ShowCursor(FALSE);
}

TEST(Cursor, ShowCursorStepsTheDisplayCounter) {
    const int start = cursorCounter();
    while (cursorCounter() < 0) ::ShowCursor(TRUE);
    const int visible = cursorCounter();

    Platform::ShowCursor(true);  // already shown: one more step all the same
    EXPECT_EQ(cursorCounter(), visible + 1);
    Platform::ShowCursor(false);
    EXPECT_EQ(cursorCounter(), -1);
    Platform::ShowCursor(false);
    EXPECT_EQ(cursorCounter(), -2);
    Platform::ShowCursor(true);
    EXPECT_EQ(cursorCounter(), 0);

    while (cursorCounter() > start) ::ShowCursor(FALSE);
    while (cursorCounter() < start) ::ShowCursor(TRUE);
}

class CursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        instance = ::GetModuleHandleA(nullptr);
        Platform::SetApp(instance);
        name = PlatformTest::uniqueClassName("CursorWindow");
    }
    void TearDown() override {
        ::ClipCursor(nullptr);
        ::ReleaseCapture();
        if (window) ::DestroyWindow(window);
        ::UnregisterClassA(name.c_str(), instance);
        Platform::SetWindow(nullptr);
        PlatformTest::drainQueue();
    }
    HWND open(int x, int y, int width, int height) {
        window = Platform::InitWindow(instance, nullptr, name.c_str(), nullptr, x, y, width, height, true, true,
                                      PlatformTest::recordingWndProc);
        Platform::SetWindow(window);
        PlatformTest::drainQueue();
        return window;
    }
    static POINT screenCursor() {
        POINT p = {0, 0};
        ::GetCursorPos(&p);
        return p;
    }

    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    std::string name;
};

TEST_F(CursorTest, CaptureMeasuresTheFrameAndConfinesToTheClientArea) {
    ASSERT_NE(open(100, 80, 320, 240), nullptr);
    Platform::CaptureMouse(true);
    EXPECT_EQ(::GetCapture(), window);

    POINT origin = {0, 0};
    ::ClientToScreen(window, &origin);
    RECT clip;
    ::GetClipCursor(&clip);
    EXPECT_EQ(clip.left, origin.x);
    EXPECT_EQ(clip.top, origin.y);
    EXPECT_EQ(clip.right, origin.x + 320);
    EXPECT_EQ(clip.bottom, origin.y + 240);

    const POINT positions[] = {{0, 0}, {10, 20}, {319, 239}};
    for (const POINT& p : positions) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        Platform::SetCursorPos(p.x, p.y);
        POINT screen = screenCursor();
        EXPECT_EQ(screen.x, origin.x + p.x);
        EXPECT_EQ(screen.y, origin.y + p.y);
        int x = -1, y = -1;
        Platform::GetCursorPos(x, y);
        EXPECT_EQ(x, p.x);
        EXPECT_EQ(y, p.y);
    }

    // Released: no capture, no confinement; the insets stay in use.
    Platform::CaptureMouse(false);
    EXPECT_EQ(::GetCapture(), nullptr);
    ::GetClipCursor(&clip);
    EXPECT_EQ(clip.left, 0);
    EXPECT_EQ(clip.top, 0);
    EXPECT_EQ(clip.right, ::GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(clip.bottom, ::GetSystemMetrics(SM_CYSCREEN));
    Platform::SetCursorPos(0, 0);
    POINT screen = screenCursor();
    EXPECT_EQ(screen.x, origin.x);
    EXPECT_EQ(screen.y, origin.y);
}

TEST_F(CursorTest, PositionsFollowTheWindowWhenItMoves) {
    ASSERT_NE(open(100, 80, 320, 240), nullptr);
    Platform::CaptureMouse(true);
    Platform::CaptureMouse(false);
    ::SetWindowPos(window, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    POINT origin = {0, 0};
    ::ClientToScreen(window, &origin);
    Platform::SetCursorPos(5, 7);
    POINT screen = screenCursor();
    EXPECT_EQ(screen.x, origin.x + 5);
    EXPECT_EQ(screen.y, origin.y + 7);
}

// Run only in a fresh process (see OuterCornerIsTheOriginBeforeAnyCapture).
TEST_F(CursorTest, DISABLED_FreshOuterCornerIsTheOrigin) {
    ASSERT_NE(open(100, 80, 320, 240), nullptr);
    Platform::SetCursorPos(0, 0);
    POINT screen = screenCursor();
    EXPECT_EQ(screen.x, 100);
    EXPECT_EQ(screen.y, 80);
    ::SetCursorPos(110, 95);
    int x = -1, y = -1;
    Platform::GetCursorPos(x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 15);
}

TEST(CursorFresh, OuterCornerIsTheOriginBeforeAnyCapture) {
    EXPECT_EQ(PlatformTest::runFreshProcess("CursorTest.DISABLED_FreshOuterCornerIsTheOrigin"), 0);
}

// ---------------------------------------------------------------------------
// Key translation
// ---------------------------------------------------------------------------

// The key table as the game's key codes are documented: runs of scan codes
// and the codes they give without the extended flag.
struct KeyRun_s {
    int firstScan;
    std::vector<int> codes;
};

std::vector<int> expectedPlainCodes() {
    const KeyRun_s runs[] = {
        {0, {0, 27}},
        {2, {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '='}},
        {14, {127, 9}},
        {16, {'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']'}},
        {28, {13, 137}},
        {30, {'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`'}},
        {42, {138, '\\'}},
        {44, {'z', 'x', 'c', 'v', 'b', 'n', 'm', ',', '.', '/'}},
        {54, {138, '*', 136, ' ', 129}},
        {59, {163, 164, 165, 166, 167, 168, 169, 170, 171, 172}},  // F1 to F10
        {69, {131, 0}},
        // keypad 7 8 9 - 4 5 6 + 1 2 3 0 .
        {71, {145, 146, 147, 158, 148, 149, 150, 159, 151, 152, 153, 155, 156}},
        {84, {0, 0, 0, 173, 174}},
    };
    std::vector<int> codes(128, 0);
    for (const KeyRun_s& run : runs)
        for (size_t i = 0; i < run.codes.size(); ++i) codes[run.firstScan + i] = run.codes[i];
    return codes;
}

int keyParam(int scan, bool extended, unsigned int otherBits = 0) {
    return static_cast<int>((static_cast<unsigned int>(scan) << 16) | (extended ? 1u << 24 : 0u) | otherBits);
}

TEST(Keys, WholeTableWithAndWithoutTheExtendedFlag) {
    const std::vector<int> plain = expectedPlainCodes();
    // Scan codes whose result the extended flag changes: the navigation
    // block (with the flag) against the keypad (without), keypad Enter,
    // keypad slash, and 69.
    std::vector<int> extended = plain;
    const struct {
        int scan, code;
    } extendedKeys[] = {{71, 143}, {72, 132}, {73, 142}, {75, 134}, {77, 135}, {79, 144}, {80, 133},
                        {81, 141}, {82, 139}, {83, 140}, {28, 154}, {53, 157}, {69, 160}};
    for (const auto& k : extendedKeys) extended[k.scan] = k.code;

    // Bits outside the scan code and the extended flag do not matter: the
    // repeat count, the context code, the previous state and transition.
    const unsigned int otherBits[] = {0u, 0x0001u, 0xFFFFu, 0x20000000u, 0xC0000001u, 0xFE000000u};
    for (int scan = 0; scan < 256; ++scan) {
        for (unsigned int other : otherBits) {
            SCOPED_TRACE("scan " + std::to_string(scan) + " other bits " + std::to_string(other));
            const int wantPlain = scan < 128 ? plain[scan] : 0;
            const int wantExtended = scan < 128 ? extended[scan] : 0;
            EXPECT_EQ(Platform::RawKeyToLocalKey(keyParam(scan, false, other & ~(1u << 24))), wantPlain);
            EXPECT_EQ(Platform::RawKeyToLocalKey(keyParam(scan, true, other)), wantExtended);
        }
    }
}

TEST(Keys, CodesNeverProduced) {
    std::vector<bool> produced(256, false);
    for (int scan = 0; scan < 256; ++scan)
        for (bool ext : {false, true}) produced[Platform::RawKeyToLocalKey(keyParam(scan, ext)) & 0xFF] = true;
    for (int code : {128, 130, 161, 162}) EXPECT_FALSE(produced[code]) << code;
    for (int code = 175; code < 256; ++code) EXPECT_FALSE(produced[code]) << code;
}

}  // namespace
