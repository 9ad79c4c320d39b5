// The handle base: its fields' start values and the getters.
#include "SoundBase_internal.h"

sndHandle::sndHandle()
    : m_instanceID(-1),
      m_duration(0),
      m_original(false),
      m_loop(false),
      m_state(HANDLE_FREE),
      m_prevState(HANDLE_FREE) {}

sndHandle::~sndHandle() {}

bool sndHandle::getLoop() { return m_loop; }

handleState sndHandle::getState() { return m_state; }

bool sndHandle::getActive() { return m_state != HANDLE_FREE; }

bool sndHandle::getPlaying() { return m_state == HANDLE_PLAYING; }

bool sndHandle::getPaused() { return m_state == HANDLE_PAUSED || m_state == HANDLE_PAUSED_GLOBAL; }

bool sndHandle::getOriginal() { return m_original; }

int sndHandle::getInstanceID() { return m_instanceID; }

unsigned int sndHandle::getDuration() { return m_duration; }

void* sndHandle::operator new(size_t size) noexcept { return SoundBase::alloc(size); }

void sndHandle::operator delete(void* pointer) { SoundBase::free(pointer); }
