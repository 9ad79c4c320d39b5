// The music manager's playback: its thread, songs, fades, states and volume.
// The playlist store is in sndPlayListStore.cpp.
//
//   1. Construction, initialize, shutdown, destruction
//   2. The music thread
//   3. Songs: open, watch, fade, pause
//   4. The game's controls
#include "sndMusicManagerFMod.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "File.h"
#include "MemoryMgr.h"
#include "Platform.h"
#include "sndMusicExt_internal.h"
#include "sndPreferences.h"
#include "sndTypes.h"
#include "udLogger.h"

namespace {

// A crossfade into the next song starts this long before the crossfade's
// length from the end, so that a late tick still finds the whole length.
const int kCrossfadeLeadMs = 60;
// Shorter than this left of a song: the normal change instead.
const int kShortestCrossfadeMs = 20;
// The next song of a gapless join is opened this long before the end.
const int kGaplessLeadMs = 1000;

using sndMusicExtState::copyText;

}  // namespace

// ---------------------------------------------------------------------------
// 1. Construction, initialize, shutdown, destruction
// ---------------------------------------------------------------------------

sndMusicManagerFMod::sndMusicManagerFMod()
    : m_currentPlayList(nullptr),
      m_queuedPlayList(nullptr),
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
      m_commandHead(0),
      m_commandTail(0),
      m_queueFull(0),
      m_holdDepth(0),
      m_pubCurrent(nullptr),
      m_pubResumeState(MUSIC_PAUSED),
      m_pubQueued(nullptr),
      m_pubVolumeFactor(1.0f),
      m_pubFadeDirection(FADE_NONE),
      m_pubSongKind(SONG_NONE),
      m_pubDuckDb(0.0f),
      m_pubOutgoing(false),
      m_pubChained(false),
      m_ticksBegun(0),
      m_lastQuietTick(0),
      m_work(0),
      m_endedStream(nullptr),
      m_suspended(false),
      m_paused(false),
      m_resumeState(MUSIC_PAUSED),
      m_outStream(nullptr),
      m_outChannel(-1),
      m_nextStream(nullptr),
      m_nextEntry(nullptr),
      m_nextCrossfade(false),
      m_nextCrossfadeMs(0),
      m_switchByCrossfade(false),
      m_lookaheadDone(false),
      m_endReported(false),
      m_duckDb(0.0f),
      m_duckGain(1.0f),
      m_duckTime(0) {
    m_songPath[0] = m_songList[0] = m_outPath[0] = m_outList[0] = '\0';
    for (unsigned int i = 0; i < COMMAND_QUEUE; ++i) m_commands[i].sequence = i;
}

sndMusicManagerFMod::~sndMusicManagerFMod() {
    sndMusicExtState::clearActiveManager(this);
    _endThread();
    m_store.close();
    // The thread holder and the lock holder go after this body, in that
    // order (members are destroyed in reverse).
}

void sndMusicManagerFMod::_endThread() {
    {
        // The driver shuts down first; a manager deleted without that closes
        // at once, and its thread sees MUSIC_TERMINATED after this tick.
        sndMusicGuard guard(m_lock);
        if (m_state != MUSIC_TERMINATED) _closeAll();
        _publish();
    }
    if (!m_thread.isCurrent()) m_thread.join();
}

int sndMusicManagerFMod::initialize() {
    // A manager shut down before is started afresh.
    if (m_state == MUSIC_TERMINATED) {
        m_thread.join();
        {
            // Calls queued after the end found nothing to act on.
            sndMusicGuard guard(m_lock);
            _drainCommands();
        }
        m_state = MUSIC_PAUSED;
        m_paused = false;
        m_resumeState = MUSIC_PAUSED;
    }
    {
        sndMusicGuard guard(m_lock);
        m_currentPlayList = m_queuedPlayList = nullptr;
        _publish();
        if (!m_store.open()) return 0;
    }
    // No thread means no music; the manager still works as a store.
    if (!m_thread.isStarted() && !m_thread.start(musicThreadProc, this))
        udLogger::log(udLogger::e_Error, "The music thread could not be started. No music will play.\f");
    sndMusicExtState::setActiveManager(this);
    return 1;
}

void sndMusicManagerFMod::_closeSong() {
    _dropNext();
    _closeOutgoing();
    _noteSongEnded();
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
    m_store.close();
    m_currentPlayList = m_queuedPlayList = nullptr;
    m_state = MUSIC_TERMINATED;
}

void sndMusicManagerFMod::shutdown() {
    if (!_enterOrQueue(CMD_SHUTDOWN)) return;
    _doShutdown();
    _leave();
}

void sndMusicManagerFMod::_doShutdown() {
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
    self->m_duckTime = Platform::GetTime();
    while (self->m_state != MUSIC_TERMINATED) {
        {
            // The game never waits for this hold: its calls meanwhile are
            // queued, and applied here first and last.
            self->m_lock.enter();
            ++self->m_holdDepth;
            const unsigned int tick = ++self->m_ticksBegun;
            const unsigned int work = self->m_work;
            self->_drainCommands();
            if (self->m_state != MUSIC_PAUSED && self->m_state != MUSIC_TERMINATED) {
                self->_updateOutgoing();
                self->_updateDuck();
            }
            switch (self->m_state) {
            case MUSIC_SELECT: self->selectNextSong(); break;
            case MUSIC_PLAYING:
            case MUSIC_SHUTTING_DOWN: self->updateSong(); break;
            case MUSIC_PAUSED: self->pauseSong(); break;
            default: break;
            }
            // Quiet: nothing done, and no end waiting (but for the resume).
            FSOUND_STREAM* ended = self->m_endedStream;
            if (self->m_work == work && (!ended || ended != self->m_stream || self->m_state == MUSIC_PAUSED))
                self->m_lastQuietTick = tick;
            self->_drainCommands();
            self->_leave();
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
    // Into a buffer on this thread's stack: the preferences' one is the game
    // thread's.
    return sndReadVolume(s_sndPrefs, SND_VOLUME_MUSIC);
}

int sndMusicManagerFMod::_songVolume() const {
    if (m_muted) return 0;
    return (int)(readMusicVolume() * m_volumeFactor * m_duckGain * 255.0f);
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
    ++m_work;
    // A playlist change or the shut-down completes its fade at once; the
    // fade of a suspension or a resume goes on over the next song.
    if (m_queuedPlayList || m_state == MUSIC_SHUTTING_DOWN) {
        if (m_fadeDirection == FADE_NONE) m_fadeDirection = FADE_OUT;
        m_fadeProgress = 1.0f;
        updateFade();
        return;
    }
    // Nothing follows a stopped playlist's song: its channel and stream go.
    if (!m_currentPlayList) _closeSong();
    setState(MUSIC_SELECT);
}

void sndMusicManagerFMod::playSong(sndPlayListEntry* entry) {
    if (!entry) return;
    sndMusicGuard guard(m_lock);
    ++m_work;
    _settleFadeForNewSong();
    const int volume = _songVolume();
    _closeSong();
    if (isStreamFile(entry->path)) {
        m_stream = _openStream(entry);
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
        _noteOpenFailed(entry);
        return;
    }
    m_failedOpens = 0;
    _noteSongStarted(entry->path);
    // The song's clock starts now, so that a fade beginning with it lasts
    // its whole second.
    m_previousTime = m_currentTime = Platform::GetTime();
    // Not through setState, whose MUSIC_PLAYING is the game's resume.
    if (m_state == MUSIC_SELECT) m_state = MUSIC_PLAYING;
}

void sndMusicManagerFMod::updateSong() {
    sndMusicGuard guard(m_lock);
    // A song whose end is already reported has nothing left to crossfade
    // from: its end completes the change (updateStream) instead.
    const bool ended = m_stream && m_endedStream.load() == m_stream;
    if (m_switchByCrossfade && m_queuedPlayList && m_state == MUSIC_PLAYING && !ended) {
        _switchByCrossfade();
        return;
    }
    if (m_songKind == SONG_STREAM) updateStream();
    else if (m_songKind == SONG_MODULE) updateModule();
}

void sndMusicManagerFMod::updateStream() {
    sndMusicGuard guard(m_lock);
    m_previousTime = m_currentTime;
    m_currentTime = Platform::GetTime();
    FSOUND_STREAM* ended = m_endedStream.exchange(nullptr);
    if (ended && ended == m_stream) {
        if (m_nextStream && !m_nextCrossfade && _joinNext()) return;
        _dropNext();
        _noteSongEnded();
        _songEnded();
        return;
    }
    // Also without a channel: a playlist change must still complete.
    if (m_fadeDirection > FADE_NONE) updateFade();
    _lookAhead();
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
        _noteSongEnded();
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
    _applyVolume(_songVolume());
    if (m_fadeProgress < 1.0f) return;
    ++m_work;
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
    if (m_outStream && m_outChannel != -1) s_pauseChannel(m_outChannel, true);
}

void sndMusicManagerFMod::resumeSong() {
    sndMusicGuard guard(m_lock);
    if (m_songKind == SONG_STREAM && m_streamChannel != -1) s_pauseChannel(m_streamChannel, false);
    else if (m_songKind == SONG_MODULE) s_pauseModule(m_module, false);
    if (m_outStream && m_outChannel != -1) s_pauseChannel(m_outChannel, false);
}

// ---------------------------------------------------------------------------
// 4. The game's controls
// ---------------------------------------------------------------------------

e_MusicState sndMusicManagerFMod::getState() { return m_state; }

e_MusicState sndMusicManagerFMod::setState(e_MusicState state) {
    // Refused on the calling thread, whatever the music thread does.
    if (state == MUSIC_SHUTTING_DOWN) {
        udLogger::log(udLogger::e_Error, "Shutdown state cannot be set externally.\f");
        return m_state;
    }
    if (!_enterOrQueue(CMD_SET_STATE, state)) {
        // Queued: the state it will give, as the calls applied so far tell.
        const e_MusicState now = m_state;
        if (now == MUSIC_SHUTTING_DOWN || now == MUSIC_TERMINATED) return now;
        if (state == MUSIC_PAUSED) return MUSIC_PAUSED;
        if (state == MUSIC_PLAYING) return now == MUSIC_PAUSED ? m_pubResumeState.load() : now;
        if (state == MUSIC_SELECT) return now == MUSIC_PAUSED ? now : MUSIC_SELECT;
        return state;
    }
    const e_MusicState result = _doSetState(state);
    _leave();
    return result;
}

e_MusicState sndMusicManagerFMod::_doSetState(e_MusicState state) {
    sndMusicGuard guard(m_lock);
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
    // The name is checked, and refused with its line, on the calling thread.
    if (!m_store.isOpen() || m_state == MUSIC_SHUTTING_DOWN || m_state == MUSIC_TERMINATED) return;
    sndPlayList* record = m_store.find(name);
    if (!record) {
        udLogger::log(udLogger::e_Error, "Playlist ^C00FF00%s^c does not exist.\f", name ? name : "");
        return;
    }
    if (m_store.isBuilding(record)) {
        udLogger::log(udLogger::e_Error, "Playlist ^C00FF00%s^c has not been finalized and cannot be played.\f",
                      name);
        return;
    }
    if (!_enterOrQueue(CMD_START, 0, record)) return;
    _doStart(record);
    _leave();
}

void sndMusicManagerFMod::_doStart(sndPlayList* record) {
    {
        sndMusicGuard guard(m_lock);
        if (!m_store.isOpen() || m_state == MUSIC_SHUTTING_DOWN || m_state == MUSIC_TERMINATED) return;
        if (record == m_currentPlayList && m_queuedPlayList) {
            // The last start wins: back to the current playlist, whose song
            // fades in again from the level reached (unless suspended).
            m_queuedPlayList = nullptr;
            m_switchByCrossfade = false;
            if (!m_suspended) _fadeToward(FADE_IN);
            return;
        }
        if (record == m_currentPlayList || record == m_queuedPlayList) return;
        if (m_currentPlayList) {
            m_queuedPlayList = record;
            // The playing song's successor belongs to the outgoing playlist.
            _dropNext();
            // With a crossfade, the music thread starts the new playlist's
            // song over the playing one, unless a change already fades out.
            if (sndMusicExtState::crossfadeMs() > 0 && m_fadeDirection != FADE_OUT) {
                m_switchByCrossfade = true;
                return;
            }
            m_switchByCrossfade = false;
            // From the level reached: a third playlist during a change, or a
            // change while suspended, never jumps back up.
            _fadeToward(FADE_OUT);
            return;
        }
        m_currentPlayList = record;
        m_failedOpens = 0;
        // A start ends the game's pause: its song plays now.
        m_paused = false;
        char listName[NAME_LENGTH_MAX + 1];
        sndMusicExtState::pushEvent(SND_MUSIC_PLAYLIST_SWITCHED, nullptr, _listName(record, listName, sizeof listName),
                                    nullptr);
        // Under the same hold as the choice: a tick in between would start
        // the first song, and this selection would replace it at once.
        setState(MUSIC_SELECT);
    }
}

void sndMusicManagerFMod::stopPlayList() {
    if (!_enterOrQueue(CMD_STOP)) return;
    _doStop();
    _leave();
}

void sndMusicManagerFMod::_doStop() {
    sndMusicGuard guard(m_lock);
    if (!m_currentPlayList) return;
    _dropNext();
    m_switchByCrossfade = false;
    m_currentPlayList = m_queuedPlayList = nullptr;
    if (m_state == MUSIC_SHUTTING_DOWN || m_state == MUSIC_TERMINATED) return;
    // A stream without a channel reports no end: the stop ends it.
    const bool plays = m_songKind == SONG_MODULE || (m_songKind == SONG_STREAM && m_streamChannel != -1);
    if (plays && !m_endReported) {
        // The song plays on to its end, still watched: the fades, a pause,
        // the shut-down and its end report reach it; nothing follows it. A
        // change's fade-out turns back from the level reached.
        if (!m_suspended && m_fadeDirection == FADE_OUT) _fadeToward(FADE_IN);
        if (m_state == MUSIC_SELECT) m_state = MUSIC_PLAYING;
        else if (m_paused) m_resumeState = MUSIC_PLAYING;
        return;
    }
    setState(MUSIC_SELECT);
    // A suspension's fade goes on; any other fade was the change's.
    if (!m_suspended) {
        m_volumeFactor = 1.0f;
        m_fadeDirection = FADE_NONE;
        m_fadeProgress = 0.0f;
    }
}

void sndMusicManagerFMod::suspendMusic(bool suspend) {
    if (!_enterOrQueue(CMD_SUSPEND, suspend)) return;
    _doSuspend(suspend);
    _leave();
}

void sndMusicManagerFMod::_doSuspend(bool suspend) {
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
    if (m_state == MUSIC_SHUTTING_DOWN || m_state == MUSIC_TERMINATED) return;
    if (!_enterOrQueue(CMD_CHANGE_VOLUME)) return;
    _doChangeVolume();
    _leave();
}

void sndMusicManagerFMod::_doChangeVolume() {
    if (m_muted || m_state == MUSIC_SHUTTING_DOWN || m_state == MUSIC_TERMINATED) return;
    const float music = readMusicVolume();
    sndMusicGuard guard(m_lock);
    if (m_muted || m_state == MUSIC_SHUTTING_DOWN) return;
    // With the fade's level: a suspended song stays silent.
    const int volume = (int)(music * m_volumeFactor * m_duckGain * 255.0f);
    if (m_songKind == SONG_STREAM && m_streamChannel != -1) s_setChannelVolume(m_streamChannel, volume);
    else if (m_songKind == SONG_MODULE) s_setModuleVolume(m_module, volume);
    if (m_outStream && m_outChannel != -1) s_setChannelVolume(m_outChannel, volume);
}

void sndMusicManagerFMod::setMute(bool mute) {
    if (!_enterOrQueue(CMD_SET_MUTE, mute)) return;
    _doSetMute(mute);
    _leave();
}

void sndMusicManagerFMod::_doSetMute(bool mute) {
    {
        sndMusicGuard guard(m_lock);
        m_muted = mute;
        if (m_outStream && m_outChannel != -1) s_muteChannel(m_outChannel, mute);
        if (m_songKind == SONG_STREAM && m_streamChannel != -1) s_muteChannel(m_streamChannel, mute);
        // A module has no mute of its own, and a pause would be lifted by the
        // next tick: it plays on at volume 0.
        else if (m_songKind == SONG_MODULE && mute) s_setModuleVolume(m_module, 0);
    }
    _doChangeVolume();
}

// ---------------------------------------------------------------------------
// Observation
// ---------------------------------------------------------------------------

sndPlayList* sndMusicManagerFMod::getCurrentPlayList() { return m_pubCurrent; }

sndPlayList* sndMusicManagerFMod::getQueuedPlayList() { return m_pubQueued; }

float sndMusicManagerFMod::getVolumeFactor() { return m_pubVolumeFactor; }

int sndMusicManagerFMod::getFadeDirection() { return m_pubFadeDirection; }

int sndMusicManagerFMod::getSongKind() { return m_pubSongKind; }

float sndMusicManagerFMod::getDuckDb() { return m_pubDuckDb; }

bool sndMusicManagerFMod::hasOutgoingSong() { return m_pubOutgoing; }

bool sndMusicManagerFMod::hasChainedSong() { return m_pubChained; }

// ---------------------------------------------------------------------------
// The game's calls: at once, or through the queue
// ---------------------------------------------------------------------------

bool sndMusicManagerFMod::_enterOrQueue(int type, int value, sndPlayList* record, unsigned int first,
                                        unsigned int last) {
    // The music thread's own calls (and those of a thread that holds the
    // lock already) go on at once; the music thread may wait for the game.
    if (m_thread.isCurrent()) {
        m_lock.enter();
        ++m_holdDepth;
        return true;
    }
    if (m_lock.tryEnter()) {
        // Queued calls first, so that the game's calls keep their order.
        if (m_holdDepth++ == 0) _drainCommands();
        return true;
    }
    if (_pushCommand(type, value, record, first, last)) return false;
    // Full: the call waits for its turn rather than be lost.
    if (m_queueFull++ == 0)
        udLogger::log(udLogger::e_Warning,
                      "The music's queue of calls is full. The call waits for the music thread.\f");
    m_lock.enter();
    if (m_holdDepth++ == 0) _drainCommands();
    return true;
}

void sndMusicManagerFMod::_leave() {
    // Calls queued meanwhile by other threads of the game go on now too.
    if (m_holdDepth == 1 && !m_thread.isCurrent()) _drainCommands();
    if (--m_holdDepth == 0) _publish();
    m_lock.leave();
}

bool sndMusicManagerFMod::_pushCommand(int type, int value, sndPlayList* record, unsigned int first,
                                       unsigned int last) {
    // A bounded ring of many producers: a slot is claimed by moving the head
    // past it, filled, then marked ready for the consumer.
    unsigned int at = m_commandHead.load(std::memory_order_relaxed);
    for (;;) {
        Command_s& slot = m_commands[at % COMMAND_QUEUE];
        const int lag = (int)(slot.sequence.load(std::memory_order_acquire) - at);
        if (lag == 0) {
            if (m_commandHead.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) {
                slot.type = type;
                slot.value = value;
                slot.record = record;
                slot.first = first;
                slot.last = last;
                slot.sequence.store(at + 1, std::memory_order_release);
                return true;
            }
        } else if (lag < 0) {
            return false;  // a whole ring behind: full
        } else {
            at = m_commandHead.load(std::memory_order_relaxed);
        }
    }
}

void sndMusicManagerFMod::_drainCommands() {
    for (;;) {
        Command_s& slot = m_commands[m_commandTail % COMMAND_QUEUE];
        if ((int)(slot.sequence.load(std::memory_order_acquire) - (m_commandTail + 1)) < 0) return;
        const Command_s c = {{0}, slot.type, slot.value, slot.first, slot.last, slot.record};
        slot.sequence.store(m_commandTail + COMMAND_QUEUE, std::memory_order_release);
        ++m_commandTail;
        switch (c.type) {
        case CMD_SHUTDOWN: _doShutdown(); break;
        case CMD_SET_STATE: _doSetState((e_MusicState)c.value); break;
        case CMD_SUSPEND: _doSuspend(c.value != 0); break;
        case CMD_START: _doStart(c.record); break;
        case CMD_STOP: _doStop(); break;
        case CMD_CHANGE_VOLUME: _doChangeVolume(); break;
        case CMD_SET_MUTE: _doSetMute(c.value != 0); break;
        case CMD_SET_LOOP: _doSetSongLoop(c.first, c.last); break;
        default: break;
        }
    }
}

void sndMusicManagerFMod::_publish() {
    m_pubCurrent = m_currentPlayList;
    m_pubResumeState = m_paused ? m_resumeState : m_state.load();
    m_pubQueued = m_queuedPlayList;
    m_pubVolumeFactor = m_volumeFactor;
    m_pubFadeDirection = m_fadeDirection;
    m_pubSongKind = m_songKind;
    m_pubDuckDb = m_duckDb;
    m_pubOutgoing = m_outStream != nullptr;
    m_pubChained = m_nextStream != nullptr && !m_nextCrossfade;
}

// ---------------------------------------------------------------------------
// 5. The music extension: crossfades, gapless joins, ducking, loop points and
//    the events of songs (music thread, lock held, unless said otherwise)
// ---------------------------------------------------------------------------

const char* sndMusicManagerFMod::_listName(const sndPlayList* list, char* buffer, unsigned int size) {
    return m_store.nameOf(list, buffer, size);
}

FSOUND_STREAM* sndMusicManagerFMod::_openStream(const sndPlayListEntry* entry) {
    unsigned int loopStart = 0, loopEnd = 0;
    const bool looped = sndMusicExtState::loopOf(entry, loopStart, loopEnd);
    const bool loop = looped || (m_currentPlayList && (m_currentPlayList->mode & PLAYLIST_LOOP));
    FSOUND_STREAM* stream = s_loadStream(entry->path, loop);
    // Points the song cannot have leave it looping whole.
    if (stream && looped) s_setStreamLoopPoints(stream, loopStart, loopEnd, false);
    return stream;
}

void sndMusicManagerFMod::_noteSongStarted(const char* path) {
    copyText(m_songPath, sizeof m_songPath, path);
    _listName(m_currentPlayList, m_songList, sizeof m_songList);
    m_endReported = false;
    m_lookaheadDone = false;
    sndMusicExtState::pushEvent(SND_MUSIC_SONG_STARTED, m_songPath, m_songList);
}

void sndMusicManagerFMod::_noteOpenFailed(const sndPlayListEntry* entry) {
    udLogger::log(udLogger::e_Error, "Could not load file ^C00FF00%s^c.\f", entry->path);
    ++m_failedOpens;
    char name[NAME_LENGTH_MAX + 1];
    sndMusicExtState::pushEvent(SND_MUSIC_SONG_FAILED, entry->path, _listName(m_currentPlayList, name, sizeof name));
}

void sndMusicManagerFMod::_noteSongEnded() {
    if (m_songKind == SONG_NONE || m_endReported) return;
    m_endReported = true;
    sndMusicExtState::pushEvent(SND_MUSIC_SONG_ENDED, m_songPath, m_songList);
}

void sndMusicManagerFMod::_applyVolume(int volume) {
    if (m_songKind == SONG_STREAM) {
        if (s_isChannelPlaying(m_streamChannel)) s_setChannelVolume(m_streamChannel, volume);
    } else if (m_songKind == SONG_MODULE) {
        s_setModuleVolume(m_module, volume);
    }
    if (m_outStream && m_outChannel != -1) s_setChannelVolume(m_outChannel, volume);
}

void sndMusicManagerFMod::_closeOutgoing() {
    if (!m_outStream) return;
    ++m_work;
    if (m_outChannel != -1) s_stopChannel(m_outChannel);
    s_closeStream(m_outStream);
    m_outStream = nullptr;
    m_outChannel = -1;
    sndMusicExtState::pushEvent(SND_MUSIC_SONG_ENDED, m_outPath, m_outList);
}

void sndMusicManagerFMod::_dropNext() {
    if (!m_nextStream) return;
    // The chained song has taken over the channel already, its join not
    // yet seen: it is the song playing now, and stays.
    if (!m_nextCrossfade && m_stream && m_streamChannel != -1 && FSOUND_Stream_GetFramesLeft(m_stream) == 0 &&
        s_isChannelPlaying(m_streamChannel) && _joinNext())
        return;
    if (m_stream && !m_nextCrossfade) s_chainStream(m_stream, nullptr);
    m_nextCrossfade = false;
    s_closeStream(m_nextStream);
    m_nextStream = nullptr;
    if (m_nextEntry) m_nextEntry->played = false;
    m_nextEntry = nullptr;
    m_lookaheadDone = false;
}

bool sndMusicManagerFMod::settle(unsigned int timeoutMs) {
    if (!m_thread.isStarted() || m_thread.isCurrent()) return false;
    const unsigned int after = m_ticksBegun;
    const unsigned int start = Platform::GetTime();
    // Unsigned differences: the counts may wrap.
    while ((int)(m_lastQuietTick.load() - after) <= 0) {
        if (m_state == MUSIC_TERMINATED || Platform::GetTime() - start > timeoutMs) return false;
        Platform::Sleep(1);
    }
    return true;
}

bool sndMusicManagerFMod::_joinNext() {
    // The engine hands the channel on; a channel that stopped instead (the
    // chained song was not ready) makes this an ordinary end.
    if (m_streamChannel == -1 || !s_isChannelPlaying(m_streamChannel)) {
        _dropNext();
        return false;
    }
    ++m_work;
    _noteSongEnded();
    FSOUND_STREAM* joined = m_stream;
    m_endedStream.compare_exchange_strong(joined, nullptr);  // that end is this join
    s_closeStream(m_stream);  // its channel plays the next song now
    m_stream = m_nextStream;
    sndPlayListEntry* entry = m_nextEntry;
    m_nextStream = nullptr;
    m_nextEntry = nullptr;
    _noteSongStarted(entry ? entry->path : "");
    return true;
}

sndPlayListEntry* sndMusicManagerFMod::_takeNextEntry() {
    sndPlayList* list = m_currentPlayList;
    if (!list || list->entryCount == 0 || !list->firstEntry || m_failedOpens >= list->entryCount) return nullptr;
    if (sndPlayListEntry* next = sndPlayListStore::pickUnplayed(list)) return next;
    // The playlist ends after this song: that is the normal change's.
    if (!(list->mode & PLAYLIST_REPEAT)) return nullptr;
    clearPlayedMarks();
    return sndPlayListStore::pickUnplayed(list);
}

void sndMusicManagerFMod::_lookAhead() {
    if (m_lookaheadDone || m_songKind != SONG_STREAM || m_streamChannel == -1 || m_state != MUSIC_PLAYING ||
        m_queuedPlayList || (m_nextStream && !m_nextCrossfade) || !m_currentPlayList)
        return;
    const unsigned int crossfade = sndMusicExtState::crossfadeMs();
    // Crossfades turned off meanwhile: a song opened for one waits no more.
    if (crossfade == 0 && m_nextCrossfade) _dropNext();
    if (crossfade == 0 && !sndMusicExtState::gapless()) return;
    // A looping song, or one whose length is not known, has no end to meet.
    const int msLeft = s_streamTimeLeft(m_stream);
    if (msLeft < 0) {
        m_lookaheadDone = true;
        return;
    }
    if (crossfade > 0) {
        // The crossfade into this song still runs: the one out of it waits,
        // so that a short song is heard between the two.
        if (m_outStream) return;
        if (!m_nextStream) {
            if (msLeft > (int)crossfade + kCrossfadeLeadMs) return;
            sndPlayListEntry* next = _takeNextEntry();
            // A module cannot take part: the normal change follows the end.
            if (!next || !isStreamFile(next->path)) {
                m_lookaheadDone = true;
                return;
            }
            ++m_work;
            FSOUND_STREAM* stream = _openStream(next);
            next->played = true;
            if (!stream) {
                _noteOpenFailed(next);  // the one after it, on a later tick
                return;
            }
            m_failedOpens = 0;
            m_nextStream = stream;
            m_nextEntry = next;
            m_nextCrossfade = true;
            // Every song is heard: the crossfade takes at most half of
            // either song.
            unsigned int ms = crossfade;
            const int songMs = FSOUND_Stream_GetLengthMs(m_stream), nextMs = FSOUND_Stream_GetLengthMs(stream);
            if (songMs > 0 && (unsigned int)songMs / 2 < ms) ms = (unsigned int)songMs / 2;
            if (nextMs > 0 && (unsigned int)nextMs / 2 < ms) ms = (unsigned int)nextMs / 2;
            m_nextCrossfadeMs = ms;
        }
        if (msLeft > (int)m_nextCrossfadeMs + kCrossfadeLeadMs) return;
        m_lookaheadDone = true;
        if (msLeft < kShortestCrossfadeMs) {
            _dropNext();  // too late: the normal change
            m_lookaheadDone = true;
            return;
        }
        sndPlayListEntry* entry = m_nextEntry;
        FSOUND_STREAM* stream = m_nextStream;
        m_nextStream = nullptr;
        m_nextEntry = nullptr;
        m_nextCrossfade = false;
        _crossfadeInto(entry, stream, (int)m_nextCrossfadeMs < msLeft ? m_nextCrossfadeMs : (unsigned int)msLeft);
        return;
    }
    if (msLeft > kGaplessLeadMs) return;
    m_lookaheadDone = true;
    ++m_work;
    sndPlayListEntry* next = _takeNextEntry();
    if (!next || !isStreamFile(next->path)) return;
    FSOUND_STREAM* stream = _openStream(next);
    next->played = true;
    if (!stream) {
        _noteOpenFailed(next);
        m_lookaheadDone = false;  // the one after it, on a later tick
        return;
    }
    // Another rate or channel count: the normal change, which chooses this
    // entry again (or draws anew).
    if (!s_chainStream(m_stream, stream)) {
        s_closeStream(stream);
        next->played = false;
        return;
    }
    m_failedOpens = 0;
    s_setStreamEndCB(stream, streamEndCallback, this);
    m_nextStream = stream;
    m_nextEntry = next;
}

bool sndMusicManagerFMod::_crossfadeTo(sndPlayListEntry* entry, unsigned int ms) {
    _dropNext();
    FSOUND_STREAM* stream = _openStream(entry);
    entry->played = true;
    if (!stream) {
        _noteOpenFailed(entry);
        return false;
    }
    m_failedOpens = 0;
    _crossfadeInto(entry, stream, ms);
    return true;
}

void sndMusicManagerFMod::_crossfadeInto(sndPlayListEntry* entry, FSOUND_STREAM* stream, unsigned int ms) {
    ++m_work;
    const int volume = _songVolume();
    s_setStreamEndCB(stream, streamEndCallback, this);
    const int channel = s_playStream(stream, true);
    if (channel != -1) {
        s_setChannelVolume(channel, volume);
        if (m_muted) s_muteChannel(channel, true);
    }
    // The playing song becomes the outgoing one; an older outgoing song, or
    // one that cannot fade (a module), goes at once.
    _closeOutgoing();
    // A song whose last frame has been mixed has no channel left to fade:
    // the new one fades in alone.
    if (m_songKind == SONG_STREAM && m_streamChannel != -1 && s_isChannelPlaying(m_streamChannel)) {
        // Its end is reported once it has faded out (_closeOutgoing).
        s_clearStreamEndCB(m_stream);
        if (m_endedStream == m_stream) m_endedStream = nullptr;
        m_outStream = m_stream;
        m_outChannel = m_streamChannel;
        copyText(m_outPath, sizeof m_outPath, m_songPath);
        copyText(m_outList, sizeof m_outList, m_songList);
        m_stream = nullptr;
        m_streamChannel = -1;
        m_songKind = SONG_NONE;
    } else {
        _closeSong();
    }
    if (channel != -1) {
        s_crossFade(m_outStream ? m_outChannel : -1, channel, (int)ms);
        // Refused (the outgoing channel ended meanwhile): the new song must
        // not stay paused.
        if (s_isChannelPaused(channel)) {
            s_crossFade(-1, channel, (int)ms);
            if (s_isChannelPaused(channel)) s_pauseChannel(channel, false);
        }
    }
    m_stream = stream;
    m_streamChannel = channel;
    m_songKind = SONG_STREAM;
    _noteSongStarted(entry->path);
    m_previousTime = m_currentTime = Platform::GetTime();
    if (m_state == MUSIC_SELECT) m_state = MUSIC_PLAYING;
}

void sndMusicManagerFMod::_switchByCrossfade() {
    m_switchByCrossfade = false;
    // Crossfades turned off since the switch was asked for: the one-second
    // fade-out, never a crossfade of no length (a cut).
    if (sndMusicExtState::crossfadeMs() == 0) {
        _fadeToward(FADE_OUT);
        return;
    }
    _takeQueuedPlayList();
    sndPlayListEntry* next = _takeNextEntry();
    if (next && isStreamFile(next->path) && m_songKind == SONG_STREAM && m_streamChannel != -1 &&
        _crossfadeTo(next, sndMusicExtState::crossfadeMs()))
        return;
    // Nothing to overlap (a module on either side, or the song did not
    // open): the new playlist starts as without crossfade, but at once.
    m_state = MUSIC_SELECT;
}

void sndMusicManagerFMod::_updateOutgoing() {
    if (m_outStream && (m_outChannel == -1 || !s_isChannelPlaying(m_outChannel))) _closeOutgoing();
}

void sndMusicManagerFMod::_updateDuck() {
    const unsigned int now = Platform::GetTime();
    const unsigned int elapsed = now - m_duckTime;
    m_duckTime = now;
    float level = 0.0f;
    unsigned int attackMs = 0, releaseMs = 0;
    const bool on = sndMusicExtState::duckSettings(level, attackMs, releaseMs);
    const float aim = on && sndMusicExtState::duckingHeard() ? level : 0.0f;
    if (aim == m_duckDb) return;
    if (aim < m_duckDb) {
        const float step = attackMs ? -level * (float)elapsed / (float)attackMs : 1000.0f;
        m_duckDb = m_duckDb - step < aim ? aim : m_duckDb - step;
    } else {
        const float depth = -(on ? level : m_duckDb);
        const float step = releaseMs ? (depth > -m_duckDb ? depth : -m_duckDb) * (float)elapsed / (float)releaseMs
                                     : 1000.0f;
        m_duckDb = m_duckDb + step > aim ? aim : m_duckDb + step;
    }
    m_duckGain = m_duckDb == 0.0f ? 1.0f : powf(10.0f, m_duckDb / 20.0f);
    sndMusicExtState::publishDuckLevel(m_duckDb);
    if (!m_muted) _applyVolume(_songVolume());
}

int sndMusicManagerFMod::addEntryLooped(const char* path, unsigned int loopStart, unsigned int loopEnd) {
    return m_store.addEntryLooped(path, loopStart, loopEnd);
}

int sndMusicManagerFMod::setSongLoop(unsigned int loopStart, unsigned int loopEnd) {
    if (!_enterOrQueue(CMD_SET_LOOP, 0, nullptr, loopStart, loopEnd))
        return loopStart <= loopEnd && m_pubSongKind == SONG_STREAM ? 1 : 0;
    const int result = _doSetSongLoop(loopStart, loopEnd);
    _leave();
    return result;
}

int sndMusicManagerFMod::_doSetSongLoop(unsigned int loopStart, unsigned int loopEnd) {
    sndMusicGuard guard(m_lock);
    if (m_songKind != SONG_STREAM || !m_stream) return 0;
    if (!s_setStreamLoopPoints(m_stream, loopStart, loopEnd, true)) return 0;
    // A looping song meets no end: its successor is not arranged.
    _dropNext();
    m_lookaheadDone = true;
    return 1;
}

// ---------------------------------------------------------------------------
// 6. The playlists: the store's operations, and the choice of the next song
// ---------------------------------------------------------------------------

int sndMusicManagerFMod::createPlayList(const char* name, unsigned short mode) {
    return m_store.createPlayList(name, mode);
}

void sndMusicManagerFMod::removePlayList(const char* name) {
    // The records being played are the manager's to tell.
    sndMusicGuard guard(m_lock);
    if (m_store.isOpen()) m_store.removePlayList(name, m_currentPlayList, m_queuedPlayList);
}

int sndMusicManagerFMod::addEntry(const char* path) { return m_store.addEntry(path); }

int sndMusicManagerFMod::finalizePlayList() { return m_store.finalizePlayList(); }

int sndMusicManagerFMod::createPlayListFromDirectory(const char* name, const char* directory, unsigned short mode) {
    return m_store.createPlayListFromDirectory(name, directory, mode);
}

int sndMusicManagerFMod::loadPlayListFile(const char* path) { return m_store.loadPlayListFile(path); }

void sndMusicManagerFMod::addDirectory(const char* directory) { m_store.addDirectory(directory); }

sndPlayList* sndMusicManagerFMod::findPlayList(const char* name) { return m_store.find(name); }

void sndMusicManagerFMod::resetPlayLists() { m_store.reset(); }

void sndMusicManagerFMod::clearPlayedMarks() { sndPlayListStore::clearPlayedMarks(m_currentPlayList); }

sndPlayListEntry* sndMusicManagerFMod::pickRandomEntry() {
    return sndPlayListStore::pickRandomEntry(m_currentPlayList);
}

void sndMusicManagerFMod::_takeQueuedPlayList() {
    sndMusicGuard guard(m_lock);
    ++m_work;
    clearPlayedMarks();
    char previous[NAME_LENGTH_MAX + 1], current[NAME_LENGTH_MAX + 1];
    _listName(m_currentPlayList, previous, sizeof previous);
    m_currentPlayList = m_queuedPlayList;
    m_queuedPlayList = nullptr;
    m_switchByCrossfade = false;
    m_failedOpens = 0;
    if (m_currentPlayList)
        sndMusicExtState::pushEvent(SND_MUSIC_PLAYLIST_SWITCHED, nullptr,
                                    _listName(m_currentPlayList, current, sizeof current), previous);
}
void sndMusicManagerFMod::selectNextSong() {
    sndMusicGuard guard(m_lock);
    for (;;) {
        if (!m_currentPlayList) {
            if (!m_queuedPlayList) return;
            _takeQueuedPlayList();
        } else if (m_queuedPlayList) {
            // Nothing plays while selecting, so there is no song to fade out
            // before the queued playlist takes over.
            _takeQueuedPlayList();
            m_volumeFactor = m_suspended ? 0.0f : 1.0f;
            m_fadeDirection = FADE_NONE;
            m_fadeProgress = 0.0f;
        }
        sndPlayList* list = m_currentPlayList;
        char name[NAME_LENGTH_MAX + 1];
        if (list->entryCount == 0) return;
        if (m_failedOpens >= list->entryCount) {
            // A whole pass opened nothing: retrying would only fill the log.
            ++m_work;
            udLogger::log(udLogger::e_Error, "No song of the playlist could be opened. The playlist stops.\f");
            sndMusicExtState::pushEvent(SND_MUSIC_PLAYLIST_ENDED, nullptr, _listName(list, name, sizeof name));
            clearPlayedMarks();
            m_currentPlayList = nullptr;
            m_fadeDirection = FADE_NONE;
            m_failedOpens = 0;
            return;
        }
        if ((list->mode & PLAYLIST_SEQUENTIAL) && !list->firstEntry) {
            udLogger::log(udLogger::e_Warning, "Playlist is Empty!\f");
            return;
        }
        if (sndPlayListEntry* next = sndPlayListStore::pickUnplayed(m_currentPlayList)) {
            playSong(next);
            return;
        }
        clearPlayedMarks();
        if (!(list->mode & PLAYLIST_REPEAT)) {
            ++m_work;
            sndMusicExtState::pushEvent(SND_MUSIC_PLAYLIST_ENDED, nullptr, _listName(list, name, sizeof name));
            m_currentPlayList = nullptr;
            m_fadeDirection = FADE_NONE;
            return;
        }
    }
}
