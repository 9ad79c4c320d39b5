// The music manager's transition table: for each state of the music (as
// getState reports it, MUSIC_PLAYING split by what waits on the playing
// song) and each event (the game's calls as applied, the thread's tick, the
// playing song's step, its end, its look-ahead point, a fade reaching its
// level), the handler that runs. Every cell has one; _onNothing does
// nothing.
//
// Three things stay layers over the table rather than rows of it, so that
// the table keeps one row per state: the suspension and the mute (levels
// applied to whatever plays, kept by the fade and the volume), and a
// crossfade's outgoing song, which fades out by itself and is closed by
// every tick that is not paused (_tickLayers). The game's pause is the row
// MUSIC_PAUSED; what it goes back to is m_resumeState.
#include "sndMusicManagerFMod.h"

namespace {
typedef sndMusicManagerFMod M;
}  // namespace

// clang-format off
const M::Handler M::s_table[M::ROW_COUNT][M::EV_COUNT] = {
    // SHUTDOWN             SET_STATE              SUSPEND         START         STOP              CHANGE_VOLUME       SET_MUTE        SET_LOOP
    //   TICK              SONG_STEP              SONG_END                 LOOK_AHEAD      FADE_DONE
    /* ROW_SELECT: no song yet (loop points are refused) */
    {&M::_onShutdownNow,    &M::_onSetState,        &M::_onSuspend, &M::_onStart, &M::_onStop,       &M::_onChangeVolume, &M::_onSetMute, &M::_onNothing,
       &M::_onTickSelect,  &M::_onStepSong,       &M::_onEndNext,          &M::_onNothing,  &M::_onNothing},
    /* ROW_PLAYING */
    {&M::_onShutdown,       &M::_onSetState,        &M::_onSuspend, &M::_onStart, &M::_onStop,       &M::_onChangeVolume, &M::_onSetMute, &M::_onSetLoop,
       &M::_onTickSong,    &M::_onStepSong,       &M::_onEndNext,          &M::_onLookAhead, &M::_onNothing},
    /* ROW_CHANGING */
    {&M::_onShutdown,       &M::_onSetState,        &M::_onSuspend, &M::_onStart, &M::_onStop,       &M::_onChangeVolume, &M::_onSetMute, &M::_onSetLoop,
       &M::_onTickSong,    &M::_onStepSong,       &M::_onEndCompletesFade, &M::_onNothing,  &M::_onFadeDoneChange},
    /* ROW_SWITCHING */
    {&M::_onShutdown,       &M::_onSetState,        &M::_onSuspend, &M::_onStart, &M::_onStop,       &M::_onChangeVolume, &M::_onSetMute, &M::_onSetLoop,
       &M::_onTickSong,    &M::_onStepSwitching,  &M::_onEndCompletesFade, &M::_onNothing,  &M::_onFadeDoneChange},
    /* ROW_PAUSED */
    {&M::_onShutdownNow,    &M::_onSetState,        &M::_onSuspend, &M::_onStart, &M::_onStop,       &M::_onChangeVolume, &M::_onSetMute, &M::_onSetLoop,
       &M::_onTickPaused,  &M::_onStepSong,       &M::_onEndNext,          &M::_onNothing,  &M::_onNothing},
    /* ROW_SHUTTING_DOWN: only the end follows */
    {&M::_onShutdownNow,    &M::_onSetStateClosing, &M::_onNothing, &M::_onNothing, &M::_onStopClosing, &M::_onNothing,     &M::_onSetMute, &M::_onSetLoop,
       &M::_onTickSong,    &M::_onStepSong,       &M::_onEndCompletesFade, &M::_onNothing,  &M::_onFadeDoneShutdown},
    /* ROW_TERMINATED */
    {&M::_onNothing,        &M::_onKeepState,       &M::_onNothing, &M::_onNothing, &M::_onStopClosing, &M::_onNothing,     &M::_onSetMute, &M::_onSetLoop,
       &M::_onNothing,     &M::_onStepSong,       &M::_onEndNext,          &M::_onNothing,  &M::_onNothing},
};
// clang-format on

int sndMusicManagerFMod::_row() const {
    switch (m_state.load()) {
    case MUSIC_SELECT: return ROW_SELECT;
    case MUSIC_PLAYING:
        if (!m_queuedPlayList) return ROW_PLAYING;
        return m_switchByCrossfade ? ROW_SWITCHING : ROW_CHANGING;
    case MUSIC_PAUSED: return ROW_PAUSED;
    case MUSIC_SHUTTING_DOWN: return ROW_SHUTTING_DOWN;
    default: return ROW_TERMINATED;
    }
}

int sndMusicManagerFMod::_dispatch(int event, const Call_s& call) { return (this->*s_table[_row()][event])(call); }

int sndMusicManagerFMod::_dispatch(int event) {
    const Call_s none = {event, 0, 0, 0, nullptr};
    return _dispatch(event, none);
}

// ---------------------------------------------------------------------------
// The handlers
// ---------------------------------------------------------------------------

int sndMusicManagerFMod::_onNothing(const Call_s&) { return 0; }

int sndMusicManagerFMod::_onKeepState(const Call_s&) { return m_state; }

int sndMusicManagerFMod::_onShutdown(const Call_s&) {
    _doShutdown();
    return 0;
}

int sndMusicManagerFMod::_onShutdownNow(const Call_s&) {
    _closeAll();
    return 0;
}

int sndMusicManagerFMod::_onSetState(const Call_s& call) { return _doSetState((e_MusicState)call.value); }

int sndMusicManagerFMod::_onSetStateClosing(const Call_s& call) {
    // Once shutting down, only the end may follow: a late start, stop or
    // the thread's first step must not bring the music back.
    if (call.value == MUSIC_TERMINATED) m_state = MUSIC_TERMINATED;
    return m_state;
}

int sndMusicManagerFMod::_onSuspend(const Call_s& call) {
    _doSuspend(call.value != 0);
    return 0;
}

int sndMusicManagerFMod::_onStart(const Call_s& call) {
    _doStart(call.record);
    return 0;
}

int sndMusicManagerFMod::_onStop(const Call_s&) {
    _doStop();
    return 0;
}

int sndMusicManagerFMod::_onStopClosing(const Call_s&) {
    // The playlists go; the closing fade and the end are the shut-down's.
    if (!m_currentPlayList) return 0;
    _dropNext();
    m_switchByCrossfade = false;
    m_currentPlayList = m_queuedPlayList = nullptr;
    return 0;
}

int sndMusicManagerFMod::_onChangeVolume(const Call_s&) {
    _doChangeVolume();
    return 0;
}

int sndMusicManagerFMod::_onSetMute(const Call_s& call) {
    _doSetMute(call.value != 0);
    return 0;
}

int sndMusicManagerFMod::_onSetLoop(const Call_s& call) { return _doSetSongLoop(call.first, call.last); }

int sndMusicManagerFMod::_onTickSelect(const Call_s&) {
    _tickLayers();
    selectNextSong();
    return 0;
}

int sndMusicManagerFMod::_onTickSong(const Call_s&) {
    _tickLayers();
    updateSong();
    return 0;
}

int sndMusicManagerFMod::_onTickPaused(const Call_s&) {
    pauseSong();
    // The levels go on moving through the pause; a fade that completes
    // meanwhile completes its change at the resume.
    const bool fading = m_fadeDirection == FADE_IN || m_fadeDirection == FADE_OUT;
    if (fading) _advanceFade();
    _updateLayers();
    if (fading) _applyLevels();
    return 0;
}

int sndMusicManagerFMod::_onStepSong(const Call_s&) {
    _stepSong();
    return 0;
}

int sndMusicManagerFMod::_onStepSwitching(const Call_s&) {
    // A song whose end is already reported has nothing left to crossfade
    // from: its end completes the change (updateStream) instead.
    if (m_song.stream() && m_endedStream.load() == m_song.stream())
        _stepSong();
    else
        _switchByCrossfade();
    return 0;
}

int sndMusicManagerFMod::_onEndNext(const Call_s&) {
    // Nothing follows a stopped playlist's song: its channel and stream go.
    if (!m_currentPlayList) _closeSong();
    m_nextFollowsEnd = m_currentPlayList != nullptr;
    setState(MUSIC_SELECT);
    return 0;
}

int sndMusicManagerFMod::_onEndCompletesFade(const Call_s&) {
    // A playlist change or the shut-down completes its fade at once; the
    // fade of a suspension or a resume goes on over the next song.
    if (m_fadeDirection == FADE_NONE) m_fadeDirection = FADE_OUT;
    m_fadeProgress = 1.0f;
    updateFade();
    return 0;
}

int sndMusicManagerFMod::_onLookAhead(const Call_s&) {
    _lookAhead();
    return 0;
}

int sndMusicManagerFMod::_onFadeDoneShutdown(const Call_s&) {
    shutdown();
    return 0;
}

int sndMusicManagerFMod::_onFadeDoneChange(const Call_s&) {
    // The faded song ends before the new playlist takes over.
    _closeSong();
    _takeQueuedPlayList();
    m_state = MUSIC_SELECT;
    m_volumeFactor = 1.0f;
    return 0;
}
