// The demo game's start-up, frame loop and shut-down.
#include <cstdio>

#include "core.h"
#include "game.h"
#include "udLogger.h"

namespace {

// What the run did, for the player who ran it headless: printed and logged.
void printSummary() {
    GameSoundStatus_s s;
    Game_GetSoundStatus(s);
    char text[2048];
    int n = std::snprintf(text, sizeof text,
                          "Demo summary\n"
                          "  sound: %s, content %s\n"
                          "  songs: %d playlist start(s), %d switch(es) between the folder and the playlist file\n"
                          "  effects played: %d\n"
                          "  fades: %d (playlist switches and crossfades, suspend and resume)\n"
                          "  peak memory per bank:",
                          Game_SoundWasRunning() ? "played" : "silent", Game_SoundContent(), s.playlistStarts,
                          s.playlistSwitches, s.effectsPlayed, s.fades);
    for (int bank = 0; bank < BANK_GAME_COUNT && n > 0 && size_t(n) < sizeof text; ++bank) {
        unsigned int inUse = 0, peak = 0, size = 0;
        const char* name = "";
        Game_BankUse(bank, inUse, peak, size, name);
        n += std::snprintf(text + n, sizeof text - n, " %d %s %u%s", bank, name, peak,
                           bank + 1 < BANK_GAME_COUNT ? "," : "\n");
    }
    GameMusicStatus_s m;
    Game_GetMusicStatus(m);
    if (n > 0 && size_t(n) < sizeof text && Game_SoundWasRunning())
        n += std::snprintf(text + n, sizeof text - n,
                           "  music events: %d on the game thread, %d elsewhere, %u lost%s\n", m.delivered, m.offThread,
                           m.lostEvents, m.available ? "" : " (the plug-in has no music extension)");
    if (n > 0 && size_t(n) < sizeof text) {
        if (Game_CapturePath())
            std::snprintf(text + n, sizeof text - n, "  capture: %s, %.2f s\n", Game_CapturePath(),
                          Game_CaptureSeconds());
        else
            std::snprintf(text + n, sizeof text - n, "  capture: none (-capture PATH makes one)\n");
    }
    std::fputs(text, stdout);
    udLogger::log(0, "%s\f", text);
}

}  // namespace

int main(int argc, char** argv) {
    udLogger::registerClient("^CFFFF00Game^c");
    udLogger::log(0, "^CFFFFFFStarting the demo game^c\f");

    if (!Game_InitMemory()) return 1;
    Game_ParseCommandLine(argc, argv);  // its CommandLine lives in bank 0
    Game_LoadConfig();
    if (!Game_CheckSystem()) {
        Game_ShutdownCommandLine();
        Game_ShutdownMemory();
        return 1;
    }
    const bool windowOpened = Game_InitWindow();
    if (windowOpened) {
        Game_InitSound(Platform::GetWindow());
        Game_RunFrameLoop();
        // The plug-in goes before the window it was given.
        Game_ShutdownSound();
        Game_ShutdownWindow();
    }

    Game_ShutdownCommandLine();
    Game_ReportMemory();
    printSummary();
    Game_ShutdownMemory();
    udLogger::log(0, "^CFFFFFFDemo game ended^c\f");
    udLogger::flush();
    if (!windowOpened) {
        std::printf("demo game could not open its window; see game.log.txt / game.log.html\n");
        return 1;
    }
    std::printf("demo game ended cleanly; see game.log.txt / game.log.html\n");
    return 0;
}
