// What the music manager needs around it in the host build: its lock, a
// thread holder that starts no thread (the manager then works as a playlist
// store, as it does when its thread cannot start), and an engine with no
// sound: no stream or module opens, so songs fail to start as missing files
// do.
#include <mutex>
#include <new>

#include "sndFSound.h"
#include "sndMusicThread.h"

static_assert(sizeof(std::recursive_mutex) <= sizeof(sndMusicLock) - sizeof(void*), "mutex storage");

namespace {
std::recursive_mutex& mutexOf(unsigned char* storage) {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(storage));
}
}  // namespace

sndMusicLock::sndMusicLock() { new (m_section) std::recursive_mutex; }
sndMusicLock::~sndMusicLock() { mutexOf(m_section).~recursive_mutex(); }
void sndMusicLock::enter() { mutexOf(m_section).lock(); }
bool sndMusicLock::tryEnter() { return mutexOf(m_section).try_lock(); }
void sndMusicLock::leave() { mutexOf(m_section).unlock(); }

sndMusicThread::sndMusicThread() : m_handle(nullptr), m_id(0) {}
sndMusicThread::~sndMusicThread() {}
bool sndMusicThread::start(Proc_t, void*) { return false; }
void sndMusicThread::join() {}
bool sndMusicThread::isCurrent() const { return false; }

sndFSound::~sndFSound() {}
sndPreferences* sndFSound::s_sndPrefs = nullptr;

bool sndFSound::s_pauseChannel(int, bool) { return false; }
void sndFSound::s_stopChannel(int) {}
void sndFSound::s_muteChannel(int, bool) {}
void sndFSound::s_setChannelVolume(int, int) {}
void sndFSound::s_glideChannelVolume(int, int, unsigned int) {}
unsigned int sndFSound::s_mixedFrames() { return 0; }
int sndFSound::s_outputRate() { return 44100; }
bool sndFSound::s_isChannelPlaying(int) { return false; }
bool sndFSound::s_isChannelPaused(int) { return false; }
void sndFSound::s_crossFade(int, int, int) {}
void sndFSound::s_clearStreamEndCB(FSOUND_STREAM*) {}
int sndFSound::s_streamTimeLeft(FSOUND_STREAM*) { return -1; }
bool sndFSound::s_chainStream(FSOUND_STREAM*, FSOUND_STREAM*) { return false; }
bool sndFSound::s_setStreamLoopPoints(FSOUND_STREAM*, unsigned int, unsigned int, bool) { return false; }
FSOUND_STREAM* sndFSound::s_loadStream(const char*, bool) { return nullptr; }
void sndFSound::s_setStreamEndCB(FSOUND_STREAM*, FSOUND_STREAMCALLBACK, void*) {}
int sndFSound::s_playStream(FSOUND_STREAM*, bool) { return -1; }
void sndFSound::s_closeStream(FSOUND_STREAM*) {}
FMUSIC_MODULE* sndFSound::s_loadModule(const char*) { return nullptr; }
void sndFSound::s_playModule(FMUSIC_MODULE*) {}
void sndFSound::s_pauseModule(FMUSIC_MODULE*, bool) {}
void sndFSound::s_setModuleVolume(FMUSIC_MODULE*, int) {}
void sndFSound::s_closeModule(FMUSIC_MODULE*) {}
bool sndFSound::s_isModulePlaying(FMUSIC_MODULE*) { return false; }
int sndFSound::s_getModuleOrder(FMUSIC_MODULE*) { return -1; }

// The two engine calls the manager makes itself; no stream ever opens here.
extern "C" {
int FMOD_CALL FSOUND_Stream_GetLengthMs(FSOUND_STREAM*) { return 0; }
int FMOD_CALL FSOUND_Stream_GetFramesLeft(FSOUND_STREAM*) { return -1; }
unsigned int FMOD_CALL FSOUND_GetCurrentPosition(int) { return 0; }
}
