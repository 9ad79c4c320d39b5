// The music manager's playback: its thread, songs, fades, states and volume.
// The playlist store is in sndPlayListStore.cpp.
//
//   1. Construction, initialize, shutdown, destruction
//   2. The music thread
//   3. Songs: open, watch, fade, pause
//   4. The game's controls
#include "sndMusicManagerFMod.h"

#include <windows.h>

#include <cstring>

#include "File.h"
#include "MemoryMgr.h"
#include "Platform.h"
#include "sndPlayListNameTable.h"
#include "sndPreferences.h"
#include "sndTypes.h"
#include "udLogger.h"

namespace {

const char* const kMusicKey = "MusicVolume";
const char* const kMusicDefault = "0.33";

}  // namespace

// ---------------------------------------------------------------------------
// 1. Construction, initialize, shutdown, destruction
// ---------------------------------------------------------------------------

sndMusicManagerFMod::sndMusicManagerFMod()
    : m_currentPlayList(nullptr),
      m_queuedPlayList(nullptr),
      m_buildingPlayList(nullptr),
      m_nameTable(nullptr),
      m_freePlayList(nullptr),
      m_stream(nullptr),
      m_module(nullptr),
      m_songKind(SONG_NONE),
      m_streamChannel(-1),
      m_moduleOrder(-1),
      m_state(MUSIC_PAUSED),
      m_fadeDirection(FADE_NONE),
      m_previousTime(0),
      m_currentTime(0),
      m_fadeProgress(0.0f),
      m_volumeFactor(1.0f),
      m_muted(false),
      m_failedOpens(0),
      m_endedStream(nullptr),
      m_suspended(false),
      m_paused(false),
      m_resumeState(MUSIC_PAUSED) {
    memset(m_playLists, 0, sizeof(m_playLists));
    resetPlayLists();
}

sndMusicManagerFMod::~sndMusicManagerFMod() {
    _endThread();
    resetPlayLists();
    delete m_nameTable;
    m_nameTable = nullptr;
    // The thread holder and the lock holder go after this body, in that
    // order (members are destroyed in reverse).
}

void sndMusicManagerFMod::_endThread() {
    {
        // The driver shuts down first; a manager deleted without that closes
        // at once, and its thread sees MUSIC_TERMINATED after this tick.
        sndMusicGuard guard(m_lock);
        if (m_state != MUSIC_TERMINATED) _closeAll();
    }
    if (!m_thread.isCurrent()) m_thread.join();
}

int sndMusicManagerFMod::initialize() {
    // A manager shut down before is started afresh.
    if (m_state == MUSIC_TERMINATED) {
        m_thread.join();
        m_state = MUSIC_PAUSED;
        m_paused = false;
        m_resumeState = MUSIC_PAUSED;
    }
    {
        sndMusicGuard guard(m_lock);
        delete m_nameTable;
        m_nameTable = sndPlayListNameTable::create();
        if (!m_nameTable) return 0;
        m_currentPlayList = m_queuedPlayList = m_buildingPlayList = nullptr;
        resetPlayLists();
    }
    // No thread means no music; the manager still works as a store.
    if (!m_thread.isStarted() && !m_thread.start(musicThreadProc, this))
        udLogger::log(udLogger::e_Error, "The music thread could not be started. No music will play.\f");
    return 1;
}

void sndMusicManagerFMod::_closeSong() {
    if (m_songKind == SONG_STREAM || m_stream) {
        if (m_streamChannel != -1) s_stopChannel(m_streamChannel);
        m_streamChannel = -1;
        s_closeStream(m_stream);
        m_stream = nullptr;
        // The engine reports no more for a closed stream; a report that came
        // before the close belongs to no song any more.
        m_endedStream = nullptr;
    }
    if (m_songKind == SONG_MODULE || m_module) {
        s_closeModule(m_module);
        m_module = nullptr;
        m_moduleOrder = -1;
    }
    m_songKind = SONG_NONE;
}

void sndMusicManagerFMod::_closeAll() {
    if (m_stream && m_streamChannel != -1 && s_isChannelPlaying(m_streamChannel)) s_stopChannel(m_streamChannel);
    m_streamChannel = -1;
    _closeSong();
    resetPlayLists();
    delete m_nameTable;
    m_nameTable = nullptr;
    m_currentPlayList = m_queuedPlayList = m_buildingPlayList = nullptr;
    m_state = MUSIC_TERMINATED;
}

void sndMusicManagerFMod::shutdown() {
    sndMusicGuard guard(m_lock);
    if (m_state == MUSIC_TERMINATED) return;
    const bool canFade = m_songKind == SONG_MODULE || (m_songKind == SONG_STREAM && m_streamChannel != -1);
    if (m_state == MUSIC_PLAYING && canFade && m_thread.isStarted()) {
        m_state = MUSIC_SHUTTING_DOWN;
        // From the level reached: a suspended song stays silent.
        _fadeToward(FADE_OUT);
        return;
    }
    _closeAll();
}

void* sndMusicManagerFMod::operator new(size_t size) noexcept { return g_MemoryPtr->alloc(SND_MEMORY_BANK, size); }

void sndMusicManagerFMod::operator delete(void* pointer) noexcept {
    if (pointer) g_MemoryPtr->free(SND_MEMORY_BANK, pointer);
}

// ---------------------------------------------------------------------------
// 2. The music thread
// ---------------------------------------------------------------------------

unsigned long __stdcall sndMusicManagerFMod::musicThreadProc(void* argument) {
    sndMusicManagerFMod* self = static_cast<sndMusicManagerFMod*>(argument);
    File::registerThread();
    udLogger::registerClient("^CFF00FFMusicThread^c");
    self->setState(MUSIC_SELECT);  // refused once shut down
    while (self->m_state != MUSIC_TERMINATED) {
        {
            sndMusicGuard guard(self->m_lock);
            switch (self->m_state) {
            case MUSIC_SELECT: self->selectNextSong(); break;
            case MUSIC_PLAYING:
            case MUSIC_SHUTTING_DOWN: self->updateSong(); break;
            case MUSIC_PAUSED: self->pauseSong(); break;
            default: break;
            }
        }
        Platform::Sleep(TICK_MS);
    }
    File::unregisterThread();
    udLogger::log(udLogger::e_Info, "^CFF00FFTerminating Thread.^c\f");
    return 0;
}

signed char FMOD_CALL sndMusicManagerFMod::streamEndCallback(FSOUND_STREAM* stream, void*, int, void* user) {
    sndMusicManagerFMod* self = static_cast<sndMusicManagerFMod*>(user);
    // The engine's mixer calls this: it must not wait for the music thread,
    // which may be opening a song or reading the settings file. The thread
    // picks the end up on its next tick (after a pause, at the resume).
    if (self && stream) self->m_endedStream = stream;
    return 1;
}

// ---------------------------------------------------------------------------
// 3. Songs: open, watch, fade, pause (music thread, lock held)
// ---------------------------------------------------------------------------

float sndMusicManagerFMod::readMusicVolume() const {
    char value[64];  // our own buffer: the preferences' one is the game thread's
    const sndPreferences* prefs = s_sndPrefs;
    if (prefs && prefs->settingsFile[0])
        GetPrivateProfileStringA(prefs->section, kMusicKey, kMusicDefault, value, sizeof(value), prefs->settingsFile);
    else
        strcpy(value, kMusicDefault);
    const float volume = sndParseVolume(value);  // a point whatever the game's locale
    if (!(volume >= 0.0f)) return 0.0f;
    return volume > 1.0f ? 1.0f : volume;
}

int sndMusicManagerFMod::_songVolume() const {
    if (m_muted) return 0;
    return (int)(readMusicVolume() * m_volumeFactor * 255.0f);
}

void sndMusicManagerFMod::_settleFadeForNewSong() {
    if (m_suspended) {
        m_volumeFactor = 0.0f;
        m_fadeDirection = FADE_NONE;
        m_fadeProgress = 0.0f;
    } else if (m_fadeDirection != FADE_IN) {
        m_volumeFactor = 1.0f;
        m_fadeDirection = FADE_NONE;
        m_fadeProgress = 0.0f;
    }
    // A fade-in under way goes on over the new song.
}

void sndMusicManagerFMod::_fadeToward(int direction) {
    if (direction == m_fadeDirection) return;
    m_fadeDirection = direction;
    // The factor is the progress fading in, its complement fading out.
    m_fadeProgress = direction == FADE_IN ? m_volumeFactor : 1.0f - m_volumeFactor;
}

void sndMusicManagerFMod::_songEnded() {
    // A playlist change or the shut-down completes its fade at once; the
    // fade of a suspension or a resume goes on over the next song.
    if (m_queuedPlayList || m_state == MUSIC_SHUTTING_DOWN) {
        if (m_fadeDirection == FADE_NONE) m_fadeDirection = FADE_OUT;
        m_fadeProgress = 1.0f;
        updateFade();
        return;
    }
    setState(MUSIC_SELECT);
}

void sndMusicManagerFMod::playSong(sndPlayListEntry* entry) {
    if (!entry) return;
    sndMusicGuard guard(m_lock);
    _settleFadeForNewSong();
    const int volume = _songVolume();
    _closeSong();
    if (isStreamFile(entry->path)) {
        const bool loop = m_currentPlayList && (m_currentPlayList->mode & PLAYLIST_LOOP);
        m_stream = s_loadStream(entry->path, loop);
        if (m_stream) {
            m_songKind = SONG_STREAM;
            s_setStreamEndCB(m_stream, streamEndCallback, this);
            // Started paused and resumed at its volume: a slow tick must
            // not let the mixer play it at full level meanwhile.
            m_streamChannel = s_playStream(m_stream, true);
            if (m_streamChannel != -1) {
                s_setChannelVolume(m_streamChannel, volume);
                s_pauseChannel(m_streamChannel, false);
            }
        }
    } else {
        m_module = s_loadModule(entry->path);
        if (m_module) {
            m_songKind = SONG_MODULE;
            s_setModuleVolume(m_module, volume);
            s_playModule(m_module);
        }
    }
    // Either way the entry has had its turn: one that cannot be opened is
    // skipped (once, with one line) rather than tried again on every tick.
    entry->played = true;
    if (m_songKind == SONG_NONE) {
        udLogger::log(udLogger::e_Error, "Could not load file ^C00FF00%s^c.\f", entry->path);
        ++m_failedOpens;
        return;
    }
    m_failedOpens = 0;
    // The song's clock starts now, so that a fade beginning with it lasts
    // its whole second.
    m_previousTime = m_currentTime = Platform::GetTime();
    // Not through setState, whose MUSIC_PLAYING is the game's resume.
    if (m_state == MUSIC_SELECT) m_state = MUSIC_PLAYING;
}

void sndMusicManagerFMod::updateSong() {
    sndMusicGuard guard(m_lock);
    if (m_songKind == SONG_STREAM) updateStream();
    else if (m_songKind == SONG_MODULE) updateModule();
}

void sndMusicManagerFMod::updateStream() {
    sndMusicGuard guard(m_lock);
    m_previousTime = m_currentTime;
    m_currentTime = Platform::GetTime();
    FSOUND_STREAM* ended = m_endedStream.exchange(nullptr);
    if (ended && ended == m_stream) {
        _songEnded();
        return;
    }
    // Also without a channel: a playlist change must still complete.
    if (m_fadeDirection > FADE_NONE) updateFade();
}

void sndMusicManagerFMod::updateModule() {
    sndMusicGuard guard(m_lock);
    m_previousTime = m_currentTime;
    m_currentTime = Platform::GetTime();
    if (!m_module) return;
    s_pauseModule(m_module, false);
    const int order = s_getModuleOrder(m_module);
    const bool playing = s_isModulePlaying(m_module);
    if (!playing || order < m_moduleOrder) {
        if (order < m_moduleOrder)
            udLogger::log(udLogger::e_Warning, "...Looping module detected. Continuing to next song.\f");
        m_moduleOrder = order;
        _songEnded();
        return;
    }
    m_moduleOrder = order;
    if (m_fadeDirection > FADE_NONE) updateFade();
}

void sndMusicManagerFMod::updateFade() {
    sndMusicGuard guard(m_lock);
    m_fadeProgress += (float)(m_currentTime - m_previousTime) * 0.001f;
    if (m_fadeProgress < 1.0f) {
        if (m_fadeDirection == FADE_IN) m_volumeFactor = m_fadeProgress;
        else if (m_fadeDirection == FADE_OUT) m_volumeFactor = 1.0f - m_fadeProgress;
        else m_volumeFactor = 1.0f;
    } else if (m_fadeDirection == FADE_IN) {
        m_volumeFactor = 1.0f;
    } else if (m_fadeDirection == FADE_OUT) {
        m_volumeFactor = 0.0f;
    }
    const int volume = _songVolume();
    if (m_songKind == SONG_STREAM) {
        if (s_isChannelPlaying(m_streamChannel)) s_setChannelVolume(m_streamChannel, volume);
    } else if (m_songKind == SONG_MODULE) {
        s_setModuleVolume(m_module, volume);
    }
    if (m_fadeProgress < 1.0f) return;
    if (m_state == MUSIC_SHUTTING_DOWN) shutdown();
    if (m_queuedPlayList) {
        _takeQueuedPlayList();
        m_state = MUSIC_SELECT;
        m_volumeFactor = m_suspended ? 0.0f : 1.0f;
    }
    m_fadeDirection = FADE_NONE;
    m_fadeProgress = 0.0f;
}

void sndMusicManagerFMod::pauseSong() {
    sndMusicGuard guard(m_lock);
    if (m_songKind == SONG_STREAM && m_streamChannel != -1) s_pauseChannel(m_streamChannel, true);
    else if (m_songKind == SONG_MODULE) s_pauseModule(m_module, true);
}

void sndMusicManagerFMod::resumeSong() {
    sndMusicGuard guard(m_lock);
    if (m_songKind == SONG_STREAM && m_streamChannel != -1) s_pauseChannel(m_streamChannel, false);
    else if (m_songKind == SONG_MODULE) s_pauseModule(m_module, false);
}

// ---------------------------------------------------------------------------
// 4. The game's controls
// ---------------------------------------------------------------------------

e_MusicState sndMusicManagerFMod::getState() { return m_state; }

e_MusicState sndMusicManagerFMod::setState(e_MusicState state) {
    sndMusicGuard guard(m_lock);
    if (state == MUSIC_SHUTTING_DOWN) {
        udLogger::log(udLogger::e_Error, "Shutdown state cannot be set externally.\f");
        return m_state;
    }
    // Once shutting down, only the end may follow: a late start, stop or
    // the thread's first step must not bring the music back.
    if (m_state == MUSIC_TERMINATED || (m_state == MUSIC_SHUTTING_DOWN && state != MUSIC_TERMINATED))
        return m_state;
    switch (state) {
    case MUSIC_PAUSED:
        if (!m_paused) {
            m_paused = true;
            // Paused before the thread's first step: the resume goes on to
            // that step's choice of a song.
            m_resumeState = m_state == MUSIC_PAUSED ? MUSIC_SELECT : m_state.load();
        }
        m_state = MUSIC_PAUSED;
        break;
    case MUSIC_PLAYING:
        // The resume: back to what was paused (a song, or the choice of
        // one); without a pause there is nothing to resume.
        if (!m_paused) break;
        m_paused = false;
        if (m_resumeState == MUSIC_PLAYING) resumeSong();
        m_state = m_resumeState;
        break;
    case MUSIC_SELECT:
        // While paused the choice waits for the resume.
        if (m_paused) m_resumeState = MUSIC_SELECT;
        else m_state = MUSIC_SELECT;
        break;
    default:
        m_state = state;
        break;
    }
    return m_state;
}

void sndMusicManagerFMod::startPlayList(const char* name) {
    {
        sndMusicGuard guard(m_lock);
        if (!m_nameTable || m_state == MUSIC_SHUTTING_DOWN || m_state == MUSIC_TERMINATED) return;
        sndPlayList* record = name ? m_nameTable->find(name) : nullptr;
        if (!record) {
            udLogger::log(udLogger::e_Error, "Playlist ^C00FF00%s^c does not exist.\f", name ? name : "");
            return;
        }
        if (record == m_buildingPlayList) {
            udLogger::log(udLogger::e_Error,
                          "Playlist ^C00FF00%s^c has not been finalized and cannot be played.\f", name);
            return;
        }
        if (record == m_currentPlayList && m_queuedPlayList) {
            // The last start wins: back to the current playlist, whose song
            // fades in again from the level reached (unless suspended).
            m_queuedPlayList = nullptr;
            if (!m_suspended) _fadeToward(FADE_IN);
            return;
        }
        if (record == m_currentPlayList || record == m_queuedPlayList) return;
        if (m_currentPlayList) {
            m_queuedPlayList = record;
            // From the level reached: a third playlist during a change, or a
            // change while suspended, never jumps back up.
            _fadeToward(FADE_OUT);
            return;
        }
        m_currentPlayList = record;
        m_failedOpens = 0;
    }
    setState(MUSIC_SELECT);
}

void sndMusicManagerFMod::stopPlayList() {
    sndMusicGuard guard(m_lock);
    if (!m_currentPlayList) return;
    m_currentPlayList = m_queuedPlayList = nullptr;
    if (m_state != MUSIC_SHUTTING_DOWN && m_state != MUSIC_TERMINATED) {
        setState(MUSIC_SELECT);
        // A suspension's fade goes on; any other fade was the change's.
        if (!m_suspended) {
            m_volumeFactor = 1.0f;
            m_fadeDirection = FADE_NONE;
            m_fadeProgress = 0.0f;
        }
    }
}

void sndMusicManagerFMod::suspendMusic(bool suspend) {
    sndMusicGuard guard(m_lock);
    // The closing fade is the shut-down's alone.
    if (m_state == MUSIC_SHUTTING_DOWN || m_state == MUSIC_TERMINATED) return;
    m_suspended = suspend;
    const int direction = suspend ? FADE_OUT : FADE_IN;
    // Nothing to do: already at the level asked for, and no fade to turn.
    if (m_fadeDirection == FADE_NONE && m_volumeFactor == (suspend ? 0.0f : 1.0f)) return;
    _fadeToward(direction);
}

void sndMusicManagerFMod::changeVolume() {
    if (m_muted || m_state == MUSIC_SHUTTING_DOWN || m_state == MUSIC_TERMINATED) return;
    const float music = readMusicVolume();
    sndMusicGuard guard(m_lock);
    if (m_muted || m_state == MUSIC_SHUTTING_DOWN) return;
    // With the fade's level: a suspended song stays silent.
    const int volume = (int)(music * m_volumeFactor * 255.0f);
    if (m_songKind == SONG_STREAM && m_streamChannel != -1) s_setChannelVolume(m_streamChannel, volume);
    else if (m_songKind == SONG_MODULE) s_setModuleVolume(m_module, volume);
}

void sndMusicManagerFMod::setMute(bool mute) {
    {
        sndMusicGuard guard(m_lock);
        m_muted = mute;
        if (m_songKind == SONG_STREAM && m_streamChannel != -1) s_muteChannel(m_streamChannel, mute);
        // A module has no mute of its own, and a pause would be lifted by the
        // next tick: it plays on at volume 0.
        else if (m_songKind == SONG_MODULE && mute) s_setModuleVolume(m_module, 0);
    }
    changeVolume();
}

// ---------------------------------------------------------------------------
// Observation
// ---------------------------------------------------------------------------

sndPlayList* sndMusicManagerFMod::getCurrentPlayList() {
    sndMusicGuard guard(m_lock);
    return m_currentPlayList;
}

sndPlayList* sndMusicManagerFMod::getQueuedPlayList() {
    sndMusicGuard guard(m_lock);
    return m_queuedPlayList;
}

float sndMusicManagerFMod::getVolumeFactor() {
    sndMusicGuard guard(m_lock);
    return m_volumeFactor;
}

int sndMusicManagerFMod::getFadeDirection() {
    sndMusicGuard guard(m_lock);
    return m_fadeDirection;
}

int sndMusicManagerFMod::getSongKind() {
    sndMusicGuard guard(m_lock);
    return m_songKind;
}
