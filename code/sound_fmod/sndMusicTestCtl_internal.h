// The music thread's side of sndMusicTest_Settle (sndMusicTestCtl.h).
#pragma once

/// Called by the music thread after each whole tick, its lock released.
void sndMusicTest_NoteTick();
