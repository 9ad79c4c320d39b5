// The game's main window and its frame loop.
//
// Keys: Escape quits, F switches between windowed and full screen; the
// sound's keys are listed in game_sound.cpp. Full
// screen covers the desktop at its current resolution (the demo changes no
// display mode). The loop ends on the quit message, or by itself after the
// demo time of the command line.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core.h"
#include "game.h"
#include "udLogger.h"

namespace {

const int kIconId = 1;
const unsigned int kFrameMs = 16;  // about 60 frames a second
const int kKeyEscape = 27;
const int kKeyF = 'f';
const int kBoxSide = 48;

HWND s_window = nullptr;
bool s_fullscreen = false;

// A box bouncing in the client area, recoloured at every bounce.
struct Box_s {
    float x, y, dx, dy;  // pixels, pixels per millisecond
    COLORREF colour;
};
Box_s s_box = {40.0f, 40.0f, 0.25f, 0.18f, RGB(0, 200, 255)};
unsigned int s_frames = 0;
unsigned int s_secondsLeft = 0;

void setFullscreen(bool fullscreen) {
    int width = Platform::GetWindowWidth();
    int height = Platform::GetWindowHeight();
    if (fullscreen) {
        int bits = 0;
        Platform::GetDesktopInfo(width, height, bits);
    }
    Platform::SetFullscreenWindow(s_window, fullscreen, width, height);
    s_fullscreen = fullscreen;
    udLogger::log(0, "...%s ^C00FF00%dx%d^c\f", fullscreen ? "Full screen" : "Windowed", width, height);
}

COLORREF randomColour() { return RGB(64 + mt_randomi(192), 64 + mt_randomi(192), 64 + mt_randomi(192)); }

void moveBox(unsigned int ms, int width, int height) {
    s_box.x += s_box.dx * ms;
    s_box.y += s_box.dy * ms;
    bool bounced = false;
    if ((s_box.x < 0 && s_box.dx < 0) || (s_box.x + kBoxSide > width && s_box.dx > 0)) {
        s_box.dx = -s_box.dx;
        bounced = true;
    }
    if ((s_box.y < 0 && s_box.dy < 0) || (s_box.y + kBoxSide > height && s_box.dy > 0)) {
        s_box.dy = -s_box.dy;
        bounced = true;
    }
    if (bounced) s_box.colour = randomColour();
}

void paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(window, &ps);
    RECT client;
    ::GetClientRect(window, &client);
    ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));

    HBRUSH brush = ::CreateSolidBrush(s_box.colour);
    RECT box = {static_cast<LONG>(s_box.x), static_cast<LONG>(s_box.y), static_cast<LONG>(s_box.x) + kBoxSide,
                static_cast<LONG>(s_box.y) + kBoxSide};
    ::FillRect(dc, &box, brush);
    ::DeleteObject(brush);

    char text[160];
    if (Game_DemoSeconds() >= 0)
        std::snprintf(text, sizeof text, "Escape quits, F toggles full screen. Frame %u, ending in %u s.", s_frames,
                      s_secondsLeft);
    else
        std::snprintf(text, sizeof text, "Escape quits, F toggles full screen. Frame %u.", s_frames);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(220, 220, 220));
    ::TextOutA(dc, 12, 12, text, static_cast<int>(std::strlen(text)));
    Game_DrawPanel(dc, 18, 40);
    ::EndPaint(window, &ps);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN: {
        const bool repeated = (lParam & (1 << 30)) != 0;
        const int key = Platform::RawKeyToLocalKey(static_cast<int>(lParam));
        if (key == kKeyEscape)
            Platform::SetAppState(Platform::APP_STATE_QUIT);
        else if (key == kKeyF && !repeated)
            setFullscreen(!s_fullscreen);
        else if (!repeated)
            Game_SoundKey(key);
        return 0;
    }
    case WM_CLOSE:
        // The window goes at shut-down, after the loop has ended.
        Platform::SetAppState(Platform::APP_STATE_QUIT);
        return 0;
    case WM_ACTIVATEAPP:
        Platform::SetActive(wParam != 0);
        Game_SoundFocus(wParam != 0);
        break;
    case WM_SIZE: Platform::SetMinimized(wParam == SIZE_MINIMIZED); break;
    case WM_ERASEBKGND: return 1;  // WM_PAINT fills the whole client area
    case WM_PAINT: paint(window); return 0;
    default: break;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

bool Game_InitWindow() {
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    Platform::SetApp(instance);

    int desktopWidth = 0, desktopHeight = 0, bits = 0;
    Platform::GetDesktopInfo(desktopWidth, desktopHeight, bits);
    const int width = Game_ConfigWidth();
    const int height = Game_ConfigHeight();
    int x = desktopWidth > width ? (desktopWidth - width) / 2 : 0;
    int y = desktopHeight > height ? (desktopHeight - height) / 2 : 0;
    bool fullscreen = Game_StartFullscreen();
    Game_RestoreWindowPlacement(x, y, fullscreen, width, height);

    HICON icon = Platform::LoadIconA(kIconId);
    if (!icon) icon = ::LoadIconA(nullptr, IDI_APPLICATION);
    s_window =
        Platform::InitWindow(instance, nullptr, Game_ConfigTitle(), icon, x, y, width, height, true, true, windowProc);
    if (!s_window) return false;
    Platform::SetWindow(s_window);
    setFullscreen(fullscreen);
    mt_srand(Platform::GetTime());
    return true;
}

void Game_RunFrameLoop() {
    const int demoSeconds = Game_DemoSeconds();
    const unsigned int period = Platform::BeginTimePeriod();
    const unsigned int start = Platform::GetTime();
    unsigned int last = start;
    bool ending = false;
    udLogger::log(0, "^CFFFFFFFrame loop^c (timer period %u ms)\f", period);

    while (Platform::MessagePump()) {
        const unsigned int now = Platform::GetTime();
        const unsigned int elapsed = now - start;  // wraps safely
        if (demoSeconds >= 0) {
            const unsigned int total = static_cast<unsigned int>(demoSeconds) * 1000u;
            s_secondsLeft = elapsed >= total ? 0 : (total - elapsed + 999) / 1000;
            if (elapsed >= total && !ending) {
                // The next pump meets the quit message and ends the loop.
                Platform::SetAppState(Platform::APP_STATE_QUIT);
                ending = true;
            }
        }
        if (Game_ScriptedKeys()) Game_RunScript(s_window, elapsed);
        Game_UpdateSound(now - last);
        if (!Platform::GetMinimized()) {
            RECT client;
            ::GetClientRect(s_window, &client);
            moveBox(now - last, client.right, client.bottom);
            ++s_frames;
            ::InvalidateRect(s_window, nullptr, FALSE);
            ::UpdateWindow(s_window);
        }
        last = now;
        const unsigned int spent = Platform::GetTime() - now;
        Platform::Sleep(spent < kFrameMs ? kFrameMs - spent : 0);
    }

    const unsigned int ran = Platform::GetTime() - start;
    if (period) Platform::EndTimePeriod();
    udLogger::log(0, "...%u frames in %u ms\f", s_frames, ran);
}

void Game_ShutdownWindow() {
    Game_SaveWindowPlacement(s_fullscreen);
    Platform::DestructWindow(s_window);
    Platform::SetWindow(nullptr);
    s_window = nullptr;
}
