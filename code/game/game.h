// The demo game: the caller of everything, as a real game of the family is.
//
// Start-up runs the steps below in order; main() in game_main.cpp strings
// them together, each topic lives in its own file.
#pragma once

#include <windows.h>

// game_cmdline.cpp: the game's switches.
void Game_ParseCommandLine(int argc, char** argv);
/// Seconds to run before ending by itself ("-seconds N"), or -1 to run until quit.
int Game_DemoSeconds();
/// Whether to start full screen ("-fullscreen").
bool Game_StartFullscreen();
/// Whether to press the demo's keys by itself ("-script"; see game_script.cpp).
bool Game_ScriptedKeys();
/// Path of the WAV capture of everything played ("-capture PATH"), or null.
const char* Game_CapturePath();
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

// game_sound.cpp: the sound plug-in, the effects and the two playlists.
/// Loads "sound_fmod.dll", makes and starts its subsystem, loads the effects
/// and builds the playlists. Without a plug-in, a factory or a working
/// engine the game runs silently and says so in the log.
void Game_InitSound(HWND window);
/// Once per frame: the subsystem's update.
void Game_UpdateSound(unsigned int elapsedMs);
/// A key of the sound (see the key table in game_sound.cpp); false if the
/// key is not one of them.
bool Game_SoundKey(int key);
/// The window gained (true) or lost the focus: music resumes or suspends.
void Game_SoundFocus(bool active);
/// Shuts the subsystem down, deletes it and unloads the plug-in.
void Game_ShutdownSound();

/// What the status panel and the summary show.
struct GameSoundStatus_s {
    bool running;          ///< the subsystem started
    const char* playlist;  ///< playing (or queued) playlist, "" for none
    bool paused, muted, suspended;
    int fadeMs;            ///< milliseconds left of a running fade, 0 for none
    const char* fadeWhat;  ///< what the fade does ("switch", "crossfade", "suspend", "resume")
    float effectsVolume, musicVolume;
    int handlesInUse;                    ///< effects still sounding (of the 32 handles)
    int channelsPlaying, channelsTotal;  ///< the engine's channels, -1 if unknown
    unsigned int poolInUse;              ///< bytes of the engine's pool in use
    int effectsPlayed, playlistStarts, playlistSwitches, fades;
};
void Game_GetSoundStatus(GameSoundStatus_s& status);
/// Where the music and effects under data/ come from: "frozen-bubble-data
/// (...)" or "generated".
const char* Game_SoundContent();
/// Whether the subsystem started in this run (also after shut-down).
bool Game_SoundWasRunning();

// game_music.cpp: the sound plug-in's music extension, when it offers one.
/// Finds the extension in the loaded plug-in and turns on gapless songs,
/// the event callback and ducking by the sound `voiceId` (-1: none). Without
/// the extension it says so in the log and the calls below do nothing.
void Game_InitMusicExt(int voiceId);
/// Once per frame after the subsystem's update: delivers the music's events.
void Game_UpdateMusicExt();
/// C: crossfade between songs and playlists on (two seconds) or off.
void Game_ToggleCrossfade();
/// The crossfade length in force, 0 when off or without the extension.
unsigned int Game_CrossfadeMs();
/// Before the subsystem shuts down: no more events.
void Game_ShutdownMusicExt();

enum { GAME_MUSIC_EVENT_LINES = 8 };
/// One music event as the panel lists it.
struct GameMusicEventLine_s {
    float seconds;  ///< since the sound started
    char text[96];
};
/// What the panel and the summary show of the extension.
struct GameMusicStatus_s {
    bool available;            ///< the plug-in offered the extension
    unsigned int crossfadeMs;  ///< 0: off
    bool ducking;              ///< the voice ducks the music
    float duckDb, duckNowDb;   ///< the set level, and the attenuation now
    unsigned int lostEvents;
    int delivered, offThread;           ///< events delivered on the game's thread, and elsewhere
    const GameMusicEventLine_s* lines;  ///< the newest events, oldest first
    int lineCount;
};
void Game_GetMusicStatus(GameMusicStatus_s& status);

// game_capture.cpp: a WAV capture of the engine's mixed output.
/// Starts writing the capture to the path (the engine must be running);
/// false (logged) if the engine has no tap or the file cannot be made.
bool Game_StartCapture(const char* path);
/// Seconds captured so far (a position for the log's marks), 0 without one.
double Game_CaptureSeconds();
/// Stops the tap (the engine is closed by now) and completes the file.
void Game_StopCapture();
/// The engine's function of that name, or null without the engine loaded.
void* Game_EngineProc(const char* name, int argumentBytes);

// game_script.cpp: the key presses of "-script", at fixed times.
/// Posts the keys due by `elapsedMs` since the loop started to the window.
void Game_RunScript(HWND window, unsigned int elapsedMs);

// game_panel.cpp: the status panel drawn into the window.
void Game_DrawPanel(HDC dc, int x, int y);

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
/// Bytes in use and the peak of a bank (0 for an unknown bank).
void Game_BankUse(int bank, unsigned int& inUse, unsigned int& peak, unsigned int& size, const char*& name);

/// Bank numbers the game defines, in definition order.
enum e_GameBank {
    BANK_CORE = 0,  // core's own objects and directory lists
    BANK_GAME = 1,
    BANK_LEVEL = 2,  // linear: emptied when a level ends
    BANK_FRAME = 3,  // linear: emptied every frame
    BANK_GFX = 4,
    BANK_TEXT = 5,
    BANK_SCRATCH = 6,
    BANK_SOUND = 7,       // sound objects, freed one by one
    BANK_SOUND_POOL = 8,  // the sound engine's pool (3 MiB)
    BANK_GAME_COUNT
};
