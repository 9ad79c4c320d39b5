// sndMusicManagerFMod: background music from named playlists, played on a
// thread of its own.
//
// The game (through the driver) builds playlists entry by entry, from a
// directory or from a playlist file (".plf"), and starts them by name. The
// music thread wakes every 5 ms and, by its state:
//   MUSIC_SELECT         chooses the next entry of the current playlist and
//                        opens it as a stream (mp2, mp3, ogg, wav) or as a
//                        module (every other music extension);
//   MUSIC_PLAYING        watches the song for its end (streams report it
//                        through streamEndCallback, modules are polled) and
//                        runs the one-second fades;
//   MUSIC_PAUSED         holds the song paused;
//   MUSIC_SHUTTING_DOWN  runs the last fade-out, then closes everything;
//   MUSIC_TERMINATED     the thread ends.
// What each state does on each event (a tick, a song's step, end or
// look-ahead point, a fade's end, each of the game's calls as applied) is
// one cell of the transition table in sndMusicTable.cpp.
// Fades are one second of mixed output (a pause counts; the songs' channels
// glide in the engine, so a late tick changes nothing heard): a playlist
// change fades the song out and the new playlist starts at full volume;
// suspension, a level of its own over the change's fade, fades out and back
// in, a reversal continuing from the level reached. A suspension lasts until
// suspendMusic(false): songs started, playlists changed or stopped, volume
// changes and unmuting meanwhile all stay silent. A song that ends during a
// fade still leads to the next one (the fade goes on over it). A pause holds
// until the resume, which goes back to what was paused; a song's end while
// paused takes effect at the resume, and starting a playlist when none is
// current ends the pause.
//
// The song's engine volume is MusicVolume (the settings file's sound
// section, default 0.33, read anew on each use) times the fade factor times
// its suspension level times the ducking factor times 255; muted, its
// channel is muted (a module, which has no mute, plays at 0).
//
// The music extension (sndMusicExt.h) adds, each idle until the game turns
// it on: crossfades (the playing song becomes the outgoing one, faded out by
// the engine's envelope while the next fades in), gapless joins (the next
// stream opened a second ahead and chained on the same engine channel),
// events queued for the game, ducking under marked effects (polled each
// tick) and loop points of entries.
//
// Each song, the playing one and a crossfade's outgoing one, is a
// sndMusicSong (sndMusicSong.h): its stream or module and channel, its end
// report, loop points and gapless successor; the manager decides what
// happens to them.
//
// Playlists: the manager owns a store (sndPlayListStore.h: 64 records,
// names of at most 127 characters, the name table, playlist files), whose
// operations the playlist slots below pass on. The manager itself lives in
// bank 7.
//
// \threadsafety Every public operation may be called from any thread while
// the music thread runs, and none of the game's waits for it: a call that
// finds the manager's lock free applies itself at once (after any calls
// queued before it, so that the game's calls keep their order); one that
// finds the music thread holding it (opening a song, calling the engine,
// reading the settings file) goes into a bounded lock-free queue of
// COMMAND_QUEUE records, which the music thread applies at the start and the
// end of each tick. Only a full queue makes a call wait for its turn
// (counted by getQueueFullCount, logged once), so that no call is lost.
// What a queued call returns: setState the state it will give as far as
// the calls applied so far tell, setSongLoop 1 when a streamed song plays
// that has not played out, the points are in order and the end lies inside
// the song. The names of startPlayList are checked, and refused with their line, on the
// calling thread; the playlist store (sndPlayListStore.h) has a lock of its
// own, held only for its bookkeeping, so building playlists never waits for
// the music thread. removePlayList takes the manager's lock (it must know
// the records being played). The getters read what the lock's holder
// published as it left, without the lock. streamEndCallback runs on the
// engine's mixer thread and never takes the lock: it leaves the ended stream
// in an atomic for the music thread's next tick. Deleting the manager while
// its thread runs ends the thread first. The engine must be closed, or the
// manager's streams closed, before the manager is deleted, so that no
// end-of-stream report can reach it late.
//
// Sections:
//   The states
//   The game's operations              the driver's calls, vtable slots 0-16
//   The music thread's work
//   Observation
//   The music extension (sndMusicExt.h)
//   The game's calls, queued
//   The transition table and its handlers
//   The music extension's work
//   The state
#pragma once

#include <atomic>

#include "sndFSound.h"
#include "sndMusicSong.h"
#include "sndMusicThread.h"
#include "sndPlayList.h"
#include "sndPlayListStore.h"

// @section The states
enum e_MusicState {
    MUSIC_SELECT = 1,         ///< choose the next entry and start it
    MUSIC_PLAYING = 2,        ///< watch the song and run a fade
    MUSIC_PAUSED = 3,         ///< hold the song paused
    MUSIC_SHUTTING_DOWN = 4,  ///< the final fade-out
    MUSIC_TERMINATED = 5,     ///< the thread has ended or is ending
};

class SOUND_FMOD_API sndMusicManagerFMod : public sndFSound {
public:
    // @section The game's operations
    enum {
        PLAYLIST_COUNT = sndPlayListStore::PLAYLIST_COUNT,
        NAME_LENGTH_MAX = sndPlayListStore::NAME_LENGTH_MAX,  ///< longest playlist name
        TICK_MS = 5,                                          ///< the music thread's sleep between ticks
        ENTRY_COUNT_MAX = sndPlayListStore::ENTRY_COUNT_MAX,  ///< most entries of one playlist
        COMMAND_QUEUE = 64,                                   ///< the game's calls the music thread can have waiting
    };
    enum e_FadeDirection { FADE_NONE = 0, FADE_IN = 1, FADE_OUT = 2 };
    enum e_SongKind { SONG_NONE = 0, SONG_STREAM = 1, SONG_MODULE = 2 };

    /// MUSIC_PAUSED, no thread, no name table; makes the lock.
    sndMusicManagerFMod();
    /// Ends a thread still running (closing its song at once), frees every
    /// entry, the name table, the lock.
    virtual ~sndMusicManagerFMod();  // slot 0

    /// Makes the name table, empties the store and starts the music thread.
    /// 1, or 0 when the name table cannot be made. A thread that cannot be
    /// started is logged but is no failure: no music plays, the store works.
    /// A second call keeps the running thread.
    virtual int initialize();  // slot 1
    /// Ends the music: with a song playing that can fade, a one-second
    /// fade-out on the music thread, then the close; otherwise the close at
    /// once. Ends in MUSIC_TERMINATED, with no playlists and no name table.
    virtual void shutdown();  // slot 2
    /// Re-reads the music volume and applies it with the present fade level
    /// (silent while suspended). Nothing while muted or shutting down.
    virtual void changeVolume();  // slot 3
    /// Mutes (silences) or unmutes the song; songs started while muted start
    /// silent.
    virtual void setMute(bool mute);  // slot 4
    /// MUSIC_PAUSED or MUSIC_PLAYING (the resume: back to the state that
    /// was paused, nothing without a pause) from the driver; MUSIC_SELECT
    /// from the manager itself, which a pause defers to the resume.
    /// MUSIC_SHUTTING_DOWN is refused with a log line; once shutting down
    /// only MUSIC_TERMINATED follows. Returns the state after the call; when
    /// the call is queued for a busy music thread, the state it will give as
    /// far as the calls applied so far tell (it never waits).
    virtual e_MusicState setState(e_MusicState state);  // slot 5
    /// The state, read without the lock.
    virtual e_MusicState getState();  // slot 6
    /// true: fade to silence (the song plays on); false: fade back in.
    /// Refused while shutting down.
    virtual void suspendMusic(bool suspend);  // slot 7
    /// Starts a finalized playlist: at once when none is current, else after
    /// the playing song has faded out.
    virtual void startPlayList(const char* name);  // slot 8
    /// No playlist any more; the playing song is not stopped: it plays to its
    /// end, still watched (fades, pause, the shut-down's fade and its end
    /// report reach it), and nothing follows it.
    virtual void stopPlayList();  // slot 9
    /// Opens a new playlist for building. 1, or 0 (logged) when another is
    /// being built, the name is null, taken or over 127 characters, or all
    /// 64 records are in use.
    virtual int createPlayList(const char* name, unsigned short mode);  // slot 10
    /// Deletes a playlist that is neither being built nor current.
    virtual void removePlayList(const char* name);  // slot 11
    /// Appends a music file to the building playlist (not tested for
    /// existence). 1, or 0 (logged; 0 silently for null), also once the
    /// playlist holds ENTRY_COUNT_MAX entries.
    virtual int addEntry(const char* path);  // slot 12
    /// Closes the building playlist; it can then be started.
    virtual int finalizePlayList();  // slot 13
    /// A finalized playlist of every music file in the directory (file
    /// library's scan). 0 (and no playlist) when there is none.
    virtual int createPlayListFromDirectory(const char* name, const char* directory,
                                            unsigned short mode);  // slot 14
    /// A finalized playlist from a ".plf" file: its name, its mode line
    /// (RANDOM, REPEAT, LOOP) and one file or directory per line, as ANSI or
    /// UTF-8 text (a byte-order mark is skipped; UTF-16 is refused with a
    /// log line). Lines past ENTRY_COUNT_MAX entries are ignored. 0 (and no
    /// playlist) when it yields no entry.
    virtual int loadPlayListFile(const char* path);  // slot 15
    /// Adds every music file of a directory to the building playlist.
    virtual void addDirectory(const char* directory);  // slot 16

    // @section The music thread's work
    // The music thread's work, with the lock held.
    virtual void updateSong();    // slot 17
    virtual void updateStream();  // slot 18
    virtual void updateFade();    // slot 19
    virtual void updateModule();  // slot 20
    virtual void pauseSong();     // slot 21
    virtual void resumeSong();    // slot 22

    /// Opens the entry's song and plays it (music thread, lock held).
    void playSong(sndPlayListEntry* entry);
    /// Chooses the next entry of the current playlist and plays it.
    void selectNextSong();
    /// An unplayed entry of the current playlist drawn at random, or null.
    sndPlayListEntry* pickRandomEntry();
    /// Clears the played marks of the current playlist.
    void clearPlayedMarks();
    /// Frees every entry of every record and rebuilds the free list.
    void resetPlayLists();
    /// The playlist store the playlist operations reach.
    sndPlayListStore& store() { return m_store; }

    static unsigned long __stdcall musicThreadProc(void* manager);
    static signed char FMOD_CALL streamEndCallback(FSOUND_STREAM* stream, void* buffer, int length, void* user);

    // @section Observation
    // Lock-free: what the lock's holder last published.

    /// The record of a name, or null.
    sndPlayList* findPlayList(const char* name);
    sndPlayList* getCurrentPlayList();
    sndPlayList* getQueuedPlayList();
    float getVolumeFactor();
    int getFadeDirection();
    int getSongKind();
    /// The music volume as the settings file gives it, 0 to 1.
    float readMusicVolume() const;
    /// The ducking attenuation applied now, in dB (0 when not ducked).
    float getDuckDb();
    /// Whether an outgoing song of a crossfade still plays.
    bool hasOutgoingSong();
    /// Whether a song is chained after the playing one (gapless).
    bool hasChainedSong();
    /// Waits (up to timeoutMs) until a whole tick of the music thread that
    /// began after this call found nothing left to do (sndMusicTestCtl.h).
    /// False on time-out or without a thread. Not for the music thread.
    bool settle(unsigned int timeoutMs);
    /// Calls of the game that found the command queue full (each then waited
    /// for the music thread's lock instead of being lost; the first is
    /// logged).
    unsigned int getQueueFullCount() const { return m_queueFull; }
    /// The music thread's id, 0 without a thread.
    unsigned long getMusicThreadId() const { return m_thread.id(); }

    // @section The music extension (sndMusicExt.h)

    /// addEntry with loop points for the entry's stream (frames, both
    /// included). 1, or 0 (logged).
    int addEntryLooped(const char* path, unsigned int loopStart, unsigned int loopEnd);
    /// Loop points for the streamed song playing now; 1, or 0.
    int setSongLoop(unsigned int loopStart, unsigned int loopEnd);

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;

private:
    sndMusicManagerFMod(const sndMusicManagerFMod&) = delete;
    sndMusicManagerFMod& operator=(const sndMusicManagerFMod&) = delete;

    // @section The game's calls, queued
    // The game's calls: applied at once when the lock is free, else queued
    // for the music thread (sndMusicManagerFMod.cpp, section 4).
    enum e_Command {
        CMD_SHUTDOWN,
        CMD_SET_STATE,
        CMD_SUSPEND,
        CMD_START,
        CMD_STOP,
        CMD_CHANGE_VOLUME,
        CMD_SET_MUTE,
        CMD_SET_LOOP,
    };
    struct Command_s {
        std::atomic<unsigned int> sequence;  ///< the ring position it is ready for
        int type;                            ///< e_Command
        int value;
        unsigned int first, last;  ///< loop points
        sndPlayList* record;
    };
    /// True: the lock is held, the queue drained, and the caller applies its
    /// call and then calls _leave(). False: the call is queued.
    bool _enterOrQueue(int type, int value = 0, sndPlayList* record = nullptr, unsigned int first = 0,
                       unsigned int last = 0);
    void _leave();
    bool _pushCommand(int type, int value, sndPlayList* record, unsigned int first, unsigned int last);
    /// Applies every queued call, oldest first (lock held).
    void _drainCommands();
    /// What the game reads without the lock, as the holder leaves it.
    void _publish();
    void _doShutdown();
    e_MusicState _doSetState(e_MusicState state);
    void _doSuspend(bool suspend);
    void _doStart(sndPlayList* record);
    void _doStop();
    void _doChangeVolume();
    void _doSetMute(bool mute);
    int _doSetSongLoop(unsigned int loopStart, unsigned int loopEnd);

    // @section The transition table and its handlers
    // The transition table (sndMusicTable.cpp): each row of the music's
    // states and each event names the handler that runs.
    enum e_Row {
        ROW_SELECT,         ///< MUSIC_SELECT
        ROW_PLAYING,        ///< MUSIC_PLAYING, no playlist waiting
        ROW_CHANGING,       ///< MUSIC_PLAYING, a playlist waits for the song's fade-out
        ROW_SWITCHING,      ///< MUSIC_PLAYING, a playlist waits to take over by a crossfade
        ROW_PAUSED,         ///< MUSIC_PAUSED
        ROW_SHUTTING_DOWN,  ///< MUSIC_SHUTTING_DOWN
        ROW_TERMINATED,     ///< MUSIC_TERMINATED
        ROW_COUNT
    };
    enum e_Event {
        // The game's calls as applied (the values of e_Command).
        EV_SHUTDOWN = CMD_SHUTDOWN,
        EV_SET_STATE = CMD_SET_STATE,
        EV_SUSPEND = CMD_SUSPEND,
        EV_START = CMD_START,
        EV_STOP = CMD_STOP,
        EV_CHANGE_VOLUME = CMD_CHANGE_VOLUME,
        EV_SET_MUTE = CMD_SET_MUTE,
        EV_SET_LOOP = CMD_SET_LOOP,
        EV_TICK,        ///< the music thread's tick
        EV_SONG_STEP,   ///< updateSong: the playing song's turn in a tick
        EV_SONG_END,    ///< the playing song has ended
        EV_LOOK_AHEAD,  ///< a stream's tick: its successor may be due
        EV_FADE_DONE,   ///< the fade has reached its level
        EV_COUNT
    };
    /// One call or event: its command's fields.
    struct Call_s {
        int type;
        int value;
        unsigned int first, last;
        sndPlayList* record;
    };
    typedef int (sndMusicManagerFMod::*Handler)(const Call_s& call);
    static const Handler s_table[ROW_COUNT][EV_COUNT];
    /// The row of the present state (lock held).
    int _row() const;
    /// Runs the handler of the present row's cell for the event.
    int _dispatch(int event, const Call_s& call);
    int _dispatch(int event);
    // The handlers.
    int _onNothing(const Call_s&);
    int _onKeepState(const Call_s&);
    int _onShutdown(const Call_s&);
    int _onShutdownNow(const Call_s&);
    int _onSetState(const Call_s& call);
    int _onSetStateClosing(const Call_s& call);
    int _onSuspend(const Call_s& call);
    int _onStart(const Call_s& call);
    int _onStop(const Call_s&);
    int _onStopClosing(const Call_s&);
    int _onChangeVolume(const Call_s&);
    int _onSetMute(const Call_s& call);
    int _onSetLoop(const Call_s& call);
    int _onTickSelect(const Call_s&);
    int _onTickSong(const Call_s&);
    int _onTickPaused(const Call_s&);
    int _onStepSong(const Call_s&);
    int _onStepSwitching(const Call_s&);
    int _onEndNext(const Call_s&);
    int _onEndCompletesFade(const Call_s&);
    int _onLookAhead(const Call_s&);
    int _onFadeDoneShutdown(const Call_s&);
    int _onFadeDoneChange(const Call_s&);
    /// The outgoing song and the ducking, each tick but while paused.
    void _tickLayers();
    /// The playing song's step: its end, its fade, its look-ahead.
    void _stepSong();

    /// The engine volume of the song with the present factor.
    int _songVolume(float suspendLevel) const;
    /// The suspension level a song starting now starts from.
    float _suspendLevelForNewSong();
    /// Moves the suspension's levels on by the output mixed since the
    /// last step.
    void _stepSuspension(unsigned int elapsedMs);
    /// Closes the open song, if any.
    void _closeSong();
    /// The open song has ended (or gone back to its start): the next one is
    /// chosen, or a running playlist change or shut-down fade completes.
    void _songEnded();
    /// Starts (or turns round) the fade toward silence or full level,
    /// continuing from the level reached.
    void _fadeToward(int direction);
    /// Moves the running fade on to the present (its factor too).
    void _advanceFade();
    /// The level a new song starts at: silent while suspended, else what a
    /// running fade-in has reached, else full.
    void _settleFadeForNewSong();
    /// The queued playlist becomes the current one, from its first pick;
    /// the outgoing one's played marks are cleared (lock held).
    void _takeQueuedPlayList();
    /// The final close of shutdown and the destructor (lock held).
    void _closeAll();
    /// Ends a thread that still runs: closes at once and waits for it.
    void _endThread();

    // @section The music extension's work
    // The music extension's work (music thread, lock held).
    /// The name of a playlist record, "" for none, in the buffer given.
    const char* _listName(const sndPlayList* list, char* buffer, unsigned int size);
    /// Opens an entry's stream: looping by the playlist's mode, or with the
    /// entry's loop points.
    FSOUND_STREAM* _openStream(const sndPlayListEntry* entry);
    /// Queues SONG_ENDED for the open song, once.
    void _noteSongEnded() { m_song.reportEnd(); }
    void _noteSongStarted(const char* path);
    /// An entry's song could not be opened: logged, counted, queued.
    void _noteOpenFailed(const sndPlayListEntry* entry);
    /// Applies an engine volume to the song and to an outgoing one.
    void _applyVolume(int volume);
    /// Closes the outgoing song of a crossfade.
    void _closeOutgoing();
    /// Unchains and closes the song chained after the playing one; its
    /// entry is unplayed again.
    void _dropNext();
    /// The chained song has taken over the channel; false when it has not.
    bool _joinNext();
    /// The next entry of the current playlist, as selectNextSong would
    /// choose it, or null when the playlist would end there.
    sndPlayListEntry* _takeNextEntry();
    /// Near the song's end: the crossfade into the next, or its chaining.
    void _lookAhead();
    /// The next song starts, overlapping the playing one for `ms`; false
    /// when it cannot be opened (the playing song goes on).
    bool _crossfadeTo(sndPlayListEntry* entry, unsigned int ms);
    /// An opened stream of `entry` starts, overlapping the playing song for `ms`.
    void _crossfadeInto(sndPlayListEntry* entry, FSOUND_STREAM* stream, unsigned int ms);
    /// The queued playlist takes over by a crossfade.
    void _switchByCrossfade();
    /// _switchByCrossfade at once when on the music thread and playing;
    /// else its next tick (or the resume) makes the switch.
    void _switchNowOnTheMusicThread();
    /// The outgoing song has faded out: it is closed.
    void _updateOutgoing();
    /// Moves the suspension's levels and the ducking on to the present and
    /// applies them.
    void _updateLayers();
    /// Applies the music's level to one song (see _applyLevels).
    void _levelSong(sndMusicSong& song, float music, bool volumeChanged);
    /// Where the ducking goes (its aim in dB) and how fast (dB a
    /// millisecond; 0 for at once); false when it stays.
    bool _duckMotion(float& aim, float& dbPerMs) const;
    /// The ducking's level now: its gain, published.
    void _setDuckDb(float db);
    /// Milliseconds of output mixed since the manager began: the clock of
    /// the fades and the ducking, which a pause does not stop.
    unsigned int _musicClock();
    /// Applies the music's level to the songs: at once when nothing moves,
    /// else gliding, counted in mixed output, to where the fade and the
    /// ducking lead. With the music volume already read, or reading it.
    void _applyLevels();
    void _applyLevels(float music, bool volumeChanged);

    // @section The state
    // Playlists: the store, and the records being played.
    sndPlayListStore m_store;
    sndPlayList* m_currentPlayList;
    sndPlayList* m_queuedPlayList;

    // Playback: the playing song, and a crossfade's outgoing one (idle
    // unless crossfades are on).
    sndMusicSong m_song;
    sndMusicSong m_out;
    std::atomic<e_MusicState> m_state;
    int m_fadeDirection;
    sndMusicThread m_thread;
    sndMusicLock m_lock;
    unsigned int m_previousTime;
    unsigned int m_currentTime;
    float m_fadeProgress;
    float m_volumeFactor;
    bool m_muted;

    /// Songs in a row that failed to open; a playlist none of whose entries
    /// opens in a whole pass is dropped instead of retried forever.
    int m_failedOpens;

    // The game's queued calls: many producers, and one consumer at a time
    // (the lock's holder).
    Command_s m_commands[COMMAND_QUEUE];
    std::atomic<unsigned int> m_commandHead;
    unsigned int m_commandTail;
    std::atomic<unsigned int> m_queueFull;
    /// Nesting of the lock's holds through _enterOrQueue (holder only).
    int m_holdDepth;
    // Published by the lock's holder as it leaves.
    std::atomic<sndPlayList*> m_pubCurrent;
    std::atomic<e_MusicState> m_pubResumeState;  ///< what a resume goes back to
    std::atomic<sndPlayList*> m_pubQueued;
    std::atomic<float> m_pubVolumeFactor;
    std::atomic<int> m_pubFadeDirection;
    std::atomic<int> m_pubSongKind;
    std::atomic<float> m_pubDuckDb;
    std::atomic<bool> m_pubOutgoing;
    std::atomic<bool> m_pubChained;
    /// Loop points end below this for the song playing now; 0 when no song
    /// takes them (what a queued setSongLoop answers).
    std::atomic<unsigned int> m_pubLoopLimit;

    /// Ticks begun, and the number of the last one that found nothing to
    /// do; m_work counts what the ticks do (sndMusicTest_Settle).
    std::atomic<unsigned int> m_ticksBegun;
    std::atomic<unsigned int> m_lastQuietTick;
    unsigned int m_work;

    /// The stream whose end the engine reported, for the music thread to
    /// pick up; the report itself never waits for the lock.
    std::atomic<FSOUND_STREAM*> m_endedStream;
    /// Between suspendMusic(true) and suspendMusic(false): whatever else
    /// happens, the music stays silent.
    bool m_suspended;
    /// The suspension's own level, 0-1, moving toward 0 while suspended and
    /// back to 1 after, a second for the whole way, counted in mixed output
    /// (each song has its own too: sndMusicSong::suspendLevel).
    float m_suspendLevel;
    /// The next song follows one that played out (not a call of the game).
    bool m_nextFollowsEnd;
    /// The game's pause holds (setState MUSIC_PAUSED until MUSIC_PLAYING);
    /// m_resumeState is what the resume goes back to.
    bool m_paused;
    e_MusicState m_resumeState;

    // The music extension's state; idle unless the game turns a feature on
    // (sndMusicExt.h).
    bool m_switchByCrossfade;         ///< the queued playlist takes over by a crossfade
    float m_duckDb;                   ///< ducking attenuation applied now
    float m_duckGain;                 ///< its factor on the volume
    unsigned int m_duckTime;          ///< clock of the last step of the suspension and the ducking
    unsigned int m_mixedSeen;         ///< the engine's count of mixed frames, last read
    unsigned long long m_mixedTotal;  ///< frames mixed since the manager began
    unsigned int m_shutdownStart;     ///< Platform::GetTime when the shut-down's fade began
    float m_duckAim;                  ///< where the ducking moves since its last step
    float m_duckDbPerMs;              ///< and how fast (0: at once)
};
