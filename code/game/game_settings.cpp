// The window's place and the full-screen choice, remembered in the settings
// file between runs (section "Window": X, Y, Fullscreen).
#include <windows.h>

#include "core.h"
#include "game.h"
#include "udLogger.h"

namespace {

const char kSection[] = "Window";
// How much of a restored window must stay on the desktop to be reachable.
const int kVisibleMargin = 64;

}  // namespace

void Game_RestoreWindowPlacement(int& x, int& y, bool& fullscreen, int width) {
    bool created = false;
    if (!Platform::RegInit(kSection, created) || created) {
        udLogger::log(0, "...Window placement: defaults\f");
        return;
    }
    int savedX = Platform::RegGetInt32(kSection, "X", x);
    int savedY = Platform::RegGetInt32(kSection, "Y", y);
    fullscreen = fullscreen || Platform::RegGetInt32(kSection, "Fullscreen", 0) != 0;

    // A place from another desktop size may lie off this one: keep the default then.
    int desktopWidth = 0, desktopHeight = 0, bits = 0;
    Platform::GetDesktopInfo(desktopWidth, desktopHeight, bits);
    bool reachable = savedY >= 0 && savedY <= desktopHeight - kVisibleMargin && savedX <= desktopWidth - kVisibleMargin &&
                     savedX + width >= kVisibleMargin;
    if (reachable) {
        x = savedX;
        y = savedY;
    }
    udLogger::log(0, "...Window placement: ^C00FF00%d, %d^c%s, %s\f", x, y, reachable ? "" : " (saved place off screen)",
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
