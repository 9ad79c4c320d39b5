// sndFSound: the thin static layer between the sound driver and the engine.
//
// It has no instance data: every member is static and shared by the classes
// that derive from it (the driver, every sound handle, the handle manager and
// the music manager), so that all of them reach the engine through the same
// state. Two fixed tables give the layer its character:
//   - s_samples (32 entries): one engine sample per loaded sound's PCM data,
//     shared by every handle that plays it, with a reference count;
//   - s_channels (24 entries): which handle started the playback on which
//     engine channel, so that a handle whose channel the engine hands to a
//     newer sound is released at once.
//
// Units at this layer are the engine's: volume and pan 0-255, frequency in
// Hz, priority 0-255 (255 highest). Channel -1 is no channel; -3 is every
// channel. Unless noted, an operation does nothing (or gives its failure
// value) while s_initialized is false, and a channel operation does nothing
// for channel -1.
//
// \threadsafety No lock. The tables are changed on the game's thread only
// (handles, handle manager, driver). The music thread uses the stream,
// module and channel operations, whose only table access is the scan in
// s_stopChannel. The file callbacks run on whatever thread the engine calls
// them from. None of the sample and channel operations waits for the
// engine's mixer or decoder (see fmod.h): a game's effect calls never hold
// on a busy machine while the engine mixes a block or reads a file.
#pragma once

#include "SoundFmodApi.h"
#include "fmod.h"
#include "sndTypes.h"

class sndHandleFMod;
struct sndPreferences;
struct _TavFileType_s;

// The window type, without <windows.h> (the same declaration as its own).
struct HWND__;
typedef HWND__* HWND;

/// A shared engine sample, keyed on the loaded sound's PCM data. An entry
/// whose sound has been released keeps its sample for the handles that still
/// hold it, but its data is cleared: the address may come back for a new
/// sound, which must not share the old sample (s_forgetSampleData).
struct sndSampleData_t {
    unsigned char* data;    ///< null in a free entry, and in a forgotten one
    FSOUND_SAMPLE* sample;  ///< null marks the entry free
    int refCount;           ///< handles holding the sample
};

/// A playback that a handle started on an engine channel.
struct sndChannelData_t {
    int channel;            ///< engine channel handle; -1 marks the entry free
    sndHandleFMod* handle;  ///< the handle that started it
};

class SOUND_FMOD_API sndFSound {
public:
    enum {
        SAMPLE_COUNT = 32,
        CHANNEL_COUNT = 24,
        MEMORY_BANK = 8,               ///< bank of the engine's pool
        MEMORY_SIZE = 3 * 1024 * 1024  ///< the engine's pool: 3 MiB
    };

    virtual ~sndFSound();

    // --- Start-up and shut-down --------------------------------------------

    /// Checks the engine's version, takes the pool from bank 8 and starts the
    /// engine with the file callbacks. 1 when it runs, 0 on failure (logged).
    /// The window is not used.
    static int s_initialize(HWND window);
    /// Closes the engine. The pool stays until the driver is destroyed.
    static void s_shutdown();
    /// Gives the pool back to bank 8; refused (false) while the engine is
    /// open, since the engine works inside it. The driver's destructor.
    static bool s_releaseMemory();
    /// Logs the pool size and the engine's current and peak use.
    static void s_memoryStats();
    /// The text of an engine error code; "Unknown error" for any other code.
    static const char* FMOD_ErrorString(int code);

    // --- Samples ------------------------------------------------------------

    /// The sample of the sound whose PCM is `data`: shared with the handles
    /// that hold it already, else made and uploaded with `volume` as its
    /// default volume. Null when closed, for null data, with all 32 entries
    /// in use, or when the engine refuses.
    static FSOUND_SAMPLE* s_createSample(wavinfo_t* info, unsigned char* data, int volume);
    static void s_releaseSample(FSOUND_SAMPLE* sample);
    /// The sound that `sample` was made from is no longer loaded: its entry
    /// stops matching the sound's address, so a new sound loaded there gets
    /// a sample of its own; the handles that hold the old sample keep it
    /// until they release it. Does nothing for a sample not in the table.
    static void s_forgetSampleData(FSOUND_SAMPLE* sample);
    static int s_playSample(int channel, FSOUND_SAMPLE* sample, sndHandleFMod* handle);
    static void s_setSampleDefaults(FSOUND_SAMPLE* sample, int frequency, int volume, int pan, int priority);

    // --- Channels -----------------------------------------------------------

    static bool s_pauseChannel(int channel, bool pause);
    static void s_stopChannel(int channel);
    static void s_muteChannel(int channel, bool mute);
    static void s_setChannelVolume(int channel, int volume);
    /// The volume heard moves in a straight line to `volume` over `frames`
    /// frames of mixed output (a stream's channel; also while paused).
    static void s_glideChannelVolume(int channel, int volume, unsigned int frames);
    /// Frames of output mixed so far (wrapping): the music's clock. 0 before
    /// the engine runs.
    static unsigned int s_mixedFrames();
    /// The engine's output rate in frames a second (44100 before it runs).
    static int s_outputRate();
    static void s_setChannelFrequency(int channel, int frequency);
    static void s_setChannelPan(int channel, int pan);
    static bool s_setChannelLoop(int channel, bool loop);
    static void s_setChannelPriority(int channel, int priority);
    static bool s_isChannelPlaying(int channel);
    /// True while the channel plays but is paused.
    static bool s_isChannelPaused(int channel);
    /// Starts a crossfade: `out` fades out and stops, `in` (started paused)
    /// fades in and is resumed, both from the same frame; either may be -1.
    static void s_crossFade(int out, int in, int milliseconds);

    // --- Streams ------------------------------------------------------------

    static FSOUND_STREAM* s_loadStream(const char* path, bool loop);
    static void s_setStreamEndCB(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback, void* user);
    /// Plays a stream on a free channel: the channel, or -1 for a null
    /// stream or when the engine refuses.
    static int s_playStream(FSOUND_STREAM* stream);
    /// The same, started paused: nothing is heard until the channel is
    /// resumed (s_pauseChannel with false), so the caller can set its volume
    /// or a fade first. The channel, or -1.
    static int s_playStreamPaused(FSOUND_STREAM* stream);
    /// s_playStream or s_playStreamPaused as `paused` says; kept for callers
    /// written against it.
    static int s_playStream(FSOUND_STREAM* stream, bool paused);
    static void s_closeStream(FSOUND_STREAM* stream);
    /// Removes the stream's end callback.
    static void s_clearStreamEndCB(FSOUND_STREAM* stream);
    /// Milliseconds of the stream still to be heard, or -1 when it loops or
    /// its length is not known.
    static int s_streamTimeLeft(FSOUND_STREAM* stream);
    /// Chains `next` after `stream` on its channel (null unchains); false
    /// when the engine refuses (another rate or channel count).
    static bool s_chainStream(FSOUND_STREAM* stream, FSOUND_STREAM* next);
    /// Loop points (frames, both included); with `loop` the stream is made
    /// looping too. False when the stream cannot have them.
    static bool s_setStreamLoopPoints(FSOUND_STREAM* stream, unsigned int loopStart, unsigned int loopEnd, bool loop);

    // --- Modules ------------------------------------------------------------

    static FMUSIC_MODULE* s_loadModule(const char* path);
    static void s_playModule(FMUSIC_MODULE* module);
    static void s_pauseModule(FMUSIC_MODULE* module, bool pause);
    static void s_setModuleVolume(FMUSIC_MODULE* module, int volume);
    static void s_closeModule(FMUSIC_MODULE* module);
    static bool s_isModulePlaying(FMUSIC_MODULE* module);
    static int s_getModuleOrder(FMUSIC_MODULE* module);

    // --- File callbacks (over the file library) -----------------------------

    static void* FMOD_CALL s_fileOpen(const char* name);
    static void FMOD_CALL s_fileClose(void* handle);
    static int FMOD_CALL s_fileRead(void* buffer, int size, void* handle);
    static int FMOD_CALL s_fileSeek(void* handle, int position, signed char mode);
    static int FMOD_CALL s_fileTell(void* handle);

    // --- Shared state -------------------------------------------------------

    static bool s_initialized;
    static bool s_mute;
    static bool s_pause;
    static float s_globalFreq;
    static sndPreferences* s_sndPrefs;
    static void* s_sndMemory;
    static unsigned int s_sndMemorySize;
    static sndChannelData_t s_channels[CHANNEL_COUNT];
    static sndSampleData_t s_samples[SAMPLE_COUNT];
};
