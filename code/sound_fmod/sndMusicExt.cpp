// The music extension: the table GetSndMusicExt gives, the event queue and
// its delivery, the ducking sounds, the loop points of looped entries, and
// the manager the calls reach. The music itself (crossfades, gapless joins,
// ducking, loops) is the music manager's (sndMusicManagerFMod.cpp).
//
// Sections:
//   1. Settings
//   2. Events                          the queue and update()
//   3. Ducking
//   4. Loop points of entries
//   5. The manager the calls reach
//   6. The plug-in's side              the functions of the table
//   7. The table
#include "sndMusicExt.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sndFSound.h"
#include "sndMusicExt_internal.h"
#include "sndMusicManagerFMod.h"
#include "sndMusicThread.h"

namespace {

// ---------------------------------------------------------------------------
// @section 1. Settings
// ---------------------------------------------------------------------------

std::atomic<unsigned int> s_crossfadeMs{0};
std::atomic<bool> s_gapless{false};

using sndMusicExtState::copyText;

// ---------------------------------------------------------------------------
// @section 2. Events
// ---------------------------------------------------------------------------

sndMusicLock s_queueLock;
sndMusicEvent_t s_queue[SND_MUSIC_EVENT_QUEUE];
int s_queueFirst = 0;
int s_queueCount = 0;
unsigned int s_lostUnreported = 0;
std::atomic<unsigned int> s_lostTotal{0};
sndMusicEventCallback_t s_callback = nullptr;
void* s_callbackUser = nullptr;
std::atomic<bool> s_delivering{false};

// ---------------------------------------------------------------------------
// @section 3. Ducking
// ---------------------------------------------------------------------------

enum { DUCK_SOUNDS = 32, DUCK_PLAYBACKS = 32 };

std::atomic<float> s_duckDb{0.0f};
std::atomic<unsigned int> s_duckAttackMs{0};
std::atomic<unsigned int> s_duckReleaseMs{0};
std::atomic<float> s_duckHeardDb{0.0f};
// Both tables hold their value + 1, so that 0, as static storage starts,
// marks a free slot.
sndMusicLock s_duckLock;
int s_duckSounds[DUCK_SOUNDS];                     // instance id + 1
std::atomic<int> s_duckPlaybacks[DUCK_PLAYBACKS];  // engine channel + 1
std::atomic<int> s_duckMarked{0};                  // marks in s_duckSounds

// ---------------------------------------------------------------------------
// @section 4. Loop points of entries
// ---------------------------------------------------------------------------

enum { LOOPED_ENTRIES = 256 };

struct LoopRecord_s {
    const sndPlayListEntry* entry;
    unsigned int loopStart, loopEnd;
};

sndMusicLock s_loopLock;
LoopRecord_s s_loops[LOOPED_ENTRIES];

// ---------------------------------------------------------------------------
// @section 5. The manager the calls reach
// ---------------------------------------------------------------------------

sndMusicLock s_managerLock;
sndMusicManagerFMod* s_manager = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// @section 6. The plug-in's side
// ---------------------------------------------------------------------------

namespace sndMusicExtState {

unsigned int crossfadeMs() { return s_crossfadeMs; }

bool gapless() { return s_gapless; }

void pushEvent(int type, const char* path, const char* playList, const char* previous) {
    sndMusicGuard guard(s_queueLock);
    if (!s_callback) return;  // a game that does not listen
    if (s_queueCount == SND_MUSIC_EVENT_QUEUE) {
        ++s_lostUnreported;
        ++s_lostTotal;
        return;
    }
    sndMusicEvent_t& e = s_queue[(s_queueFirst + s_queueCount) % SND_MUSIC_EVENT_QUEUE];
    e.type = type;
    e.count = 0;
    copyText(e.path, sizeof e.path, path);
    copyText(e.playList, sizeof e.playList, playList);
    copyText(e.previous, sizeof e.previous, previous);
    ++s_queueCount;
}

int queuedEvents() {
    sndMusicGuard guard(s_queueLock);
    return s_queueCount;
}

bool duckSettings(float& levelDb, unsigned int& attackMs, unsigned int& releaseMs) {
    levelDb = s_duckDb;
    attackMs = s_duckAttackMs;
    releaseMs = s_duckReleaseMs;
    return levelDb < 0.0f;
}

void notePlayback(int instanceID, int channel) {
    // Counted while ducking is off too: it may be turned on while the
    // effect still plays.
    if (channel == -1 || s_duckMarked.load() == 0) return;
    bool ducks = false;
    {
        sndMusicGuard guard(s_duckLock);
        for (int mark : s_duckSounds)
            if (mark == SND_MUSIC_DUCK_EVERY_EFFECT + 1 || (mark != 0 && mark == instanceID + 1)) ducks = true;
    }
    if (!ducks) return;
    // The game's thread is the only one to fill a slot; the music thread
    // frees them once their playback has ended.
    for (std::atomic<int>& slot : s_duckPlaybacks) {
        int expected = 0;
        if (slot.compare_exchange_strong(expected, channel + 1)) return;
    }
}

bool duckingHeard() {
    bool heard = false;
    for (std::atomic<int>& slot : s_duckPlaybacks) {
        int mark = slot;
        if (mark == 0) continue;
        const int channel = mark - 1;
        if (!sndFSound::s_isChannelPlaying(channel)) {
            slot.compare_exchange_strong(mark, 0);
            continue;
        }
        if (!sndFSound::s_isChannelPaused(channel)) heard = true;
    }
    return heard;
}

void publishDuckLevel(float db) { s_duckHeardDb = db; }

bool loopOf(const sndPlayListEntry* entry, unsigned int& loopStart, unsigned int& loopEnd) {
    if (!entry) return false;
    sndMusicGuard guard(s_loopLock);
    for (const LoopRecord_s& r : s_loops)
        if (r.entry == entry) {
            loopStart = r.loopStart;
            loopEnd = r.loopEnd;
            return true;
        }
    return false;
}

bool setLoopOf(const sndPlayListEntry* entry, unsigned int loopStart, unsigned int loopEnd) {
    sndMusicGuard guard(s_loopLock);
    for (LoopRecord_s& r : s_loops)
        if (!r.entry) {
            r = LoopRecord_s{entry, loopStart, loopEnd};
            return true;
        }
    return false;
}

void forgetLoopOf(const sndPlayListEntry* entry) {
    sndMusicGuard guard(s_loopLock);
    for (LoopRecord_s& r : s_loops)
        if (r.entry == entry) r = LoopRecord_s{nullptr, 0, 0};
}

void setActiveManager(sndMusicManagerFMod* manager) {
    sndMusicGuard guard(s_managerLock);
    s_manager = manager;
}

void clearActiveManager(sndMusicManagerFMod* manager) {
    sndMusicGuard guard(s_managerLock);
    if (s_manager == manager) s_manager = nullptr;
}

bool settleActiveManager(unsigned int timeoutMs) {
    // Held while waiting, so that the manager cannot be deleted meanwhile.
    sndMusicGuard guard(s_managerLock);
    return s_manager && s_manager->settle(timeoutMs);
}

}  // namespace sndMusicExtState

// ---------------------------------------------------------------------------
// @section 7. The table
// ---------------------------------------------------------------------------

namespace {

void extSetCrossfade(unsigned int ms) {
    s_crossfadeMs = ms > SND_MUSIC_CROSSFADE_MAX_MS ? (unsigned int)SND_MUSIC_CROSSFADE_MAX_MS : ms;
}

unsigned int extGetCrossfade() { return s_crossfadeMs; }

void extSetGapless(int on) { s_gapless = on != 0; }

int extGetGapless() { return s_gapless ? 1 : 0; }

void extSetEventCallback(sndMusicEventCallback_t callback, void* user) {
    sndMusicGuard guard(s_queueLock);
    s_callback = callback;
    s_callbackUser = user;
    if (!callback) {
        s_queueFirst = s_queueCount = 0;
        s_lostUnreported = 0;
    }
}

int extUpdate() {
    if (s_delivering.exchange(true)) return 0;
    int delivered = 0;
    // Those queued meanwhile are delivered too, up to a bound, so that a
    // music thread that queues without end cannot hold the game here.
    for (int budget = 2 * SND_MUSIC_EVENT_QUEUE + 1; budget > 0; --budget) {
        sndMusicEvent_t event;
        sndMusicEventCallback_t callback;
        void* user;
        {
            sndMusicGuard guard(s_queueLock);
            if (s_queueCount > 0) {
                event = s_queue[s_queueFirst];
                s_queueFirst = (s_queueFirst + 1) % SND_MUSIC_EVENT_QUEUE;
                --s_queueCount;
            } else if (s_lostUnreported > 0) {
                memset(&event, 0, sizeof event);
                event.type = SND_MUSIC_EVENTS_LOST;
                event.count = s_lostUnreported;
                s_lostUnreported = 0;
            } else {
                break;
            }
            callback = s_callback;
            user = s_callbackUser;
        }
        if (callback) {
            callback(&event, user);
            ++delivered;
        }
    }
    s_delivering = false;
    return delivered;
}

unsigned int extGetLostEvents() { return s_lostTotal; }

int extSetDucking(float levelDb, unsigned int attackMs, unsigned int releaseMs) {
    if (!(levelDb <= 0.0f) || levelDb < -96.0f) return 0;
    s_duckAttackMs = attackMs;
    s_duckReleaseMs = releaseMs;
    s_duckDb = levelDb;
    return 1;
}

int extSetDuckingSound(int instanceID, int on) {
    if (instanceID < 0) return 0;
    sndMusicGuard guard(s_duckLock);
    int* freeSlot = nullptr;
    for (int& mark : s_duckSounds) {
        if (mark == instanceID + 1) {
            if (!on) {
                mark = 0;
                --s_duckMarked;
            }
            return 1;
        }
        if (mark == 0 && !freeSlot) freeSlot = &mark;
    }
    if (!on) return 1;
    if (!freeSlot) return 0;
    *freeSlot = instanceID + 1;
    ++s_duckMarked;
    return 1;
}

float extGetDuckLevel() { return s_duckHeardDb; }

int extAddEntryLooped(const char* path, unsigned int loopStart, unsigned int loopEnd) {
    sndMusicGuard guard(s_managerLock);
    return s_manager ? s_manager->addEntryLooped(path, loopStart, loopEnd) : 0;
}

int extSetSongLoop(unsigned int loopStart, unsigned int loopEnd) {
    sndMusicGuard guard(s_managerLock);
    return s_manager ? s_manager->setSongLoop(loopStart, loopEnd) : 0;
}

const sndMusicExt_t s_table = {
    sizeof(sndMusicExt_t), SND_MUSIC_EXT_VERSION, extSetCrossfade,   extGetCrossfade,  extSetGapless,
    extGetGapless,         extSetEventCallback,   extUpdate,         extGetLostEvents, extSetDucking,
    extSetDuckingSound,    extGetDuckLevel,       extAddEntryLooped, extSetSongLoop,
};

}  // namespace

extern "C" SOUND_FMOD_API const sndMusicExt_t* GetSndMusicExt(unsigned int version) {
    if (version == 0 || version > SND_MUSIC_EXT_VERSION) return nullptr;
    return &s_table;
}
