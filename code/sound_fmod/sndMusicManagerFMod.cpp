// The music manager's playback: its thread, songs, fades, states and volume.
// The playlist store is in sndPlayListStore.cpp.
//
// The states and what each event does in them: sndMusicTable.cpp; one
// playing song: sndMusicSong.cpp.
//
// Sections:
//   1. Construction, initialize, shutdown, destruction
//   2. The music thread
//   3. Songs: open, watch, fade, pause (music thread, lock held)
//   4. The game's controls
//   5. Observation                 what the music thread publishes
//   6. The game's calls: at once, or through the queue
//   7. The music extension
//   8. The playlists: the store's operations, and the choice of the next song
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

// `level` moved by `step` toward `aim`, never past it.
float moveToward(float level, float aim, float step) {
    if (level < aim) return level + step > aim ? aim : level + step;
    return level - step < aim ? aim : level - step;
}

// The next song of a crossfade is opened this long before the crossfade's
// point, so that the tick at or after the point finds it ready.
const int kCrossfadeLeadMs = 60;
// The next song of a gapless join is opened this long before the end.
const int kGaplessLeadMs = 1000;

}  // namespace

// ---------------------------------------------------------------------------
// @section 1. Construction, initialize, shutdown, destruction
// ---------------------------------------------------------------------------

sndMusicManagerFMod::sndMusicManagerFMod()
    : m_currentPlayList(nullptr),
      m_queuedPlayList(nullptr),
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
      m_pubLoopLimit(0),
      m_ticksBegun(0),
      m_lastQuietTick(0),
      m_work(0),
      m_endedStream(nullptr),
      m_suspended(false),
      m_suspendLevel(1.0f),
      m_nextFollowsEnd(false),
      m_paused(false),
      m_resumeState(MUSIC_PAUSED),
      m_switchByCrossfade(false),
      m_duckDb(0.0f),
      m_duckGain(1.0f),
      m_duckTime(0),
      m_mixedSeen(0),
      m_mixedTotal(0),
      m_shutdownStart(0),
      m_duckAim(0.0f),
      m_duckDbPerMs(0.0f) {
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
    // The engine reports no more for a closed stream; a report that came
    // before the close belongs to no song any more.
    if (m_song.close()) m_endedStream = nullptr;
}

void sndMusicManagerFMod::_closeAll() {
    m_song.haltChannel();
    _closeSong();
    m_store.close();
    m_currentPlayList = m_queuedPlayList = nullptr;
    m_state = MUSIC_TERMINATED;
}

void sndMusicManagerFMod::shutdown() {
    if (!_enterOrQueue(CMD_SHUTDOWN)) return;
    _dispatch(EV_SHUTDOWN);
    _leave();
}

void sndMusicManagerFMod::_doShutdown() {
    sndMusicGuard guard(m_lock);
    if (m_song.canFade() && m_thread.isStarted()) {
        m_state = MUSIC_SHUTTING_DOWN;
        m_shutdownStart = Platform::GetTime();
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
// @section 2. The music thread
// ---------------------------------------------------------------------------

unsigned long __stdcall sndMusicManagerFMod::musicThreadProc(void* argument) {
    sndMusicManagerFMod* self = static_cast<sndMusicManagerFMod*>(argument);
    File::registerThread();
    udLogger::registerClient("^CFF00FFMusicThread^c");
    self->setState(MUSIC_SELECT);  // refused once shut down
    {
        sndMusicGuard guard(self->m_lock);
        self->m_duckTime = self->_musicClock();
    }
    while (self->m_state != MUSIC_TERMINATED) {
        {
            // The game never waits for this hold: its calls meanwhile are
            // queued, and applied here first and last.
            self->m_lock.enter();
            ++self->m_holdDepth;
            const unsigned int tick = ++self->m_ticksBegun;
            const unsigned int work = self->m_work;
            self->_drainCommands();
            // The state's answer to the tick (sndMusicTable.cpp).
            self->_dispatch(EV_TICK);
            // Quiet: nothing done, and no end waiting (but for the resume).
            FSOUND_STREAM* ended = self->m_endedStream;
            if (self->m_work == work && (!ended || ended != self->m_song.stream() || self->m_state == MUSIC_PAUSED))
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
// @section 3. Songs: open, watch, fade, pause (music thread, lock held)
// ---------------------------------------------------------------------------

float sndMusicManagerFMod::readMusicVolume() const {
    // Into a buffer on this thread's stack: the preferences' one is the game
    // thread's.
    return sndReadVolume(s_sndPrefs, SND_VOLUME_MUSIC);
}

int sndMusicManagerFMod::_songVolume(float suspendLevel) const {
    if (m_muted) return 0;
    return (int)(readMusicVolume() * m_volumeFactor * suspendLevel * m_duckGain * 255.0f);
}

float sndMusicManagerFMod::_suspendLevelForNewSong() {
    // A song that follows one that played out goes on under its level; one
    // that the game's calls start is silent while suspended.
    const bool follows = m_nextFollowsEnd;
    m_nextFollowsEnd = false;
    if (follows) return m_song.suspendLevel();
    return m_suspended ? 0.0f : m_suspendLevel;
}

void sndMusicManagerFMod::_stepSuspension(unsigned int elapsedMs) {
    const float aim = m_suspended ? 0.0f : 1.0f;
    const float step = (float)elapsedMs * 0.001f;
    m_suspendLevel = moveToward(m_suspendLevel, aim, step);
    m_song.setSuspendLevel(moveToward(m_song.suspendLevel(), aim, step));
    m_out.setSuspendLevel(moveToward(m_out.suspendLevel(), aim, step));
}

void sndMusicManagerFMod::_settleFadeForNewSong() {
    // A fade-in under way (a change turned back) goes on over the new song;
    // any other change fade was the playing song's.
    if (m_fadeDirection != FADE_IN) {
        m_volumeFactor = 1.0f;
        m_fadeDirection = FADE_NONE;
        m_fadeProgress = 0.0f;
    }
}

void sndMusicManagerFMod::_advanceFade() {
    // The fade counts the output mixed since its last step (a pause
    // included), not the time the thread took.
    m_previousTime = m_currentTime;
    m_currentTime = _musicClock();
    m_fadeProgress += (float)(m_currentTime - m_previousTime) * 0.001f;
    if (m_state == MUSIC_SHUTTING_DOWN) {
        // The game waits for the shut-down: it ends within a second even
        // when no output is mixed (a device that stalled, an output
        // advanced by hand).
        const float waited = (float)(Platform::GetTime() - m_shutdownStart) * 0.001f;
        if (waited > m_fadeProgress) m_fadeProgress = waited;
    }
    const float progress = m_fadeProgress < 1.0f ? m_fadeProgress : 1.0f;
    if (m_fadeDirection == FADE_IN)
        m_volumeFactor = progress;
    else if (m_fadeDirection == FADE_OUT)
        m_volumeFactor = 1.0f - progress;
    else
        m_volumeFactor = 1.0f;
}

void sndMusicManagerFMod::_fadeToward(int direction) {
    if (direction == m_fadeDirection) return;
    // A new fade counts from the output mixed by now; a running one turns
    // from the level it has reached by now.
    if (m_fadeDirection == FADE_NONE)
        m_previousTime = m_currentTime = _musicClock();
    else
        _advanceFade();
    m_fadeDirection = direction;
    // The factor is the progress fading in, its complement fading out.
    m_fadeProgress = direction == FADE_IN ? m_volumeFactor : 1.0f - m_volumeFactor;
    // The songs glide from now on, a pause included.
    _applyLevels();
}

void sndMusicManagerFMod::_songEnded() {
    ++m_work;
    _dispatch(EV_SONG_END);
}

void sndMusicManagerFMod::playSong(sndPlayListEntry* entry) {
    if (!entry) return;
    sndMusicGuard guard(m_lock);
    ++m_work;
    _settleFadeForNewSong();
    const float suspendLevel = _suspendLevelForNewSong();
    const int volume = _songVolume(suspendLevel);
    _closeSong();
    if (isStreamFile(entry->path)) {
        if (FSOUND_STREAM* stream = _openStream(entry)) m_song.playStream(stream, volume, streamEndCallback, this);
    } else {
        m_song.playModule(entry->path, volume);
    }
    // Either way the entry has had its turn: one that cannot be opened is
    // skipped (once, with one line) rather than tried again on every tick.
    entry->played = true;
    if (m_song.kind() == SONG_NONE) {
        _noteOpenFailed(entry);
        return;
    }
    m_failedOpens = 0;
    m_song.setSuspendLevel(suspendLevel);
    if (m_muted) m_song.mute(true);
    _noteSongStarted(entry->path);
    // A fade under way goes on over the new song from its first frame.
    _applyLevels();
    // Not through setState, whose MUSIC_PLAYING is the game's resume.
    if (m_state == MUSIC_SELECT) m_state = MUSIC_PLAYING;
}

void sndMusicManagerFMod::_tickLayers() {
    _updateOutgoing();
    _updateLayers();
}

void sndMusicManagerFMod::updateSong() {
    sndMusicGuard guard(m_lock);
    _dispatch(EV_SONG_STEP);
}

void sndMusicManagerFMod::_stepSong() {
    if (m_song.kind() == SONG_STREAM)
        updateStream();
    else if (m_song.kind() == SONG_MODULE)
        updateModule();
}

void sndMusicManagerFMod::updateStream() {
    sndMusicGuard guard(m_lock);
    FSOUND_STREAM* ended = m_endedStream.exchange(nullptr);
    if (ended && ended == m_song.stream()) {
        if (m_song.hasNext() && !m_song.nextIsCrossfade() && _joinNext()) return;
        _dropNext();
        _noteSongEnded();
        _songEnded();
        return;
    }
    // Also without a channel: a playlist change must still complete.
    if (m_fadeDirection > FADE_NONE) updateFade();
    _dispatch(EV_LOOK_AHEAD);
}

void sndMusicManagerFMod::updateModule() {
    sndMusicGuard guard(m_lock);
    if (!m_song.module()) return;
    if (m_song.pollModuleEnd()) {
        _noteSongEnded();
        _songEnded();
        return;
    }
    if (m_fadeDirection > FADE_NONE) updateFade();
}

void sndMusicManagerFMod::updateFade() {
    sndMusicGuard guard(m_lock);
    _advanceFade();
    _applyLevels();
    if (m_fadeProgress < 1.0f) return;
    ++m_work;
    _dispatch(EV_FADE_DONE);
    m_fadeDirection = FADE_NONE;
    m_fadeProgress = 0.0f;
}

void sndMusicManagerFMod::pauseSong() {
    sndMusicGuard guard(m_lock);
    m_song.pause(true);
    m_out.pause(true);
}

void sndMusicManagerFMod::resumeSong() {
    sndMusicGuard guard(m_lock);
    m_song.pause(false);
    m_out.pause(false);
}

// ---------------------------------------------------------------------------
// @section 4. The game's controls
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
    const Call_s call = {CMD_SET_STATE, state, 0, 0, nullptr};
    const e_MusicState result = (e_MusicState)_dispatch(EV_SET_STATE, call);
    _leave();
    return result;
}

e_MusicState sndMusicManagerFMod::_doSetState(e_MusicState state) {
    sndMusicGuard guard(m_lock);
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
        if (m_paused)
            m_resumeState = MUSIC_SELECT;
        else
            m_state = MUSIC_SELECT;
        break;
    default: m_state = state; break;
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
        udLogger::log(udLogger::e_Error, "Playlist ^C00FF00%s^c has not been finalized and cannot be played.\f", name);
        return;
    }
    if (!_enterOrQueue(CMD_START, 0, record)) return;
    const Call_s call = {CMD_START, 0, 0, 0, record};
    _dispatch(EV_START, call);
    _leave();
}

void sndMusicManagerFMod::_doStart(sndPlayList* record) {
    {
        sndMusicGuard guard(m_lock);
        if (!m_store.isOpen()) return;
        if (record == m_currentPlayList && m_queuedPlayList) {
            // The last start wins: back to the current playlist, whose song
            // fades in again from the level reached.
            m_queuedPlayList = nullptr;
            m_switchByCrossfade = false;
            _fadeToward(FADE_IN);
            return;
        }
        if (record == m_currentPlayList || record == m_queuedPlayList) return;
        if (m_currentPlayList && m_state == MUSIC_SELECT && !m_song.canFade()) {
            // Started in this tick, its song not chosen yet: nothing to fade
            // out, the new playlist takes over at once.
            m_queuedPlayList = record;
            _takeQueuedPlayList();
            return;
        }
        if (!m_currentPlayList && sndMusicExtState::crossfadeMs() > 0 && m_song.hasChannel() && !m_song.endReported() &&
            s_isChannelPlaying(m_song.channel())) {
            // A stopped playlist's song still plays out: the new playlist's
            // song crossfades over it. A start ends the game's pause.
            if (m_paused) {
                m_paused = false;
                resumeSong();
                m_state = MUSIC_PLAYING;
            }
            m_queuedPlayList = record;
            m_switchByCrossfade = true;
            m_nextFollowsEnd = false;
            m_failedOpens = 0;
            _switchNowOnTheMusicThread();
            return;
        }
        if (m_currentPlayList) {
            m_queuedPlayList = record;
            // The playing song's successor belongs to the outgoing playlist.
            _dropNext();
            // With a crossfade, the music thread starts the new playlist's
            // song over the playing one, unless a change already fades out.
            if (sndMusicExtState::crossfadeMs() > 0 && m_fadeDirection != FADE_OUT) {
                m_switchByCrossfade = true;
                _switchNowOnTheMusicThread();
                return;
            }
            m_switchByCrossfade = false;
            if (m_suspended && m_song.suspendLevel() <= 0.0f && !m_paused) {
                // Suspended and silent already: nothing to fade, the change
                // is made at once (the switch, then the end of the song).
                _takeQueuedPlayList();
                _closeSong();
                setState(MUSIC_SELECT);
                return;
            }
            // From the level reached: a third playlist during a change, or a
            // change while suspended, never jumps back up.
            _fadeToward(FADE_OUT);
            return;
        }
        m_currentPlayList = record;
        m_nextFollowsEnd = false;
        m_failedOpens = 0;
        // A start ends the game's pause: its song plays now, and a song
        // still playing out plays on until the new one takes over.
        if (m_paused) {
            m_paused = false;
            resumeSong();
        }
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
    _dispatch(EV_STOP);
    _leave();
}

void sndMusicManagerFMod::_doStop() {
    sndMusicGuard guard(m_lock);
    if (!m_currentPlayList) return;
    _dropNext();
    m_switchByCrossfade = false;
    m_currentPlayList = m_queuedPlayList = nullptr;
    // A stream without a channel reports no end: the stop ends it.
    if (m_song.canFade() && !m_song.endReported()) {
        // The song plays on to its end, still watched: the fades, a pause,
        // the shut-down and its end report reach it; nothing follows it. A
        // change's fade-out turns back from the level reached.
        if (m_fadeDirection == FADE_OUT) _fadeToward(FADE_IN);
        if (m_state == MUSIC_SELECT)
            m_state = MUSIC_PLAYING;
        else if (m_paused)
            m_resumeState = MUSIC_PLAYING;
        return;
    }
    setState(MUSIC_SELECT);
    // A fade was the change's; a suspension's goes on by itself.
    m_volumeFactor = 1.0f;
    m_fadeDirection = FADE_NONE;
    m_fadeProgress = 0.0f;
}

void sndMusicManagerFMod::suspendMusic(bool suspend) {
    if (!_enterOrQueue(CMD_SUSPEND, suspend)) return;
    const Call_s call = {CMD_SUSPEND, suspend, 0, 0, nullptr};
    _dispatch(EV_SUSPEND, call);
    _leave();
}

void sndMusicManagerFMod::_doSuspend(bool suspend) {
    sndMusicGuard guard(m_lock);
    if (suspend == m_suspended) return;
    // The levels reach the present first; the fade turns from there.
    _updateLayers();
    m_suspended = suspend;
    _applyLevels();
}

void sndMusicManagerFMod::changeVolume() {
    if (m_state == MUSIC_SHUTTING_DOWN || m_state == MUSIC_TERMINATED) return;
    if (!_enterOrQueue(CMD_CHANGE_VOLUME)) return;
    _dispatch(EV_CHANGE_VOLUME);
    _leave();
}

void sndMusicManagerFMod::_doChangeVolume() {
    if (m_muted) return;
    const float music = readMusicVolume();
    sndMusicGuard guard(m_lock);
    // With the fade's level: a suspended song stays silent.
    _applyLevels(music, true);
}

void sndMusicManagerFMod::setMute(bool mute) {
    if (!_enterOrQueue(CMD_SET_MUTE, mute)) return;
    const Call_s call = {CMD_SET_MUTE, mute, 0, 0, nullptr};
    _dispatch(EV_SET_MUTE, call);
    _leave();
}

void sndMusicManagerFMod::_doSetMute(bool mute) {
    {
        sndMusicGuard guard(m_lock);
        m_muted = mute;
        m_out.mute(mute);
        // A module has no mute of its own: it plays on at volume 0.
        m_song.mute(mute);
    }
    // Nothing while shutting down (the table's answer).
    _dispatch(EV_CHANGE_VOLUME);
}

// ---------------------------------------------------------------------------
// @section 5. Observation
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
// @section 6. The game's calls: at once, or through the queue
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
        const Call_s c = {slot.type, slot.value, slot.first, slot.last, slot.record};
        slot.sequence.store(m_commandTail + COMMAND_QUEUE, std::memory_order_release);
        ++m_commandTail;
        // The call's event, answered by the state met now.
        if (c.type >= 0 && c.type <= CMD_SET_LOOP) _dispatch(c.type, c);
    }
}

void sndMusicManagerFMod::_publish() {
    m_pubCurrent = m_currentPlayList;
    m_pubResumeState = m_paused ? m_resumeState : m_state.load();
    m_pubQueued = m_queuedPlayList;
    // The suspension's level and fade count as the music's own.
    m_pubVolumeFactor = m_volumeFactor * m_suspendLevel;
    const bool suspensionMoves = m_suspendLevel != (m_suspended ? 0.0f : 1.0f);
    m_pubFadeDirection = m_fadeDirection != FADE_NONE ? m_fadeDirection
                         : suspensionMoves            ? (m_suspended ? FADE_OUT : FADE_IN)
                                                      : FADE_NONE;
    m_pubSongKind = m_song.kind();
    m_pubDuckDb = m_duckDb;
    m_pubOutgoing = m_out.stream() != nullptr;
    m_pubChained = m_song.hasNext() && !m_song.nextIsCrossfade();
    m_pubLoopLimit = m_state != MUSIC_SELECT && m_song.kind() == SONG_STREAM && !m_song.endReported()
                         ? (m_song.lengthFrames() > 0 ? m_song.lengthFrames() : ~0u)
                         : 0;
}

// ---------------------------------------------------------------------------
// @section 7. The music extension
// Crossfades, gapless joins, ducking, loop points and the events of songs
// (music thread, lock held, unless said otherwise).
// ---------------------------------------------------------------------------

const char* sndMusicManagerFMod::_listName(const sndPlayList* list, char* buffer, unsigned int size) {
    return m_store.nameOf(list, buffer, size);
}

FSOUND_STREAM* sndMusicManagerFMod::_openStream(const sndPlayListEntry* entry) {
    return sndMusicSong::openStream(entry, m_currentPlayList && (m_currentPlayList->mode & PLAYLIST_LOOP));
}

void sndMusicManagerFMod::_noteSongStarted(const char* path) {
    char list[NAME_LENGTH_MAX + 1];
    m_song.noteStarted(path, _listName(m_currentPlayList, list, sizeof list));
}

void sndMusicManagerFMod::_noteOpenFailed(const sndPlayListEntry* entry) {
    udLogger::log(udLogger::e_Error, "Could not load file ^C00FF00%s^c.\f", entry->path);
    ++m_failedOpens;
    char name[NAME_LENGTH_MAX + 1];
    sndMusicExtState::pushEvent(SND_MUSIC_SONG_FAILED, entry->path, _listName(m_currentPlayList, name, sizeof name));
}

void sndMusicManagerFMod::_applyVolume(int volume) {
    m_song.applyLevel(volume);
    m_out.setVolume(volume);
}

void sndMusicManagerFMod::_closeOutgoing() {
    if (!m_out.stream()) return;
    ++m_work;
    m_out.closeOutgoing();
}

void sndMusicManagerFMod::_dropNext() {
    if (!m_song.hasNext()) return;
    // The chained song has taken over the channel already, its join not
    // yet seen: it is the song playing now, and stays.
    if (!m_song.nextIsCrossfade() && m_song.stream() && m_song.channel() != -1 &&
        FSOUND_Stream_GetFramesLeft(m_song.stream()) == 0 && s_isChannelPlaying(m_song.channel()) && _joinNext())
        return;
    m_song.dropNext();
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
    if (m_song.channelEnded()) {
        _dropNext();
        return false;
    }
    ++m_work;
    _noteSongEnded();
    FSOUND_STREAM* joined = m_song.stream();
    m_endedStream.compare_exchange_strong(joined, nullptr);  // that end is this join
    sndPlayListEntry* entry = m_song.joinNext();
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
    // Only while a song plays with no playlist waiting (the table's cell).
    if (m_song.lookaheadDone() || !m_song.hasChannel() || (m_song.hasNext() && !m_song.nextIsCrossfade()) ||
        !m_currentPlayList)
        return;
    const unsigned int crossfade = sndMusicExtState::crossfadeMs();
    // Crossfades turned off meanwhile: a song opened for one waits no more.
    if (crossfade == 0 && m_song.nextIsCrossfade()) _dropNext();
    if (crossfade == 0 && !sndMusicExtState::gapless()) return;
    // A looping song, or one whose length is not known, has no end to meet.
    const int msLeft = s_streamTimeLeft(m_song.stream());
    if (msLeft < 0) {
        m_song.setLookaheadDone(true);
        return;
    }
    if (crossfade > 0) {
        if (!m_song.hasNext()) {
            // Opened a little ahead, so that the crossfade can begin at the
            // first tick at or after its point.
            if (msLeft > (int)crossfade + kCrossfadeLeadMs) return;
            sndPlayListEntry* next = _takeNextEntry();
            // A module cannot take part: the normal change follows the end.
            if (!next || !isStreamFile(next->path)) {
                m_song.setLookaheadDone(true);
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
            // Every song is heard: the crossfade takes at most half of
            // either song (lengths in frames of the files).
            const int rate = s_outputRate();
            unsigned int frames = (unsigned int)((unsigned long long)crossfade * (unsigned int)rate / 1000u);
            const int left = FSOUND_Stream_GetFramesLeft(m_song.stream());
            const unsigned int songFrames = (unsigned int)left + FSOUND_GetCurrentPosition(m_song.channel());
            const int nextFrames = FSOUND_Stream_GetFramesLeft(stream);
            if (songFrames / 2 < frames) frames = songFrames / 2;
            if (nextFrames >= 0 && (unsigned int)nextFrames / 2 < frames) frames = (unsigned int)nextFrames / 2;
            m_song.setCrossfadeNext(stream, next, frames);
        }
        const int left = FSOUND_Stream_GetFramesLeft(m_song.stream());
        if (left < 0 || (unsigned int)left > m_song.nextCrossfadeFrames()) return;
        m_song.setLookaheadDone(true);
        if (left == 0) {
            _dropNext();  // played out already: the normal change
            return;
        }
        // From here to the song's end; a crossfade into this song still
        // under way gives way (_crossfadeInto drops its outgoing song).
        sndPlayListEntry* entry = nullptr;
        FSOUND_STREAM* stream = m_song.takeNext(entry);
        m_nextFollowsEnd = true;  // the next song, not a call of the game
        const unsigned int ms = (unsigned int)((unsigned long long)left * 1000u / (unsigned int)s_outputRate());
        _crossfadeInto(entry, stream, ms > 0 ? ms : 1);
        return;
    }
    if (msLeft > kGaplessLeadMs) return;
    m_song.setLookaheadDone(true);
    ++m_work;
    sndPlayListEntry* next = _takeNextEntry();
    if (!next || !isStreamFile(next->path)) return;
    FSOUND_STREAM* stream = _openStream(next);
    next->played = true;
    if (!stream) {
        _noteOpenFailed(next);
        m_song.setLookaheadDone(false);  // the one after it, on a later tick
        return;
    }
    // Another rate or channel count: the normal change, which chooses this
    // entry again (or draws anew).
    if (!m_song.chainNext(stream, next, streamEndCallback, this)) {
        s_closeStream(stream);
        next->played = false;
        return;
    }
    m_failedOpens = 0;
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
    const float suspendLevel = _suspendLevelForNewSong();
    const int volume = _songVolume(suspendLevel);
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
    if (m_song.hasChannel() && s_isChannelPlaying(m_song.channel())) {
        // Its end is reported once it has faded out (_closeOutgoing).
        s_clearStreamEndCB(m_song.stream());
        if (m_endedStream == m_song.stream()) m_endedStream = nullptr;
        m_out.takeOver(m_song);
    } else {
        _closeSong();
    }
    if (channel != -1) {
        s_crossFade(m_out.stream() ? m_out.channel() : -1, channel, (int)ms);
        // Refused (the outgoing channel ended meanwhile): the new song must
        // not stay paused.
        if (s_isChannelPaused(channel)) {
            s_crossFade(-1, channel, (int)ms);
            if (s_isChannelPaused(channel)) s_pauseChannel(channel, false);
        }
    }
    m_song.adoptStream(stream, channel);
    m_song.setSuspendLevel(suspendLevel);
    _noteSongStarted(entry->path);
    // An outgoing song already silent (it had only begun to come in) ends now.
    _updateOutgoing();
    _applyLevels();
    if (m_state == MUSIC_SELECT) m_state = MUSIC_PLAYING;
}

void sndMusicManagerFMod::_switchNowOnTheMusicThread() {
    // The switch opens and decodes the new song: the game's thread leaves
    // that to the music thread's next tick (or the resume, when paused).
    if (m_thread.isCurrent() && !m_paused && m_state == MUSIC_PLAYING) _switchByCrossfade();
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
    if (next && isStreamFile(next->path) && m_song.hasChannel() && _crossfadeTo(next, sndMusicExtState::crossfadeMs()))
        return;
    // Nothing to overlap (a module on either side, or the song did not
    // open): the new playlist starts as without crossfade, but at once.
    m_state = MUSIC_SELECT;
}

void sndMusicManagerFMod::_updateOutgoing() {
    if (m_out.stream() && m_out.channelEnded()) _closeOutgoing();
}

bool sndMusicManagerFMod::_duckMotion(float& aim, float& dbPerMs) const {
    float level = 0.0f;
    unsigned int attackMs = 0, releaseMs = 0;
    const bool on = sndMusicExtState::duckSettings(level, attackMs, releaseMs);
    // Asked every step, on or off: the effects that ended are forgotten.
    const bool heard = sndMusicExtState::duckingHeard();
    aim = on && heard ? level : 0.0f;
    if (aim == m_duckDb) return false;
    if (aim < m_duckDb) {
        dbPerMs = attackMs ? -level / (float)attackMs : 0.0f;
    } else {
        // Released at the pace of the depth set (or of the depth reached,
        // once ducking is off).
        const float depth = -(on ? level : m_duckDb);
        dbPerMs = releaseMs ? (depth > -m_duckDb ? depth : -m_duckDb) / (float)releaseMs : 0.0f;
    }
    return true;
}

void sndMusicManagerFMod::_updateLayers() {
    const unsigned int now = _musicClock();
    const unsigned int elapsed = now - m_duckTime;
    m_duckTime = now;
    const float aim = m_suspended ? 0.0f : 1.0f;
    bool moved = m_suspendLevel != aim || m_song.suspendLevel() != aim || m_out.suspendLevel() != aim;
    _stepSuspension(elapsed);
    // The ducking: the motion of the last step carries it to now, then it
    // takes the motion the effects playing now ask for.
    if (m_duckDb != m_duckAim) {
        moved = true;
        const float step = m_duckDbPerMs > 0.0f ? m_duckDbPerMs * (float)elapsed : 1000.0f;
        _setDuckDb(moveToward(m_duckDb, m_duckAim, step));
    }
    float duckAim = 0.0f, dbPerMs = 0.0f;
    bool jumped = false;
    if (_duckMotion(duckAim, dbPerMs)) {
        moved = true;
        m_duckAim = duckAim;
        m_duckDbPerMs = dbPerMs;
        // No attack or release time: at once, not along a glide.
        jumped = dbPerMs <= 0.0f;
        if (jumped) _setDuckDb(duckAim);
    } else {
        m_duckAim = m_duckDb;
    }
    if (moved) _applyLevels(readMusicVolume(), jumped);
}

void sndMusicManagerFMod::_setDuckDb(float db) {
    m_duckDb = db;
    m_duckGain = m_duckDb == 0.0f ? 1.0f : powf(10.0f, m_duckDb / 20.0f);
    sndMusicExtState::publishDuckLevel(m_duckDb);
}

unsigned int sndMusicManagerFMod::_musicClock() {
    const unsigned int frames = s_mixedFrames();
    // The engine started again: its count did too.
    if ((int)(frames - m_mixedSeen) > 0) m_mixedTotal += frames - m_mixedSeen;
    m_mixedSeen = frames;
    return (unsigned int)(m_mixedTotal * 1000u / (unsigned int)s_outputRate());
}

void sndMusicManagerFMod::_applyLevels() { _applyLevels(readMusicVolume(), false); }

void sndMusicManagerFMod::_applyLevels(float music, bool volumeChanged) {
    _levelSong(m_song, music, volumeChanged);
    _levelSong(m_out, music, volumeChanged);
}

void sndMusicManagerFMod::_levelSong(sndMusicSong& song, float music, bool volumeChanged) {
    if (song.kind() == SONG_NONE) return;
    // A stream's channel is muted by the engine and keeps its levels; a
    // module has no mute of its own.
    if (m_muted && song.kind() == SONG_MODULE) {
        song.setVolume(0);
        return;
    }
    // The level glides where the change fade, the suspension and the
    // ducking lead, in a straight line over output still to be mixed: to
    // the end of what moves when one thing does, else in pieces of a
    // twentieth of a second (the ducking moves in decibels).
    const float rate = (float)s_outputRate();
    const float piece = rate / 20.0f;
    float frames = 1e30f;
    int moving = 0;
    const bool fading = (m_fadeDirection == FADE_IN || m_fadeDirection == FADE_OUT) && m_fadeProgress < 1.0f;
    if (fading) {
        frames = (1.0f - m_fadeProgress) * rate;
        ++moving;
    }
    const float suspendAim = m_suspended ? 0.0f : 1.0f;
    const float suspend = song.suspendLevel();
    if (suspend != suspendAim) {
        const float span = fabsf(suspendAim - suspend) * rate;
        frames = span < frames ? span : frames;
        ++moving;
    }
    const float duckAim = m_duckAim, dbPerMs = m_duckDbPerMs;
    const bool ducking = duckAim != m_duckDb && dbPerMs > 0.0f;
    if (ducking) {
        float span = fabsf(duckAim - m_duckDb) / (dbPerMs * 1000.0f / rate);
        span = span < piece ? span : piece;
        frames = span < frames ? span : frames;
        ++moving;
    }
    if (moving > 1 && frames > piece) frames = piece;
    const int now = (int)(music * m_volumeFactor * suspend * m_duckGain * 255.0f);
    if (moving == 0 || frames < 1.0f) {
        song.setVolume(now);
        return;
    }
    const float factor =
        fading ? moveToward(m_volumeFactor, m_fadeDirection == FADE_IN ? 1.0f : 0.0f, frames / rate) : m_volumeFactor;
    const float level = moveToward(suspend, suspendAim, frames / rate);
    const float db = ducking ? moveToward(m_duckDb, duckAim, dbPerMs * 1000.0f / rate * frames) : m_duckDb;
    const int target = (int)(music * factor * level * powf(10.0f, db / 20.0f) * 255.0f + 0.5f);
    // A new music volume is heard at once; the glide goes on from there.
    if (volumeChanged) song.setVolume(now);
    song.glideLevel(target, now, (unsigned int)(frames + 0.5f));
}

int sndMusicManagerFMod::addEntryLooped(const char* path, unsigned int loopStart, unsigned int loopEnd) {
    return m_store.addEntryLooped(path, loopStart, loopEnd);
}

int sndMusicManagerFMod::setSongLoop(unsigned int loopStart, unsigned int loopEnd) {
    if (!_enterOrQueue(CMD_SET_LOOP, 0, nullptr, loopStart, loopEnd))
        return loopStart <= loopEnd && loopEnd < m_pubLoopLimit ? 1 : 0;
    const Call_s call = {CMD_SET_LOOP, 0, loopStart, loopEnd, nullptr};
    const int result = _dispatch(EV_SET_LOOP, call);
    _leave();
    return result;
}

int sndMusicManagerFMod::_doSetSongLoop(unsigned int loopStart, unsigned int loopEnd) {
    sndMusicGuard guard(m_lock);
    if (!m_song.setLoop(loopStart, loopEnd)) return 0;
    // A looping song meets no end: its successor is not arranged.
    _dropNext();
    m_song.setLookaheadDone(true);
    return 1;
}

// ---------------------------------------------------------------------------
// @section 8. The playlists: the store's operations, and the choice of the next song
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
    m_nextFollowsEnd = false;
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
            m_volumeFactor = 1.0f;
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
            // A stopped playlist's song still playing out gives way to the
            // playlist started over it, even one with nothing left to play.
            // (A module that looped plays on, as after any other end.)
            if (!m_nextFollowsEnd) _closeSong();
            sndMusicExtState::pushEvent(SND_MUSIC_PLAYLIST_ENDED, nullptr, _listName(list, name, sizeof name));
            m_currentPlayList = nullptr;
            m_fadeDirection = FADE_NONE;
            return;
        }
    }
}
