// Our sound engine, fmod.dll: a software mixer with the FSOUND / FMUSIC
// operations of the 3.7x programming interface, which the sound plug-in calls.
//
// How the pieces fit:
// - FSOUND_Init opens an output (WinMM waveOut, a silent output that keeps
//   real time, or a non-real-time output advanced by FSOUND_Update) and a
//   mixer with a fixed number of channels, mixing 16-bit stereo at the given
//   rate. What plays at another rate is resampled as the mixer type set
//   with FSOUND_SetMixer says: linear, cubic or band-limited sinc.
// - Samples (FSOUND_Sample_*) are PCM in memory; FSOUND_PlaySound starts one
//   on a channel. A channel handle is the channel index plus 4096 times the
//   channel's reuse count, so a handle kept after its channel was given to a
//   newer sound is stale and addresses nothing.
// - Nothing heard jumps in level, which would click: a playback (a channel's
//   or a module's) starts from silence, and volume, pan and mute changes
//   glide to the level set over 3 ms; a playback that stops, is taken over,
//   pauses, starts over or is freed fades out over the same 3 ms, though it
//   counts as stopped (or paused, its position held) from the call on. The
//   getters report the levels as set.
// - Streams (FSOUND_Stream_*) and modules (FMUSIC_*) are decoded from files
//   read through the callbacks of FSOUND_File_SetCallbacks, on the engine's
//   own thread and ahead of the mixer. A stream may loop between loop
//   points, hand its channel on to a stream chained after it with no gap,
//   and follow an equal-power envelope (a fade in, out, or a crossfade of
//   two streams), all counted in mixed frames rather than in calls.
// - Memory: after FSOUND_SetMemorySystem with a pool, every allocation of the
//   engine comes from that pool; FSOUND_GetMemoryStats reports its use.
// - A failing operation returns its failure value (FALSE, null, -1) and sets
//   the code that FSOUND_GetError gives back on the same thread.
//
// \threadsafety Every operation may be called from any thread at once
// (game thread, music thread); the engine mixes and decodes on threads of
// its own. No operation waits for the work of those threads: the channel
// and sample operations, the stream and module controls and every getter
// wait at most for another call's bookkeeping or for the mixer copying the
// channels at a block's start, never for a block being mixed, a file being
// read or decoded, or a callback. Every answer is had on the caller's own
// thread: FSOUND_PlaySound picks and gives its channel at once, and what a
// call sets is what the getters give back from that moment (the mixer takes
// it up at its next block). Only opening (FSOUND_Stream_Open,
// FMUSIC_LoadSong) and starting from the top (FMUSIC_PlaySong, a
// FSOUND_Stream_Play of a stream that was stopped or ended) decode first
// frames on the caller's thread, and FSOUND_Close waits for the calls under
// way and the engine's threads. The file and end-of-stream callbacks are never called
// while the engine holds a lock (the memory callbacks may be: see
// FSOUND_SetMemorySystem).
//
// Sections:
//   System: set before FSOUND_Init (FMOD_ERR_BUSY while open or closing)
//   System: any time
//   Samples
//   Channels: a channel handle, or FSOUND_ALL where noted
//   Streams
//   Modules
#pragma once

#if defined(FMOD_BUILD)
#define FMOD_API __declspec(dllexport)
#else
#define FMOD_API __declspec(dllimport)
#endif

/// Calling convention of the operations and of the callbacks.
#define FMOD_CALL __stdcall

#define FMOD_VERSION 3.75f

typedef struct FSOUND_SAMPLE FSOUND_SAMPLE;
typedef struct FSOUND_STREAM FSOUND_STREAM;
typedef struct FSOUND_DSPUNIT FSOUND_DSPUNIT;
typedef struct FMUSIC_MODULE FMUSIC_MODULE;

// Error codes of FSOUND_GetError.
enum FMOD_ERRORS {
    FMOD_ERR_NONE,              ///< 0 no error
    FMOD_ERR_BUSY,              ///< 1 not allowed after FSOUND_Init
    FMOD_ERR_UNINITIALIZED,     ///< 2 FSOUND_Init was not called (or failed)
    FMOD_ERR_INIT,              ///< 3 the output device could not be opened
    FMOD_ERR_ALLOCATED,         ///< 4 the output device is in use
    FMOD_ERR_PLAY,              ///< 5 playing failed
    FMOD_ERR_OUTPUT_FORMAT,     ///< 6 16-bit stereo output not supported
    FMOD_ERR_COOPERATIVELEVEL,  ///< 7
    FMOD_ERR_CREATEBUFFER,      ///< 8
    FMOD_ERR_FILE_NOTFOUND,     ///< 9 the open callback gave no file
    FMOD_ERR_FILE_FORMAT,       ///< 10 no decoder knows the file
    FMOD_ERR_FILE_BAD,          ///< 11 the file is damaged or truncated
    FMOD_ERR_MEMORY,            ///< 12 out of memory (pool exhausted)
    FMOD_ERR_VERSION,           ///< 13
    FMOD_ERR_INVALID_PARAM,     ///< 14 bad argument, stale handle or object
    FMOD_ERR_NO_EAX,            ///< 15
    FMOD_ERR_CHANNEL_ALLOC,     ///< 16 no channel free or takeable
    FMOD_ERR_RECORD,            ///< 17
    FMOD_ERR_MEDIAPLAYER        ///< 18
};

// Outputs for FSOUND_SetOutput (-1 picks WinMM when a device opens, else
// FSOUND_OUTPUT_NOSOUND). FSOUND_OUTPUT_DSOUND is served by WinMM.
enum FSOUND_OUTPUTTYPES {
    FSOUND_OUTPUT_NOSOUND,  ///< silent, advancing in real time
    FSOUND_OUTPUT_WINMM,
    FSOUND_OUTPUT_DSOUND,
    FSOUND_OUTPUT_A3D,
    FSOUND_OUTPUT_OSS,
    FSOUND_OUTPUT_ESD,
    FSOUND_OUTPUT_ALSA,
    FSOUND_OUTPUT_ASIO,
    FSOUND_OUTPUT_XBOX,
    FSOUND_OUTPUT_PS2,
    FSOUND_OUTPUT_MAC,
    FSOUND_OUTPUT_GC,
    FSOUND_OUTPUT_PSP,
    FSOUND_OUTPUT_NOSOUND_NONREALTIME  ///< mixes one block per FSOUND_Update
};

// Mixers for FSOUND_SetMixer. The engine has one mixer, always stereo and
// always gliding its levels; the type chooses how a sound played at another
// rate than the output's is resampled. The fast types resample linearly;
// the quality types filter:
// - cubic: four frames (Catmull-Rom), for the quality types named after
//   the older, slower processors;
// - sinc: 24 frames of a windowed sinc whose pass band ends a little below
//   half the sound's rate (flat to 0.35 of it, 0.4 of the level at 0.45),
//   with the images and, playing faster than the output rate (up to four
//   times it), the aliases at least 72 dB down; some eight times linear's
//   time.
// At the output's own rate every type plays the frames as they are.
enum FSOUND_MIXERTYPES {
    FSOUND_MIXER_AUTODETECT,          ///< linear (the default)
    FSOUND_MIXER_BLENDMODE,           ///< linear
    FSOUND_MIXER_MMXP5,               ///< linear
    FSOUND_MIXER_MMXP6,               ///< linear
    FSOUND_MIXER_QUALITY_AUTODETECT,  ///< sinc where the processor has SSE2, cubic elsewhere
    FSOUND_MIXER_QUALITY_FPU,         ///< sinc
    FSOUND_MIXER_QUALITY_MMXP5,       ///< cubic
    FSOUND_MIXER_QUALITY_MMXP6,       ///< sinc
    FSOUND_MIXER_MONO,                ///< linear
    FSOUND_MIXER_QUALITY_MONO,        ///< cubic
    FSOUND_MIXER_MAX
};

// Sample, stream and channel modes (bit flags).
#define FSOUND_LOOP_OFF 0x00000001     ///< play once
#define FSOUND_LOOP_NORMAL 0x00000002  ///< loop forward
#define FSOUND_LOOP_BIDI 0x00000004    ///< accepted; loops forward
#define FSOUND_8BITS 0x00000008
#define FSOUND_16BITS 0x00000010
#define FSOUND_MONO 0x00000020
#define FSOUND_STEREO 0x00000040
#define FSOUND_UNSIGNED 0x00000080  ///< 8-bit source data is unsigned (the default)
#define FSOUND_SIGNED 0x00000100    ///< 8-bit source data is signed
#define FSOUND_2D 0x00002000
#define FSOUND_LOADMEMORY 0x00008000    ///< Stream_Open: the name is a memory block of `length` bytes
#define FSOUND_LOADRAW 0x00010000       ///< raw PCM
#define FSOUND_MPEGACCURATE 0x00020000  ///< accepted; lengths are always exact
#define FSOUND_NORMAL (FSOUND_16BITS | FSOUND_SIGNED | FSOUND_MONO)

// Flags of FSOUND_Init: accepted and ignored.
#define FSOUND_INIT_USEDEFAULTMIDISYNTH 0x01
#define FSOUND_INIT_GLOBALFOCUS 0x02

// Special channel and pan values.
/// PlaySound, Stream_Play: a free channel; with none free, the playback of
/// the lowest priority at or below the new one's is taken over, the oldest
/// among equals. A higher priority is never taken, nor a stream by a
/// playback of only its own priority. Nothing to take: FMOD_ERR_CHANNEL_ALLOC.
#define FSOUND_FREE -1
#define FSOUND_UNMANAGED -2
#define FSOUND_ALL -3        ///< every channel (stop, pause, mute, volume, pan, frequency)
#define FSOUND_STEREOPAN -1  ///< pan: full volume on both sides

// Envelopes of FSOUND_SetFade and FSOUND_CrossFade: a factor on a stream
// channel's volume, following an equal-power curve over a length of mixed
// output (a fade-in as the sine, a fade-out as the cosine of the same angle,
// so that a crossfade keeps the summed power level).
#define FSOUND_FADE_NONE 0  ///< no envelope: the volume as set
#define FSOUND_FADE_IN 1    ///< from silence to the volume set
#define FSOUND_FADE_OUT 2   ///< from the level heard to silence; the channel stops at the end (at once from silence)

// File callbacks: every file the engine reads goes through them.
typedef void*(FMOD_CALL* FSOUND_OPENCALLBACK)(const char* name);
typedef void(FMOD_CALL* FSOUND_CLOSECALLBACK)(void* handle);
typedef int(FMOD_CALL* FSOUND_READCALLBACK)(void* buffer, int size, void* handle);
/// mode: 0 from the start, 1 from the current position, 2 from the end; 0 on success.
typedef int(FMOD_CALL* FSOUND_SEEKCALLBACK)(void* handle, int pos, signed char mode);
typedef int(FMOD_CALL* FSOUND_TELLCALLBACK)(void* handle);

// Memory callbacks of FSOUND_SetMemorySystem.
typedef void*(FMOD_CALL* FSOUND_ALLOCCALLBACK)(unsigned int size);
typedef void*(FMOD_CALL* FSOUND_REALLOCCALLBACK)(void* ptr, unsigned int size);
typedef void(FMOD_CALL* FSOUND_FREECALLBACK)(void* ptr);

/// End of a stream that does not loop: called once, on the engine's thread,
/// with a null buffer and length 0; not at all for a stream closed before the
/// call is made. The result is ignored.
typedef signed char(FMOD_CALL* FSOUND_STREAMCALLBACK)(FSOUND_STREAM* stream, void* buff, int len, void* userdata);

#ifdef __cplusplus
extern "C" {
#endif

// @section System: set before FSOUND_Init (FMOD_ERR_BUSY while open or closing)
FMOD_API signed char FMOD_CALL FSOUND_SetOutput(int outputtype);
FMOD_API signed char FMOD_CALL FSOUND_SetDriver(int driver);
/// The mixer type (FSOUND_MIXERTYPES), kept across FSOUND_Close;
/// FMOD_ERR_INVALID_PARAM for a value outside them.
FMOD_API signed char FMOD_CALL FSOUND_SetMixer(int mixer);
/// Length of the output's buffering in milliseconds (default 200); the
/// non-real-time output mixes one block of this length per FSOUND_Update.
FMOD_API signed char FMOD_CALL FSOUND_SetBufferSize(int len_ms);
FMOD_API signed char FMOD_CALL FSOUND_SetHWND(void* hwnd);
/// With a pool (and null callbacks) every allocation comes from the pool;
/// with callbacks and no pool, from the callbacks; with neither, from the C
/// runtime. A block is always given back to where it came from. The memory
/// callbacks may be called while the engine holds its lock: they must not
/// wait for a thread that is calling the engine.
FMOD_API signed char FMOD_CALL FSOUND_SetMemorySystem(void* pool, int poollen, FSOUND_ALLOCCALLBACK useralloc,
                                                      FSOUND_REALLOCCALLBACK userrealloc, FSOUND_FREECALLBACK userfree);
/// Opens the engine. Refused with FMOD_ERR_BUSY while it is open or while
/// an FSOUND_Close on another thread is still under way.
FMOD_API signed char FMOD_CALL FSOUND_Init(int mixrate, int maxsoftwarechannels, unsigned int flags);

// @section System: any time
FMOD_API float FMOD_CALL FSOUND_GetVersion();
/// Stops everything and frees every sample, stream and module. Calls that
/// arrive from now on fail with FMOD_ERR_UNINITIALIZED; calls already under
/// way on other threads (opening, decoding, a file callback) are waited for,
/// as are the engine's threads, so that nothing of the engine runs or lives
/// in the pool once it returns. It must therefore not be called while
/// holding a lock that a file or end-of-stream callback takes; from inside a
/// callback it fails with FMOD_ERR_BUSY. A second close meanwhile returns
/// when the first is done.
FMOD_API void FMOD_CALL FSOUND_Close();
/// With the non-real-time output: decodes ahead and mixes one block, then
/// makes the callbacks that are due. Does nothing for the other outputs.
FMOD_API void FMOD_CALL FSOUND_Update();
/// Null callbacks restore the engine's own (C runtime) file access. Allowed
/// while the engine is open: files opened from then on use the new
/// callbacks, files already open keep theirs.
FMOD_API signed char FMOD_CALL FSOUND_File_SetCallbacks(FSOUND_OPENCALLBACK useropen, FSOUND_CLOSECALLBACK userclose,
                                                        FSOUND_READCALLBACK userread, FSOUND_SEEKCALLBACK userseek,
                                                        FSOUND_TELLCALLBACK usertell);
/// The code of the last failure on the calling thread (FMOD_ERRORS).
FMOD_API int FMOD_CALL FSOUND_GetError();
/// Bytes currently allocated by the engine and the peak since the memory
/// system was set.
FMOD_API void FMOD_CALL FSOUND_GetMemoryStats(unsigned int* currentalloced, unsigned int* maxalloced);

FMOD_API int FMOD_CALL FSOUND_GetOutput();
FMOD_API int FMOD_CALL FSOUND_GetDriver();
FMOD_API int FMOD_CALL FSOUND_GetNumDrivers();
/// The mixer type set, as it was set.
FMOD_API int FMOD_CALL FSOUND_GetMixer();
FMOD_API int FMOD_CALL FSOUND_GetOutputRate();
/// Frames of output mixed since FSOUND_Init (wrapping at 2^32): the clock
/// that envelopes and glides count. With a real-time output it runs ahead
/// of what is heard by the blocks queued to the device.
FMOD_API unsigned int FMOD_CALL FSOUND_GetMixedFrames();
FMOD_API int FMOD_CALL FSOUND_GetMaxChannels();
FMOD_API int FMOD_CALL FSOUND_GetChannelsPlaying();

// @section Samples
/// index: a sample slot or FSOUND_FREE; mode: FSOUND_8BITS/16BITS,
/// MONO/STEREO, LOOP_OFF/LOOP_NORMAL; pan 0-255, priority 0-255 (255 highest).
FMOD_API FSOUND_SAMPLE* FMOD_CALL FSOUND_Sample_Alloc(int index, int length, unsigned int mode, int deffreq, int defvol,
                                                      int defpan, int defpri);
/// Copies `length` frames described by `mode` into the sample, converting
/// width, sign and channel count. 8-bit data is unsigned unless the mode
/// says FSOUND_SIGNED.
FMOD_API signed char FMOD_CALL FSOUND_Sample_Upload(FSOUND_SAMPLE* sptr, void* srcdata, unsigned int mode);
/// Stops the sample's playbacks and frees it.
FMOD_API void FMOD_CALL FSOUND_Sample_Free(FSOUND_SAMPLE* sptr);
/// -1 leaves a value unchanged.
FMOD_API signed char FMOD_CALL FSOUND_Sample_SetDefaults(FSOUND_SAMPLE* sptr, int deffreq, int defvol, int defpan,
                                                         int defpri);
FMOD_API signed char FMOD_CALL FSOUND_Sample_GetDefaults(FSOUND_SAMPLE* sptr, int* deffreq, int* defvol, int* defpan,
                                                         int* defpri);
/// Loop mode of later playbacks (FSOUND_LOOP_OFF / FSOUND_LOOP_NORMAL).
FMOD_API signed char FMOD_CALL FSOUND_Sample_SetMode(FSOUND_SAMPLE* sptr, unsigned int mode);
FMOD_API unsigned int FMOD_CALL FSOUND_Sample_GetMode(FSOUND_SAMPLE* sptr);
/// Loop from frame `loopstart` to frame `loopend` inclusive.
FMOD_API signed char FMOD_CALL FSOUND_Sample_SetLoopPoints(FSOUND_SAMPLE* sptr, int loopstart, int loopend);
FMOD_API unsigned int FMOD_CALL FSOUND_Sample_GetLength(FSOUND_SAMPLE* sptr);
FMOD_API FSOUND_SAMPLE* FMOD_CALL FSOUND_Sample_Get(int sampno);

// @section Channels: a channel handle, or FSOUND_ALL where noted
/// Starts the sample with its defaults; gives the channel handle or -1.
FMOD_API int FMOD_CALL FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sptr);
FMOD_API int FMOD_CALL FSOUND_PlaySoundEx(int channel, FSOUND_SAMPLE* sptr, FSOUND_DSPUNIT* dsp,
                                          signed char startpaused);
FMOD_API signed char FMOD_CALL FSOUND_StopSound(int channel);                      ///< or FSOUND_ALL
FMOD_API signed char FMOD_CALL FSOUND_SetPaused(int channel, signed char paused);  ///< or FSOUND_ALL
FMOD_API signed char FMOD_CALL FSOUND_SetMute(int channel, signed char mute);      ///< or FSOUND_ALL
FMOD_API signed char FMOD_CALL FSOUND_SetVolume(int channel, int vol);             ///< 0-255, or FSOUND_ALL
FMOD_API signed char FMOD_CALL FSOUND_SetFrequency(int channel, int freq);         ///< Hz, or FSOUND_ALL
/// 0 left, 128 middle (full volume on both sides), 255 right, or
/// FSOUND_STEREOPAN; or FSOUND_ALL.
FMOD_API signed char FMOD_CALL FSOUND_SetPan(int channel, int pan);
FMOD_API signed char FMOD_CALL FSOUND_SetLoopMode(int channel, unsigned int loopmode);
FMOD_API signed char FMOD_CALL FSOUND_SetPriority(int channel, int priority);  ///< 0-255, 255 highest
/// True while the channel plays its sound (also while paused).
FMOD_API signed char FMOD_CALL FSOUND_IsPlaying(int channel);
FMOD_API int FMOD_CALL FSOUND_GetVolume(int channel);
FMOD_API int FMOD_CALL FSOUND_GetFrequency(int channel);
FMOD_API int FMOD_CALL FSOUND_GetPan(int channel);
FMOD_API signed char FMOD_CALL FSOUND_GetPaused(int channel);
FMOD_API signed char FMOD_CALL FSOUND_GetMute(int channel);
FMOD_API unsigned int FMOD_CALL FSOUND_GetLoopMode(int channel);
FMOD_API int FMOD_CALL FSOUND_GetPriority(int channel);
FMOD_API FSOUND_SAMPLE* FMOD_CALL FSOUND_GetCurrentSample(int channel);
/// Play position in frames of the sample or stream.
FMOD_API unsigned int FMOD_CALL FSOUND_GetCurrentPosition(int channel);
/// Starts an envelope (FSOUND_FADE_*) on a channel playing a stream, from
/// the next frame mixed, over `lengthms` milliseconds of mixed output (a
/// paused channel's envelope goes on counting; one that ends fading out
/// stops the channel). FSOUND_FADE_NONE ends one at the
/// volume set. A fade-out of a channel that is fading in starts from the
/// level reached. FMOD_ERR_INVALID_PARAM for a sample's channel, a curve
/// unknown or a length below 0.
FMOD_API signed char FMOD_CALL FSOUND_SetFade(int channel, int curve, int lengthms);
/// Sets the volume of a channel playing a stream, as FSOUND_SetVolume does,
/// but the level heard moves in a straight line from where it is to the new
/// volume over `lengthframes` frames of mixed output from the next frame
/// mixed (also while the channel is paused), instead of the short glide of
/// a volume change. Under an envelope the two multiply. FSOUND_SetVolume
/// ends a glide. FMOD_ERR_INVALID_PARAM for a sample's channel or a length
/// below 0.
FMOD_API signed char FMOD_CALL FSOUND_SetVolumeGlide(int channel, int vol, int lengthframes);
/// The envelope running on a channel (FSOUND_FADE_*), 0 for none.
FMOD_API int FMOD_CALL FSOUND_GetFade(int channel);
/// A crossfade in one step, so that both envelopes start on the same frame:
/// `outchannel` fades out (and stops), `inchannel` (started paused, as
/// FSOUND_Stream_PlayEx can) fades in and is resumed. Either may be -1.
/// Both follow one equal-power law from the level `outchannel` is heard
/// at: the incoming one starts at the angle the outgoing one has reached.
FMOD_API signed char FMOD_CALL FSOUND_CrossFade(int outchannel, int inchannel, int lengthms);

// @section Streams
/// mode: FSOUND_LOOP_OFF / FSOUND_LOOP_NORMAL, FSOUND_LOADMEMORY (offset and
/// length then describe the memory block); other flags are accepted.
FMOD_API FSOUND_STREAM* FMOD_CALL FSOUND_Stream_Open(const char* name_or_data, unsigned int mode, int offset,
                                                     int length);
/// Plays the stream on `channel` (or FSOUND_FREE); gives the channel handle or -1.
FMOD_API int FMOD_CALL FSOUND_Stream_Play(int channel, FSOUND_STREAM* stream);
/// As FSOUND_Stream_Play; with startpaused the channel starts paused, so
/// that its volume can be set before anything of it is heard.
FMOD_API int FMOD_CALL FSOUND_Stream_PlayEx(int channel, FSOUND_STREAM* stream, FSOUND_DSPUNIT* dsp,
                                            signed char startpaused);
/// Stops the stream; the next play starts from the beginning.
FMOD_API signed char FMOD_CALL FSOUND_Stream_Stop(FSOUND_STREAM* stream);
FMOD_API signed char FMOD_CALL FSOUND_Stream_Close(FSOUND_STREAM* stream);
FMOD_API signed char FMOD_CALL FSOUND_Stream_SetEndCallback(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback,
                                                            void* userdata);
FMOD_API signed char FMOD_CALL FSOUND_Stream_SetMode(FSOUND_STREAM* stream, unsigned int mode);
FMOD_API unsigned int FMOD_CALL FSOUND_Stream_GetMode(FSOUND_STREAM* stream);
FMOD_API int FMOD_CALL FSOUND_Stream_GetLengthMs(FSOUND_STREAM* stream);
/// Milliseconds played since the stream started (across loops).
FMOD_API int FMOD_CALL FSOUND_Stream_GetTime(FSOUND_STREAM* stream);
/// Frames of the file still to be heard before the stream's end; -1 when
/// the stream loops or its format cannot tell its length.
FMOD_API int FMOD_CALL FSOUND_Stream_GetFramesLeft(FSOUND_STREAM* stream);
/// Loop points of a looping stream, in frames of the file, both included:
/// after frame `loopend` the next frame heard is `loopstart`. The part before
/// `loopstart` plays once. Set on a stream not yet played, they hold from its
/// first frame; on one that plays, from its next pass over `loopend`, also
/// when that frame is already decoded ahead (a stream already past `loopend`
/// plays on to its end, then starts again from its first frame). FMOD_ERR_INVALID_PARAM
/// when loopstart > loopend or, for a known length, loopend is past it.
FMOD_API signed char FMOD_CALL FSOUND_Stream_SetLoopPoints(FSOUND_STREAM* stream, unsigned int loopstart,
                                                           unsigned int loopend);
/// Chains `next` (opened, not played) after `stream`: when `stream` plays
/// out on its channel, `next` goes on there from the following frame, with
/// nothing between them; `stream` reports its end as usual and `next` plays
/// from its first frame on that channel (the volume, pan and envelope of the
/// channel go on). Null unchains. FMOD_ERR_INVALID_PARAM when the two differ
/// in rate or channel count, or `next` plays already or is `stream`. A chain
/// is dropped when either stream is closed; a looping `stream` never ends.
FMOD_API signed char FMOD_CALL FSOUND_Stream_SetNext(FSOUND_STREAM* stream, FSOUND_STREAM* next);

// @section Modules
FMOD_API FMUSIC_MODULE* FMOD_CALL FMUSIC_LoadSong(const char* name);
FMOD_API signed char FMOD_CALL FMUSIC_FreeSong(FMUSIC_MODULE* mod);
FMOD_API signed char FMOD_CALL FMUSIC_PlaySong(FMUSIC_MODULE* mod);
FMOD_API signed char FMOD_CALL FMUSIC_StopSong(FMUSIC_MODULE* mod);
FMOD_API signed char FMOD_CALL FMUSIC_SetPaused(FMUSIC_MODULE* mod, signed char pause);
FMOD_API signed char FMOD_CALL FMUSIC_GetPaused(FMUSIC_MODULE* mod);
/// 0-256. 255 plays at full volume like 256, so that callers who scale
/// their volumes to 0-255 reach full; the getter gives back what was set.
FMOD_API signed char FMOD_CALL FMUSIC_SetMasterVolume(FMUSIC_MODULE* mod, int volume);
FMOD_API int FMOD_CALL FMUSIC_GetMasterVolume(FMUSIC_MODULE* mod);
/// Whether the song starts again when it ends (the default).
FMOD_API signed char FMOD_CALL FMUSIC_SetLooping(FMUSIC_MODULE* mod, signed char looping);
FMOD_API signed char FMOD_CALL FMUSIC_IsPlaying(FMUSIC_MODULE* mod);
/// True once a song that does not loop has played out.
FMOD_API signed char FMOD_CALL FMUSIC_IsFinished(FMUSIC_MODULE* mod);
/// The order (position in the song's order list) being heard, or -1.
FMOD_API int FMOD_CALL FMUSIC_GetOrder(FMUSIC_MODULE* mod);

#ifdef __cplusplus
}
#endif
