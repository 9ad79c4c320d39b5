// sndMusicExt: the music extension of sound_fmod.dll, beside the fixed
// sndSubsystem interface.
//
// The subsystem's virtual slots are fixed, so what music can do beyond them
// lives here: a versioned table of plain functions that a game finds by the
// undecorated name "GetSndMusicExt", as it finds the factory:
//
//     HMODULE plugin = GetModuleHandleA("sound_fmod.dll");  // after LoadSoundAPI
//     sndGetMusicExt_t get = (sndGetMusicExt_t)GetProcAddress(plugin, SND_MUSIC_EXT_ENTRY);
//     const sndMusicExt_t* ext = get ? get(SND_MUSIC_EXT_VERSION) : nullptr;
//     if (ext) { ext->setCrossfade(2000); ext->setEventCallback(onMusicEvent, game); }
//     ...  // each frame, on the game's thread:
//     if (ext) ext->update();
//
// A game that never asks for the table gets exactly the behaviour of the
// subsystem alone: every feature here is off until the game turns it on.
//
// What it adds:
//   - Crossfade: when a playlist moves to its next song, or the game starts
//     another playlist while a song plays, the outgoing and incoming songs
//     overlap for a set length with equal-power curves (gains cos and sin of
//     the same angle, so the summed power stays level). 0, the default,
//     keeps the fade out, then start. A next-song crossfade takes at most
//     half of either song, so that a song shorter than the crossfade is
//     still heard between the two. Suspension, resume, pause, mute,
//     volume changes and the shut-down's fade apply to both songs of a
//     crossfade. A next-song crossfade needs a streamed song whose length is
//     known; a module, or a stream whose format cannot tell its length,
//     changes as without crossfade. A playlist switch with a module on
//     either side starts the new playlist at once, without a fade.
//   - Gapless: consecutive streamed songs of a playlist join with no silence:
//     the next song is opened about a second before the end and its first
//     frame follows the last frame of the one before on the same engine
//     channel. Both must be streams of the same sample rate and channel
//     count; otherwise (a module, another rate, mono after stereo) the change
//     is the normal one: the next song starts once the last has ended. A
//     crossfade length above 0 takes precedence over gapless.
//   - Events: the music thread queues song started, song ended (with the
//     path), playlist ended, playlist switched and song that could not be
//     opened, in a fixed queue of SND_MUSIC_EVENT_QUEUE events (nothing is
//     allocated). update(), called by the game, hands them to the game's
//     callback on the calling thread, never on the music thread or the
//     engine's mixer thread. Events that find the queue full are counted and
//     reported by an SND_MUSIC_EVENTS_LOST event once there is room again.
//   - Ducking: while a ducking effect plays, the music is lowered by a set
//     amount (for example -8 dB), reached over the attack time and left
//     over the release time once the last ducking effect has ended.
//   - Loop points for streamed songs: an intro played once, then the loop
//     section [loopStart, loopEnd] (sample frames of the file, both
//     included) repeated sample-exactly, given with the playlist entry
//     (addEntryLooped) or for the song playing (setSongLoop).
//
// The functions act on the plug-in's music (the sound driver initialized
// last). Settings made before the driver is initialized, or between a
// shutdown and the next initialize, are kept and apply from then on.
//
// Units: lengths and times in milliseconds; positions in sample frames of the
// song's file (a frame holds one sample of each channel); levels in dB.
#pragma once

#include <cstddef>

#include "SoundFmodApi.h"

/// The export to look up with GetProcAddress.
#define SND_MUSIC_EXT_ENTRY "GetSndMusicExt"
/// The table version this header describes. Later versions only append
/// functions; `size` tells a game which ones the plug-in it loaded has.
#define SND_MUSIC_EXT_VERSION 1

enum {
    SND_MUSIC_EVENT_QUEUE = 64,      ///< events the queue holds between two update() calls
    SND_MUSIC_DUCK_EVERY_EFFECT = 0, ///< setDuckingSound: every effect ducks
    SND_MUSIC_CROSSFADE_MAX_MS = 30000,
    SND_MUSIC_EVENT_PATH = 260,      ///< bytes of an event's path, its NUL included (a Windows path)
    SND_MUSIC_EVENT_NAME = 128,      ///< bytes of a playlist name in an event, its NUL included
};

enum e_sndMusicEvent {
    SND_MUSIC_SONG_STARTED = 1,      ///< path, playList: a song began to be heard
    SND_MUSIC_SONG_ENDED = 2,        ///< path, playList: a song played out, or faded out and was closed
    SND_MUSIC_PLAYLIST_ENDED = 3,    ///< playList: every entry has played and the playlist does not repeat,
                                     ///< or none of its songs could be opened
    SND_MUSIC_PLAYLIST_SWITCHED = 4, ///< playList the new current playlist, previous the one before ("" none)
    SND_MUSIC_SONG_FAILED = 5,       ///< path, playList: the song could not be opened (it is skipped)
    SND_MUSIC_EVENTS_LOST = 6,       ///< count: events dropped because the queue was full
};

/// One event, as the callback receives it (valid during the call only).
struct sndMusicEvent_t {
    int type;               ///< e_sndMusicEvent
    unsigned int count;     ///< SND_MUSIC_EVENTS_LOST: how many were dropped; else 0
    char path[SND_MUSIC_EVENT_PATH];         ///< the song's path; "" for playlist events
    char playList[SND_MUSIC_EVENT_NAME];     ///< the playlist concerned; "" when none
    char previous[SND_MUSIC_EVENT_NAME];     ///< SND_MUSIC_PLAYLIST_SWITCHED: the playlist before; else ""
};

// The same on both targets: no pointers, 4-byte fields first.
static_assert(offsetof(sndMusicEvent_t, count) == sizeof(int) &&
                  offsetof(sndMusicEvent_t, path) == sizeof(int) + sizeof(unsigned int) &&
                  offsetof(sndMusicEvent_t, playList) == offsetof(sndMusicEvent_t, path) + SND_MUSIC_EVENT_PATH &&
                  offsetof(sndMusicEvent_t, previous) == offsetof(sndMusicEvent_t, playList) + SND_MUSIC_EVENT_NAME &&
                  sizeof(sndMusicEvent_t) == offsetof(sndMusicEvent_t, previous) + SND_MUSIC_EVENT_NAME,
              "event layout");

typedef void (*sndMusicEventCallback_t)(const sndMusicEvent_t* event, void* user);

/// The extension's functions. A function pointer is never null.
struct sndMusicExt_t {
    unsigned int size;      ///< sizeof(sndMusicExt_t) as the plug-in was built
    unsigned int version;   ///< SND_MUSIC_EXT_VERSION of the plug-in

    /// Crossfade length for next-song changes and playlist switches, cut to
    /// SND_MUSIC_CROSSFADE_MAX_MS; 0 turns crossfading off. Applies from the
    /// next change on (one under way finishes with its own length).
    /// \threadsafety Any thread.
    void (*setCrossfade)(unsigned int ms);
    /// \threadsafety Any thread.
    unsigned int (*getCrossfade)();

    /// Non-zero joins consecutive streamed songs without a gap (see above).
    /// Applies to songs whose successor has not yet been opened.
    /// \threadsafety Any thread.
    void (*setGapless)(int on);
    /// \threadsafety Any thread.
    int (*getGapless)();

    /// The function update() hands each event to, with `user`. Events are
    /// queued only while a callback is set; null empties the queue (what it
    /// held is not counted as lost).
    /// \threadsafety Any thread. A callback being run by update() on another
    /// thread finishes the event it has; called from inside the callback,
    /// the change applies from the next event.
    void (*setEventCallback)(sndMusicEventCallback_t callback, void* user);

    /// Hands every queued event, oldest first, to the callback on the calling
    /// thread, then (if any were dropped) one SND_MUSIC_EVENTS_LOST event.
    /// Events queued while it runs are delivered by the same call (up to
    /// twice the queue's size more; the rest by the next call). No lock of
    /// the plug-in is held during the callback: it may call any function of
    /// this table (but update itself) and of the sound subsystem. Returns the
    /// number of events delivered.
    /// \threadsafety Call it from the game's thread, once per frame. A call
    /// made while another update() is under way (on any thread, the callback
    /// included) delivers nothing and returns 0.
    int (*update)();

    /// Events dropped since the plug-in was loaded because the queue was full
    /// (also those already reported by SND_MUSIC_EVENTS_LOST).
    /// \threadsafety Any thread.
    unsigned int (*getLostEvents)();

    /// Ducking: the music's level while a ducking effect plays, in dB (below
    /// 0; 0 turns ducking off), reached linearly in dB over `attackMs` and
    /// left over `releaseMs`. 1, or 0 for a level above 0 or below -96 dB
    /// (nothing changes).
    /// \threadsafety Any thread.
    int (*setDucking)(float levelDb, unsigned int attackMs, unsigned int releaseMs);
    /// Marks a loaded sound (its instance id) as ducking the music when it
    /// plays (on non-zero) or not (0). SND_MUSIC_DUCK_EVERY_EFFECT makes every
    /// effect duck. Playbacks started from now on count. 1, or 0 for a
    /// negative id or when 32 sounds are marked already.
    /// \threadsafety Any thread.
    int (*setDuckingSound)(int instanceID, int on);
    /// The music's present ducking attenuation in dB (0 when not ducked).
    /// \threadsafety Any thread.
    float (*getDuckLevel)();

    /// Appends a streamed song with loop points to the playlist being built
    /// (as sndSubsystem::addPlayListEntry does): its frames up to loopStart
    /// play once, then [loopStart, loopEnd] repeats until the playlist moves
    /// on (the song never ends by itself). 1, or 0 (logged) when the entry
    /// is refused, the path is not a streamed format (mp2, mp3, ogg, wav),
    /// loopStart > loopEnd, or more than 256 looped entries exist.
    /// \threadsafety Any thread (the music's lock is taken).
    int (*addEntryLooped)(const char* path, unsigned int loopStart, unsigned int loopEnd);
    /// Loop points for the streamed song playing now: it loops from now on,
    /// the next pass past loopEnd going back to loopStart (a song already
    /// past loopEnd plays on to its end, starts again from its first frame
    /// and then loops). 1, or 0 with no streamed song playing or points the
    /// song cannot have (loopStart > loopEnd, loopEnd past its length).
    /// \threadsafety Any thread; never waits for the music thread: while it
    /// is busy the points are queued for it, and 1 then says only that a
    /// streamed song plays and loopStart <= loopEnd.
    int (*setSongLoop)(unsigned int loopStart, unsigned int loopEnd);
};

// Two 32-bit words, then one pointer per function, in the order above: a
// later version appends, so `size` tells which the plug-in has.
static_assert(offsetof(sndMusicExt_t, setCrossfade) == 2 * sizeof(unsigned int) &&
                  sizeof(sndMusicExt_t) == 2 * sizeof(unsigned int) + 12 * sizeof(void (*)()),
              "table layout");

typedef const sndMusicExt_t* (*sndGetMusicExt_t)(unsigned int version);

/// The table, for a game built with SND_MUSIC_EXT_VERSION `version` or
/// lower; null for 0 or a version newer than the plug-in's.
/// \threadsafety Any thread; the table is constant and lives as long as
/// the plug-in is loaded.
extern "C" SOUND_FMOD_API const sndMusicExt_t* GetSndMusicExt(unsigned int version);
