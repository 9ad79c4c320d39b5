// The status panel: what the sound does and what the memory holds, drawn
// with GDI into the window every frame, so that a player sees the system at
// work.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "game.h"

namespace {

const int kLineHeight = 16;
const int kWidth = 430;
const COLORREF kTitle = RGB(255, 255, 255), kText = RGB(200, 200, 200), kOn = RGB(120, 255, 120),
               kOff = RGB(255, 120, 120);

struct Pen_s {
    HDC dc;
    int x, y;
    void line(COLORREF colour, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        char text[160];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        ::SetTextColor(dc, colour);
        ::TextOutA(dc, x, y, text, int(std::strlen(text)));
        y += kLineHeight;
    }
};

}  // namespace

void Game_DrawPanel(HDC dc, int x, int y) {
    GameSoundStatus_s s;
    Game_GetSoundStatus(s);

    RECT back = {x - 6, y - 4, x + kWidth, y + kLineHeight * (BANK_GAME_COUNT + 12) + 4};
    HBRUSH brush = ::CreateSolidBrush(RGB(24, 24, 40));
    ::FillRect(dc, &back, brush);
    ::DeleteObject(brush);
    ::SetBkMode(dc, TRANSPARENT);

    Pen_s pen = {dc, x, y};
    pen.line(kTitle, "Sound");
    if (!s.running) {
        pen.line(kOff, "  silent: no sound plug-in, factory or engine (see the log)");
    } else {
        pen.line(kText, "  music: %s%s%s%s", s.playlist[0] ? s.playlist : "none", s.paused ? ", paused" : "",
                 s.muted ? ", muted" : "", s.suspended ? ", suspended" : "");
        if (s.fadeMs > 0)
            pen.line(kOn, "  fade: %s, %d ms left", s.fadeWhat, s.fadeMs);
        else
            pen.line(kText, "  fade: none");
        pen.line(kText, "  volumes: effects %.2f, music %.2f", s.effectsVolume, s.musicVolume);
        pen.line(kText, "  handles in use: %d of 32; engine channels playing: %d of %d", s.handlesInUse,
                 s.channelsPlaying, s.channelsTotal);
        pen.line(kText, "  engine pool in use: %u bytes", s.poolInUse);
        pen.line(kText, "  effects played %d, playlists started %d, fades %d", s.effectsPlayed, s.playlistStarts,
                 s.fades);
    }
    pen.line(kTitle, "Memory (in use / size)");
    for (int bank = 0; bank < BANK_GAME_COUNT; ++bank) {
        unsigned int inUse = 0, peak = 0, size = 0;
        const char* name = "";
        Game_BankUse(bank, inUse, peak, size, name);
        pen.line(inUse ? kOn : kText, "  %d %-10s %8u / %8u", bank, name, inUse, size);
    }
    pen.line(kText, "1-4 effects, Tab playlist, P pause, M mute, S suspend");
    pen.line(kText, "- = music volume, [ ] effects volume, F full screen, Esc quit");
}
