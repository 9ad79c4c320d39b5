// Mixer benchmark: 10 s of 44100 Hz stereo output with 24 looping voices
// resampled at odd rates (16-bit mono, 8-bit mono and 16-bit stereo), mixed
// in the same run by
// - the engine (non-real-time output),
// - OpenAL Soft, an established software mixer, through its loopback device
//   with its linear resampler (when tools/setup.d/openal.sh could build it),
// - a straightforward per-sample floating-point reference mix.
// Prints each as a multiple of real time and in nanoseconds per voice-sample
// (one voice's contribution to one output frame), the ratios, a check that
// every mix is as long as asked and not silent, and that the engine agrees
// with the reference.
#include "BenchTarget.h"
#include "fmod.h"
#include "fmod_testctl.h"

#include <windows.h>

#ifdef HAVE_OPENAL_SOFT
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const int RATE = 44100;
const int VOICES = 24;
const int SECONDS = 10;
const int BLOCK_MS = 100;

struct Voice {
    int bits, channels, frames, freq, volume, pan;
    std::vector<short> pcm16;        // 16-bit data
    std::vector<signed char> pcm8;   // 8-bit data (signed)
};

double now()
{
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return (double)c.QuadPart / (double)f.QuadPart;
}

std::vector<Voice> makeVoices()
{
    std::vector<Voice> v(VOICES);
    for (int i = 0; i < VOICES; ++i) {
        Voice& x = v[i];
        x.bits = i % 3 == 1 ? 8 : 16;
        x.channels = i % 3 == 2 ? 2 : 1;
        x.frames = 3001 + i * 977;
        x.freq = 11025 + i * 2417 + 13;  // odd rates from 11 kHz to 67 kHz
        x.volume = 60 + i * 7;
        x.pan = i * 11;
        int n = x.frames * x.channels;
        for (int s = 0; s < n; ++s) {
            double t = (double)(s / x.channels) / x.frames;
            int val = (int)(9000 * std::sin(2 * 3.14159265 * (3 + i) * t * (1 + s % x.channels)));
            if (x.bits == 8)
                x.pcm8.push_back((signed char)(val >> 8));
            else
                x.pcm16.push_back((short)val);
        }
    }
    return v;
}

// The reference: every output frame asks every voice for its value, in
// floating point, with the bounds and loop tests inside the loop.
void referenceMix(const std::vector<Voice>& voices, std::vector<short>& out, int frames)
{
    std::vector<double> pos(voices.size(), 0.0);
    out.resize((size_t)frames * 2);
    for (int f = 0; f < frames; ++f) {
        float l = 0, r = 0;
        for (size_t i = 0; i < voices.size(); ++i) {
            const Voice& v = voices[i];
            int idx = (int)pos[i];
            float frac = (float)(pos[i] - idx);
            int next = idx + 1 < v.frames ? idx + 1 : 0;
            float gl = v.volume / 255.0f * (v.pan <= 128 ? 1.0f : (255 - v.pan) / 127.0f);
            float gr = v.volume / 255.0f * (v.pan >= 128 ? 1.0f : v.pan / 128.0f);
            for (int c = 0; c < v.channels; ++c) {
                float a, b;
                if (v.bits == 8) {
                    a = v.pcm8[(size_t)idx * v.channels + c] * 256.0f;
                    b = v.pcm8[(size_t)next * v.channels + c] * 256.0f;
                } else {
                    a = v.pcm16[(size_t)idx * v.channels + c];
                    b = v.pcm16[(size_t)next * v.channels + c];
                }
                float s = a + (b - a) * frac;
                if (v.channels == 1) {
                    l += s * gl;
                    r += s * gr;
                } else if (c == 0) {
                    l += s * gl;
                } else {
                    r += s * gr;
                }
            }
            pos[i] += (double)v.freq / RATE;
            if (pos[i] >= v.frames)
                pos[i] -= v.frames;
        }
        out[2 * f] = (short)(l < -32768 ? -32768 : l > 32767 ? 32767 : l);
        out[2 * f + 1] = (short)(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
    }
}

void collect(const short* pcm, int frames, void* user)
{
    std::vector<short>* o = (std::vector<short>*)user;
    o->insert(o->end(), pcm, pcm + 2 * frames);
}

// What a mix delivered: its length and its loudest sample, overall and in
// its last block (a mix that stopped early is silent there).
struct Delivered {
    long frames = 0;
    int peak = 0, lastPeak = 0;

    void add(const short* pcm, int n)
    {
        lastPeak = 0;
        for (int i = 0; i < 2 * n; ++i)
            lastPeak = std::max(lastPeak, std::abs((int)pcm[i]));
        peak = std::max(peak, lastPeak);
        frames += n;
    }
    bool sound(long expected) const { return frames == expected && peak > 1000 && lastPeak > 1000; }
};

void deliverTap(const short* pcm, int frames, void* user)
{
    ((Delivered*)user)->add(pcm, frames);
}

bool setUpEngine(const std::vector<Voice>& voices, std::vector<int>& channels)
{
    FSOUND_SetOutput(FSOUND_OUTPUT_NOSOUND_NONREALTIME);
    FSOUND_SetBufferSize(BLOCK_MS);
    if (!FSOUND_Init(RATE, 32, 0)) {
        printf("FSOUND_Init failed: %d\n", FSOUND_GetError());
        return false;
    }
    for (const Voice& v : voices) {
        unsigned mode = (v.bits == 8 ? FSOUND_8BITS : FSOUND_16BITS) | (v.channels == 2 ? FSOUND_STEREO : FSOUND_MONO);
        FSOUND_SAMPLE* s = FSOUND_Sample_Alloc(FSOUND_FREE, v.frames, mode | FSOUND_LOOP_NORMAL, v.freq, v.volume,
                                               v.pan, 255);
        const void* data = v.bits == 8 ? (const void*)v.pcm8.data() : (const void*)v.pcm16.data();
        int ch = s && FSOUND_Sample_Upload(s, (void*)data, mode | FSOUND_SIGNED) ? FSOUND_PlaySound(FSOUND_FREE, s) : -1;
        if (ch < 0) {
            printf("voice setup failed: %d\n", FSOUND_GetError());
            return false;
        }
        channels.push_back(ch);
    }
    return true;
}

#ifdef HAVE_OPENAL_SOFT
// The same voices in OpenAL Soft: one looping source per voice, its buffer
// at the voice's rate, its gain and (for mono) its position from the voice's
// volume and pan, rendered into 16-bit stereo by the loopback device.
class OpenALSoft {
public:
    ~OpenALSoft()
    {
        if (m_ctx) {
            alDeleteSources((ALsizei)m_sources.size(), m_sources.data());
            alDeleteBuffers((ALsizei)m_buffers.size(), m_buffers.data());
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(m_ctx);
        }
        if (m_dev)
            alcCloseDevice(m_dev);
    }

    bool open(const std::vector<Voice>& voices)
    {
        m_dev = alcLoopbackOpenDeviceSOFT(nullptr);
        if (!m_dev || !alcIsRenderFormatSupportedSOFT(m_dev, RATE, ALC_STEREO_SOFT, ALC_SHORT_SOFT))
            return fail("no loopback device for 16-bit stereo");
        // Our engine clips and neither dithers nor limits: no limiter here.
        const ALCint attrs[] = {ALC_FREQUENCY, RATE, ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                ALC_SHORT_SOFT, ALC_MONO_SOURCES, 32, ALC_STEREO_SOURCES, 32, ALC_HRTF_SOFT, ALC_FALSE,
                                ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
        m_ctx = alcCreateContext(m_dev, attrs);
        if (!m_ctx || !alcMakeContextCurrent(m_ctx))
            return fail("no context");
        const char* version = alGetString(AL_VERSION);
        snprintf(m_version, sizeof(m_version), "%s", version ? version : "?");
        int linear = -1;
        for (ALint i = 0; i < alGetInteger(AL_NUM_RESAMPLERS_SOFT); ++i) {
            const char* name = alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, i);
            if (name && _stricmp(name, "Linear") == 0)
                linear = i;
        }
        if (linear < 0)
            return fail("no linear resampler");
        alDistanceModel(AL_NONE);
        m_sources.resize(voices.size());
        m_buffers.resize(voices.size());
        alGenSources((ALsizei)voices.size(), m_sources.data());
        alGenBuffers((ALsizei)voices.size(), m_buffers.data());
        for (size_t i = 0; i < voices.size(); ++i) {
            const Voice& v = voices[i];
            if (v.bits == 8) {
                std::vector<unsigned char> u8(v.pcm8.size());  // OpenAL's 8-bit data is unsigned
                for (size_t k = 0; k < u8.size(); ++k)
                    u8[k] = (unsigned char)(v.pcm8[k] + 128);
                alBufferData(m_buffers[i], v.channels == 2 ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8, u8.data(),
                             (ALsizei)u8.size(), v.freq);
            } else {
                alBufferData(m_buffers[i], v.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, v.pcm16.data(),
                             (ALsizei)(v.pcm16.size() * sizeof(short)), v.freq);
            }
            ALuint s = m_sources[i];
            alSourcei(s, AL_BUFFER, (ALint)m_buffers[i]);
            alSourcei(s, AL_LOOPING, AL_TRUE);
            alSourcei(s, AL_SOURCE_RESAMPLER_SOFT, linear);
            alSourcef(s, AL_GAIN, v.volume / 255.0f);
            float x = std::max(-1.0f, std::min(1.0f, (v.pan - 128) / 127.0f));
            alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
            alSource3f(s, AL_POSITION, x, 0.0f, -std::sqrt(1.0f - x * x));
        }
        alSourcePlayv((ALsizei)m_sources.size(), m_sources.data());
        if (alGetError() != AL_NO_ERROR)
            return fail("source setup failed");
        return true;
    }

    /// Renders `frames` frames in blocks like the engine's; counts them into `d` when given.
    bool render(std::vector<short>& block, int frames, Delivered* d)
    {
        const int n = (int)block.size() / 2;
        for (int done = 0; done < frames; done += n) {
            alcRenderSamplesSOFT(m_dev, block.data(), n);
            if (d)
                d->add(block.data(), n);
        }
        return alcGetError(m_dev) == ALC_NO_ERROR;
    }
    const char* version() const { return m_version; }

private:
    bool fail(const char* what)
    {
        printf("  OpenAL Soft: %s\n", what);
        return false;
    }

    ALCdevice* m_dev = nullptr;
    ALCcontext* m_ctx = nullptr;
    std::vector<ALuint> m_sources, m_buffers;
    char m_version[64] = "";
};
#endif

void printMix(const char* name, double seconds, long voiceFrames)
{
    printf("  %-16s %8.1f ms  %7.1fx real time  %6.3f ns per voice-sample\n", name, seconds * 1000, SECONDS / seconds,
           seconds * 1e9 / (double)voiceFrames);
}

}  // namespace

// Mixes the whole length through the engine; with `changing`, every voice
// changes its volume and pan before each block (so that every block glides).
double timeEngine(const std::vector<Voice>& voices, const std::vector<int>& channels, bool changing)
{
    double t0 = now();
    for (int i = 0; i < SECONDS * 1000 / BLOCK_MS; ++i) {
        if (changing) {
            for (size_t v = 0; v < voices.size(); ++v) {
                FSOUND_SetVolume(channels[v], i & 1 ? voices[v].volume : voices[v].volume / 2);
                FSOUND_SetPan(channels[v], i & 1 ? voices[v].pan : 255 - voices[v].pan);
            }
        }
        FSOUND_Update();
    }
    return now() - t0;
}

int main()
{
    printBenchTarget("bench_mixer");
    std::vector<Voice> voices = makeVoices();
    std::vector<int> channels;
    if (!setUpEngine(voices, channels))
        return 1;
    const int updates = SECONDS * 1000 / BLOCK_MS;
    const int frames = RATE * SECONDS;
    const long voiceFrames = (long)frames * VOICES;

    // Both mixes of the same first second must agree (rounding aside) once
    // the engine's voices have faded in.
    std::vector<short> engineOut, refOut;
    fmTest_SetTap(collect, &engineOut);
    for (int i = 0; i < 1000 / BLOCK_MS; ++i)
        FSOUND_Update();
    fmTest_SetTap(nullptr, nullptr);
    referenceMix(voices, refOut, RATE);
    int maxDiff = 0;
    for (size_t i = 2 * RATE / 100; i < refOut.size(); ++i)
        maxDiff = std::max(maxDiff, std::abs(refOut[i] - engineOut[i]));

    // One untimed pass of each mix checks what it delivers.
    Delivered engineCheck;
    fmTest_SetTap(deliverTap, &engineCheck);
    for (int i = 0; i < updates; ++i)
        FSOUND_Update();
    fmTest_SetTap(nullptr, nullptr);
    bool ok = engineCheck.sound(frames);

#ifdef HAVE_OPENAL_SOFT
    OpenALSoft al;
    std::vector<short> alBlock((size_t)RATE * BLOCK_MS / 1000 * 2);
    Delivered alCheck;
    bool alOk = al.open(voices) && al.render(alBlock, frames, &alCheck);
    ok = ok && alOk && alCheck.sound(frames);
    double bestAL = 1e9;
#endif

    // Runs take turns, so that a busy machine slows each alike.
    const int RUNS = 5;
    double bestEngine = 1e9, bestPlain = 1e9, bestRef = 1e9, bestGlide = 1e9, bestJump = 1e9;
    std::vector<short> sink;
    for (int run = 0; run < RUNS; ++run) {
        bestEngine = std::min(bestEngine, timeEngine(voices, channels, false));
        fmTest_PlainMixer(1);
        bestPlain = std::min(bestPlain, timeEngine(voices, channels, false));
        fmTest_PlainMixer(0);
        double t0 = now();
        referenceMix(voices, sink, frames);
        bestRef = std::min(bestRef, now() - t0);
#ifdef HAVE_OPENAL_SOFT
        if (alOk) {
            double t3 = now();
            al.render(alBlock, frames, nullptr);
            bestAL = std::min(bestAL, now() - t3);
        }
#endif
    }
    // The glides' cost is a few per cent: more turns, so that it shows
    // through a busy machine's noise.
    for (int run = 0; run < 4 * RUNS; ++run) {
        bestGlide = std::min(bestGlide, timeEngine(voices, channels, true));
        fmTest_NoRamps(1);
        bestJump = std::min(bestJump, timeEngine(voices, channels, true));
        fmTest_NoRamps(0);
    }
    FSOUND_Close();
    printf("mixer: %d voices, %d s at %d Hz, odd rates, linear interpolation, best of %d\n", VOICES, SECONDS, RATE,
           RUNS);
    printMix("engine mix", bestEngine, voiceFrames);
    printBenchGoal("engine at least 1000x real time for 24 voices", SECONDS / bestEngine >= 1000.0);
    printMix("engine, plain", bestPlain, voiceFrames);
#ifdef HAVE_OPENAL_SOFT
    if (alOk) {
        printMix("OpenAL Soft mix", bestAL, voiceFrames);
        printf("  OpenAL Soft set-up: loopback device, 44100 Hz 16-bit stereo; resampler \"Linear\" on every\n"
               "    source (AL_SOURCE_RESAMPLER_SOFT); HRTF and output limiter off; no distance attenuation;\n"
               "    mono voices placed left to right by their pan; the engine mixes with its linear interpolation\n");
        printf("  engine / OpenAL Soft speed: %.2fx (its AL_VERSION: \"%s\")\n", bestAL / bestEngine, al.version());
        printBenchGoal("engine at least 1.5x OpenAL Soft's speed", bestAL / bestEngine >= 1.5);
    }
    printf("  delivered: engine %ld frames, peak %d; OpenAL Soft %ld frames, peak %d (of %d frames each)\n",
           engineCheck.frames, engineCheck.peak, alCheck.frames, alCheck.peak, frames);
#else
#ifndef OPENAL_SOFT_MISSING
#define OPENAL_SOFT_MISSING "unknown reason"
#endif
    printf("  OpenAL Soft mix  not available: %s\n", OPENAL_SOFT_MISSING);
    printf("  delivered: engine %ld frames, peak %d (of %d frames)\n", engineCheck.frames, engineCheck.peak, frames);
#endif
    printMix("reference mix", bestRef, voiceFrames);
    printf("  engine / reference speed: %.2fx; largest sample difference: %d\n", bestRef / bestEngine, maxDiff);
    printf("  engine SSE2 / plain loops speed: %.2fx\n", bestPlain / bestEngine);
    printf("  every voice changing volume and pan each %d ms: %.1f ms gliding, %.1f ms jumping; glides cost %+.1f%%\n",
           BLOCK_MS, bestGlide * 1000, bestJump * 1000, (bestGlide / bestJump - 1) * 100);
    if (!ok) {
        printf("  a mix was cut short or silent\n");
        return 1;
    }
    return 0;
}
