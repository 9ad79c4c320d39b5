// sndFSound: samples shared through the sample table, channels recorded in
// the channel table, and the stream and module forwarders of the music.
#include "sndFSound.h"

#include "sndHandleFMod.h"
#include "udLogger.h"

namespace {

// Channel handles carry a reuse count: the playback that takes a channel
// over has the handle of the one it displaced plus this step.
const int kChannelReuseStep = 4096;

const unsigned int kStreamMode = 0x20000;  // plus the loop mode: 1 once, 2 looping
const unsigned int kUploadMode = 0x10000;

const int kDefaultPan = 128;
const int kDefaultPriority = 255;

unsigned int sampleMode(const wavinfo_t* info) {
    unsigned int mode = 0;
    if (info->channels == 1)
        mode |= 0x20;
    else if (info->channels == 2)
        mode |= 0x40;
    if (info->channels) {
        unsigned int bits = info->blockAlign * 8u / info->channels;
        if (bits == 8)
            mode |= 0x08;
        else if (bits == 16)
            mode |= 0x10;
    }
    return mode;
}

}  // namespace

// --- Samples ----------------------------------------------------------------

FSOUND_SAMPLE* sndFSound::s_createSample(wavinfo_t* info, unsigned char* data, int volume) {
    if (!s_initialized || !info || !data) return nullptr;
    for (sndSampleData_t& entry : s_samples)
        if (entry.data == data && entry.sample) {
            ++entry.refCount;
            return entry.sample;
        }
    int free = -1;
    for (int i = SAMPLE_COUNT - 1; i >= 0; --i)
        if (!s_samples[i].sample) {
            free = i;
            break;
        }
    if (free < 0) return nullptr;

    unsigned int mode = sampleMode(info);
    // The engine reads every frame at the size the mode gives (16-bit mono
    // without width and channel bits); a description whose frames are
    // smaller than that would have it read past the end of the PCM data.
    unsigned int engineFrame = ((mode & 0x40) ? 2u : 1u) * ((mode & 0x08) ? 1u : 2u);
    if (!info->channels || engineFrame > info->blockAlign) return nullptr;
    FSOUND_SAMPLE* sample =
        FSOUND_Sample_Alloc(-1, (int)info->length, mode, (int)info->rate, volume, kDefaultPan, kDefaultPriority);
    if (!sample) return nullptr;
    if (!FSOUND_Sample_Upload(sample, data, mode | kUploadMode)) {
        FSOUND_Sample_Free(sample);
        return nullptr;
    }
    s_samples[free] = sndSampleData_t{data, sample, 1};
    return sample;
}

void sndFSound::s_releaseSample(FSOUND_SAMPLE* sample) {
    if (!sample) return;
    for (sndSampleData_t& entry : s_samples)
        if (entry.sample == sample) {
            if (--entry.refCount <= 0) {
                if (s_initialized) FSOUND_Sample_Free(sample);
                entry = sndSampleData_t{nullptr, nullptr, 0};
            }
            return;
        }
}

void sndFSound::s_forgetSampleData(FSOUND_SAMPLE* sample) {
    if (!sample) return;
    for (sndSampleData_t& entry : s_samples)
        if (entry.sample == sample) entry.data = nullptr;
}

int sndFSound::s_playSample(int channel, FSOUND_SAMPLE* sample, sndHandleFMod* handle) {
    if (!s_initialized || !sample) return -1;
    int played = FSOUND_PlaySound(channel, sample);
    if (played == -1) return -1;

    for (sndChannelData_t& entry : s_channels)
        if (entry.channel != -1 && entry.channel == played - kChannelReuseStep) {
            sndHandleFMod* displaced = entry.handle;
            entry.channel = -1;
            if (displaced) displaced->release(false);
            entry.handle = nullptr;
            break;
        }
    for (sndChannelData_t& entry : s_channels)
        if (entry.channel == -1) {
            entry = sndChannelData_t{played, handle};
            break;
        }
    return played;
}

void sndFSound::s_setSampleDefaults(FSOUND_SAMPLE* sample, int frequency, int volume, int pan, int priority) {
    if (sample) FSOUND_Sample_SetDefaults(sample, frequency, volume, pan, priority);
}

// --- Channels ---------------------------------------------------------------

bool sndFSound::s_pauseChannel(int channel, bool pause) {
    if (s_initialized && channel != -1) FSOUND_SetPaused(channel, pause);
    return false;
}

void sndFSound::s_stopChannel(int channel) {
    if (!s_initialized || channel == -1) return;
    FSOUND_StopSound(channel);
    for (sndChannelData_t& entry : s_channels)
        if (entry.channel == channel) entry = sndChannelData_t{-1, nullptr};
}

void sndFSound::s_muteChannel(int channel, bool mute) {
    if (s_initialized && channel != -1) FSOUND_SetMute(channel, mute);
}

void sndFSound::s_setChannelVolume(int channel, int volume) {
    if (s_initialized && channel != -1) FSOUND_SetVolume(channel, volume);
}

void sndFSound::s_glideChannelVolume(int channel, int volume, unsigned int frames) {
    if (s_initialized && channel != -1) FSOUND_SetVolumeGlide(channel, volume, (int)frames);
}

unsigned int sndFSound::s_mixedFrames() { return s_initialized ? FSOUND_GetMixedFrames() : 0; }

int sndFSound::s_outputRate() {
    const int rate = s_initialized ? FSOUND_GetOutputRate() : 0;
    return rate > 0 ? rate : 44100;
}

void sndFSound::s_setChannelFrequency(int channel, int frequency) {
    if (s_initialized && channel != -1) FSOUND_SetFrequency(channel, frequency);
}

void sndFSound::s_setChannelPan(int channel, int pan) {
    if (s_initialized && channel != -1) FSOUND_SetPan(channel, pan);
}

bool sndFSound::s_setChannelLoop(int channel, bool loop) {
    if (!s_initialized || channel == -1) return false;
    return FSOUND_SetLoopMode(channel, loop ? 2 : 1) != 0;
}

void sndFSound::s_setChannelPriority(int channel, int priority) {
    if (s_initialized && channel != -1) FSOUND_SetPriority(channel, priority);
}

bool sndFSound::s_isChannelPlaying(int channel) {
    if (!s_initialized || channel == -1) return false;
    return FSOUND_IsPlaying(channel) != 0;
}

bool sndFSound::s_isChannelPaused(int channel) {
    if (!s_initialized || channel == -1) return false;
    return FSOUND_GetPaused(channel) != 0;
}

void sndFSound::s_crossFade(int out, int in, int milliseconds) {
    if (s_initialized) FSOUND_CrossFade(out, in, milliseconds);
}

// --- Streams ----------------------------------------------------------------

FSOUND_STREAM* sndFSound::s_loadStream(const char* path, bool loop) {
    FSOUND_STREAM* stream = FSOUND_Stream_Open(path, kStreamMode + (loop ? 2 : 1), 0, 0);
    if (!stream)
        udLogger::log(udLogger::e_Error, "Could not open stream\n...%s\f", FMOD_ErrorString(FSOUND_GetError()));
    return stream;
}

void sndFSound::s_setStreamEndCB(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback, void* user) {
    if (stream && callback) FSOUND_Stream_SetEndCallback(stream, callback, user);
}

int sndFSound::s_playStream(FSOUND_STREAM* stream) { return stream ? FSOUND_Stream_Play(-1, stream) : -1; }

int sndFSound::s_playStreamPaused(FSOUND_STREAM* stream) {
    return stream ? FSOUND_Stream_PlayEx(-1, stream, nullptr, 1) : -1;
}

int sndFSound::s_playStream(FSOUND_STREAM* stream, bool paused) {
    return paused ? s_playStreamPaused(stream) : s_playStream(stream);
}

void sndFSound::s_closeStream(FSOUND_STREAM* stream) {
    if (stream) FSOUND_Stream_Close(stream);
}

void sndFSound::s_clearStreamEndCB(FSOUND_STREAM* stream) {
    if (stream) FSOUND_Stream_SetEndCallback(stream, nullptr, nullptr);
}

int sndFSound::s_streamTimeLeft(FSOUND_STREAM* stream) {
    if (!stream || FSOUND_Stream_GetFramesLeft(stream) < 0) return -1;
    const int left = FSOUND_Stream_GetLengthMs(stream) - FSOUND_Stream_GetTime(stream);
    return left < 0 ? 0 : left;
}

bool sndFSound::s_chainStream(FSOUND_STREAM* stream, FSOUND_STREAM* next) {
    return stream && FSOUND_Stream_SetNext(stream, next) != 0;
}

bool sndFSound::s_setStreamLoopPoints(FSOUND_STREAM* stream, unsigned int loopStart, unsigned int loopEnd, bool loop) {
    if (!stream || !FSOUND_Stream_SetLoopPoints(stream, loopStart, loopEnd)) return false;
    if (loop) {
        const unsigned int loopBits = FSOUND_LOOP_OFF | FSOUND_LOOP_NORMAL | FSOUND_LOOP_BIDI;
        FSOUND_Stream_SetMode(stream, (FSOUND_Stream_GetMode(stream) & ~loopBits) | FSOUND_LOOP_NORMAL);
    }
    return true;
}

// --- Modules ----------------------------------------------------------------

FMUSIC_MODULE* sndFSound::s_loadModule(const char* path) {
    if (!path || !*path) return nullptr;
    return FMUSIC_LoadSong(path);
}

void sndFSound::s_playModule(FMUSIC_MODULE* module) {
    if (module) FMUSIC_PlaySong(module);
}

void sndFSound::s_pauseModule(FMUSIC_MODULE* module, bool pause) {
    if (module) FMUSIC_SetPaused(module, pause);
}

void sndFSound::s_setModuleVolume(FMUSIC_MODULE* module, int volume) {
    if (module) FMUSIC_SetMasterVolume(module, volume);
}

void sndFSound::s_closeModule(FMUSIC_MODULE* module) {
    if (module) FMUSIC_FreeSong(module);
}

bool sndFSound::s_isModulePlaying(FMUSIC_MODULE* module) {
    return s_initialized && module && !FMUSIC_IsFinished(module);
}

int sndFSound::s_getModuleOrder(FMUSIC_MODULE* module) {
    if (!s_initialized || !module) return -1;
    return FMUSIC_GetOrder(module);
}
