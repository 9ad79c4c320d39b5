// The mouse cursor, mouse capture and the translation of keyboard scan codes
// into the game's key codes.
#include "Platform.h"

namespace {

// Distances between the main window's outer rectangle and its client area,
// as last measured by CaptureMouse(true): left and top negative (the frame
// lies left of and above the client area), right and bottom positive.
int s_insetLeft = 0;
int s_insetTop = 0;
int s_insetRight = 0;
int s_insetBottom = 0;

// Scan code (set 1) -> key code. Printable keys give the ASCII code of their
// unshifted US legend; the navigation block gives the codes of its extended
// keys (the keypad codes are made from them below).
// Sixteen codes a row, each row named by its comment.
// clang-format off
const unsigned char kKeyTable[128] = {
    // 0: none, Escape, 1 2 3 4 5 6 7 8 9 0 - =, Backspace, Tab
    0, 27, 49, 50, 51, 52, 53, 54, 55, 56, 57, 48, 45, 61, 127, 9,
    // 16: q w e r t y u i o p [ ], Enter, Ctrl, a s
    113, 119, 101, 114, 116, 121, 117, 105, 111, 112, 91, 93, 13, 137, 97, 115,
    // 32: d f g h j k l ; ' `, left Shift, \ z x c v
    100, 102, 103, 104, 106, 107, 108, 59, 39, 96, 138, 92, 122, 120, 99, 118,
    // 48: b n m , . /, right Shift, keypad *, Alt, Space, Caps Lock, F1 to F5
    98, 110, 109, 44, 46, 47, 138, 42, 136, 32, 129, 163, 164, 165, 166, 167,
    // 64: F6 to F10, 69, Scroll Lock (none), Home, Up, Page Up, keypad -, Left, keypad 5, Right, keypad +, End
    168, 169, 170, 171, 172, 131, 0, 143, 132, 142, 158, 134, 149, 135, 159, 144,
    // 80: Down, Page Down, Insert, Delete, 84 to 86 none, F11, F12, 89 to 95 none
    133, 141, 139, 140, 0, 0, 0, 173, 174, 0, 0, 0, 0, 0, 0, 0,
    // 96 to 127: none
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on

// Screen position of the main window's client origin.
POINT clientOrigin() {
    RECT rect = {0, 0, 0, 0};
    ::GetWindowRect(Platform::GetWindow(), &rect);
    POINT origin = {rect.left - s_insetLeft, rect.top - s_insetTop};
    return origin;
}

}  // namespace

void Platform::ShowCursor(bool show) {
    if (show) {
        while (::ShowCursor(TRUE) < 0) {
        }
    } else {
        while (::ShowCursor(FALSE) >= 0) {
        }
    }
}

void Platform::CaptureMouse(bool capture) {
    if (!capture) {
        ::ClipCursor(nullptr);
        ::ReleaseCapture();
        return;
    }
    HWND window = GetWindow();
    const int width = GetWindowWidth();
    const int height = GetWindowHeight();
    RECT outer = {0, 0, width, height};
    ::AdjustWindowRect(&outer, static_cast<DWORD>(::GetWindowLongPtrA(window, GWL_STYLE)), FALSE);
    s_insetLeft = outer.left;
    s_insetTop = outer.top;
    s_insetRight = outer.right - width;
    s_insetBottom = outer.bottom - height;

    RECT client = {0, 0, 0, 0};
    ::GetWindowRect(window, &client);
    client.left -= s_insetLeft;
    client.top -= s_insetTop;
    client.right -= s_insetRight;
    client.bottom -= s_insetBottom;
    ::SetCapture(window);
    ::ClipCursor(&client);
}

void Platform::SetCursorPos(int x, int y) {
    POINT origin = clientOrigin();
    ::SetCursorPos(origin.x + x, origin.y + y);
}

void Platform::GetCursorPos(int& x, int& y) {
    POINT origin = clientOrigin();
    POINT cursor = {0, 0};
    ::GetCursorPos(&cursor);
    x = cursor.x - origin.x;
    y = cursor.y - origin.y;
}

int Platform::RawKeyToLocalKey(int keyParam) {
    const unsigned int scanCode = (static_cast<unsigned int>(keyParam) >> 16) & 0xFF;
    const bool extended = (keyParam & (1 << 24)) != 0;
    if (scanCode >= 128) return 0;
    int key = kKeyTable[scanCode];
    if (extended) {
        switch (key) {
        case 13: return 154;  // keypad Enter
        case 47: return 157;  // keypad slash
        case 131: return 160;
        default: return key;
        }
    }
    // Without the extended flag the navigation keys are the keypad's.
    switch (key) {
    case 143: return 145;
    case 132: return 146;
    case 142: return 147;
    case 134: return 148;
    case 135: return 150;
    case 144: return 151;
    case 133: return 152;
    case 141: return 153;
    case 139: return 155;
    case 140: return 156;
    default: return key;
    }
}
