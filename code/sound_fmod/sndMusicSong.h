// sndMusicSong: one song of the music manager (sndMusicManagerFMod.h): a
// stream on an engine channel or a module, its path and playlist name, its
// end report (SONG_ENDED queued once), its loop points, whether its
// successor is arranged, and that successor: a stream chained after it on
// the same channel (gapless) or opened to be crossfaded in.
//
// The manager holds two: the playing song and a crossfade's outgoing song.
// The manager decides what happens to a song (fades, states, playlists);
// the song does the engine's calls for it. Not thread-safe: the manager's
// lock's holder alone reaches it.
#pragma once

#include "sndFSound.h"
#include "sndPlayList.h"
#include "sndPlayListStore.h"

class sndMusicSong {
public:
    enum e_Kind { KIND_NONE = 0, KIND_STREAM = 1, KIND_MODULE = 2 };  ///< as e_SongKind

    sndMusicSong();

    // --- What it is ---------------------------------------------------------
    int kind() const { return m_kind; }
    FSOUND_STREAM* stream() const { return m_stream; }
    FMUSIC_MODULE* module() const { return m_module; }
    int channel() const { return m_channel; }
    const char* path() const { return m_path; }
    const char* listName() const { return m_list; }
    /// A module, or a stream with a channel: it can fade, and reports its end.
    bool canFade() const;
    /// A stream with a channel.
    bool hasChannel() const { return m_kind == KIND_STREAM && m_channel != -1; }
    /// Its channel is gone or has stopped.
    bool channelEnded() const;

    // --- Open, close --------------------------------------------------------
    /// Opens an entry's stream: looping when `playlistLoops`, or with the
    /// entry's loop points.
    static FSOUND_STREAM* openStream(const sndPlayListEntry* entry, bool playlistLoops);
    /// Plays an opened stream at `volume`: started paused and resumed at its
    /// volume, so that a slow tick never lets the mixer play it at full
    /// level meanwhile. Its end is reported to `callback` with `user`.
    void playStream(FSOUND_STREAM* stream, int volume, FSOUND_STREAMCALLBACK callback, void* user);
    /// Loads and plays a module at `volume`; false when it cannot be loaded.
    bool playModule(const char* path, int volume);
    /// Takes a stream already playing on `channel` (a crossfade's new song).
    void adoptStream(FSOUND_STREAM* stream, int channel);
    /// The song has started: its path and playlist are kept, SONG_STARTED is
    /// queued, its end is not reported yet and its successor not arranged.
    void noteStarted(const char* path, const char* listName);
    /// Queues SONG_ENDED, once per song.
    void reportEnd();
    bool endReported() const { return m_endReported; }
    /// A stream's length in output frames, as far as its file tells (0
    /// when it does not, or for a module).
    unsigned int lengthFrames() const { return m_lengthFrames; }
    /// Stops its stream's channel if it still plays, and forgets it.
    void haltChannel();
    /// Closes its stream (with its channel) or module. True when a stream
    /// was closed.
    bool close();
    /// `song`'s playing stream becomes this one (a crossfade's outgoing
    /// song): its channel, path and playlist name come along; `song` is left
    /// with nothing open.
    void takeOver(sndMusicSong& song);
    /// Closes the outgoing song of a crossfade; its end is queued as it goes.
    void closeOutgoing();

    // --- Volume, pause, mute ------------------------------------------------
    /// A fade's step: the stream's channel only while it plays.
    void applyLevel(int volume);
    /// A volume change: on the channel or the module.
    void setVolume(int volume);
    /// A level on its way to `volume` over `frames` of mixed output: a
    /// stream's channel glides there; a module, which cannot, takes `now`.
    void glideLevel(int volume, int now, unsigned int frames);
    void pause(bool pause);
    /// A module has no mute of its own: muting sets its volume to 0.
    void mute(bool mute);
    /// Its suspension level, 0-1: it moves with the suspension's fade, but
    /// a song the game starts while suspended starts from 0.
    float suspendLevel() const { return m_suspendLevel; }
    void setSuspendLevel(float level) { m_suspendLevel = level; }

    // --- End, loop ----------------------------------------------------------
    /// A module's poll (resumes it): true when it has ended or gone back to
    /// an earlier order (logged).
    bool pollModuleEnd();
    /// Loop points for the stream; false for a module or when refused.
    bool setLoop(unsigned int loopStart, unsigned int loopEnd);

    // --- Its successor ------------------------------------------------------
    bool lookaheadDone() const { return m_lookaheadDone; }
    void setLookaheadDone(bool done) { m_lookaheadDone = done; }
    bool hasNext() const { return m_next != nullptr; }
    /// The successor waits to be crossfaded in, not chained.
    bool nextIsCrossfade() const { return m_nextCrossfade; }
    /// Frames of this song left when the crossfade into the successor begins.
    unsigned int nextCrossfadeFrames() const { return m_nextCrossfadeFrames; }
    /// A successor opened to be crossfaded in over this song's last `frames`.
    void setCrossfadeNext(FSOUND_STREAM* stream, sndPlayListEntry* entry, unsigned int frames);
    /// Chains a stream after this one (gapless); false when the engine
    /// refuses (another rate or channel count): the stream stays the caller's.
    bool chainNext(FSOUND_STREAM* stream, sndPlayListEntry* entry, FSOUND_STREAMCALLBACK callback, void* user);
    /// Hands the successor over and forgets it.
    FSOUND_STREAM* takeNext(sndPlayListEntry*& entry);
    /// Unchains and closes the successor; its entry is unplayed again.
    void dropNext();
    /// The chained successor has taken over the channel: this stream is
    /// closed and the successor becomes it. Its entry.
    sndPlayListEntry* joinNext();

private:
    int m_kind;
    FSOUND_STREAM* m_stream;
    FMUSIC_MODULE* m_module;
    int m_channel;
    int m_moduleOrder;
    bool m_endReported;                  ///< SONG_ENDED is queued for it
    bool m_lookaheadDone;                ///< its successor is arranged, or cannot be
    FSOUND_STREAM* m_next;               ///< its successor
    sndPlayListEntry* m_nextEntry;       ///< the successor's entry
    bool m_nextCrossfade;                ///< m_next waits to be crossfaded in, not chained
    unsigned int m_nextCrossfadeFrames;  ///< the length of that crossfade
    float m_suspendLevel;
    unsigned int m_lengthFrames;
    char m_path[sndPlayListEntry::PATH_SIZE];
    char m_list[sndPlayListStore::NAME_LENGTH_MAX + 1];
};
