// The main window, the application state and the message pump.
//
// Sections: module state; accessors; InitWindow / DestructWindow; display
// modes (SetFullscreenWindow, SetWindowPos, GetDesktopInfo); state and pump;
// icon and message box.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Platform.h"
#include "udLogger.h"

namespace {

const char* const kSuccess = "^C00FF00Success!^c\f";
const char* const kFailed = "^CFF0000Failed!^c\f";

const DWORD kChildStyle = WS_CHILD | WS_VISIBLE;
const DWORD kWindowedStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
const DWORD kWindowedNoMenuStyle = WS_CAPTION | WS_MINIMIZEBOX;
const DWORD kFullscreenStyle = 0;

HINSTANCE s_instance = nullptr;
HWND s_window = nullptr;
bool s_minimized = false;
bool s_active = false;
int s_windowX = 0;
int s_windowY = 0;
int s_clientWidth = 0;
int s_clientHeight = 0;
DWORD s_frameStyle = 0;
Platform::e_AppState s_appState = Platform::APP_STATE_RUNNING;
// Class names are limited to 256 characters by the system; the buffer is
// the usual 260-byte text record.
char s_className[260] = "";

// A window that cannot be made is an error, logged with the system's reason
// (taken first: logging may change it), e.g. no display to open it on.
void logCreationFailure() {
    const DWORD code = ::GetLastError();
    udLogger::log(2, "%s", kFailed);
    if (code == 0) {
        udLogger::log(2, "...The system gave no reason (error 0)\f");
        return;
    }
    ::SetLastError(code);
    ReportLastError();
}

// The outer rectangle of a window whose client area is 0, 0, width, height.
RECT outerRect(DWORD style, int width, int height) {
    RECT rect = {0, 0, width, height};
    ::AdjustWindowRect(&rect, style, FALSE);
    return rect;
}

// Replaces the frame style bits of a window. Visibility is part of the
// style word: it is carried over, or a full-screen switch would hide the
// window. The new frame takes effect with the next SetWindowPos that says
// SWP_FRAMECHANGED; without it a window whose outer size stays the same
// would keep its old client area.
void replaceStyle(HWND window, DWORD style) {
    DWORD visible = static_cast<DWORD>(::GetWindowLongPtrA(window, GWL_STYLE)) & WS_VISIBLE;
    ::SetWindowLongPtrA(window, GWL_STYLE, static_cast<LONG_PTR>(style | visible));
}

}  // namespace

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

void Platform::SetApp(HINSTANCE instance) { s_instance = instance; }
HINSTANCE Platform::GetApp() { return s_instance; }
void Platform::SetWindow(HWND window) { s_window = window; }
HWND Platform::GetWindow() { return s_window; }
void Platform::SetActive(bool active) { s_active = active; }
bool Platform::GetActive() { return s_active; }
void Platform::SetMinimized(bool minimized) { s_minimized = minimized; }
bool Platform::GetMinimized() { return s_minimized; }

void Platform::GetWindowPos(int& x, int& y) {
    x = s_windowX;
    y = s_windowY;
}

int Platform::GetWindowWidth() { return s_clientWidth; }
int Platform::GetWindowHeight() { return s_clientHeight; }

// ---------------------------------------------------------------------------
// Creation and teardown
// ---------------------------------------------------------------------------

HWND Platform::InitWindow(HINSTANCE instance, HWND parent, const char* name, HICON icon, int x, int y, int width,
                          int height, bool show, bool sysMenu, WNDPROC wndProc) {
    WNDCLASSEXA wc;
    std::memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = 0;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hIconSm = icon;
    wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = name;

    udLogger::log(0, "...RegisterClass(): ");
    ::SetLastError(0);  // a reason left by an earlier call is not this one's
    if (!::RegisterClassExA(&wc)) {
        logCreationFailure();
        return nullptr;
    }
    udLogger::log(0, "^C00FF00Success!^c\n");
    std::snprintf(s_className, sizeof s_className, "%s", name);
    s_className[sizeof s_className - 1] = '\0';

    DWORD style;
    if (parent)
        style = kChildStyle;
    else
        style = sysMenu ? kWindowedStyle : kWindowedNoMenuStyle;
    RECT outer = outerRect(style, width, height);

    udLogger::log(0, "...CreateWindow(): ");
    ::SetLastError(0);
    HWND window = ::CreateWindowExA(0, name, name, style, x, y, outer.right - outer.left, outer.bottom - outer.top,
                                    parent, nullptr, instance, nullptr);
    s_windowX = x;
    s_windowY = y;
    s_clientWidth = width;
    s_clientHeight = height;
    if (!window) {
        logCreationFailure();
        return nullptr;
    }
    udLogger::log(0, "%s", kSuccess);

    if (show) ::ShowWindow(window, SW_SHOW);
    ::SetActiveWindow(window);
    ::SetForegroundWindow(window);
    ::BringWindowToTop(window);

    s_appState = APP_STATE_RUNNING;
    return window;
}

void Platform::DestructWindow(HWND window) {
    udLogger::log(0, "...DestroyWindow(): ");
    udLogger::log(0, "%s", ::DestroyWindow(window) ? kSuccess : kFailed);
    udLogger::log(0, "...UnregisterClass(): ");
    udLogger::log(0, "%s", ::UnregisterClassA(s_className, s_instance) ? kSuccess : kFailed);
}

// ---------------------------------------------------------------------------
// Display modes
// ---------------------------------------------------------------------------

void Platform::SetFullscreenWindow(HWND window, bool fullscreen, int width, int height) {
    if (fullscreen) {
        s_frameStyle = kFullscreenStyle;
        replaceStyle(window, s_frameStyle);
        RECT outer = outerRect(s_frameStyle, width, height);
        ::SetWindowPos(window, HWND_TOPMOST, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                       SWP_FRAMECHANGED);
    } else {
        s_frameStyle = kWindowedStyle;
        replaceStyle(window, s_frameStyle);
        RECT outer = outerRect(s_frameStyle, width, height);
        ::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ::SetWindowPos(window, HWND_TOP, s_windowX, s_windowY, outer.right - outer.left, outer.bottom - outer.top,
                       SWP_FRAMECHANGED);
    }
}

void Platform::SetWindowPos() {
    RECT outer = outerRect(s_frameStyle, s_clientWidth, s_clientHeight);
    ::SetWindowPos(s_window, HWND_TOP, s_windowX, s_windowY, outer.right - outer.left, outer.bottom - outer.top, 0);
}

void Platform::GetDesktopInfo(int& width, int& height, int& bitsPerPixel) {
    HWND desktop = ::GetDesktopWindow();
    HDC dc = ::GetDC(desktop);
    bitsPerPixel = ::GetDeviceCaps(dc, BITSPIXEL);
    ::ReleaseDC(desktop, dc);
    RECT rect;
    ::GetWindowRect(desktop, &rect);
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    udLogger::log(0, "...GetDesktopInfo( ^C00FF00%dx%dx%d^c )\f", width, height, bitsPerPixel);
}

// ---------------------------------------------------------------------------
// Application state and message pump
// ---------------------------------------------------------------------------

void Platform::SetAppState(e_AppState state) {
    switch (state) {
    case APP_STATE_RUNNING:
    case APP_STATE_PAUSED: s_appState = state; break;
    case APP_STATE_QUIT: ::PostQuitMessage(0); break;
    default: break;
    }
}

Platform::e_AppState Platform::GetAppState() { return s_appState; }

int Platform::MessagePump() {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            s_appState = APP_STATE_QUIT;
            return 0;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Icon and message box
// ---------------------------------------------------------------------------

HICON Platform::LoadIconA(int resourceId) { return ::LoadIconA(s_instance, MAKEINTRESOURCEA(resourceId & 0xFFFF)); }

void Platform::MessageBoxA(const char* caption, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0';
    ::MessageBoxA(nullptr, text, caption, MB_OK);
}
