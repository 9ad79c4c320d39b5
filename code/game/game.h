// The demo game: the caller of everything, as a real game of the family is.
//
// Start-up runs the steps below in order; main() in game_main.cpp strings
// them together, each topic lives in its own file.
#pragma once

// game_cmdline.cpp: the game's switches.
void Game_ParseCommandLine(int argc, char** argv);
/// Seconds to run before ending by itself ("-seconds N"), or -1 to run until quit.
int Game_DemoSeconds();
/// Whether to start full screen ("-fullscreen").
bool Game_StartFullscreen();
/// Withdraws and deletes the CommandLine (before the memory manager goes).
void Game_ShutdownCommandLine();

// game_config.cpp: the game's own data file "game.dat" next to game.exe.
/// Reads it; false (defaults kept) when it cannot be read.
bool Game_LoadConfig();
/// Window client size and title from the data file (800x600 "Demo Game" by default).
int Game_ConfigWidth();
int Game_ConfigHeight();
const char* Game_ConfigTitle();

// game_system.cpp: identity, operating-system check and CPU detection.
/// Logs the identity, checks the system and detects the CPU. On an
/// unsupported system it tells the player in a message box and returns
/// false: the game then ends.
bool Game_CheckSystem();

// game_window.cpp: the main window and the frame loop.
/// Opens the window at the data file's size, windowed or full screen as the
/// command line says. False if it could not be created (logged).
bool Game_InitWindow();
/// Runs frames until the player quits or the demo time is up.
void Game_RunFrameLoop();
/// Destroys the window.
void Game_ShutdownWindow();

// game_settings.cpp: the window's place and full-screen choice between runs.
/// Replaces the default position x, y with the one saved by the last run,
/// moved where needed to keep the window of that client size on this
/// desktop, and sets fullscreen when that run ended in full screen; a new
/// settings section leaves the defaults.
void Game_RestoreWindowPlacement(int& x, int& y, bool& fullscreen, int width, int height);
/// Saves the main window's windowed position (where the player left it, or
/// where full screen returns to) and the full-screen choice.
void Game_SaveWindowPlacement(bool fullscreen);

// game_memory.cpp: the game's memory manager and its banks.
bool Game_InitMemory();
void Game_ReportMemory();
void Game_ShutdownMemory();

/// Bank numbers the game defines, in definition order.
enum e_GameBank {
    BANK_CORE = 0,     // core's own objects and directory lists
    BANK_GAME = 1,
    BANK_LEVEL = 2,    // linear: emptied when a level ends
    BANK_FRAME = 3,    // linear: emptied every frame
    BANK_GFX = 4,
    BANK_TEXT = 5,
    BANK_SCRATCH = 6,
    BANK_SOUND = 7,    // sound objects, freed one by one
    BANK_SOUND_POOL = 8,  // the sound engine's pool (3 MiB)
    BANK_GAME_COUNT
};
