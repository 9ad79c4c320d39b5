// The window's place and the full-screen choice, remembered in the settings
// file between runs (section "Window": X, Y, Fullscreen).
#include <windows.h>

#include "core.h"
#include "game.h"
#include "udLogger.h"

namespace {

const char kSection[] = "Window";

// Moves a start of [at, at + size) into [0, limit) where it fits, else to 0.
int keepInside(int at, int size, int limit) {
    if (at + size > limit) at = limit - size;
    return at < 0 ? 0 : at;
}

}  // namespace

void Game_RestoreWindowPlacement(int& x, int& y, bool& fullscreen, int width, int height) {
    bool created = false;
    if (!Platform::RegInit(kSection, created) || created) {
        udLogger::log(0, "...Window placement: defaults\f");
        return;
    }
    const int savedX = Platform::RegGetInt32(kSection, "X", x);
    const int savedY = Platform::RegGetInt32(kSection, "Y", y);
    fullscreen = fullscreen || Platform::RegGetInt32(kSection, "Fullscreen", 0) != 0;

    // A place from another desktop size may lie off this one: the whole
    // window, frame included, is kept on the screen.
    int desktopWidth = 0, desktopHeight = 0, bits = 0;
    Platform::GetDesktopInfo(desktopWidth, desktopHeight, bits);
    RECT outer = {0, 0, width, height};
    ::AdjustWindowRect(&outer, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE);
    x = keepInside(savedX, outer.right - outer.left, desktopWidth);
    y = keepInside(savedY, outer.bottom - outer.top, desktopHeight);
    const bool moved = x != savedX || y != savedY;
    udLogger::log(0, "...Window placement: ^C00FF00%d, %d^c%s, %s\f", x, y, moved ? " (saved place off screen)" : "",
                  fullscreen ? "full screen" : "windowed");
}

void Game_SaveWindowPlacement(bool fullscreen) {
    HWND window = Platform::GetWindow();
    int x = 0, y = 0;
    // The windowed place: where the player left the window, or where full
    // screen returns to.
    RECT rect;
    if (!fullscreen && window && !::IsIconic(window) && ::GetWindowRect(window, &rect)) {
        x = rect.left;
        y = rect.top;
    } else {
        Platform::GetWindowPos(x, y);
    }
    bool saved = Platform::RegSetInt32(kSection, "X", x) && Platform::RegSetInt32(kSection, "Y", y) &&
                 Platform::RegSetInt32(kSection, "Fullscreen", fullscreen ? 1 : 0);
    udLogger::log(saved ? 0 : 1, "...Saving window placement ^C00FF00%d, %d^c, %s: %s\f", x, y,
                  fullscreen ? "full screen" : "windowed", saved ? "^C00FF00Success!^c" : "^CFF0000Failed!^c");
}
