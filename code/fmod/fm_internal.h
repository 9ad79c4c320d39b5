// Internal state of the engine, shared by its files. Not exported.
//
// Index:
//   fmLock / fmGuard      the engine lock (one recursive critical section)
//   fmFile                an open file behind the game's callbacks
//   fmFeed                ring of decoded frames between decoder and mixer
//   FSOUND_SAMPLE, FSOUND_STREAM, FMUSIC_MODULE, fmChannel
//   fmEngine (g_fm)       everything FSOUND_Init makes
//
// Locking: the engine lock guards g_fm, channels, samples, streams and
// modules. Decoding and every user callback run without it: a stream or
// module being decoded or reported is marked busy, and closing a busy one
// leaves its destruction to whoever ends the busy state. The memory lock
// (fm_memory.cpp) nests inside the engine lock, never the other way round.
//
// Calls under way: an operation that works outside the lock (opening,
// decoding, destroying, calling back) holds an fmCall for its whole length.
// FSOUND_Close first shuts the door (new calls fail as uninitialised), then
// waits until every call under way has left, so that nothing of the engine
// runs in the game's pool once it returns.
#pragma once

#include "fm_codec.h"
#include "fmod.h"

#include <windows.h>

#include <cstdint>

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

// ---- errors and calls under way (fm_system.cpp) ----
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

// ---- memory (fm_memory.cpp) ----
/// Allocation that also sets FMOD_ERR_MEMORY on failure.
void* fmAllocOrError(size_t size);
/// Forgets the pool and callbacks (FSOUND_Close): the game may take the pool back.
void fmMemResetSystem();

// ---- files (fm_file.cpp) ----
struct fmFile {
    fmFileIO_s io;             ///< what decoders use; io.handle is this fmFile
    void* handle;              ///< the callbacks' own handle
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

// ---- decoded frames between a decoder and the mixer ----
struct fmOrderMark {
    uint64_t frame;  ///< absolute frame where the order starts
    int order;
};

/// Order marks a module's feed holds; decoding waits for the mixer rather
/// than drop one, so that FMUSIC_GetOrder misses no order, however short.
const int FEED_MARKS = 64;

struct fmFeed {
    short* buf = nullptr;
    unsigned capacity = 0;  ///< frames
    int channels = 0;
    uint64_t readPos = 0;   ///< absolute frames consumed by the mixer
    uint64_t writePos = 0;  ///< absolute frames decoded
    bool ended = false;     ///< the decoder gave its last frame
    fmOrderMark marks[FEED_MARKS];  ///< modules: where each order starts, oldest first
    int markCount = 0;

    unsigned filled() const { return (unsigned)(writePos - readPos); }
    unsigned space() const { return capacity - filled(); }
    void reset()
    {
        readPos = writePos = 0;
        ended = false;
        markCount = 0;
    }
};

struct fmChannel;

struct FSOUND_SAMPLE {
    int index;
    unsigned mode;       ///< loop mode bits as set
    int length;          ///< frames
    int channels;        ///< 1 or 2
    int bits;            ///< 8 or 16 (stored signed)
    int defFreq, defVol, defPan, defPri;
    unsigned loopStart, loopEnd;  ///< loop range [start, end)
    void* data;
};

struct FSOUND_STREAM {
    FSOUND_STREAM* next;
    fmFile* file;
    fmStreamDecoder* decoder;
    int rate, channels;
    unsigned lengthFrames;
    unsigned mode;
    bool loop;
    fmFeed feed;
    int channel;             ///< handle of the channel playing it, -1
    FSOUND_STREAMCALLBACK endCallback;
    void* endUser;
    int busy;                ///< decoding or calling back without the lock
    bool closing;            ///< closed while busy: the last user destroys it
    bool rewindPending;      ///< start again from the first frame
    bool failed;
    uint64_t playedFrames;   ///< frames consumed since the stream started
    FSOUND_STREAM* chainNext;  ///< goes on, on the same channel, after the last frame
    bool loopPoints;         ///< a looping stream repeats [loopStart, loopEnd) of the file
    unsigned loopStart, loopEnd;
    unsigned decodePos;      ///< file frame the decoder gives next
    uint64_t wrapPos;        ///< feed position of the last jump back (loop or rewind)
    bool loopRecheck;        ///< loop points set while playing: frames decoded ahead to re-decide
    bool decoding;           ///< its decoder runs (without the lock)
};

struct FMUSIC_MODULE {
    FMUSIC_MODULE* next;
    fmFile* file;
    fmModulePlayer* player;
    fmFeed feed;
    bool playing, paused, looping;
    int volume;              ///< gain, 0-256 (256 unity)
    int volumeSet;           ///< as the game set it (255 plays as 256)
    int busy;
    bool closing;
    bool restartPending;
    int order;               ///< order heard now
    uint64_t pos;            ///< 32.32 position within the feed (always whole)
    // The mixer's own: the gain heard now, gliding to the volume set.
    int gain;                ///< 16.16 (256 << 16 = unity)
    int gainStep;            ///< its change per frame while a ramp runs
    int rampLeft;            ///< frames of the ramp still to go
    int aim;                 ///< the volume the ramp leads to
};

struct fmChannel {
    int handle;              ///< index + 4096 * reuse; -1 before the first playback
    int reuse;               ///< playbacks started on the channel, minus one
    bool active;
    bool paused, muted;
    int volume, pan, frequency, priority;
    unsigned loopMode;       ///< FSOUND_LOOP_OFF or FSOUND_LOOP_NORMAL
    FSOUND_SAMPLE* sample;
    FSOUND_STREAM* stream;
    uint64_t pos;            ///< 32.32 frames (sample: from its start; stream: from the feed's read position)
    unsigned serial;         ///< start order, oldest first on takeover
    // The mixer's own: what the channel is heard at, gliding to what is set.
    unsigned mixSerial;      ///< the playback the gains below belong to
    int gainL, gainR;        ///< gains heard now, 16.16 (256 << 16 = unity)
    int rampL, rampR;        ///< their change per frame while a ramp runs
    int rampLeft;            ///< frames of the ramp still to go
    int aimL, aimR;          ///< the gains the ramp leads to
    // Envelope (FSOUND_SetFade): a factor on the volume over fadeLength frames.
    int fadeCurve;           ///< FSOUND_FADE_*
    unsigned fadeLength, fadePos;  ///< frames; the factor is the curve at fadePos / fadeLength
};

struct fmPendingEnd {
    FSOUND_STREAM* stream;
    FSOUND_STREAMCALLBACK callback;
    void* user;
};

struct fmEngine {
    fmLock lock;
    bool initialized = false;
    bool closing = false;      ///< FSOUND_Close is under way: nothing may open
    int callsInside = 0;       ///< fmCall holders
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
    FSOUND_SAMPLE** samples = nullptr;
    int sampleSlots = 0;
    FSOUND_STREAM* streams = nullptr;
    FMUSIC_MODULE* modules = nullptr;
    int* accum = nullptr;     ///< mix accumulator, 2 ints per frame
    short* scratch = nullptr; ///< gathered feed frames
    unsigned scratchFrames = 0;
    short* block = nullptr;   ///< one mixed output block
    int blockFrames = 0;
    fmPendingEnd* pending = nullptr;  ///< end callbacks due (one per channel at most)
    int pendingCount = 0;
    int underruns = 0;
};

extern fmEngine g_fm;

// Takes an object out of the engine's list of its kind (under the lock).
template <class T>
void fmListRemove(T*& list, T* object)
{
    for (T** at = &list; *at; at = &(*at)->next)
        if (*at == object) {
            *at = object->next;
            return;
        }
}

// Destroys a detached list of streams or modules at engine close, when no
// call is under way any more.
template <class T>
void fmDestroyAll(T* list, void (*destroy)(T*))
{
    while (list) {
        T* next = list->next;
        destroy(list);
        list = next;
    }
}

// An object the game handed back, validated against the engine's list of
// live objects of its kind (under the lock): the object, or null with the
// error set.
template <class T>
T* fmCheckedHandle(T* list, T* object)
{
    if (!g_fm.initialized) {
        fmSetError(FMOD_ERR_UNINITIALIZED);
        return nullptr;
    }
    for (T* it = list; object && it; it = it->next)
        if (it == object)
            return object;
    fmSetError(FMOD_ERR_INVALID_PARAM);
    return nullptr;
}

// ---- channels (fm_channel.cpp); callers hold the lock ----
/// The channel a handle addresses now, or null (stale, out of range, closed).
fmChannel* fmChannelFromHandle(int handle);
/// Picks a channel for a new playback of priority `priority`; -1 = free/takeover.
fmChannel* fmChannelAcquire(int channel, int priority);
void fmChannelStop(fmChannel* c);

// ---- samples (fm_sample.cpp); caller holds the lock ----
void fmSamplesFreeAll();

// ---- mixing (fm_mixer.cpp); callers hold the lock ----
/// Mixes `frames` frames into g_fm.block and queues the end callbacks due.
void fmMixBlock(int frames);
/// Renders the fade-out of what a channel plays now, before it stops or is
/// taken over (from outside the mix; the mix's own stops have played out).
void fmMixFadeOut(fmChannel* c);
/// The same for a module that stops, pauses, restarts or is freed while it
/// is heard; its next sound starts from silence.
void fmMixFadeOutModule(FMUSIC_MODULE* m);
/// Forgets fades still to be heard (FSOUND_Init).
void fmMixReset();
/// Calls the queued end callbacks; caller must NOT hold the lock.
void fmFirePending();

// ---- decoding ahead (fm_feed.cpp); callers must NOT hold the lock ----
/// Tops up every stream and module that is low on decoded frames.
void fmDecodeAll();
/// Tops up one stream now (first frames before it plays). The caller marked
/// it busy under the lock (so that no close destroys it meanwhile); this ends
/// that busy period.
void fmDecodeStream(FSOUND_STREAM* s);
/// Loop points set on a stream that plays: frames decoded ahead past the
/// loop end are dropped, so that the loop holds from the next pass over its
/// end, and a stream whose last frame is decoded goes on to loop. Lock held;
/// while the stream decodes, its decoding does this when it is done.
void fmStreamRecheckLoop(FSOUND_STREAM* s);
void fmDecodeModule(FMUSIC_MODULE* m);
/// Destroys a stream or module that nobody uses any more (no lock held).
void fmStreamDestroy(FSOUND_STREAM* s);
void fmModuleDestroy(FMUSIC_MODULE* m);
/// Ends a busy period taken under the lock; destroys a closed object. No lock held.
void fmStreamRelease(FSOUND_STREAM* s);
void fmModuleRelease(FMUSIC_MODULE* m);
bool fmFeedAlloc(fmFeed& f, unsigned frames, int channels);
void fmFeedFree(fmFeed& f);

// ---- outputs (fm_output.cpp) ----
/// Opens the requested output and starts the engine's threads.
int fmOutputOpen();
void fmOutputClose();
/// Wakes the decoding thread.
void fmOutputKickDecoder();
bool fmOutputIsMixerThread();
/// Delivers a mixed block (tap, capture file); called without the lock.
void fmOutputDeliver(const short* pcm, int frames);

// ---- test controls (fm_system.cpp) ----
extern float g_fmTestVersion;
extern int g_fmTestFailInit;
extern int g_fmTestChannelLimit;
