// The demo game's start-up, frame loop and shut-down.
#include <cstdio>

#include "game.h"
#include "udLogger.h"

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
        Game_RunFrameLoop();
        Game_ShutdownWindow();
    }

    Game_ShutdownCommandLine();
    Game_ReportMemory();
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
