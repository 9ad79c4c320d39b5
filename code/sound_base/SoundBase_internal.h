// Internals of sound_base.dll shared by its source files. Not installed.
//
//   sndMemory.cpp      bank-7 memory of the sound objects
//   sndHandle.cpp      the handle base
//   sndDriver.cpp      the driver base
//   Preferences.cpp    the game's preferences
//   sndSubsystem.cpp   routing to the driver, volumes, the loaded sounds
//   sndWaveFile.cpp    reading RIFF WAVE files
//   sndSoundList.cpp   list files of sounds
#pragma once

#include "sndSubsystem.h"

/// A loaded sound as the subsystem keeps it: one block of bank 7 holding
/// this record and, behind it, the PCM data.
struct sndSoundRecord_s {
    sndInstance instance;
    e_SoundType type;
    unsigned int nameHash;
    char name[sndSubsystem::NAME_SIZE];
};

namespace SoundBase {

/// Bank-7 memory; null when there is no memory manager or no room.
void* alloc(unsigned int size);
void free(void* pointer);

/// Hash of a sound name (FNV-1a).
unsigned int hashName(const char* name);

/// Bounded copy: at most size - 1 characters and a terminator.
void copyText(char* dst, unsigned int size, const char* src);

/// Reads a WAVE file into a new record of bank 7 (name and type left for the
/// caller). Null after one log entry naming the sound, the path and why.
sndSoundRecord_s* loadWaveFile(const char* name, const char* path);

}  // namespace SoundBase
