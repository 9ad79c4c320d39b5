// The game's sound: the plug-in "sound_fmod.dll" loaded through core, its
// subsystem, five effects on keys and two playlists.
//
// Keys (the game's key codes of Platform::RawKeyToLocalKey):
//   1 2 3 4 5 effects: blip, coin, jump, boom, voice (the voice ducks the
//             music, see game_music.cpp)
//   Tab       switch between the two playlists (the old song fades out
//             over a second, then the other playlist starts; with crossfade
//             on, the two songs overlap for two seconds instead)
//   C         crossfade on / off (game_music.cpp)
//   P         pause / resume effects and music
//   M         mute / unmute
//   S         suspend / resume the music (a one-second fade)
//   - =       music volume down / up, [ ] effects volume down / up, by 0.1,
//             written to the settings file by the subsystem
// Losing the focus suspends the music; regaining it resumes it (unless S
// suspended it).
//
// Content: the music and effects of Debian's frozen-bubble-data when set-up
// could take them, else our own generated ones (tools/make-demo-assets.py);
// the names below are the same for both.
//
// Playlists: "Folder" is every music file of data/music/folder;
// "Evening" comes from the playlist file data/music/evening.plf. Paths are
// relative to the working folder, which is the game's folder when it runs
// from there.
//
// Without the plug-in, its factory or a working engine the game carries on
// silently: every call here then does nothing.
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core.h"
#include "game.h"
#include "sndSubsystem.h"
#include "udLogger.h"

namespace {

// The plug-in's playlist modes.
enum { PLAYLIST_SEQUENTIAL = 1, PLAYLIST_REPEAT = 4 };

const char kPlugin[] = "sound_fmod.dll";
const char kEffectList[] = "data/sounds/effects.txt";
const char kFolderName[] = "Folder";
const char kFolder[] = "data/music/folder";
const char kPlayListFile[] = "data/music/evening.plf";
const char kPlayListFileName[] = "Evening";  // the name the file gives
// Beside the content that came from frozen-bubble-data, and only there.
const char kGameAudioCopyright[] = "data/frozen-bubble-data.copyright";
const unsigned int kFadeMs = 1000;
const float kVolumeStep = 0.1f;
const int kHandles = 32;

const char* const kEffects[] = {"blip", "coin", "jump", "boom", "voice"};
const int kEffectCount = sizeof kEffects / sizeof kEffects[0];
const int kVoice = 4;  // ducks the music

sndSubsystem* s_snd = nullptr;
bool s_running = false;
bool s_ran = false;
Preferences s_prefs;

int s_effectIds[kEffectCount] = {-1, -1, -1, -1, -1};
unsigned int s_effectMs[kEffectCount] = {};
// When each of the handles in use ends, by the game's clock.
unsigned int s_soundingUntil[kHandles] = {};

const char* s_playlists[2] = {nullptr, nullptr};  // the playable ones
int s_current = -1;                               // index into s_playlists
bool s_paused = false, s_muted = false, s_suspendKey = false, s_focusLost = false;
unsigned int s_fadeEnd = 0;
const char* s_fadeWhat = "";
float s_effectsVolume = 0.0f, s_musicVolume = 0.0f;  // read from the settings (readVolumes)
int s_effectsPlayed = 0, s_playlistStarts = 0, s_playlistSwitches = 0, s_fades = 0;

typedef int(__stdcall* EngineCountFn)();
typedef void(__stdcall* EngineMemoryFn)(unsigned int*, unsigned int*);
EngineCountFn s_channelsPlaying = nullptr, s_maxChannels = nullptr;
EngineMemoryFn s_memoryStats = nullptr;

// The settings file that core's settings store keeps ("Ferncastle.ini" in
// the user's application-data folder): the volumes live beside the game's
// own settings.
bool settingsPath(char* path, size_t size) {
    char folder[MAX_PATH];
    if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, TRUE) && !GetWindowsDirectoryA(folder, MAX_PATH))
        return false;
    const int n = std::snprintf(path, size, "%s\\Ferncastle.ini", folder);
    return n > 0 && size_t(n) < size;
}

void loadEffects() {
    const int loaded = s_snd->loadSounds(kEffectList);
    for (int i = 0; i < kEffectCount; ++i) {
        s_effectIds[i] = s_snd->getInstanceID(kEffects[i]);
        const sndInstance* sound = s_effectIds[i] > 0 ? s_snd->getSound(s_effectIds[i]) : nullptr;
        s_effectMs[i] = sound && sound->info.rate ? unsigned(1000.0 * sound->info.length / sound->info.rate) : 0;
    }
    udLogger::log(loaded == kEffectCount ? 0 : 1, "...Effects from %s: ^C00FF00%d^c of %d loaded\f", kEffectList,
                  loaded < 0 ? 0 : loaded, kEffectCount);
}

void buildPlayLists() {
    if (s_snd->createPlayListFromDirectory(kFolderName, kFolder, PLAYLIST_SEQUENTIAL | PLAYLIST_REPEAT))
        s_playlists[0] = kFolderName;
    if (s_snd->loadPlayListFile(kPlayListFile)) s_playlists[s_playlists[0] ? 1 : 0] = kPlayListFileName;
    udLogger::log(s_playlists[1] ? 0 : 1, "...Playlists: ^C00FF00%s^c and ^C00FF00%s^c\f",
                  s_playlists[0] ? s_playlists[0] : "none", s_playlists[1] ? s_playlists[1] : "none");
}

void readVolumes() {
    s_effectsVolume = s_snd->getEffectsVolume();
    s_musicVolume = s_snd->getMusicVolume();
}

void startFade(const char* what, unsigned int ms = kFadeMs) {
    s_fadeEnd = Platform::GetTime() + ms;
    s_fadeWhat = what;
    ++s_fades;
}

void startPlayList(int index, bool switching) {
    if (index < 0 || index > 1 || !s_playlists[index]) return;
    udLogger::log(0, "...%s playlist ^C00FF00%s^c at capture ^C00FF00%.3f^c s\f",
                  switching ? "Switching to" : "Starting", s_playlists[index], Game_CaptureSeconds());
    s_snd->startPlayList(s_playlists[index]);
    s_current = index;
    ++s_playlistStarts;
    if (switching) {
        ++s_playlistSwitches;
        const unsigned int crossfadeMs = Game_CrossfadeMs();
        if (crossfadeMs)
            startFade("crossfade", crossfadeMs);
        else
            startFade("switch");
    }
}

void playEffect(int index) {
    if (s_effectIds[index] <= 0) return;
    s_snd->playSound(s_effectIds[index], 0);
    ++s_effectsPlayed;
    const unsigned int now = Platform::GetTime();
    for (int i = 0; i < kHandles; ++i) {
        if (int(s_soundingUntil[i] - now) <= 0) {
            s_soundingUntil[i] = now + s_effectMs[index];
            break;
        }
    }
}

void applySuspension() {
    static bool s_suspended = false;
    const bool suspend = s_suspendKey || s_focusLost;
    if (suspend == s_suspended) return;
    s_suspended = suspend;
    udLogger::log(0, "...Music %s at capture ^C00FF00%.3f^c s\f", suspend ? "suspended" : "resumed",
                  Game_CaptureSeconds());
    s_snd->suspendMusic(suspend);
    startFade(suspend ? "suspend" : "resume");
}

void changeVolume(bool music, float step) {
    float volume = (music ? s_musicVolume : s_effectsVolume) + step;
    volume = volume < 0.0f ? 0.0f : volume > 1.0f ? 1.0f : volume;
    if (music)
        s_snd->setMusicVolume(volume);
    else
        s_snd->setEffectsVolume(volume);
    readVolumes();
    udLogger::log(0, "...%s volume ^C00FF00%.2f^c\f", music ? "Music" : "Effects",
                  music ? s_musicVolume : s_effectsVolume);
}

}  // namespace

const char* Game_SoundContent() {
    const DWORD attributes = GetFileAttributesA(kGameAudioCopyright);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? "frozen-bubble-data (GPL-2, see data/frozen-bubble-data.copyright)"
               : "generated";
}

void Game_InitSound(HWND window) {
    // The step is logged whole after the call: the loader logs the file it
    // loaded, which would otherwise land inside the step's line.
    if (!LoadSoundAPI(kPlugin)) {
        udLogger::log(1, "...LoadSoundAPI( %s ): ^CFF0000Failed!^c The game runs without sound.\f", kPlugin);
        return;
    }
    udLogger::log(0, "...LoadSoundAPI( %s ): ^C00FF00Success!^c\f", kPlugin);
    if (!sndCreateSndSubsystem) {
        udLogger::log(1, "...%s has no CreateSndSubsystem: the game runs without sound.\f", kPlugin);
        UnloadSoundAPI();
        return;
    }
    s_snd = sndCreateSndSubsystem();  // logs its own failure
    if (!s_snd) {
        udLogger::log(1, "...No sound subsystem: the game runs without sound.\f");
        UnloadSoundAPI();
        return;
    }

    char path[MAX_PATH];
    if (settingsPath(path, sizeof path)) s_prefs.setSettingsFile(path);
    s_prefs.setSoundSection("Sound");
    if (!s_snd->initialize(&s_prefs, window, false)) {
        udLogger::log(1, "...The sound could not start: the game runs without sound.\f");
        Game_ShutdownSound();
        return;
    }
    s_running = true;
    s_ran = true;

    s_channelsPlaying = reinterpret_cast<EngineCountFn>(Game_EngineProc("FSOUND_GetChannelsPlaying", 0));
    s_maxChannels = reinterpret_cast<EngineCountFn>(Game_EngineProc("FSOUND_GetMaxChannels", 0));
    s_memoryStats = reinterpret_cast<EngineMemoryFn>(Game_EngineProc("FSOUND_GetMemoryStats", 8));
    if (Game_CapturePath()) Game_StartCapture(Game_CapturePath());

    readVolumes();
    udLogger::log(0, "...Sound content: ^C00FF00%s^c\f", Game_SoundContent());
    loadEffects();
    Game_InitMusicExt(s_effectIds[kVoice]);
    buildPlayLists();
    startPlayList(0, false);
}

void Game_UpdateSound(unsigned int elapsedMs) {
    if (!s_snd || !s_running) return;
    s_snd->update(elapsedMs * 0.001f);
    Game_UpdateMusicExt();
}

bool Game_SoundKey(int key) {
    if (key >= '1' && key < '1' + kEffectCount) {
        if (s_running) playEffect(key - '1');
        return true;
    }
    switch (key) {
    case 9:  // Tab
        if (s_running && s_current >= 0 && s_playlists[1]) startPlayList(1 - s_current, true);
        return true;
    case 'c':
        if (s_running) Game_ToggleCrossfade();
        return true;
    case 'p':
        if (!s_running) return true;
        s_paused = !s_paused;
        udLogger::log(0, "...%s at capture ^C00FF00%.3f^c s\f", s_paused ? "Paused" : "Resumed",
                      Game_CaptureSeconds());
        s_snd->setPause(SOUND_ALL, s_paused);
        return true;
    case 'm':
        if (!s_running) return true;
        s_muted = !s_muted;
        udLogger::log(0, "...%s\f", s_muted ? "Muted" : "Unmuted");
        s_snd->setMute(s_muted);
        return true;
    case 's':
        if (!s_running) return true;
        s_suspendKey = !s_suspendKey;
        applySuspension();
        return true;
    case '-':
    case '=':
        if (s_running) changeVolume(true, key == '=' ? kVolumeStep : -kVolumeStep);
        return true;
    case '[':
    case ']':
        if (s_running) changeVolume(false, key == ']' ? kVolumeStep : -kVolumeStep);
        return true;
    default:
        return false;
    }
}

void Game_SoundFocus(bool active) {
    if (!s_running || s_focusLost == !active) return;
    s_focusLost = !active;
    applySuspension();
}

void Game_ShutdownSound() {
    if (s_snd) {
        Game_ShutdownMusicExt();
        // Shut-down fades the music out; the capture keeps it.
        s_snd->shutdown();
        s_running = false;
        Game_StopCapture();
        delete s_snd;  // and with it the driver; g_snd is cleared
        s_snd = nullptr;
    }
    s_channelsPlaying = s_maxChannels = nullptr;
    s_memoryStats = nullptr;
    udLogger::log(0, "...UnloadSoundAPI(): ");
    UnloadSoundAPI();
    udLogger::log(0, "^C00FF00Success!^c\f");
}

bool Game_SoundWasRunning() { return s_ran; }

void Game_GetSoundStatus(GameSoundStatus_s& status) {
    const unsigned int now = Platform::GetTime();
    status.running = s_running;
    status.playlist = s_current >= 0 && s_playlists[s_current] ? s_playlists[s_current] : "";
    status.paused = s_paused;
    status.muted = s_muted;
    status.suspended = s_suspendKey || s_focusLost;
    const int left = int(s_fadeEnd - now);
    status.fadeMs = s_fades && left > 0 ? left : 0;
    status.fadeWhat = s_fadeWhat;
    status.effectsVolume = s_effectsVolume;
    status.musicVolume = s_musicVolume;
    status.handlesInUse = 0;
    for (int i = 0; i < kHandles; ++i)
        if (int(s_soundingUntil[i] - now) > 0) ++status.handlesInUse;
    status.channelsPlaying = s_running && s_channelsPlaying ? s_channelsPlaying() : -1;
    status.channelsTotal = s_running && s_maxChannels ? s_maxChannels() : -1;
    unsigned int peak = 0;
    status.poolInUse = 0;
    if (s_running && s_memoryStats) s_memoryStats(&status.poolInUse, &peak);
    status.effectsPlayed = s_effectsPlayed;
    status.playlistStarts = s_playlistStarts;
    status.playlistSwitches = s_playlistSwitches;
    status.fades = s_fades;
}
