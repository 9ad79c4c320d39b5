// Test-only controls of the music in sound_fmod.dll. Not for games, and not
// part of the SDK.
#pragma once

#include "SoundFmodApi.h"

/// Returns 1 once the music thread has applied every call of the game made
/// before this one and has handled everything the output mixed so far has
/// caused (song ends, look-ahead points, the ends of fades and crossfades):
/// it has completed a whole tick that began after this call and found
/// nothing left to do. 0 when that takes longer than timeoutMs or no music
/// thread runs. Not for games.
extern "C" SOUND_FMOD_API int sndMusicTest_Settle(unsigned int timeoutMs);
