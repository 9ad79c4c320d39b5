// sndMusicTest_Settle on a music thread that does not yet say when it has
// nothing left to do: it counts whole ticks, and a settle waits for ticks
// that began after the call until the work a call or a mixed block can cause
// has had its turn. The thread handles an ended song in one tick and starts
// the next song in the one after, so three whole ticks suffice.
#include "sndMusicTestCtl.h"

#include <windows.h>

#include <atomic>

#include "sndMusicTestCtl_internal.h"

namespace {

std::atomic<unsigned> s_ticks{0};

// Whole ticks that began after the settle's call and that the thread's work
// on a call or an ended song needs.
const unsigned kTicksToSettle = 3;

}  // namespace

void sndMusicTest_NoteTick() { s_ticks.fetch_add(1); }

extern "C" SOUND_FMOD_API int sndMusicTest_Settle(unsigned int timeoutMs) {
    // A tick under way at the call began before it: it does not count.
    const unsigned before = s_ticks.load();
    const DWORD start = GetTickCount();
    while (s_ticks.load() - before < 1 + kTicksToSettle) {
        if (GetTickCount() - start > timeoutMs) return 0;
        Sleep(1);
    }
    return 1;
}
