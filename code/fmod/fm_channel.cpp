// Channels: handles with reuse counts, the choice of a channel for a new
// playback, and the per-channel operations and getters.
//
// Sections:
//   addressing  an operation or a getter on the channel a handle names
//   envelopes   the level heard now; a fade curve entered at that level
//   handles     handles and reuse counts, stopping, the choice of a channel
//   playback    playing a sample, stopping, and the setters
//   getters     what a channel plays and how
//   fades       fades and crossfades; the channel counts
#include "fm_internal.h"

#include <cmath>

// @section addressing

namespace {

const int HANDLE_STEP = 4096;
const int REUSE_WRAP = 1 << 18;  // keeps handles positive

// Runs `op` on the channel a handle addresses, or on every channel for
// FSOUND_ALL when `allowAll`. Sets the error and gives false when there is
// nothing to address.
template <typename Op>
signed char forChannels(int handle, bool allowAll, Op op) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    if (!g_fm.initialized) {
        fmSetError(FMOD_ERR_UNINITIALIZED);
        return 0;
    }
    if (handle == FSOUND_ALL && allowAll) {
        for (int i = 0; i < g_fm.channelCount; ++i) op(g_fm.channels[i]);
        return 1;
    }
    fmChannel* c = fmChannelFromHandle(handle);
    if (!c) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    return op(*c) ? 1 : 0;
}

// Reads a value of the channel a handle addresses, or `fail`.
template <typename T, typename Get>
T getChannel(int handle, T fail, Get get) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    if (!g_fm.initialized) {
        fmSetError(FMOD_ERR_UNINITIALIZED);
        return fail;
    }
    fmChannel* c = fmChannelFromHandle(handle);
    if (!c) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return fail;
    }
    return get(*c);
}

int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// @section envelopes

const float QUARTER_TURN = 1.57079632679f;

// The factor of a channel's envelope now (1 without one).
float envelopeFactor(const fmChannel& c) {
    if (c.fadeCurve == FSOUND_FADE_NONE || c.fadeLength == 0) return 1.0f;
    float p = (float)c.fadePos / (float)c.fadeLength;
    if (p > 1.0f) p = 1.0f;
    return c.fadeCurve == FSOUND_FADE_IN ? sinf(QUARTER_TURN * p) : cosf(QUARTER_TURN * p);
}

// The factor a channel is heard at now: 0 before its first frame, else
// its envelope's.
float heardFactor(const fmChannel& c) { return c.mixSerial != c.serial ? 0.0f : envelopeFactor(c); }

// The level an envelope starts from: the one heard. A playback not mixed
// yet would be heard from its first frame: a fade-out of it falls from
// there, not from the silence before it.
float fadeFrom(const fmChannel& c, int curve) {
    return curve == FSOUND_FADE_OUT && c.mixSerial != c.serial && !c.paused ? envelopeFactor(c) : heardFactor(c);
}

// Starts an envelope from the level heard: the curve is entered where it
// gives that level.
bool startFade(fmChannel& c, int curve, int lengthms) {
    if (!c.active || !c.stream || lengthms < 0 || curve < FSOUND_FADE_NONE || curve > FSOUND_FADE_OUT) return false;
    ++c.fadeSeq;
    if (curve == FSOUND_FADE_NONE) {
        c.fadeCurve = FSOUND_FADE_NONE;
        return true;
    }
    float from = fadeFrom(c, curve);
    if (from > 1.0f) from = 1.0f;
    float angle = curve == FSOUND_FADE_IN ? asinf(from) : acosf(from);
    unsigned length = (unsigned)((long long)lengthms * g_fm.mixRate / 1000);
    if (length == 0) length = 1;
    c.fadeCurve = curve;
    c.fadeLength = length;
    c.fadePos = (unsigned)((double)angle / QUARTER_TURN * length + 0.5);
    if (c.fadePos > length) c.fadePos = length;
    // A fade-out from silence is over before it starts: the channel stops.
    if (curve == FSOUND_FADE_OUT && from <= 0.0f) fmChannelStop(&c);
    return true;
}

}  // namespace

// @section handles

fmChannel* fmChannelFromHandle(int handle) {
    if (!g_fm.initialized || handle < 0) return nullptr;
    int index = handle % HANDLE_STEP;
    if (index >= g_fm.channelCount) return nullptr;
    fmChannel* c = &g_fm.channels[index];
    return c->handle == handle ? c : nullptr;
}

void fmChannelStop(fmChannel* c) {
    fmMixFadeOut(c);
    if (c->stream && c->stream->channel == c->handle) c->stream->channel = -1;
    c->active = false;
    c->paused = false;
    c->fadeCurve = FSOUND_FADE_NONE;
    c->sample = nullptr;
    c->stream = nullptr;
}

void fmChannelsStopSample(const FSOUND_SAMPLE* s) {
    for (int i = 0; i < g_fm.channelCount; ++i)
        if (g_fm.channels[i].active && g_fm.channels[i].sample == s) fmChannelStop(&g_fm.channels[i]);
}

fmChannel* fmChannelAcquire(int channel, int priority) {
    fmChannel* pick = nullptr;
    if (channel == FSOUND_FREE) {
        for (int i = 0; i < g_fm.channelCount && !pick; ++i)
            if (!g_fm.channels[i].active) pick = &g_fm.channels[i];
        // Takeover only when every channel plays: the lowest-priority playback
        // at or below the new one, oldest first, so that the newest of equals
        // is heard. A stream (music) yields only to a higher priority.
        fmChannel* low = nullptr;
        for (int i = 0; i < g_fm.channelCount && !pick; ++i) {
            fmChannel* c = &g_fm.channels[i];
            if (c->priority > priority || (c->priority == priority && c->stream)) continue;
            if (!low || c->priority < low->priority || (c->priority == low->priority && c->serial < low->serial))
                low = c;
        }
        if (!pick) pick = low;
        if (!pick) {
            fmSetError(FMOD_ERR_CHANNEL_ALLOC);
            return nullptr;
        }
    } else {
        int index = channel >= 0 ? channel % HANDLE_STEP : -1;
        if (index < 0 || index >= g_fm.channelCount) {
            fmSetError(FMOD_ERR_INVALID_PARAM);
            return nullptr;
        }
        pick = &g_fm.channels[index];
    }
    if (pick->active) fmChannelStop(pick);
    int index = (int)(pick - g_fm.channels);
    pick->reuse = (pick->reuse + 1) % REUSE_WRAP;
    pick->handle = index + pick->reuse * HANDLE_STEP;
    pick->serial = ++g_fm.serial;
    pick->muted = false;
    pick->paused = false;
    pick->pos = 0;
    pick->fadeCurve = FSOUND_FADE_NONE;
    pick->glideLeft = 0;
    ++pick->glideSeq;
    return pick;
}

// @section playback

extern "C" {

FMOD_API int FMOD_CALL FSOUND_PlaySoundEx(int channel, FSOUND_SAMPLE* sptr, FSOUND_DSPUNIT*, signed char startpaused) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    if (!g_fm.initialized) {
        fmSetError(FMOD_ERR_UNINITIALIZED);
        return -1;
    }
    if (!fmSampleKnown(sptr)) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return -1;
    }
    fmChannel* c = fmChannelAcquire(channel, sptr->defPri);
    if (!c) return -1;
    c->active = true;
    c->sample = sptr;
    c->stream = nullptr;
    c->paused = startpaused != 0;
    c->volume = sptr->defVol;
    c->pan = sptr->defPan;
    c->frequency = sptr->defFreq;
    c->priority = sptr->defPri;
    c->loopMode = (sptr->mode & (FSOUND_LOOP_NORMAL | FSOUND_LOOP_BIDI)) ? FSOUND_LOOP_NORMAL : FSOUND_LOOP_OFF;
    return c->handle;
}

FMOD_API int FMOD_CALL FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sptr) {
    return FSOUND_PlaySoundEx(channel, sptr, nullptr, 0);
}

FMOD_API signed char FMOD_CALL FSOUND_StopSound(int channel) {
    return forChannels(channel, true, [](fmChannel& c) {
        if (c.active) fmChannelStop(&c);
        return true;
    });
}

FMOD_API signed char FMOD_CALL FSOUND_SetPaused(int channel, signed char paused) {
    return forChannels(channel, true, [paused](fmChannel& c) {
        c.paused = paused != 0;
        return true;
    });
}

FMOD_API signed char FMOD_CALL FSOUND_SetMute(int channel, signed char mute) {
    return forChannels(channel, true, [mute](fmChannel& c) {
        c.muted = mute != 0;
        return true;
    });
}

FMOD_API signed char FMOD_CALL FSOUND_SetVolume(int channel, int vol) {
    return forChannels(channel, true, [vol](fmChannel& c) {
        c.volume = clampByte(vol);
        // The usual short glide from the level heard.
        c.glideLeft = 0;
        ++c.glideSeq;
        return true;
    });
}

FMOD_API signed char FMOD_CALL FSOUND_SetVolumeGlide(int channel, int vol, int lengthframes) {
    if (lengthframes < 0) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    return forChannels(channel, false, [&](fmChannel& c) {
        if (!c.stream) {
            fmSetError(FMOD_ERR_INVALID_PARAM);
            return false;
        }
        const float from = c.glideLeft > 0 ? c.glideVolume : (float)c.volume;
        c.volume = clampByte(vol);
        ++c.glideSeq;
        if (lengthframes == 0) {
            c.glideLeft = 0;
            return true;
        }
        c.glideVolume = from;
        c.glideLeft = (unsigned)lengthframes;
        c.glideStep = ((float)c.volume - from) / (float)lengthframes;
        return true;
    });
}

FMOD_API signed char FMOD_CALL FSOUND_SetFrequency(int channel, int freq) {
    if (freq < 0 || freq > 705600) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    return forChannels(channel, true, [freq](fmChannel& c) {
        c.frequency = freq;
        return true;
    });
}

FMOD_API signed char FMOD_CALL FSOUND_SetPan(int channel, int pan) {
    int p = pan == FSOUND_STEREOPAN ? 128 : clampByte(pan);
    return forChannels(channel, true, [p](fmChannel& c) {
        c.pan = p;
        return true;
    });
}

FMOD_API signed char FMOD_CALL FSOUND_SetLoopMode(int channel, unsigned int loopmode) {
    unsigned mode;
    if (loopmode & FSOUND_LOOP_OFF)
        mode = FSOUND_LOOP_OFF;
    else if (loopmode & (FSOUND_LOOP_NORMAL | FSOUND_LOOP_BIDI))
        mode = FSOUND_LOOP_NORMAL;
    else {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    return forChannels(channel, false, [mode](fmChannel& c) {
        c.loopMode = mode;
        if (c.stream) c.stream->loop = mode == FSOUND_LOOP_NORMAL;
        return true;
    });
}

FMOD_API signed char FMOD_CALL FSOUND_SetPriority(int channel, int priority) {
    return forChannels(channel, false, [priority](fmChannel& c) {
        c.priority = clampByte(priority);
        return true;
    });
}

// @section getters

FMOD_API signed char FMOD_CALL FSOUND_IsPlaying(int channel) {
    return getChannel<signed char>(channel, 0, [](fmChannel& c) { return (signed char)(c.active ? 1 : 0); });
}

FMOD_API int FMOD_CALL FSOUND_GetVolume(int channel) {
    return getChannel<int>(channel, 0, [](fmChannel& c) { return c.volume; });
}

FMOD_API int FMOD_CALL FSOUND_GetFrequency(int channel) {
    return getChannel<int>(channel, 0, [](fmChannel& c) { return c.frequency; });
}

FMOD_API int FMOD_CALL FSOUND_GetPan(int channel) {
    return getChannel<int>(channel, 0, [](fmChannel& c) { return c.pan; });
}

FMOD_API signed char FMOD_CALL FSOUND_GetPaused(int channel) {
    return getChannel<signed char>(channel, 0, [](fmChannel& c) { return (signed char)(c.paused ? 1 : 0); });
}

FMOD_API signed char FMOD_CALL FSOUND_GetMute(int channel) {
    return getChannel<signed char>(channel, 0, [](fmChannel& c) { return (signed char)(c.muted ? 1 : 0); });
}

FMOD_API unsigned int FMOD_CALL FSOUND_GetLoopMode(int channel) {
    return getChannel<unsigned>(channel, 0u, [](fmChannel& c) { return c.loopMode; });
}

FMOD_API int FMOD_CALL FSOUND_GetPriority(int channel) {
    return getChannel<int>(channel, 0, [](fmChannel& c) { return c.priority; });
}

FMOD_API FSOUND_SAMPLE* FMOD_CALL FSOUND_GetCurrentSample(int channel) {
    return getChannel<FSOUND_SAMPLE*>(channel, nullptr,
                                      [](fmChannel& c) { return c.active ? c.sample : (FSOUND_SAMPLE*)nullptr; });
}

FMOD_API unsigned int FMOD_CALL FSOUND_GetCurrentPosition(int channel) {
    return getChannel<unsigned>(channel, 0u, [](fmChannel& c) {
        if (c.stream) return (unsigned)c.stream->playedFrames;
        return (unsigned)(c.pos >> 32);
    });
}

// @section fades

FMOD_API signed char FMOD_CALL FSOUND_SetFade(int channel, int curve, int lengthms) {
    return forChannels(channel, false, [&](fmChannel& c) {
        if (startFade(c, curve, lengthms)) return true;
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return false;
    });
}

FMOD_API int FMOD_CALL FSOUND_GetFade(int channel) {
    return getChannel<int>(channel, 0, [](fmChannel& c) { return c.fadeCurve; });
}

FMOD_API signed char FMOD_CALL FSOUND_CrossFade(int outchannel, int inchannel, int lengthms) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    if (!g_fm.initialized) {
        fmSetError(FMOD_ERR_UNINITIALIZED);
        return 0;
    }
    fmChannel* out = outchannel == -1 ? nullptr : fmChannelFromHandle(outchannel);
    fmChannel* in = inchannel == -1 ? nullptr : fmChannelFromHandle(inchannel);
    if ((outchannel != -1 && (!out || !out->stream)) || (inchannel != -1 && (!in || !in->stream)) || lengthms < 0 ||
        (out && out == in)) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    // Both follow one law from the level the outgoing playback is heard at:
    // the incoming one enters its curve at the same angle.
    float outFrom = out ? fadeFrom(*out, FSOUND_FADE_OUT) : 1.0f;
    outFrom = outFrom > 1.0f ? 1.0f : outFrom < 0.0f ? 0.0f : outFrom;
    if (out) startFade(*out, FSOUND_FADE_OUT, lengthms);
    if (in) {
        startFade(*in, FSOUND_FADE_IN, lengthms);
        const unsigned along = (unsigned)((double)acosf(outFrom) / QUARTER_TURN * in->fadeLength + 0.5);
        if (along > in->fadePos) in->fadePos = along < in->fadeLength ? along : in->fadeLength;
        in->paused = false;
    }
    return 1;
}

FMOD_API int FMOD_CALL FSOUND_GetChannelsPlaying() {
    fmGuard g(g_fm.state);
    int n = 0;
    for (int i = 0; i < g_fm.channelCount; ++i) n += g_fm.channels[i].active;
    return n;
}

FMOD_API int FMOD_CALL FSOUND_GetMaxChannels() {
    fmGuard g(g_fm.state);
    return g_fm.channelCount;
}

}  // extern "C"
