// sndMusicSong: one song of the music manager; see sndMusicSong.h.
#include "sndMusicSong.h"

#include "sndMusicExt_internal.h"
#include "udLogger.h"

namespace {
typedef sndFSound F;
using sndMusicExtState::copyText;
}  // namespace

// Channel -1 stands for "no channel" throughout, and a suspension level of 1.0 means the song
// starts at its full level.
sndMusicSong::sndMusicSong()
    : m_kind(KIND_NONE),
      m_stream(nullptr),
      m_module(nullptr),
      m_channel(-1),
      m_moduleOrder(-1),
      m_endReported(false),
      m_lookaheadDone(false),
      m_next(nullptr),
      m_nextEntry(nullptr),
      m_nextCrossfade(false),
      m_nextCrossfadeFrames(0),
      m_suspendLevel(1.0f),
      m_lengthFrames(0) {
    // Both names start empty, so path() and listName() give an empty string until noteStarted
    // copies real names in.
    m_path[0] = m_list[0] = '\0';
}

bool sndMusicSong::canFade() const { return m_kind == KIND_MODULE || hasChannel(); }

// A channel of -1 counts as ended without asking the engine.
bool sndMusicSong::channelEnded() const { return m_channel == -1 || !F::s_isChannelPlaying(m_channel); }

FSOUND_STREAM* sndMusicSong::openStream(const sndPlayListEntry* entry, bool playlistLoops) {
    unsigned int loopStart = 0, loopEnd = 0;
    // loopOf fills loopStart and loopEnd and tells whether the entry has loop points of its own.
    const bool looped = sndMusicExtState::loopOf(entry, loopStart, loopEnd);
    // The stream is opened in loop mode when either the entry's loop points or the playlist's loop
    // ask for it.
    FSOUND_STREAM* stream = F::s_loadStream(entry->path, looped || playlistLoops);
    // Points the song cannot have leave it looping whole.
    if (stream && looped) F::s_setStreamLoopPoints(stream, loopStart, loopEnd, false);
    return stream;
}

void sndMusicSong::playStream(FSOUND_STREAM* stream, int volume, FSOUND_STREAMCALLBACK callback, void* user) {
    m_stream = stream;
    m_kind = KIND_STREAM;
    // The end callback is registered on the stream before its channel is started.
    F::s_setStreamEndCB(m_stream, callback, user);
    // The stream starts paused; if no channel is given (-1), it stays in m_stream as a stream
    // without a channel, so hasChannel() is false and the volume and pause calls skip it.
    m_channel = F::s_playStream(m_stream, true);
    if (m_channel != -1) {
        F::s_setChannelVolume(m_channel, volume);
        F::s_pauseChannel(m_channel, false);
    }
}

bool sndMusicSong::playModule(const char* path, int volume) {
    m_module = F::s_loadModule(path);
    // On failure m_kind is left as it was and m_module is null.
    if (!m_module) return false;
    m_kind = KIND_MODULE;
    F::s_setModuleVolume(m_module, volume);
    F::s_playModule(m_module);
    return true;
}

void sndMusicSong::adoptStream(FSOUND_STREAM* stream, int channel) {
    m_stream = stream;
    m_channel = channel;
    m_kind = KIND_STREAM;
}

void sndMusicSong::noteStarted(const char* path, const char* listName) {
    copyText(m_path, sizeof m_path, path);
    copyText(m_list, sizeof m_list, listName);
    m_endReported = false;
    m_lookaheadDone = false;
    const int ms = m_kind == KIND_STREAM ? FSOUND_Stream_GetLengthMs(m_stream) : 0;
    // The milliseconds are widened to 64 bits before the multiply. For example, 180000 ms at 44100
    // Hz gives a product of 7938000000, which overflows 32 bits, then 7938000 frames. A length of
    // 0 or below, or a module, gives 0.
    m_lengthFrames = ms > 0 ? (unsigned int)((unsigned long long)ms * (unsigned int)F::s_outputRate() / 1000u) : 0;
    sndMusicExtState::pushEvent(SND_MUSIC_SONG_STARTED, m_path, m_list);
}

void sndMusicSong::reportEnd() {
    // With nothing playing, or with the end already queued, nothing is pushed. This keeps
    // SONG_ENDED to once per noteStarted, which clears the flag.
    if (m_kind == KIND_NONE || m_endReported) return;
    m_endReported = true;
    sndMusicExtState::pushEvent(SND_MUSIC_SONG_ENDED, m_path, m_list);
}

void sndMusicSong::haltChannel() {
    // The channel is stopped only when a stream is open, but it is forgotten in every case.
    if (m_stream && m_channel != -1 && F::s_isChannelPlaying(m_channel)) F::s_stopChannel(m_channel);
    m_channel = -1;
}

bool sndMusicSong::close() {
    bool closedStream = false;
    // The kind and the pointer are both checked, so a stream or module held without its matching
    // kind is still closed.
    if (m_kind == KIND_STREAM || m_stream) {
        if (m_channel != -1) F::s_stopChannel(m_channel);
        m_channel = -1;
        F::s_closeStream(m_stream);
        m_stream = nullptr;
        closedStream = true;
    }
    if (m_kind == KIND_MODULE || m_module) {
        F::s_closeModule(m_module);
        m_module = nullptr;
        // Resetting the order to -1 lets the next module's first poll take any order without
        // counting as a jump back.
        m_moduleOrder = -1;
    }
    m_kind = KIND_NONE;
    return closedStream;
}

void sndMusicSong::takeOver(sndMusicSong& song) {
    // Only the stream, channel, names and suspension level move; song's end flag, look-ahead flag
    // and successor fields stay where they are.
    m_stream = song.m_stream;
    m_channel = song.m_channel;
    m_kind = KIND_STREAM;
    copyText(m_path, sizeof m_path, song.m_path);
    copyText(m_list, sizeof m_list, song.m_list);
    m_suspendLevel = song.m_suspendLevel;
    song.m_stream = nullptr;
    song.m_channel = -1;
    song.m_kind = KIND_NONE;
}

void sndMusicSong::closeOutgoing() {
    if (m_channel != -1) F::s_stopChannel(m_channel);
    F::s_closeStream(m_stream);
    m_stream = nullptr;
    m_channel = -1;
    m_kind = KIND_NONE;
    sndMusicExtState::pushEvent(SND_MUSIC_SONG_ENDED, m_path, m_list);
}

void sndMusicSong::applyLevel(int volume) {
    if (m_kind == KIND_STREAM) {
        // Unlike setVolume, a stream's channel is touched only while the engine reports it
        // playing.
        if (F::s_isChannelPlaying(m_channel)) F::s_setChannelVolume(m_channel, volume);
    } else if (m_kind == KIND_MODULE) {
        F::s_setModuleVolume(m_module, volume);
    }
}

void sndMusicSong::setVolume(int volume) {
    if (hasChannel())
        F::s_setChannelVolume(m_channel, volume);
    else if (m_kind == KIND_MODULE)
        F::s_setModuleVolume(m_module, volume);
}

void sndMusicSong::glideLevel(int volume, int now, unsigned int frames) {
    if (hasChannel())
        F::s_glideChannelVolume(m_channel, volume, frames);
    else if (m_kind == KIND_MODULE)
        F::s_setModuleVolume(m_module, now);
}

void sndMusicSong::pause(bool pause) {
    if (hasChannel())
        F::s_pauseChannel(m_channel, pause);
    else if (m_kind == KIND_MODULE)
        F::s_pauseModule(m_module, pause);
}

void sndMusicSong::mute(bool mute) {
    if (hasChannel()) F::s_muteChannel(m_channel, mute);
    // A pause would be lifted by the next tick: it plays on at volume 0.
    else if (m_kind == KIND_MODULE && mute)
        F::s_setModuleVolume(m_module, 0);
}

bool sndMusicSong::pollModuleEnd() {
    // The module is resumed on every poll.
    F::s_pauseModule(m_module, false);
    const int order = F::s_getModuleOrder(m_module);
    const bool playing = F::s_isModulePlaying(m_module);
    // A lower order than the last poll means the module jumped back. For example, orders 0 through
    // 5 followed by 0 gives 0 < 5, so the module counts as ended. The order is stored on both
    // paths.
    if (!playing || order < m_moduleOrder) {
        if (order < m_moduleOrder)
            udLogger::log(udLogger::e_Warning, "...Looping module detected. Continuing to next song.\f");
        m_moduleOrder = order;
        return true;
    }
    m_moduleOrder = order;
    return false;
}

bool sndMusicSong::setLoop(unsigned int loopStart, unsigned int loopEnd) {
    // A song whose end has been reported has played out: there is nothing
    // left to loop, even while its stream is still open.
    if (m_kind != KIND_STREAM || !m_stream || m_endReported) return false;
    return F::s_setStreamLoopPoints(m_stream, loopStart, loopEnd, true);
}

void sndMusicSong::setCrossfadeNext(FSOUND_STREAM* stream, sndPlayListEntry* entry, unsigned int frames) {
    // The stream is only stored here; nothing is chained or played until the manager takes it with
    // takeNext.
    m_next = stream;
    m_nextEntry = entry;
    m_nextCrossfade = true;
    m_nextCrossfadeFrames = frames;
}

bool sndMusicSong::chainNext(FSOUND_STREAM* stream, sndPlayListEntry* entry, FSOUND_STREAMCALLBACK callback,
                             void* user) {
    // On refusal no field changes, and the stream is still the caller's.
    if (!F::s_chainStream(m_stream, stream)) return false;
    // The successor gets the same end callback, so its own end is reported once it holds the
    // channel.
    F::s_setStreamEndCB(stream, callback, user);
    m_next = stream;
    m_nextEntry = entry;
    return true;
}

FSOUND_STREAM* sndMusicSong::takeNext(sndPlayListEntry*& entry) {
    // The caller now owns the stream; m_nextCrossfadeFrames and m_lookaheadDone are left as they
    // are.
    FSOUND_STREAM* next = m_next;
    entry = m_nextEntry;
    m_next = nullptr;
    m_nextEntry = nullptr;
    m_nextCrossfade = false;
    return next;
}

void sndMusicSong::dropNext() {
    // A crossfade successor was never chained, so only a chained one is unchained from the playing
    // stream.
    if (m_stream && !m_nextCrossfade) F::s_chainStream(m_stream, nullptr);
    m_nextCrossfade = false;
    F::s_closeStream(m_next);
    m_next = nullptr;
    // Marking the entry unplayed lets the playlist pick it again.
    if (m_nextEntry) m_nextEntry->played = false;
    m_nextEntry = nullptr;
    // Clearing the flag lets the look-ahead arrange a successor again.
    m_lookaheadDone = false;
}

sndPlayListEntry* sndMusicSong::joinNext() {
    F::s_closeStream(m_stream);  // its channel plays the next song now
    // m_channel is kept, because the successor plays on it.
    m_stream = m_next;
    sndPlayListEntry* entry = m_nextEntry;
    m_next = nullptr;
    m_nextEntry = nullptr;
    return entry;
}
