// sndDriverFMod: start-up and shut-down in their order, the routing of the
// subsystem's requests by sound type, and the factory.
#include "sndDriverFMod.h"

#include <windows.h>

#include "sndHandleManagerFMod.h"
#include "sndMusicManagerFMod.h"
#include "sndSubsystem.h"
#include "udLogger.h"

namespace {

const DWORD kMusicPollMs = 7;
const unsigned short kPlayListSequential = 1;

}  // namespace

sndDriverFMod::sndDriverFMod() : m_handleManager(nullptr), m_musicManager(nullptr) {}

sndDriverFMod::~sndDriverFMod() {
    // The pool must outlive the engine, and the music manager's streams must
    // be closed before it goes: a driver deleted while the engine is still
    // open (an initialize that failed half-way, or no shutdown) shuts down
    // in order first.
    if (s_initialized) shutdown();
    delete m_handleManager;
    m_handleManager = nullptr;
    delete m_musicManager;
    m_musicManager = nullptr;
    s_releaseMemory();
}

int sndDriverFMod::initialize(sndPreferences* preferences, HWND window, bool) {
    // Started again without a shutdown: end the music and the handles in
    // order before the engine restarts under them.
    if (s_initialized) shutdown();
    udLogger::log(udLogger::e_Info, "\n^CFFFFFFInitializing FSound...^c\n");
    s_sndPrefs = preferences;
    if (!s_initialize(window)) return 0;

    delete m_handleManager;
    m_handleManager = new sndHandleManagerFMod;
    if (!m_handleManager || !m_handleManager->initialize()) return 0;

    delete m_musicManager;
    m_musicManager = new sndMusicManagerFMod;
    if (!m_musicManager || !m_musicManager->initialize()) return 0;

    udLogger::log(udLogger::e_Info, "^CFFFFFFFSound Initialized!^c\n\f");
    return 1;
}

void sndDriverFMod::setCoopLevel(HWND, bool) {}

int sndDriverFMod::shutdown() {
    if (m_handleManager) m_handleManager->shutdown();
    if (m_musicManager) {
        m_musicManager->shutdown();
        // The music fades out on its own thread; the engine closes after.
        while (m_musicManager->getState() != MUSIC_TERMINATED) Sleep(kMusicPollMs);
    }
    udLogger::log(udLogger::e_Info, "\n^CFFFFFFShutting Down FSound...^c\n");
    s_memoryStats();
    s_shutdown();
    udLogger::log(udLogger::e_Info, "^CFFFFFFFSound Terminated!^c\n\f");
    return 1;
}

void sndDriverFMod::update(float) {
    if (m_handleManager) m_handleManager->update();
}

void sndDriverFMod::playSound(int instanceID, unsigned int priority) {
    if (m_handleManager) m_handleManager->playSound(instanceID, priority);
}

void sndDriverFMod::createHandle(sndHandle** handle, int instanceID) {
    if (m_handleManager) m_handleManager->createHandle(handle, instanceID, false, 0);
}

void sndDriverFMod::changeVolume(e_SoundType type) {
    if (m_handleManager) m_handleManager->changeVolume(type);
    if ((type == SOUND_MUSIC || type == SOUND_ALL) && m_musicManager) m_musicManager->changeVolume();
}

void sndDriverFMod::setPause(e_SoundType type, bool pause) {
    if (type == SOUND_EFFECTS || type == SOUND_ALL) {
        s_pause = pause;
        if (m_handleManager) m_handleManager->pauseHandles(type, pause);
    }
    if ((type == SOUND_MUSIC || type == SOUND_ALL) && m_musicManager)
        m_musicManager->setState(pause ? MUSIC_PAUSED : MUSIC_PLAYING);
}

void sndDriverFMod::setMute(bool mute) {
    s_mute = mute;
    if (m_handleManager) m_handleManager->setMute(mute);
    if (m_musicManager) m_musicManager->setMute(mute);
}

void sndDriverFMod::suspendMusic(bool suspend) {
    if (m_musicManager) m_musicManager->suspendMusic(suspend);
}

void sndDriverFMod::setBaseline(float factor) {
    s_globalFreq = factor;
    if (m_handleManager) m_handleManager->globalFreqChange();
}

int sndDriverFMod::createPlayList(const char* name, unsigned short mode) {
    if (!m_musicManager) return 0;
    return m_musicManager->createPlayList(name, mode ? mode : kPlayListSequential);
}

int sndDriverFMod::addEntry(char* path) { return m_musicManager ? m_musicManager->addEntry(path) : 0; }

int sndDriverFMod::finalizePlayList() { return m_musicManager ? m_musicManager->finalizePlayList() : 0; }

void sndDriverFMod::startPlayList(const char* name) {
    if (m_musicManager) m_musicManager->startPlayList(name);
}

int sndDriverFMod::createPlayListFromDirectory(const char* name, const char* directory, unsigned short mode) {
    return m_musicManager ? m_musicManager->createPlayListFromDirectory(name, directory, mode) : 0;
}

int sndDriverFMod::loadPlayListFile(const char* path) {
    return m_musicManager ? m_musicManager->loadPlayListFile(path) : 0;
}

void sndDriverFMod::stopPlayList() {
    if (m_musicManager) m_musicManager->stopPlayList();
}

extern "C" SOUND_FMOD_API sndSubsystem* CreateSndSubsystem() {
    sndDriverFMod* driver = new sndDriverFMod;
    if (!driver) {
        udLogger::log(udLogger::e_Error, "Failed to create sound api driver: ^CFFFF00sndDriverFMod^c\f");
        return nullptr;
    }
    sndSubsystem* subsystem = new sndSubsystem(driver);
    if (!subsystem) {
        udLogger::log(udLogger::e_Error, "Failed to create sound subsystem: ^CFFFF00sndSubsystem^c\f");
        delete driver;  // nobody else would ever free it
        return nullptr;
    }
    return subsystem;
}
