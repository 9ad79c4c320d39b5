// The game's switches, registered with core's CommandLine and published for
// any code that wants to ask (Platform::GetCommandLineA).
//
//   -seconds N    run without a player for N seconds, then end by itself
//   -fullscreen   start full screen
//   -script       press the demo's keys by itself (effects, a playlist
//                 switch, the voice, pause, suspend, crossfade and a switch
//                 with it, volumes, mute)
//   -capture PATH write everything the sound engine plays to a WAV file
//   -logger       (predefined by core)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core.h"
#include "game.h"
#include "udLogger.h"

namespace {
CommandLine* s_commandLine = nullptr;
int s_demoSeconds = -1;
bool s_fullscreen = false;
bool s_script = false;
char s_capturePath[MAX_PATH] = "";

// N of "-seconds N": a whole number of seconds from 0 to a day, else -1.
int readSeconds(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 86400) return -1;
    return int(value);
}
}  // namespace

void Game_ParseCommandLine(int argc, char** argv) {
    // The object lives in bank 0: the memory manager must exist already.
    s_commandLine = new CommandLine;
    if (!s_commandLine) {
        udLogger::log(2, "...CommandLine: ^CFF0000out of memory^c\f");
        return;
    }
    s_commandLine->addCommand("-seconds", 1, 0);
    s_commandLine->addCommand("-fullscreen", 0, 0);
    s_commandLine->addCommand("-script", 0, 0);
    s_commandLine->addCommand("-capture", 1, 0);
    s_commandLine->init(argc, argv);
    Platform::SetCommandLine(s_commandLine);

    int count = 0;
    char** args = nullptr;
    if (s_commandLine->cmdExists("-seconds") && s_commandLine->getArgs("-seconds", &count, &args) && count == 2) {
        s_demoSeconds = readSeconds(args[1]);
        if (s_demoSeconds < 0)
            udLogger::log(1, "...-seconds ^C00FF00%s^c is not a number of seconds; running until quit\f", args[1]);
    }
    s_fullscreen = s_commandLine->cmdExists("-fullscreen");
    s_script = s_commandLine->cmdExists("-script");
    if (s_commandLine->cmdExists("-capture") && s_commandLine->getArgs("-capture", &count, &args) && count == 2) {
        if (std::strlen(args[1]) < sizeof s_capturePath)
            std::snprintf(s_capturePath, sizeof s_capturePath, "%s", args[1]);
        else
            udLogger::log(1, "...-capture: the path is longer than %u characters; no capture\f",
                          unsigned(sizeof s_capturePath - 1));
    }
    udLogger::log(0,
                  "...Command line: seconds ^C00FF00%d^c, fullscreen ^C00FF00%s^c, script ^C00FF00%s^c, "
                  "capture ^C00FF00%s^c, logger ^C00FF00%s^c\f",
                  s_demoSeconds, s_fullscreen ? "yes" : "no", s_script ? "yes" : "no",
                  s_capturePath[0] ? s_capturePath : "none", s_commandLine->cmdExists("-logger") ? "yes" : "no");
}

void Game_ShutdownCommandLine() {
    Platform::SetCommandLine(nullptr);
    delete s_commandLine;
    s_commandLine = nullptr;
}

int Game_DemoSeconds() { return s_demoSeconds; }

bool Game_StartFullscreen() { return s_fullscreen; }

bool Game_ScriptedKeys() { return s_script; }

const char* Game_CapturePath() { return s_capturePath[0] ? s_capturePath : nullptr; }
