// The sound subsystem: life cycle, routing to the driver, the volumes in the
// settings file and the table of loaded sounds.
//
// Sections:
//   1. Construction, initialize, shutdown
//   2. Loaded sounds
//   3. Volumes
//   4. Routing to the driver
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SoundBaseInternal.h"
#include "udLogger.h"

sndSubsystem* g_snd = nullptr;

namespace {

const char* const EFFECTS_KEY = "EffectsVolume";
const char* const MUSIC_KEY = "MusicVolume";

// "0.5", "1.0", "0.333": thousandths without trailing zeros, built by hand so
// that the game's locale cannot turn the point into a comma.
void formatVolume(char* text, unsigned int size, float volume) {
    int thousandths = (int)std::floor(sndClampVolume(volume) * 1000.0f + 0.5f);
    int decimals = thousandths % 1000, digits = 3;
    while (digits > 1 && decimals % 10 == 0) {
        decimals /= 10;
        --digits;
    }
    snprintf(text, size, "%d.%0*d", thousandths / 1000, digits, decimals);
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Construction, initialize, shutdown
// ---------------------------------------------------------------------------

sndSubsystem::sndSubsystem(sndDriver* driver)
    : m_driver(driver), m_initialized(false), m_sounds(nullptr), m_soundCount(0), m_soundCapacity(0), m_nextID(1) {
    memset(&m_sndPrefs, 0, sizeof(m_sndPrefs));
    g_snd = this;
}

sndSubsystem::~sndSubsystem() {
    if (m_initialized && m_driver) {
        udLogger::log(1, "The sound subsystem is deleted without shutdown; shutting down first.\f");
        shutdown();
    }
    delete m_driver;
    for (int i = 0; i < m_soundCount; ++i) SoundBase::free(m_sounds[i]);
    SoundBase::free(m_sounds);
    if (g_snd == this) g_snd = nullptr;
}

int sndSubsystem::initialize(Preferences* preferences, HWND window, bool flag) {
    if (!preferences || !preferences->getSettingsFile()[0] || !preferences->getSoundSection()[0]) {
        udLogger::log(2, "Sound subsystem: the preferences name no settings file or no sound section.\f");
        return 0;
    }
    // The INI functions look for a relative name in the Windows folder: the
    // driver gets the full path.
    DWORD length = GetFullPathNameA(preferences->getSettingsFile(), sizeof(m_sndPrefs.settingsFile),
                                    m_sndPrefs.settingsFile, nullptr);
    if (!length || length >= sizeof(m_sndPrefs.settingsFile)) {
        m_sndPrefs.settingsFile[0] = '\0';
        udLogger::log(2, "Sound subsystem: the settings file ^C00FF00%s^c has no usable full path.\f",
                      preferences->getSettingsFile());
        return 0;
    }
    SoundBase::copyText(m_sndPrefs.section, sizeof(m_sndPrefs.section), preferences->getSoundSection());
    m_sndPrefs.value[0] = '\0';
    if (!m_driver) return 0;
    // Even a failed start may leave something running for shutdown to close.
    m_initialized = true;
    return m_driver->initialize(&m_sndPrefs, window, flag);
}

int sndSubsystem::shutdown() {
    if (!m_driver) return 0;
    m_initialized = false;
    return m_driver->shutdown();
}

void* sndSubsystem::operator new(size_t size) noexcept { return SoundBase::alloc(size); }

void sndSubsystem::operator delete(void* pointer) { SoundBase::free(pointer); }

// ---------------------------------------------------------------------------
// 2. Loaded sounds
// ---------------------------------------------------------------------------

sndSoundRecord_s* sndSubsystem::_findByName(const char* name) const {
    if (!name) return nullptr;
    unsigned int hash = SoundBase::hashName(name);
    for (int i = 0; i < m_soundCount; ++i)
        if (m_sounds[i]->nameHash == hash && !strcmp(m_sounds[i]->name, name)) return m_sounds[i];
    return nullptr;
}

sndSoundRecord_s* sndSubsystem::_findByID(int instanceID) const {
    int low = 0, high = m_soundCount - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int id = m_sounds[mid]->instance.id;
        if (id == instanceID) return m_sounds[mid];
        if (id < instanceID) low = mid + 1;
        else high = mid - 1;
    }
    return nullptr;
}

bool sndSubsystem::_checkName(const char* name, const char* operation) const {
    if (!name || !name[0]) {
        udLogger::log(2, "sndSubsystem::%s: no sound name given.\f", operation);
        return false;
    }
    return true;
}

int sndSubsystem::loadSound(const char* name, const char* path) {
    if (!_checkName(name, "loadSound")) return -1;
    if (strlen(name) >= NAME_SIZE) {
        udLogger::log(2, "Could not load sound ^C00FF00%s^c: the name is longer than %d characters.\f", name,
                      NAME_SIZE - 1);
        return -1;
    }
    if (!path || !path[0]) {
        udLogger::log(2, "Could not load sound ^C00FF00%s^c: no path given.\f", name);
        return -1;
    }
    if (sndSoundRecord_s* loaded = _findByName(name)) {
        udLogger::log(1, "Sound ^C00FF00%s^c is already loaded; ^C00FF00%s^c is not loaded again.\f", name, path);
        return loaded->instance.id;
    }
    sndSoundRecord_s* record = SoundBase::loadWaveFile(name, path);
    if (!record) return -1;
    if (m_soundCount == m_soundCapacity) {
        int capacity = m_soundCapacity ? m_soundCapacity * 2 : 64;
        sndSoundRecord_s** grown = (sndSoundRecord_s**)SoundBase::alloc(capacity * sizeof(sndSoundRecord_s*));
        if (!grown) {
            SoundBase::free(record);
            udLogger::log(2, "Could not load sound ^C00FF00%s^c from ^C00FF00%s^c: out of memory for the sound table.\f",
                          name, path);
            return -1;
        }
        if (m_soundCount) memcpy(grown, m_sounds, m_soundCount * sizeof(sndSoundRecord_s*));
        SoundBase::free(m_sounds);
        m_sounds = grown;
        m_soundCapacity = capacity;
    }
    record->instance.id = m_nextID++;
    record->type = SOUND_EFFECTS;
    record->nameHash = SoundBase::hashName(name);
    SoundBase::copyText(record->name, sizeof(record->name), name);
    m_sounds[m_soundCount++] = record;  // ids only grow: the table stays ordered
    return record->instance.id;
}

void sndSubsystem::releaseSound(const char* name) {
    if (!_checkName(name, "releaseSound")) return;
    for (int i = 0; i < m_soundCount; ++i) {
        if (strcmp(m_sounds[i]->name, name)) continue;
        SoundBase::free(m_sounds[i]);
        memmove(m_sounds + i, m_sounds + i + 1, (m_soundCount - i - 1) * sizeof(sndSoundRecord_s*));
        --m_soundCount;
        return;
    }
    udLogger::log(1, "Sound ^C00FF00%s^c could not be released: it is not loaded.\f", name);
}

int sndSubsystem::_loadedID(const char* name, const char* operation) const {
    if (!_checkName(name, operation)) return -1;
    sndSoundRecord_s* record = _findByName(name);
    if (!record) {
        udLogger::log(1, "sndSubsystem::%s: the sound ^C00FF00%s^c is not loaded.\f", operation, name);
        return -1;
    }
    return record->instance.id;
}

int sndSubsystem::getInstanceID(const char* name) {
    sndSoundRecord_s* record = _findByName(name);
    return record ? record->instance.id : -1;
}

sndInstance* sndSubsystem::getSound(int instanceID) {
    sndSoundRecord_s* record = _findByID(instanceID);
    return record ? &record->instance : nullptr;
}

void sndSubsystem::setType(int instanceID, e_SoundType type) {
    sndSoundRecord_s* record = _findByID(instanceID);
    if (!record) {
        udLogger::log(1, "sndSubsystem::setType: no sound has the id %d.\f", instanceID);
        return;
    }
    if (type != SOUND_EFFECTS && type != SOUND_MUSIC) {
        udLogger::log(1, "sndSubsystem::setType: a sound is effects (0) or music (1), not %d.\f", (int)type);
        return;
    }
    record->type = type;
}

e_SoundType sndSubsystem::getType(int instanceID) {
    sndSoundRecord_s* record = _findByID(instanceID);
    if (!record) {
        udLogger::log(1, "sndSubsystem::getType: no sound has the id %d.\f", instanceID);
        return SOUND_EFFECTS;
    }
    return record->type;
}

// ---------------------------------------------------------------------------
// 3. Volumes
// ---------------------------------------------------------------------------

void sndSubsystem::_writeVolume(const char* key, float volume, e_SoundType type) {
    if (!m_sndPrefs.settingsFile[0]) {
        udLogger::log(1, "Sound volume ^C00FF00%s^c not set: the sound subsystem is not initialized.\f", key);
        return;
    }
    char text[16];
    formatVolume(text, sizeof(text), volume);
    if (!WritePrivateProfileStringA(m_sndPrefs.section, key, text, m_sndPrefs.settingsFile)) {
        udLogger::log(2, "Sound volume ^C00FF00%s^c could not be written to ^C00FF00%s^c.\f", key,
                      m_sndPrefs.settingsFile);
        return;
    }
    if (m_driver) m_driver->changeVolume(type);
}

// Into a buffer of our own: the driver's value buffer stays the driver's.
float sndSubsystem::getEffectsVolume() { return sndReadVolume(&m_sndPrefs, SND_VOLUME_EFFECTS); }

float sndSubsystem::getMusicVolume() { return sndReadVolume(&m_sndPrefs, SND_VOLUME_MUSIC); }

void sndSubsystem::setEffectsVolume(float volume) { _writeVolume(EFFECTS_KEY, volume, SOUND_EFFECTS); }

void sndSubsystem::setMusicVolume(float volume) { _writeVolume(MUSIC_KEY, volume, SOUND_MUSIC); }

// ---------------------------------------------------------------------------
// 4. Routing to the driver
// ---------------------------------------------------------------------------

void sndSubsystem::setCoopLevel(HWND window, bool flag) {
    if (m_driver) m_driver->setCoopLevel(window, flag);
}

void sndSubsystem::suspendMusic(bool suspend) {
    if (m_driver) m_driver->suspendMusic(suspend);
}

void sndSubsystem::update(float elapsed) {
    if (m_driver) m_driver->update(elapsed);
}

void sndSubsystem::playSound(int instanceID, unsigned int priority) {
    if (m_driver) m_driver->playSound(instanceID, priority);
}

void sndSubsystem::playSound(const char* name, unsigned int priority) {
    int id = _loadedID(name, "playSound");
    if (id >= 0) playSound(id, priority);
}

void sndSubsystem::createHandle(sndHandle** handle, const char* name) {
    int id = _loadedID(name, "createHandle");
    if (id >= 0) createHandle(handle, id);
}

void sndSubsystem::createHandle(sndHandle** handle, int instanceID) {
    if (m_driver) m_driver->createHandle(handle, instanceID);
}

void sndSubsystem::setBaseline(float factor) {
    if (m_driver) m_driver->setBaseline(factor);
}

void sndSubsystem::setMute(bool mute) {
    if (m_driver) m_driver->setMute(mute);
}

void sndSubsystem::setPause(e_SoundType type, bool pause) {
    if (m_driver) m_driver->setPause(type, pause);
}

int sndSubsystem::createPlayList(const char* name, unsigned short mode) {
    return m_driver ? m_driver->createPlayList(name, mode) : 0;
}

int sndSubsystem::addPlayListEntry(char* path) { return m_driver ? m_driver->addEntry(path) : 0; }

int sndSubsystem::finalizePlayList() { return m_driver ? m_driver->finalizePlayList() : 0; }

void sndSubsystem::startPlayList(const char* name) {
    if (m_driver) m_driver->startPlayList(name);
}

int sndSubsystem::createPlayListFromDirectory(const char* name, const char* directory, unsigned short mode) {
    return m_driver ? m_driver->createPlayListFromDirectory(name, directory, mode) : 0;
}

int sndSubsystem::loadPlayListFile(const char* path) { return m_driver ? m_driver->loadPlayListFile(path) : 0; }

void sndSubsystem::stopPlayList() {
    if (m_driver) m_driver->stopPlayList();
}
