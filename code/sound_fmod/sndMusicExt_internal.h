// The music extension's state inside the plug-in: the settings the game made
// through sndMusicExt_t, the event queue, the ducking sounds and their
// playbacks, and the loop points of looped entries. One of each per loaded
// plug-in (the engine under it is one per process too), in static storage:
// nothing here allocates.
//
// \threadsafety Every function may be called from any thread. The settings
// are atomics; the queue, the ducking marks and the loop records each sit
// behind a short lock of their own, never held while calling out.
#pragma once

#include <cstdio>

#include "sndMusicExt.h"

class sndMusicManagerFMod;
struct sndPlayListEntry;

namespace sndMusicExtState {

/// Bounded copy into a fixed text field: cut to size - 1 characters; null is "".
inline void copyText(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src ? src : ""); }

/// Crossfade length in milliseconds (0: off).
unsigned int crossfadeMs();
bool gapless();

/// Queues an event (music thread, or the game's controls). A full queue
/// drops it and counts it. Texts are cut to their fields; null is "".
void pushEvent(int type, const char* path, const char* playList, const char* previous = nullptr);
/// Events queued and not yet delivered.
int queuedEvents();

/// Ducking settings: false when ducking is off.
bool duckSettings(float& levelDb, unsigned int& attackMs, unsigned int& releaseMs);
/// A playback of a sound started on an engine channel (game's thread).
void notePlayback(int instanceID, int channel);
/// Whether a ducking playback is heard now (music thread); forgets the
/// playbacks that have ended.
bool duckingHeard();
/// The music's ducking attenuation as the music thread last applied it.
void publishDuckLevel(float db);

/// The loop points recorded for an entry; false when it has none.
bool loopOf(const sndPlayListEntry* entry, unsigned int& loopStart, unsigned int& loopEnd);
/// Records loop points for an entry; false when the table is full.
bool setLoopOf(const sndPlayListEntry* entry, unsigned int loopStart, unsigned int loopEnd);
/// The entry is freed: its loop points go.
void forgetLoopOf(const sndPlayListEntry* entry);

/// The manager the extension's calls reach (the last initialized), or null.
void setActiveManager(sndMusicManagerFMod* manager);
void clearActiveManager(sndMusicManagerFMod* manager);
/// sndMusicTest_Settle for the manager the calls reach; false without one.
bool settleActiveManager(unsigned int timeoutMs);

}  // namespace sndMusicExtState
