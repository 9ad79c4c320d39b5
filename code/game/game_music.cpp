// The game's use of the sound plug-in's music extension (sndMusicExt.h):
// crossfades on the C key, gapless songs, the music's events listed on the
// panel as they arrive, and the voice effect ducking the music.
//
// The table is looked up in the loaded plug-in by its export name, as a game
// built against an older plug-in would have to: a plug-in without it leaves
// the game with the subsystem's own music, and this file then does nothing.
// Events come from the extension's update(), which the frame loop calls on
// the game's thread right after the subsystem's; the callback checks that it
// runs there and counts any event that did not.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core.h"
#include "game.h"
#include "sndMusicExt.h"
#include "udLogger.h"

namespace {

const char kPlugin[] = "sound_fmod.dll";
const unsigned int kCrossfadeMs = 2000;
// The voice sits over the music, which steps back for it.
const float kDuckDb = -8.0f;
const unsigned int kDuckAttackMs = 50, kDuckReleaseMs = 400;

const sndMusicExt_t* s_ext = nullptr;
bool s_offered = false;  // stays set after shut-down, for the summary
DWORD s_gameThread = 0;
unsigned int s_startMs = 0;
unsigned int s_crossfadeMs = 0;
bool s_ducking = false;
int s_delivered = 0, s_offThread = 0;
unsigned int s_lost = 0;  // as the extension last said

// The newest events as the panel shows them, oldest first.
GameMusicEventLine_s s_lines[GAME_MUSIC_EVENT_LINES];
int s_lineCount = 0;

const char* eventName(int type) {
    switch (type) {
    case SND_MUSIC_SONG_STARTED: return "song started";
    case SND_MUSIC_SONG_ENDED: return "song ended";
    case SND_MUSIC_PLAYLIST_ENDED: return "playlist ended";
    case SND_MUSIC_PLAYLIST_SWITCHED: return "playlist switched";
    case SND_MUSIC_SONG_FAILED: return "song failed";
    case SND_MUSIC_EVENTS_LOST: return "events lost";
    default: return "unknown event";
    }
}

// The file name of a song's path, for a panel line that has to be short.
const char* fileName(const char* path) {
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    return name;
}

void addLine(const sndMusicEvent_t& event) {
    if (s_lineCount == GAME_MUSIC_EVENT_LINES) {
        std::memmove(s_lines, s_lines + 1, sizeof s_lines[0] * (GAME_MUSIC_EVENT_LINES - 1));
        --s_lineCount;
    }
    GameMusicEventLine_s& line = s_lines[s_lineCount++];
    line.seconds = (Platform::GetTime() - s_startMs) * 0.001f;
    if (event.type == SND_MUSIC_EVENTS_LOST)
        std::snprintf(line.text, sizeof line.text, "%s: %u", eventName(event.type), event.count);
    else if (event.type == SND_MUSIC_PLAYLIST_SWITCHED)
        std::snprintf(line.text, sizeof line.text, "%s: %s -> %s", eventName(event.type),
                      event.previous[0] ? event.previous : "none", event.playList);
    else if (event.path[0])
        std::snprintf(line.text, sizeof line.text, "%s: %s [%s]", eventName(event.type), fileName(event.path),
                      event.playList);
    else
        std::snprintf(line.text, sizeof line.text, "%s: %s", eventName(event.type), event.playList);
}

void onMusicEvent(const sndMusicEvent_t* event, void*) {
    const bool onGameThread = GetCurrentThreadId() == s_gameThread;
    if (onGameThread)
        ++s_delivered;
    else
        ++s_offThread;
    addLine(*event);
    udLogger::log(onGameThread ? 0 : 2, "...Music event: ^C00FF00%s^c at capture ^C00FF00%.3f^c s%s\f",
                  s_lines[s_lineCount - 1].text, Game_CaptureSeconds(),
                  onGameThread ? "" : " ^CFF0000(not on the game's thread)^c");
}

}  // namespace

void Game_InitMusicExt(int voiceId) {
    s_gameThread = GetCurrentThreadId();
    s_startMs = Platform::GetTime();
    HMODULE plugin = GetModuleHandleA(kPlugin);
    void* proc = plugin ? reinterpret_cast<void*>(GetProcAddress(plugin, SND_MUSIC_EXT_ENTRY)) : nullptr;
    const sndGetMusicExt_t get = reinterpret_cast<sndGetMusicExt_t>(proc);
    const sndMusicExt_t* ext = get ? get(SND_MUSIC_EXT_VERSION) : nullptr;
    if (!ext || ext->size < sizeof(sndMusicExt_t)) {
        udLogger::log(1, "...%s offers no music extension: no crossfade, events or ducking\f", kPlugin);
        return;
    }
    s_ext = ext;
    s_offered = true;
    s_ext->setEventCallback(onMusicEvent, nullptr);
    s_ext->setGapless(1);
    s_ext->setCrossfade(s_crossfadeMs);
    s_ducking =
        voiceId > 0 && s_ext->setDucking(kDuckDb, kDuckAttackMs, kDuckReleaseMs) && s_ext->setDuckingSound(voiceId, 1);
    udLogger::log(s_ducking ? 0 : 1,
                  "...Music extension version ^C00FF00%u^c: gapless songs, crossfade on C, ducking %s\f",
                  s_ext->version, s_ducking ? "by the voice" : "^CFF0000off^c (no voice effect)");
}

void Game_UpdateMusicExt() {
    if (s_ext) s_ext->update();
}

void Game_ToggleCrossfade() {
    if (!s_ext) {
        udLogger::log(1, "...Crossfade: the sound plug-in has no music extension\f");
        return;
    }
    s_crossfadeMs = s_crossfadeMs ? 0 : kCrossfadeMs;
    s_ext->setCrossfade(s_crossfadeMs);
    if (s_crossfadeMs)
        udLogger::log(0, "...Crossfade ^C00FF00%u^c ms\f", s_ext->getCrossfade());
    else
        udLogger::log(0, "...Crossfade off\f");
}

unsigned int Game_CrossfadeMs() { return s_ext ? s_crossfadeMs : 0; }

void Game_ShutdownMusicExt() {
    if (!s_ext) return;
    // Events of the shut-down's fade are not wanted: nothing calls update()
    // from here on, and the table goes with the plug-in.
    s_ext->setEventCallback(nullptr, nullptr);
    s_lost = s_ext->getLostEvents();
    s_ext = nullptr;
}

void Game_GetMusicStatus(GameMusicStatus_s& status) {
    status.available = s_offered;
    status.crossfadeMs = s_ext ? s_ext->getCrossfade() : 0;
    status.ducking = s_ducking;
    status.duckDb = kDuckDb;
    status.duckNowDb = s_ext ? s_ext->getDuckLevel() : 0.0f;
    status.lostEvents = s_ext ? s_ext->getLostEvents() : s_lost;
    status.delivered = s_delivered;
    status.offThread = s_offThread;
    status.lines = s_lines;
    status.lineCount = s_lineCount;
}
