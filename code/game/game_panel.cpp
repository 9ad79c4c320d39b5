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

// The music extension's settings and the newest of its events.
void drawMusic(Pen_s& pen, const GameMusicStatus_s& m) {
    if (!m.available) {
        pen.line(kOff, "  music extension: not offered by the plug-in");
        pen.line(kTitle, "Music events");
        for (int i = 0; i < GAME_MUSIC_EVENT_LINES; ++i) pen.line(kText, " ");
        return;
    }
    char crossfade[32] = "off";
    if (m.crossfadeMs) std::snprintf(crossfade, sizeof crossfade, "%.1f s", m.crossfadeMs * 0.001f);
    const bool ducked = m.duckNowDb < -0.05f;
    if (m.ducking)
        pen.line(m.crossfadeMs || ducked ? kOn : kText, "  crossfade %s; voice ducks to %.0f dB, now %.1f dB",
                 crossfade, m.duckDb, m.duckNowDb);
    else
        pen.line(m.crossfadeMs ? kOn : kText, "  crossfade %s; no ducking", crossfade);
    pen.line(kTitle, "Music events (%d on the game thread, %d elsewhere, %u lost)", m.delivered, m.offThread,
             m.lostEvents);
    for (int i = 0; i < GAME_MUSIC_EVENT_LINES; ++i) {
        if (i < m.lineCount)
            pen.line(i == m.lineCount - 1 ? kOn : kText, "  %6.2f s  %s", m.lines[i].seconds, m.lines[i].text);
        else
            pen.line(kText, " ");
    }
}

}  // namespace

void Game_DrawPanel(HDC dc, int x, int y) {
    GameSoundStatus_s s;
    Game_GetSoundStatus(s);

    GameMusicStatus_s m;
    Game_GetMusicStatus(m);

    const int musicLines = s.running ? 2 + GAME_MUSIC_EVENT_LINES : 0;
    RECT back = {x - 6, y - 4, x + kWidth, y + kLineHeight * (BANK_GAME_COUNT + 13 + musicLines) + 4};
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
        drawMusic(pen, m);
    }
    pen.line(kTitle, "Memory (in use / size)");
    for (int bank = 0; bank < BANK_GAME_COUNT; ++bank) {
        unsigned int inUse = 0, peak = 0, size = 0;
        const char* name = "";
        Game_BankUse(bank, inUse, peak, size, name);
        pen.line(inUse ? kOn : kText, "  %d %-10s %8u / %8u", bank, name, inUse, size);
    }
    pen.line(kText, "1-5 effects (5: voice, ducks the music), Tab playlist, C crossfade");
    pen.line(kText, "P pause, M mute, S suspend");
    pen.line(kText, "- = music volume, [ ] effects volume, F full screen, Esc quit");
}
