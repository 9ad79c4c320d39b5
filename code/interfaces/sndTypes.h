// sndTypes: the plain types of the sound base library (sound_base.dll) that
// the game, the sound subsystem and a driver share.
//
//   e_SoundType   effects, music or both
//   handleState   the life of a sound handle
//   wavinfo_t     the wave description of a loaded sound
//   sndInstance   a loaded sound: description, PCM data, instance id
//
// The rest of the sound base: sndPreferences.h (settings), sndHandle.h,
// sndDriver.h and sndSubsystem.h (which includes them all).
#pragma once

#include <cstddef>

#ifdef SOUND_BASE_BUILD
#define SOUND_BASE_API __declspec(dllexport)
#else
#define SOUND_BASE_API __declspec(dllimport)
#endif

/// The memory bank of the sound objects: the subsystem, drivers, handles
/// and loaded sounds with their PCM data (a heap bank: freed one by one).
enum { SND_MEMORY_BANK = 7 };

enum e_SoundType {
    SOUND_EFFECTS = 0,  ///< sound effects, played through sound handles
    SOUND_MUSIC = 1,    ///< music
    SOUND_ALL = 2,      ///< both
};

enum handleState {
    HANDLE_READY = 0,  ///< buffer made, not yet played
    HANDLE_PLAYING = 1,
    HANDLE_PAUSED = 2,         ///< paused by the handle's owner
    HANDLE_PAUSED_GLOBAL = 3,  ///< paused together with all effects
    HANDLE_STOPPED = 4,
    HANDLE_FREE = 5,  ///< no buffer; reusable
};

/// The wave description of a loaded sound. The first four fields are what a
/// driver reads; bits per sample follows for convenience (it always equals
/// blockAlign * 8 / channels).
struct wavinfo_t {
    unsigned int rate;             ///< sample rate, Hz
    unsigned short channels;       ///< 1 mono, 2 stereo
    unsigned int length;           ///< sample frames
    unsigned short blockAlign;     ///< bytes per frame over all channels
    unsigned short bitsPerSample;  ///< 8 or 16
};

/// A loaded sound, owned by the subsystem that loaded it (sndSubsystem::
/// loadSound) until it is released or the subsystem is deleted.
///
/// The PCM data is the WAVE file's data as it stands: interleaved frames,
/// 8-bit samples unsigned (silence 0x80), 16-bit samples signed little-endian.
/// It holds length * blockAlign bytes, lives in memory bank 7 and never moves
/// while the sound is loaded, so a driver may key shared samples on it.
struct sndInstance {
    wavinfo_t info;
    unsigned char* data;  ///< PCM data
    int id;               ///< instance id: unique within the subsystem, never reused, > 0
    unsigned int size;    ///< bytes of PCM data
};

// A driver reads these fields by position (the data pointer is 4 bytes on
// the 32-bit target, 8 on the 64-bit one).
static_assert(offsetof(wavinfo_t, rate) == 0 && offsetof(wavinfo_t, channels) == 4 &&
                  offsetof(wavinfo_t, length) == 8 && offsetof(wavinfo_t, blockAlign) == 12,
              "wave description layout");
static_assert(offsetof(sndInstance, info) == 0 && offsetof(sndInstance, data) == sizeof(wavinfo_t) &&
                  offsetof(sndInstance, id) == sizeof(wavinfo_t) + sizeof(void*),
              "loaded sound layout");
