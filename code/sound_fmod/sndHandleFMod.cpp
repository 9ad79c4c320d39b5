// sndHandleFMod: the handle's state machine, its buffer made from (or shared
// with) a loaded sound, and the conversion of the game's units to the
// engine's.
#include "sndHandleFMod.h"

#include "Random.h"
#include "sndMusicExt_internal.h"
#include "sndSubsystem.h"
#include "sndVolume_internal.h"

namespace {


}  // namespace

sndHandleFMod::sndHandleFMod()
    : m_sample(nullptr), m_channel(-1), m_defaultVolume(0), m_baseFrequency(0), m_frequencyScale(1.0f),
      m_priority(0) {
    m_duration = 0;
    m_original = false;
    m_loop = false;
    m_state = HANDLE_FREE;
    m_prevState = HANDLE_FREE;
}

sndHandleFMod::~sndHandleFMod() {
    release(true);
}

void sndHandleFMod::setType(e_SoundType) {}

e_SoundType sndHandleFMod::getType() {
    return SOUND_EFFECTS;
}

void sndHandleFMod::release(bool stop) {
    if (stop) {
        // stop() leaves a globally paused playback alone; a release must
        // not leave its channel held (paused) for ever.
        if (m_state == HANDLE_PAUSED_GLOBAL) s_stopChannel(m_channel);
        else this->stop();
    }
    // The channel table must not name a handle that no longer owns the
    // playback: a later takeover of that channel would release the handle
    // while it serves another sound (a paused playback, say, that stop
    // leaves running).
    for (sndChannelData_t& entry : s_channels)
        if (entry.handle == this) entry = sndChannelData_t{-1, nullptr};
    m_channel = -1;
    s_releaseSample(m_sample);
    m_sample = nullptr;
    m_state = HANDLE_FREE;
    m_prevState = HANDLE_FREE;
    m_original = false;
    m_loop = false;
    m_duration = 0;
}

void sndHandleFMod::_play() {
    // A stopped handle keeps its last channel (getChannelId reports it), but
    // that playback is over: playing the handle again starts a new one.
    if (m_channel == -1 || m_state == HANDLE_STOPPED) {
        // The engine decides a takeover by the sample's default priority:
        // the shared sample must carry this playback's own.
        s_setSampleDefaults(m_sample, -1, -1, -1, 255 - m_priority);
        m_channel = s_playSample(-1, m_sample, this);
        sndMusicExtState::notePlayback(m_instanceID, m_channel);
        setFrequency(1.0f);
    }
    if (s_mute) mute(true);
    _setState(HANDLE_PLAYING);
}

void sndHandleFMod::play(float low, float high, bool loop) {
    switch (m_state) {
    case HANDLE_PAUSED_GLOBAL:  // the global pause holds until it is lifted
    case HANDLE_FREE:
        return;
    case HANDLE_PAUSED:
        s_pauseChannel(m_channel, false);
        _setState(HANDLE_PLAYING);
        break;
    default:
        _play();
        break;
    }
    setFrequency(mt_range(low, high));
    setLoop(loop);
}

void sndHandleFMod::play(bool loop) {
    switch (m_state) {
    case HANDLE_PLAYING:
    case HANDLE_PAUSED_GLOBAL:
    case HANDLE_FREE:
        return;
    case HANDLE_PAUSED:
        s_pauseChannel(m_channel, false);
        _setState(HANDLE_PLAYING);
        return;
    default:
        _play();
        setLoop(loop);
        _setState(HANDLE_PLAYING);
        return;
    }
}

void sndHandleFMod::pause() {
    if (m_state != HANDLE_PLAYING) return;
    s_pauseChannel(m_channel, true);
    _setState(HANDLE_PAUSED);
}

void sndHandleFMod::pauseGlobal(bool on) {
    if (on) {
        if (m_state == HANDLE_STOPPED) return;
        _setState(HANDLE_PAUSED_GLOBAL);
        s_pauseChannel(m_channel, true);
        return;
    }
    // Only a handle that the global pause holds goes back; a resume without
    // a pause before it would otherwise turn a playing handle into the state
    // before it, where the manager never reclaims it.
    if (m_state != HANDLE_PAUSED_GLOBAL) return;
    if (m_prevState == HANDLE_PLAYING) s_pauseChannel(m_channel, false);
    // Back to what it was before the global pause; the previous state stays,
    // so a handle its owner had paused stays paused.
    m_state = m_prevState;
}

void sndHandleFMod::stop() {
    switch (m_state) {
    case HANDLE_PLAYING:
    case HANDLE_PAUSED:
        s_stopChannel(m_channel);
        _setState(HANDLE_STOPPED);
        return;
    case HANDLE_PAUSED_GLOBAL:
    case HANDLE_FREE:
        return;
    default:
        _setState(HANDLE_STOPPED);
        return;
    }
}

void sndHandleFMod::mute(bool on) {
    s_muteChannel(m_channel, on);
}

void sndHandleFMod::setDefaultVolume() {
    m_defaultVolume = sndEngineVolume(s_sndPrefs, SND_VOLUME_EFFECTS, s_sndPrefs ? s_sndPrefs->value : nullptr,
                                      sndPreferences::VALUE_SIZE);
}

void sndHandleFMod::setVolume(float volume) {
    s_setChannelVolume(m_channel, (int)(volume * 255.0f));
}

void sndHandleFMod::setPan(float pan) {
    s_setChannelPan(m_channel, (int)((pan + 1.0f) * 127.0f));
}

void sndHandleFMod::setFrequency(float scale) {
    m_frequencyScale = scale;
    s_setChannelFrequency(m_channel, (int)((float)m_baseFrequency * s_globalFreq * scale));
}

void sndHandleFMod::setFrequency() {
    s_setChannelFrequency(m_channel, (int)((float)m_baseFrequency * m_frequencyScale * s_globalFreq));
}

void sndHandleFMod::setPriority(unsigned int priority) {
    m_priority = (unsigned char)priority;
    // The engine's 255 is the most important, the handle's 0.
    int enginePriority = 255 - m_priority;
    s_setSampleDefaults(m_sample, -1, -1, -1, enginePriority);
    s_setChannelPriority(m_channel, enginePriority);
}

void sndHandleFMod::setLoop(bool loop) {
    if (s_setChannelLoop(m_channel, loop)) m_loop = loop;
}

void sndHandleFMod::_setState(handleState state) {
    if (state == m_state) return;
    m_prevState = m_state;
    m_state = state;
}

bool sndHandleFMod::createBuffer(sndInstance* instance, bool original) {
    if (!instance) return false;
    if (m_sample) release(true);
    m_instanceID = instance->id;
    setDefaultVolume();
    m_baseFrequency = (int)instance->info.rate;
    m_duration = instance->info.rate
                     ? (unsigned int)((double)instance->info.length / (double)instance->info.rate * 1000.0)
                     : 0;
    m_sample = s_createSample(&instance->info, instance->data, m_defaultVolume, instance->id);
    if (!m_sample) return false;
    _setState(HANDLE_READY);
    m_original = original;
    return true;
}

bool sndHandleFMod::duplicateBuffer(sndHandleFMod* source) {
    if (!source || !g_snd) return false;
    return createBuffer(g_snd->getSound(source->getInstanceID()), false);
}

bool sndHandleFMod::donePlaying() {
    if (m_state == HANDLE_PLAYING) return !s_isChannelPlaying(m_channel);
    return m_state == HANDLE_STOPPED;
}

int sndHandleFMod::getChannelId() {
    return m_channel;
}
