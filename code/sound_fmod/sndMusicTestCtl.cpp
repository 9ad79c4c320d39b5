// Test-only controls of the music: waiting for the music thread to settle.
#include "sndMusicTestCtl.h"

#include "sndMusicExt_internal.h"

extern "C" SOUND_FMOD_API int sndMusicTest_Settle(unsigned int timeoutMs) {
    return sndMusicExtState::settleActiveManager(timeoutMs) ? 1 : 0;
}
