// Internal state of the engine, shared by its files. Not exported.
//
// Contents:
//   fmLock / fmGuard      the engine's two locks (recursive critical sections)
//   fmFile                an open file behind the game's callbacks
//   fmFeed                ring of decoded frames between decoder and mixer
//   fmSource              what a stream and a module share: list, file,
//                         feed, pins; its open / pin / release / close and
//                         the entry of the operations on one
//   FSOUND_SAMPLE, FSOUND_STREAM, FMUSIC_MODULE, fmChannel
//   fmEngine (g_fm)       everything FSOUND_Init makes
//
// Sections:
//   errors and calls under way (fm_system.cpp)
//   memory (fm_memory.cpp)
//   files (fm_file.cpp)
//   decoded frames between a decoder and the mixer
//   sources (fm_feed.cpp): the one protocol of streams and modules
//   channels (fm_channel.cpp); callers hold the lock
//   samples (fm_sample.cpp); caller holds the lock
//   mixing (fm_mixer.cpp)
//   outputs (fm_output.cpp)
//   test controls (fm_system.cpp)
//
// Locking. Two locks, always taken in this order, then the memory lock
// (fm_memory.cpp):
//   - g_fm.lock, the mix lock: held by whoever mixes a block (the mixer
//     thread, FSOUND_Update's caller) for the whole block, and by the
//     mixer's test controls. No operation a game calls takes it.
//   - g_fm.state, the state lock: guards g_fm, channels, samples, streams
//     and modules. Every holder keeps it for short, bounded work only:
//     never while decoding, reading a file, mixing, sleeping or calling the
//     game back. So a game call waits at most for another call's table work
//     or for the mixer's copying, never for an engine thread's work.
// The mixer copies what a block needs under the state lock (the channels,
// the read side of each feed it plays, a module's volume), mixes its copies
// without any lock, and writes back what it changed under the state lock
// again (positions, what played out, what a chain took over), keeping what
// the game changed meanwhile: a playback the game stopped or replaced
// during the mix fades out from where the mix left it. While the mixer
// works on its copies (g_fm.mixing), the streams and modules it plays are
// pinned and samples freed are kept until the write-back, so nothing it
// reads goes away; the fade tail and the channels' gains are its own.
//
// Decoding and every user callback run without a lock: a stream or module
// being decoded, mixed or reported is pinned (busy), and closing a pinned
// one leaves its destruction to whoever ends the last pin.
//
// Calls under way: an operation that works outside the lock (opening,
// decoding, destroying, calling back) holds an fmCall for its whole length.
// FSOUND_Close first shuts the door (new calls fail as uninitialised), then
// waits until every call under way has left, so that nothing of the engine
// runs in the game's pool once it returns.
#pragma once

#include "fm_codec.h"
#include "fm_mixkernels.h"
#include "fmod.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

class fmLock {
public:
    fmLock() { InitializeCriticalSection(&m_cs); }
    ~fmLock() { DeleteCriticalSection(&m_cs); }
    void lock() { EnterCriticalSection(&m_cs); }
    void unlock() { LeaveCriticalSection(&m_cs); }
    CRITICAL_SECTION* native() { return &m_cs; }

private:
    CRITICAL_SECTION m_cs;
};

class fmGuard {
public:
    explicit fmGuard(fmLock& l) : m_lock(l) { m_lock.lock(); }
    ~fmGuard() { m_lock.unlock(); }

private:
    fmLock& m_lock;
};

// @section errors and calls under way (fm_system.cpp)
void fmSetError(int code);

/// Holds a call under way for its scope (see the top of the file). Entering
/// fails with FMOD_ERR_UNINITIALIZED when the engine is closed or closing.
class fmCall {
public:
    fmCall();
    ~fmCall();
    fmCall(const fmCall&) = delete;
    fmCall& operator=(const fmCall&) = delete;
    bool entered() const { return m_entered; }

private:
    bool m_entered;
};

// @section memory (fm_memory.cpp)
/// Allocation that also sets FMOD_ERR_MEMORY on failure.
void* fmAllocOrError(size_t size);
/// Forgets the pool and callbacks (FSOUND_Close): the game may take the pool back.
void fmMemResetSystem();

// @section files (fm_file.cpp)
struct fmFile {
    fmFileIO_s io;  ///< what decoders use; io.handle is this fmFile
    void* handle;   ///< the callbacks' own handle
    FSOUND_CLOSECALLBACK close;
    FSOUND_READCALLBACK read;
    FSOUND_SEEKCALLBACK seek;
    FSOUND_TELLCALLBACK tell;
    const unsigned char* mem;  ///< memory file (FSOUND_LOADMEMORY)
    int memLength;
    int memPos;
};
/// Opens through the current callbacks; null with the error set.
fmFile* fmFileOpen(const char* name);
fmFile* fmFileOpenMemory(const void* data, int length);
void fmFileClose(fmFile* f);

/// Offers an open file to every codec that `takes` (has the entry wanted)
/// through `open(codec, &err)`, which gives the codec's object or null with
/// an FMCODEC_* code: the first object made, or null with the engine's
/// error set (a damaged file or no memory outweighs a format none knows).
template <class T, class Takes, class Open>
T* fmOfferToCodecs(fmFile* file, Takes takes, Open open) {
    int worst = FMOD_ERR_FILE_FORMAT;
    for (fmCodec_s* c = fmFirstCodec(); c; c = c->next) {
        if (!takes(*c)) continue;
        if (file->io.seek(file, 0, 0) != 0) {
            worst = FMOD_ERR_FILE_BAD;
            break;
        }
        int err = FMCODEC_NOT_MINE;
        if (T* made = open(*c, &err)) return made;
        if (err == FMCODEC_NO_MEMORY)
            worst = FMOD_ERR_MEMORY;
        else if (err == FMCODEC_BAD_FILE && worst != FMOD_ERR_MEMORY)
            worst = FMOD_ERR_FILE_BAD;
    }
    fmSetError(worst);
    return nullptr;
}

// @section decoded frames between a decoder and the mixer
struct fmOrderMark {
    uint64_t frame;  ///< absolute frame where the order starts
    int order;
};

/// Order marks a module's feed holds; decoding waits for the mixer rather
/// than drop one, so that FMUSIC_GetOrder misses no order, however short.
const int FEED_MARKS = 64;

/// The frames of a feed; the mixer mixes from a copy of it taken under the
/// state lock, since the decoder publishes new frames meanwhile.
struct fmFeedRing {
    short* buf = nullptr;
    unsigned capacity = 0;  ///< frames
    int channels = 0;
    uint64_t readPos = 0;   ///< absolute frames consumed by the mixer
    uint64_t writePos = 0;  ///< absolute frames decoded
    bool ended = false;     ///< the decoder gave its last frame

    unsigned filled() const { return (unsigned)(writePos - readPos); }
    unsigned space() const { return capacity - filled(); }
};

struct fmFeed : fmFeedRing {
    fmOrderMark marks[FEED_MARKS];  ///< modules: where each order starts, oldest first
    int markCount = 0;

    void reset() {
        readPos = writePos = 0;
        ended = false;
        markCount = 0;
    }
};

struct fmChannel;

struct FSOUND_SAMPLE {
    int index;
    unsigned mode;  ///< loop mode bits as set
    int length;     ///< frames
    int channels;   ///< 1 or 2
    int bits;       ///< 8 or 16 (stored signed)
    int defFreq, defVol, defPan, defPri;
    unsigned loopStart, loopEnd;  ///< loop range [start, end)
    void* data;
    FSOUND_SAMPLE* doomedNext;  ///< freed during a mix: kept until its write-back
};

/// What a stream and a module are alike in: an entry of the engine's list
/// of its kind, a file decoded into a feed, and the pins of those who work
/// with it without the state lock (the decoder, the mixer, an end callback
/// due). Closing a pinned source leaves its destruction to whoever ends the
/// last pin (fmSourceClose, fmRelease).
template <class T>
struct fmSource {
    T* next;
    fmFile* file;
    fmFeed feed;
    int busy;      ///< pins
    bool closing;  ///< closed while pinned: the last pin destroys it
    // The mixer's own, from its copies to its write-back (see the top).
    fmFeedRing mixFeed;  ///< the feed as the block mixes it
    T* mixNext;          ///< the sources pinned for the block
};

/// Jumps back of a looping stream remembered while decoded ahead.
const unsigned FM_JUMPS = 64;

struct FSOUND_STREAM : fmSource<FSOUND_STREAM> {
    fmStreamDecoder* decoder;
    int rate, channels;
    unsigned lengthFrames;
    unsigned mode;
    bool loop;
    int channel;  ///< handle of the channel playing it, -1
    FSOUND_STREAMCALLBACK endCallback;
    void* endUser;
    bool rewindPending;  ///< start again from the first frame
    bool failed;
    uint64_t playedFrames;     ///< frames consumed since the stream started
    FSOUND_STREAM* chainNext;  ///< goes on, on the same channel, after the last frame
    bool loopPoints;           ///< a looping stream repeats [loopStart, loopEnd) of the file
    unsigned loopStart, loopEnd;
    unsigned decodePos;  ///< file frame the decoder gives next
    // The mixer's own, from its copy to its write-back.
    uint64_t mixPlayed;
    FSOUND_STREAM* mixChain;  ///< the chained stream, as copied
    FSOUND_STREAM* mixChainWas;
    bool mixPinned;
    bool mixSkip;       ///< waiting for a rewind: not mixed
    bool mixEnded;      ///< played out in this block
    bool mixFree;       ///< on no channel: a chain may take it
    int mixChannelWas;  ///< its channel as copied
    bool mixLoop;
    uint64_t wrapPos;  ///< feed position of the last jump back (loop or rewind)
    /// The jumps back decoded ahead, oldest first: where each is in the feed,
    /// the file frame it left the file at and the one it went to (FM_JUMPS
    /// at most; older ones drop out).
    struct Jump {
        uint64_t pos;
        unsigned from, to;
    } jumps[FM_JUMPS];
    unsigned jumpCount;
    bool seekPending;  ///< the decoder goes to decodePos before its next read
    bool loopRecheck;  ///< loop points set while playing: frames decoded ahead to re-decide
    bool decoding;     ///< its decoder runs (without the lock)
};

struct FMUSIC_MODULE : fmSource<FMUSIC_MODULE> {
    fmModulePlayer* player;
    bool playing, paused, looping;
    int volume;     ///< gain, 0-256 (256 unity)
    int volumeSet;  ///< as the game set it (255 plays as 256)
    bool restartPending;
    int order;     ///< order heard now
    uint64_t pos;  ///< 32.32 position within the feed (always whole)
    // The mixer's own: the gain heard now, gliding to the volume set.
    int gain;      ///< 16.16 (256 << 16 = unity)
    int gainStep;  ///< its change per frame while a ramp runs
    int rampLeft;  ///< frames of the ramp still to go
    int aim;       ///< the volume the ramp leads to
    // The mixer's own, from its copy to its write-back.
    int mixVolume;
    bool mixDone;  ///< played out in this block
};

struct fmChannel {
    int handle;  ///< index + 4096 * reuse; -1 before the first playback
    int reuse;   ///< playbacks started on the channel, minus one
    bool active;
    bool paused, muted;
    int volume, pan, frequency, priority;
    unsigned loopMode;  ///< FSOUND_LOOP_OFF or FSOUND_LOOP_NORMAL
    FSOUND_SAMPLE* sample;
    FSOUND_STREAM* stream;
    uint64_t pos;     ///< 32.32 frames (sample: from its start; stream: from the feed's read position)
    unsigned serial;  ///< start order, oldest first on takeover
    // The mixer's own: what the channel is heard at, gliding to what is set.
    unsigned mixSerial;  ///< the playback the gains below belong to
    int gainL, gainR;    ///< gains heard now, 16.16 (256 << 16 = unity)
    int rampL, rampR;    ///< their change per frame while a ramp runs
    int rampLeft;        ///< frames of the ramp still to go
    int aimL, aimR;      ///< the gains the ramp leads to
    bool wrapped;        ///< a looping sample has looped: its loop's end comes before its loop's start
    short history[2 * FM_HISTORY_FRAMES];  ///< a stream's last frames mixed, for the filters that reach back
    // Envelope (FSOUND_SetFade): a factor on the volume over fadeLength frames.
    int fadeCurve;                 ///< FSOUND_FADE_*
    unsigned fadeLength, fadePos;  ///< frames; the factor is the curve at fadePos / fadeLength
    unsigned fadeSeq;              ///< envelopes started: one set during a mix outlives its write-back
    // Volume glide (FSOUND_SetVolumeGlide): the volume heard moves in a
    // straight line to the volume set over glideLeft more frames.
    float glideVolume;   ///< the volume heard now, 0-255 (before the envelope, pan and mute)
    float glideStep;     ///< its change per frame
    unsigned glideLeft;  ///< frames of the glide still to go; 0 for none
    unsigned glideSeq;   ///< glides started or ended: as fadeSeq
    // A sample's span as the mixer copied it (the game may move the loop).
    unsigned spanLength;
    int spanLoop;  ///< loop start, -1 without a loop
};

/// The samples of FSOUND_Sample_Alloc by index (fm_sample.cpp's own).
struct fmSampleTable {
    FSOUND_SAMPLE** slots = nullptr;  ///< null marks a free index
    int count = 0;
};

struct fmPendingEnd {
    FSOUND_STREAM* stream;
    FSOUND_STREAMCALLBACK callback;
    void* user;
};

struct fmEngine {
    fmLock lock;                       ///< the mix lock (see the top)
    fmLock state;                      ///< the state lock
    bool mixing = false;               ///< the mixer works on its copies
    fmChannel* mixChannels = nullptr;  ///< the mixer's copy of the channels
    FSOUND_SAMPLE* doomed = nullptr;   ///< samples freed during the mix
    int droppedEnds = 0;               ///< end callbacks that found the queue full
    bool initialized = false;
    bool closing = false;        ///< FSOUND_Close is under way: nothing may open
    int callsInside = 0;         ///< fmCall holders
    HANDLE callsLeft = nullptr;  ///< set when the last call leaves while closing
    int outputRequested = -1;
    int output = FSOUND_OUTPUT_NOSOUND;
    int driver = 0;
    int mixer = FSOUND_MIXER_AUTODETECT;
    int bufferMs = 200;
    int mixRate = 44100;
    int channelCount = 0;
    fmChannel* channels = nullptr;
    unsigned serial = 0;
    fmSampleTable samples;
    FSOUND_STREAM* streams = nullptr;
    FMUSIC_MODULE* modules = nullptr;
    int* accum = nullptr;      ///< mix accumulator, 2 ints per frame
    short* scratch = nullptr;  ///< gathered feed frames
    unsigned scratchFrames = 0;
    short* block = nullptr;  ///< one mixed output block
    int blockFrames = 0;
    unsigned mixedFrames = 0;         ///< output frames mixed since FSOUND_Init (FSOUND_GetMixedFrames)
    fmPendingEnd* pending = nullptr;  ///< end callbacks due (one per channel at most)
    int pendingCount = 0;
    int underruns = 0;
    int droppedEndsLogged = 0;
};

extern fmEngine g_fm;

// @section sources (fm_feed.cpp): the one protocol of streams and modules

/// Destroys a source that nobody uses any more (no lock held).
void fmSourceDestroy(FSOUND_STREAM* s);
void fmSourceDestroy(FMUSIC_MODULE* m);
/// Tops up a source's feed now, then ends the pin its caller took under the
/// state lock (so that no close destroyed it meanwhile). No lock held.
void fmDecode(FSOUND_STREAM* s);
void fmDecode(FMUSIC_MODULE* m);
/// Tops up every stream and module that is low on decoded frames. No lock held.
void fmDecodeAll();
/// Loop points set on a stream that plays: frames decoded ahead past the
/// loop end are dropped, so that the loop holds from the next pass over its
/// end, and a stream whose last frame is decoded goes on to loop. State lock
/// held; while the stream decodes, or a block mixes it, the decoding or the
/// block's write-back does this when it is done.
/// Adds jumps back decoded ahead to a stream's list and forgets those
/// heard. Under the state lock.
void fmStreamNoteJumps(FSOUND_STREAM* s, const FSOUND_STREAM::Jump* jumps, unsigned count);
void fmStreamRecheckLoop(FSOUND_STREAM* s);
bool fmFeedAlloc(fmFeed& f, unsigned frames, int channels);
void fmFeedFree(fmFeed& f);

/// A source of `frames` frames of `channels` channels, cleared; null with
/// the error set.
template <class T>
T* fmSourceAlloc(unsigned frames, int channels) {
    T* s = (T*)fmAllocOrError(sizeof(T));
    if (!s) return nullptr;
    memset((void*)s, 0, sizeof(*s));
    s->feed = fmFeed();
    if (!fmFeedAlloc(s->feed, frames, channels)) {
        fmMemFree(s);
        return nullptr;
    }
    return s;
}

/// Puts a source just opened into its list; when the engine closed
/// meanwhile, destroys it and gives false with the error set.
template <class T>
bool fmSourcePublish(T*& list, T* s) {
    {
        fmGuard g(g_fm.state);
        if (g_fm.initialized) {
            s->next = list;
            list = s;
            return true;
        }
    }
    fmSourceDestroy(s);
    fmSetError(FMOD_ERR_UNINITIALIZED);
    return false;
}

/// Pins a source that nobody pins now (under the state lock): false when
/// someone does, who then does the work instead.
template <class T>
bool fmPinIfIdle(T* s) {
    if (s->busy) return false;
    ++s->busy;
    return true;
}

/// Ends a pin; the last pin of a closed source destroys it. No lock held.
template <class T>
void fmRelease(T* s) {
    bool destroy;
    {
        fmGuard g(g_fm.state);
        destroy = --s->busy == 0 && s->closing;
    }
    if (destroy) fmSourceDestroy(s);
}

// Takes a source out of its list (under the state lock).
template <class T>
void fmListRemove(T*& list, T* object) {
    for (T** at = &list; *at; at = &(*at)->next)
        if (*at == object) {
            *at = object->next;
            return;
        }
}

/// Closes a source (under the state lock): out of its list; true when the
/// caller destroys it now, false when the last pin will.
template <class T>
bool fmSourceClose(T*& list, T* s) {
    fmListRemove(list, s);
    if (!s->busy) return true;
    s->closing = true;
    return false;
}

/// Destroys a list of sources at engine close, when no call is under way
/// any more.
template <class T>
void fmSourcesCloseAll(T*& list) {
    T* s;
    {
        fmGuard g(g_fm.state);
        s = list;
        list = nullptr;
    }
    while (s) {
        T* next = s->next;
        fmSourceDestroy(s);
        s = next;
    }
}

// A source the game handed back, validated against the engine's list of
// live ones of its kind (under the state lock): the source, or null with
// the error set.
template <class T>
T* fmCheckedHandle(T* list, T* object) {
    if (!g_fm.initialized) {
        fmSetError(FMOD_ERR_UNINITIALIZED);
        return nullptr;
    }
    for (T* it = list; object && it; it = it->next)
        if (it == object) return object;
    fmSetError(FMOD_ERR_INVALID_PARAM);
    return nullptr;
}

/// Closing a source the game hands back: `detach` (under the state lock)
/// takes it off what plays it; then it leaves its list and is destroyed now,
/// or by its last pin. 1, or 0 with the error set for a bad handle.
template <class T, class Detach>
signed char fmCloseSource(T*& list, T* object, Detach detach) {
    fmSetError(FMOD_ERR_NONE);
    fmCall call;
    if (!call.entered()) return 0;
    {
        fmGuard g(g_fm.state);
        if (!fmCheckedHandle(list, object)) return 0;
        detach(*object);
        if (!fmSourceClose(list, object)) return 1;  // the last pin destroys it
    }
    fmSourceDestroy(object);
    return 1;
}

/// The entry of an operation on a source the game handed back: clears the
/// error, takes the state lock, checks the handle against `list` and runs
/// `op` on the source; `fail` (with the error set) for a bad handle.
template <class T, class R, class Op>
R fmWithSource(T* const& list, T* object, R fail, Op op) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    T* s = fmCheckedHandle(list, object);
    return s ? op(*s) : fail;
}

// @section channels (fm_channel.cpp); callers hold the lock
/// The channel a handle addresses now, or null (stale, out of range, closed).
fmChannel* fmChannelFromHandle(int handle);
/// Picks a channel for a new playback of priority `priority`; -1 = free/takeover.
fmChannel* fmChannelAcquire(int channel, int priority);
void fmChannelStop(fmChannel* c);
/// Stops every channel that plays the sample (it is being freed).
void fmChannelsStopSample(const FSOUND_SAMPLE* s);

// @section samples (fm_sample.cpp); caller holds the lock
void fmSamplesFreeAll();
/// Whether a sample the game handed back is one of the table's.
bool fmSampleKnown(const FSOUND_SAMPLE* s);

// @section mixing (fm_mixer.cpp)
/// The resampler (fmResample_e) of a mixer type (FSOUND_MIXERTYPES).
int fmResamplerFor(int mixer);
/// Mixes `frames` frames into g_fm.block and queues the end callbacks due.
/// The caller holds the mix lock and not the state lock.
void fmMixBlock(int frames);
/// Renders the fade-out of what a channel plays now, before it stops or is
/// taken over (from outside the mix; the mix's own stops have played out).
/// During a mix the write-back does it instead. Caller holds the state lock.
void fmMixFadeOut(fmChannel* c);
/// The same for a module that stops, pauses, restarts or is freed while it
/// is heard; its next sound starts from silence.
void fmMixFadeOutModule(FMUSIC_MODULE* m);
/// Forgets fades still to be heard (FSOUND_Init).
void fmMixReset();
/// Gives back a sample's memory now, or after the mix that may read it.
/// Caller holds the state lock.
void fmMixFreeSample(FSOUND_SAMPLE* s);
/// Lets a mixer parked by the test control go on (FSOUND_Close).
void fmMixUnpark();
/// Calls the queued end callbacks and ends the block's pins; caller must
/// NOT hold either lock.
void fmFirePending();

// @section outputs (fm_output.cpp)
/// Opens the requested output and starts the engine's threads.
int fmOutputOpen();
void fmOutputClose();
/// Wakes the decoding thread.
void fmOutputKickDecoder();
bool fmOutputIsMixerThread();
/// Delivers a mixed block (tap, capture file); called without the lock.
void fmOutputDeliver(const short* pcm, int frames);

// @section test controls (fm_system.cpp)
extern float g_fmTestVersion;
extern int g_fmTestFailInit;
extern int g_fmTestChannelLimit;
