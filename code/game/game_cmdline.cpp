// The game's command-line switches.
#include <cstdlib>
#include <cstring>

#include "game.h"

namespace {
int s_demoSeconds = -1;
bool s_fullscreen = false;
}  // namespace

void Game_ParseCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-seconds") == 0 && i + 1 < argc) s_demoSeconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "-fullscreen") == 0) s_fullscreen = true;
    }
}

int Game_DemoSeconds() { return s_demoSeconds; }

bool Game_StartFullscreen() { return s_fullscreen; }
