// sndHandleManagerFMod: the pool of 32 handles, the choice of a free handle
// and of a source handle to share a sample with, and the group operations.
#include "sndHandleManagerFMod.h"

#include "sndHandleFMod.h"
#include "sndMemory_internal.h"
#include "sndSubsystem.h"
#include "udLogger.h"

namespace {

const char* const kNoHandles = "Could Not Allocate Sound Handles...\f";

}  // namespace

sndHandleManagerFMod::sndHandleManagerFMod() : m_pool(nullptr) {}

sndHandleManagerFMod::~sndHandleManagerFMod() { shutdown(); }

void* sndHandleManagerFMod::operator new(size_t size) noexcept { return sndAllocObject((unsigned int)size); }

void sndHandleManagerFMod::operator delete(void* pointer) { sndFreeObject(pointer); }

int sndHandleManagerFMod::initialize() {
    shutdown();
    m_pool = static_cast<entry_t*>(sndAllocObject(sizeof(entry_t) * HANDLE_COUNT));
    if (!m_pool) {
        udLogger::log(udLogger::e_Error, "%s", kNoHandles);
        return 0;
    }
    for (int i = 0; i < HANDLE_COUNT; ++i) m_pool[i] = entry_t{nullptr, nullptr};
    for (int i = 0; i < HANDLE_COUNT; ++i) {
        m_pool[i].handle = new sndHandleFMod;
        if (!m_pool[i].handle) {
            // The handles made so far stay for shutdown; the pool is not
            // complete, so every other operation leaves it alone.
            udLogger::log(udLogger::e_Error, "%s", kNoHandles);
            return 0;
        }
    }
    return 1;
}

void sndHandleManagerFMod::shutdown() {
    if (!m_pool) return;
    for (int i = 0; i < HANDLE_COUNT; ++i) {
        entry_t& entry = m_pool[i];
        if (!entry.handle) continue;
        entry.handle->release(true);
        delete entry.handle;
        entry = entry_t{nullptr, nullptr};
    }
    sndFreeObject(m_pool);
    m_pool = nullptr;
}

bool sndHandleManagerFMod::_complete() const {
    // A failed initialize leaves the last entries empty.
    return m_pool && m_pool[HANDLE_COUNT - 1].handle;
}

void sndHandleManagerFMod::update() {
    if (!_complete()) return;
    for (int i = 0; i < HANDLE_COUNT; ++i) {
        sndHandleFMod* handle = m_pool[i].handle;
        if (handle->getActive() && handle->donePlaying()) handle->release(true);
    }
}

int sndHandleManagerFMod::getInactive() {
    if (!_complete()) return -1;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < HANDLE_COUNT; ++i) {
            if (m_pool[i].handle->getActive()) continue;
            m_pool[i].handle->release(true);
            m_pool[i].owner = nullptr;
            return i;
        }
        if (pass == 0) update();
    }
    return -1;
}

sndHandle* sndHandleManagerFMod::getHandle(int instanceID) {
    if (!_complete()) return nullptr;
    for (int i = 0; i < HANDLE_COUNT; ++i) {
        sndHandleFMod* handle = m_pool[i].handle;
        if (handle->getActive() && handle->getInstanceID() == instanceID) return handle;
    }
    return nullptr;
}

int sndHandleManagerFMod::_prepare(int instanceID) {
    int index = getInactive();
    if (index == -1) return -1;
    sndHandleFMod* chosen = m_pool[index].handle;

    // The last source handle of the sound in pool order, if any.
    sndHandleFMod* source = nullptr;
    for (int i = 0; i < HANDLE_COUNT; ++i) {
        sndHandleFMod* handle = m_pool[i].handle;
        if (handle->getActive() && handle->getOriginal() && handle->getInstanceID() == instanceID) source = handle;
    }
    if (!source) _forgetReleasedSounds();
    bool made = source ? chosen->duplicateBuffer(source)
                       : chosen->createBuffer(g_snd ? g_snd->getSound(instanceID) : nullptr, true);
    if (!made) {
        chosen->release(true);
        return -1;
    }
    return index;
}

void sndHandleManagerFMod::_forgetReleasedSounds() {
    // The sound base frees a released sound's data, and the next sound it
    // loads may get the same address while a handle still plays the old
    // sample: sharing by address would give the new sound the old audio.
    if (!g_snd) return;
    for (int i = 0; i < HANDLE_COUNT; ++i) {
        sndHandleFMod* handle = m_pool[i].handle;
        if (handle->getActive() && handle->getSample() && !g_snd->getSound(handle->getInstanceID()))
            s_forgetSampleData(handle->getSample());
    }
}

void sndHandleManagerFMod::playSound(int instanceID, unsigned int priority) {
    int index = _prepare(instanceID);
    if (index == -1) return;
    sndHandleFMod* handle = m_pool[index].handle;
    m_pool[index].owner = nullptr;
    // Before the play: the playback's own priority decides which channel
    // it may take over.
    handle->setPriority(priority);
    handle->play(false);
}

void sndHandleManagerFMod::createHandle(sndHandle** out, int instanceID, bool play, unsigned int priority) {
    if (!out) {
        udLogger::log(udLogger::e_Warning,
                      "sndHandleManagerFMod::createHandle: no place was given for the handle of sound "
                      "^C00FF00%d^c.\f",
                      instanceID);
        return;
    }
    int index = _prepare(instanceID);
    if (index == -1) return;
    sndHandleFMod* handle = m_pool[index].handle;
    handle->setPriority(priority);
    if (play) handle->play(false);
    m_pool[index].owner = nullptr;
    *out = handle;
}

sndHandle* sndHandleManagerFMod::duplicateHandle(sndHandle*) { return nullptr; }

void sndHandleManagerFMod::changeVolume(e_SoundType type) {
    if (!_complete()) return;
    for (int i = 0; i < HANDLE_COUNT; ++i) {
        sndHandleFMod* handle = m_pool[i].handle;
        if (handle->getActive() && handle->getType() == type) handle->setDefaultVolume();
    }
}

void sndHandleManagerFMod::pauseHandles(e_SoundType, bool pause) {
    if (!_complete()) return;
    for (int i = 0; i < HANDLE_COUNT; ++i)
        if (m_pool[i].handle->getActive()) m_pool[i].handle->pauseGlobal(pause);
}

void sndHandleManagerFMod::setMute(bool mute) {
    if (!_complete()) return;
    for (int i = 0; i < HANDLE_COUNT; ++i)
        if (m_pool[i].handle->getActive()) m_pool[i].handle->mute(mute);
    // Unmuting reaches every engine channel, also those no handle owns.
    if (!mute) s_muteChannel(FSOUND_ALL, false);
}

void sndHandleManagerFMod::globalFreqChange() {
    if (!_complete()) return;
    for (int i = 0; i < HANDLE_COUNT; ++i)
        if (m_pool[i].handle->getActive()) m_pool[i].handle->setFrequency();
}
