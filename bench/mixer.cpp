// Mixer benchmark: 10 s of 44100 Hz stereo output with 24 looping voices
// resampled at odd rates (16-bit mono, 8-bit mono and 16-bit stereo), mixed
// in the same run by
// - the engine (non-real-time output), with each of its resamplers,
// - OpenAL Soft, an established software mixer, through its loopback device
//   with its resamplers (when tools/setup.d/openal.sh could build it),
// - a bare SSE2 loop that does only what linear resampling must (interpolate,
//   scale, add),
// - a straightforward per-sample floating-point reference mix.
// Prints each as a multiple of real time and in nanoseconds per voice-sample
// (one voice's contribution to one output frame), the ratios, a check that
// every mix is as long as asked and not silent, and that the engine agrees
// with the reference.
//
// Then the resamplers' quality, the engine's and OpenAL Soft's on the same
// input: sines at 0.05 to 0.45 of the source rate, from 11025, 22050 and
// 32000 Hz to 44100 Hz, each measured for everything in the output but the
// sine (THD+N) and for its largest single unwanted component (the worst
// image), relative to the sine; with BENCH_DETAIL set in the environment,
// the figures of each sine too.
#include "BenchTarget.h"
#include "fmod.h"
#include "fmod_testctl.h"

#include <emmintrin.h>
#include <windows.h>

#ifdef HAVE_OPENAL_SOFT
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#endif

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int RATE = 44100;
const int VOICES = 24;
const int SECONDS = 10;
const int BLOCK_MS = 100;

struct Voice {
    int bits, channels, frames, freq, volume, pan;
    std::vector<short> pcm16;       // 16-bit data
    std::vector<signed char> pcm8;  // 8-bit data (signed)
};

double now() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return (double)c.QuadPart / (double)f.QuadPart;
}

std::vector<Voice> makeVoices() {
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
void referenceMix(const std::vector<Voice>& voices, std::vector<short>& out, int frames) {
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
            if (pos[i] >= v.frames) pos[i] -= v.frames;
        }
        out[2 * f] = (short)(l < -32768 ? -32768 : l > 32767 ? 32767 : l);
        out[2 * f + 1] = (short)(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
    }
}

void collect(const short* pcm, int frames, void* user) {
    std::vector<short>* o = (std::vector<short>*)user;
    o->insert(o->end(), pcm, pcm + 2 * frames);
}

// What a mix delivered: its length and its loudest sample, overall and in
// its last block (a mix that stopped early is silent there).
struct Delivered {
    long frames = 0;
    int peak = 0, lastPeak = 0;

    void add(const short* pcm, int n) {
        lastPeak = 0;
        for (int i = 0; i < 2 * n; ++i) lastPeak = std::max(lastPeak, std::abs((int)pcm[i]));
        peak = std::max(peak, lastPeak);
        frames += n;
    }
    bool sound(long expected) const { return frames == expected && peak > 1000 && lastPeak > 1000; }
};

void deliverTap(const short* pcm, int frames, void* user) { ((Delivered*)user)->add(pcm, frames); }

// Opens the engine with the non-real-time output and the mixer type given.
bool openEngine(int mixer) {
    FSOUND_Close();
    FSOUND_SetOutput(FSOUND_OUTPUT_NOSOUND_NONREALTIME);
    FSOUND_SetBufferSize(BLOCK_MS);
    FSOUND_SetMixer(mixer);
    if (!FSOUND_Init(RATE, 32, 0)) {
        printf("FSOUND_Init failed: %d\n", FSOUND_GetError());
        return false;
    }
    return true;
}

// Plays the voices on the open engine.
bool setUpEngine(const std::vector<Voice>& voices, std::vector<int>& channels) {
    for (const Voice& v : voices) {
        unsigned mode = (v.bits == 8 ? FSOUND_8BITS : FSOUND_16BITS) | (v.channels == 2 ? FSOUND_STEREO : FSOUND_MONO);
        FSOUND_SAMPLE* s =
            FSOUND_Sample_Alloc(FSOUND_FREE, v.frames, mode | FSOUND_LOOP_NORMAL, v.freq, v.volume, v.pan, 255);
        const void* data = v.bits == 8 ? (const void*)v.pcm8.data() : (const void*)v.pcm16.data();
        int ch =
            s && FSOUND_Sample_Upload(s, (void*)data, mode | FSOUND_SIGNED) ? FSOUND_PlaySound(FSOUND_FREE, s) : -1;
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
// volume and pan, rendered into stereo by the loopback device (16-bit for
// speed, as the engine's; floating point for quality, so that its figures
// are its resampler's and not its output's).
class OpenALSoft {
public:
    ~OpenALSoft() {
        if (m_ctx) {
            if (!m_sources.empty()) alDeleteSources((ALsizei)m_sources.size(), m_sources.data());
            if (!m_buffers.empty()) alDeleteBuffers((ALsizei)m_buffers.size(), m_buffers.data());
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(m_ctx);
        }
        if (m_dev) alcCloseDevice(m_dev);
    }

    bool open(ALCint type) {
        m_type = type;
        m_dev = alcLoopbackOpenDeviceSOFT(nullptr);
        if (!m_dev || !alcIsRenderFormatSupportedSOFT(m_dev, RATE, ALC_STEREO_SOFT, type))
            return fail("no loopback device for the stereo format");
        // Our engine clips and neither dithers nor limits: no limiter here.
        const ALCint attrs[] = {ALC_FREQUENCY,
                                RATE,
                                ALC_FORMAT_CHANNELS_SOFT,
                                ALC_STEREO_SOFT,
                                ALC_FORMAT_TYPE_SOFT,
                                type,
                                ALC_MONO_SOURCES,
                                32,
                                ALC_STEREO_SOURCES,
                                32,
                                ALC_HRTF_SOFT,
                                ALC_FALSE,
                                ALC_OUTPUT_LIMITER_SOFT,
                                ALC_FALSE,
                                0};
        m_ctx = alcCreateContext(m_dev, attrs);
        if (!m_ctx || !alcMakeContextCurrent(m_ctx)) return fail("no context");
        const char* version = alGetString(AL_VERSION);
        snprintf(m_version, sizeof(m_version), "%s", version ? version : "?");
        alDistanceModel(AL_NONE);
        return true;
    }

    /// The index of the resampler named `name` exactly, or -1.
    int resampler(const char* name) const {
        for (ALint i = 0; i < alGetInteger(AL_NUM_RESAMPLERS_SOFT); ++i) {
            const char* n = alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, i);
            if (n && strcmp(n, name) == 0) return i;
        }
        return -1;
    }

    bool addVoices(const std::vector<Voice>& voices, int resampler) {
        m_sources.resize(voices.size());
        m_buffers.resize(voices.size());
        alGenSources((ALsizei)voices.size(), m_sources.data());
        alGenBuffers((ALsizei)voices.size(), m_buffers.data());
        for (size_t i = 0; i < voices.size(); ++i) {
            const Voice& v = voices[i];
            if (v.bits == 8) {
                std::vector<unsigned char> u8(v.pcm8.size());  // OpenAL's 8-bit data is unsigned
                for (size_t k = 0; k < u8.size(); ++k) u8[k] = (unsigned char)(v.pcm8[k] + 128);
                alBufferData(m_buffers[i], v.channels == 2 ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8, u8.data(),
                             (ALsizei)u8.size(), v.freq);
            } else {
                alBufferData(m_buffers[i], v.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, v.pcm16.data(),
                             (ALsizei)(v.pcm16.size() * sizeof(short)), v.freq);
            }
            ALuint s = m_sources[i];
            alSourcei(s, AL_BUFFER, (ALint)m_buffers[i]);
            alSourcei(s, AL_LOOPING, AL_TRUE);
            alSourcei(s, AL_SOURCE_RESAMPLER_SOFT, resampler);
            alSourcef(s, AL_GAIN, v.volume / 255.0f);
            float x = std::max(-1.0f, std::min(1.0f, (v.pan - 128) / 127.0f));
            alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
            alSource3f(s, AL_POSITION, x, 0.0f, -std::sqrt(1.0f - x * x));
        }
        alSourcePlayv((ALsizei)m_sources.size(), m_sources.data());
        if (alGetError() != AL_NO_ERROR) return fail("source setup failed");
        return true;
    }

    /// Every voice goes on with another resampler.
    void useResampler(int resampler) {
        for (ALuint s : m_sources) alSourcei(s, AL_SOURCE_RESAMPLER_SOFT, resampler);
    }

    /// Renders `frames` 16-bit frames in blocks like the engine's; counts them into `d` when given.
    bool render(std::vector<short>& block, int frames, Delivered* d) {
        const int n = (int)block.size() / 2;
        for (int done = 0; done < frames; done += n) {
            alcRenderSamplesSOFT(m_dev, block.data(), n);
            if (d) d->add(block.data(), n);
        }
        return alcGetError(m_dev) == ALC_NO_ERROR;
    }

    /// Plays 16-bit mono `pcm` at `rate` once, centred, with `resampler`;
    /// gives the left side of the first `frames` frames (floating-point
    /// device), empty on failure.
    std::vector<float> tone(const std::vector<short>& pcm, int rate, int resampler, int frames) {
        std::vector<float> left;
        ALuint buf = 0, src = 0;
        alGenBuffers(1, &buf);
        alGenSources(1, &src);
        alBufferData(buf, AL_FORMAT_MONO16, pcm.data(), (ALsizei)(pcm.size() * sizeof(short)), rate);
        alSourcei(src, AL_BUFFER, (ALint)buf);
        alSourcei(src, AL_SOURCE_RESAMPLER_SOFT, resampler);
        alSourcei(src, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(src, AL_POSITION, 0.0f, 0.0f, -1.0f);
        alSourcePlay(src);
        if (alGetError() == AL_NO_ERROR) {
            std::vector<float> out(2 * (size_t)frames);
            alcRenderSamplesSOFT(m_dev, out.data(), frames);
            for (int i = 0; i < frames; ++i) left.push_back(out[2 * (size_t)i]);
        }
        alSourceStop(src);
        alDeleteSources(1, &src);
        alDeleteBuffers(1, &buf);
        return left;
    }
    const char* version() const { return m_version; }

private:
    bool fail(const char* what) {
        printf("  OpenAL Soft: %s\n", what);
        return false;
    }

    ALCint m_type = 0;
    ALCdevice* m_dev = nullptr;
    ALCcontext* m_ctx = nullptr;
    std::vector<ALuint> m_sources, m_buffers;
    char m_version[64] = "";
};
#endif

// ---- the bare loop ----

// The least a mixer can do for one voice-sample: the same voices as 16-bit
// data (8-bit widened), each followed by its loop's first frames so that
// every pair read lies in it, mixed four frames a step with SSE2: two frames
// interpolated by one multiply-add, scaled and added by another. No glides,
// no loop or end tests inside the loop, no dispatch.
struct BareVoice {
    std::vector<short> pcm;
    int channels;
    uint32_t frames;
    uint64_t step, pos;
    int gl, gr;
};

std::vector<BareVoice> bareVoices(const std::vector<Voice>& voices) {
    std::vector<BareVoice> out;
    for (const Voice& v : voices) {
        BareVoice b;
        b.channels = v.channels;
        b.frames = (uint32_t)v.frames;
        for (int i = 0; i < v.frames * v.channels; ++i)
            b.pcm.push_back(v.bits == 8 ? (short)(v.pcm8[i] * 256) : v.pcm16[i]);
        // Four frames a step go up to seven frames past the end (at 1.5
        // times the output rate): the loop's first eight frames follow it.
        for (int c = 0; c < 8 * v.channels; ++c) b.pcm.push_back(b.pcm[(size_t)c % b.pcm.size()]);
        b.step = ((uint64_t)v.freq << 32) / RATE;
        b.pos = 0;
        int pl = v.pan <= 128 ? 256 : (255 - v.pan) * 256 / 127, pr = v.pan >= 128 ? 256 : v.pan * 2;
        b.gl = (v.volume * pl + 127) / 255;
        b.gr = (v.volume * pr + 127) / 255;
        out.push_back(b);
    }
    return out;
}

// (SSE2 by attribute: 32-bit x86 builds without it by default.)
#define BARE_SSE2 __attribute__((target("sse2"), force_align_arg_pointer))

BARE_SSE2 void bareRun(BareVoice& v, int* acc, int n) {
    const __m128i gains = _mm_setr_epi32(v.gl, v.gr, v.gl, v.gr);
    const int ch = v.channels;
    const short* const base = v.pcm.data() + (size_t)(uint32_t)(v.pos >> 32) * ch;
    // Four positions as 64-bit lanes counted from `base`: their fractions
    // give the weights, their whole parts the frames.
    const uint64_t first = (uint32_t)v.pos, step = v.step;
    __m128i p01 = _mm_set_epi64x((long long)(first + step), (long long)first);
    __m128i p23 = _mm_set_epi64x((long long)(first + 3 * step), (long long)(first + 2 * step));
    const __m128i step4 = _mm_set1_epi64x((long long)(4 * step));
    const __m128i one = _mm_set1_epi32(1 << 14);
    alignas(16) uint32_t whole[4];
    for (int i = 0; i < n; i += 4) {  // whole steps: the accumulator has room past the block
        const __m128 a4 = _mm_castsi128_ps(p01), b4 = _mm_castsi128_ps(p23);
        const __m128i w = _mm_srli_epi32(_mm_castps_si128(_mm_shuffle_ps(a4, b4, _MM_SHUFFLE(2, 0, 2, 0))), 18);
        const __m128i wt = _mm_or_si128(_mm_sub_epi32(one, w), _mm_slli_epi32(w, 16));  // (16384 - w, w)
        _mm_store_si128((__m128i*)whole, _mm_castps_si128(_mm_shuffle_ps(a4, b4, _MM_SHUFFLE(3, 1, 3, 1))));
        p01 = _mm_add_epi64(p01, step4);
        p23 = _mm_add_epi64(p23, step4);
        int* a = acc + 2 * i;
        if (ch == 1) {
            int pairs[4];
            for (int k = 0; k < 4; ++k) memcpy(&pairs[k], base + whole[k], sizeof(int));
            __m128i s = _mm_srai_epi32(_mm_madd_epi16(_mm_setr_epi32(pairs[0], pairs[1], pairs[2], pairs[3]), wt), 14);
            __m128i lo = _mm_unpacklo_epi32(s, s), hi = _mm_unpackhi_epi32(s, s);
            _mm_storeu_si128((__m128i*)a, _mm_add_epi32(_mm_loadu_si128((__m128i*)a), _mm_madd_epi16(lo, gains)));
            _mm_storeu_si128((__m128i*)(a + 4),
                             _mm_add_epi32(_mm_loadu_si128((__m128i*)(a + 4)), _mm_madd_epi16(hi, gains)));
        } else {
            const __m128i w01 = _mm_unpacklo_epi32(wt, wt), w23 = _mm_unpackhi_epi32(wt, wt);
            for (int k = 0; k < 4; k += 2) {
                __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(base + 2 * (size_t)whole[k])),
                                               _mm_loadl_epi64((const __m128i*)(base + 2 * (size_t)whole[k + 1])));
                x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
                __m128i s = _mm_srai_epi32(_mm_madd_epi16(x, k ? w23 : w01), 14);
                _mm_storeu_si128((__m128i*)(a + 2 * k),
                                 _mm_add_epi32(_mm_loadu_si128((__m128i*)(a + 2 * k)), _mm_madd_epi16(s, gains)));
            }
        }
    }
    v.pos += step * (uint64_t)((n + 3) & ~3);
}

// Mixes the whole length: each voice in runs up to its end, where it wraps.
BARE_SSE2 double timeBare(std::vector<BareVoice>& voices, std::vector<int>& acc, std::vector<short>& out) {
    const int block = RATE * BLOCK_MS / 1000;
    double t0 = now();
    for (int b = 0; b < SECONDS * 1000 / BLOCK_MS; ++b) {
        std::fill(acc.begin(), acc.end(), 0);
        for (BareVoice& v : voices) {
            // Runs of whole steps up to the loop's end (the last one reaching
            // past it into the copied frames).
            for (int done = 0; done < block;) {
                if ((v.pos >> 32) >= v.frames) v.pos -= (uint64_t)v.frames << 32;
                uint64_t left = (((uint64_t)v.frames << 32) - v.pos + v.step - 1) / v.step;
                int n = (int)std::min<uint64_t>((left + 3) & ~(uint64_t)3, (uint64_t)(block - done));
                bareRun(v, acc.data() + 2 * done, n);
                done += n;
            }
        }
        for (int i = 0; i + 8 <= 2 * block; i += 8) {
            __m128i x = _mm_packs_epi32(_mm_srai_epi32(_mm_loadu_si128((__m128i*)&acc[i]), 8),
                                        _mm_srai_epi32(_mm_loadu_si128((__m128i*)&acc[i + 4]), 8));
            _mm_storeu_si128((__m128i*)&out[i], x);
        }
    }
    return now() - t0;
}

// ---- quality ----

const int TONE_RATES[] = {11025, 22050, 32000};
const double TONE_SHARES[] = {0.05, 0.15, 0.25, 0.35, 0.45};  // of the source rate
const int TONE_AMP = 16384;                                   // half of full scale
const int SKIP = RATE / 10;                                   // past the start and its glide
const int ANALYSED = 16384;

std::vector<short> toneData(double hz, int rate) {
    std::vector<short> pcm((size_t)rate);  // one second
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = (short)std::lround(TONE_AMP * std::sin(2 * 3.14159265358979323846 * hz * (double)i / rate));
    return pcm;
}

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> wl = std::polar(1.0, -2 * 3.14159265358979323846 / (double)len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= wl) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

struct Measured {
    double thdn = -999, image = -999;  // dB relative to the sine
    void worst(const Measured& m) {
        thdn = std::max(thdn, m.thdn);
        image = std::max(image, m.image);
    }
};

// The least-squares fit of a sine of angular frequency `om` (and an offset)
// to ANALYSED frames of `y`: its sine and cosine parts and the offset.
struct Fit {
    double a, b, d;
};

Fit fitSine(const std::vector<float>& y, double om, int from = 0, int count = ANALYSED) {
    double m[3][4] = {};
    for (int i = from; i < from + count; ++i) {
        const double b[3] = {std::sin(om * i), std::cos(om * i), 1.0}, v = y[(size_t)(SKIP + i)];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
            m[r][3] += b[r] * v;
        }
    }
    for (int c = 0; c < 3; ++c)  // Gauss-Jordan; the system is well conditioned
        for (int r = 0; r < 3; ++r)
            if (r != c) {
                const double f = m[r][c] / m[c][c];
                for (int k = c; k < 4; ++k) m[r][k] -= f * m[c][k];
            }
    return {m[0][3] / m[0][0], m[1][3] / m[1][1], m[2][3] / m[2][2]};
}

// Fits the sine near `hz` (with an offset) to ANALYSED frames of `y` by least
// squares, its frequency too: a resampler whose position has fewer fraction
// bits plays a pitch off by a few millionths, which no ear hears and which
// must not count as distortion (the phase the two halves show differs by
// the error times half the length). Everything left is the THD+N; the
// largest peak of what is left (Blackman-Harris window, away from the sine
// and from 0 Hz) is the worst image.
Measured analyse(const std::vector<float>& y, double hz) {
    const double pi = 3.14159265358979323846;
    double om = 2 * pi * hz / RATE;
    for (int i = 0; i < 4; ++i) {
        const Fit h1 = fitSine(y, om, 0, ANALYSED / 2), h2 = fitSine(y, om, ANALYSED / 2, ANALYSED / 2);
        double turn = std::atan2(h2.b, h2.a) - std::atan2(h1.b, h1.a);
        turn = std::remainder(turn, 2 * pi);
        om += turn / (ANALYSED / 2);
    }
    const Fit f = fitSine(y, om);
    const double a = f.a, b = f.b, d = f.d;
    double sine = 0, rest = 0, wsum = 0;
    std::vector<std::complex<double>> spectrum(ANALYSED);
    for (int i = 0; i < ANALYSED; ++i) {
        const double s = a * std::sin(om * i) + b * std::cos(om * i), r = y[(size_t)(SKIP + i)] - s - d;
        sine += s * s;
        rest += r * r;
        const double x = 2 * pi * i / ANALYSED;
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        wsum += w;
        spectrum[(size_t)i] = r * w;
    }
    fft(spectrum);
    const double amp = std::sqrt(a * a + b * b);
    const int bin = (int)std::lround(hz / RATE * ANALYSED);
    double peak = 0;
    for (int k = 8; k <= ANALYSED / 2; ++k)
        if (std::abs(k - bin) > 8) peak = std::max(peak, std::abs(spectrum[(size_t)k]));
    Measured out;
    out.thdn = 10 * std::log10(std::max(rest, 1e-30) / sine);
    out.image = 20 * std::log10(std::max(peak, 1e-30) / (amp * wsum / 2));
    return out;
}

void collectLeft(const short* pcm, int frames, void* user) {
    std::vector<float>* o = (std::vector<float>*)user;
    for (int i = 0; i < frames; ++i) o->push_back(pcm[2 * i]);
}

// The engine's resamplers, by the mixer type that selects each.
struct EngineMode {
    const char* name;
    int mixer;
};
const EngineMode ENGINE_MODES[] = {
    {"linear", FSOUND_MIXER_AUTODETECT}, {"cubic", FSOUND_MIXER_QUALITY_MMXP5}, {"sinc", FSOUND_MIXER_QUALITY_FPU}};
const int MODES = (int)(sizeof(ENGINE_MODES) / sizeof(ENGINE_MODES[0]));

// Worst THD+N and image of each source rate, over the sines, for a
// resampler that renders one tone: (pcm, rate, hz) -> output's left side.
template <typename Render>
void measureQuality(Render render, Measured (&out)[3]) {
    for (int r = 0; r < 3; ++r)
        for (double share : TONE_SHARES) {
            const double hz = share * TONE_RATES[r];
            std::vector<float> y = render(toneData(hz, TONE_RATES[r]), TONE_RATES[r]);
            if (y.size() < (size_t)(SKIP + ANALYSED)) {
                out[r].worst({999, 999});
                continue;
            }
            Measured one = analyse(y, hz);
            if (getenv("BENCH_DETAIL"))
                printf("    from %d Hz, sine of %.0f Hz: THD+N %.1f dB, worst image %.1f dB\n", TONE_RATES[r], hz,
                       one.thdn, one.image);
            out[r].worst(one);
        }
}

Measured engineQuality(int mixer, Measured (&out)[3]) {
    openEngine(mixer);
    measureQuality(
        [](const std::vector<short>& pcm, int rate) {
            std::vector<float> left;
            FSOUND_SAMPLE* s = FSOUND_Sample_Alloc(FSOUND_FREE, (int)pcm.size(),
                                                   FSOUND_16BITS | FSOUND_MONO | FSOUND_LOOP_OFF, rate, 255, 128, 255);
            if (s && FSOUND_Sample_Upload(s, (void*)pcm.data(), FSOUND_16BITS | FSOUND_MONO | FSOUND_SIGNED) &&
                FSOUND_PlaySound(FSOUND_FREE, s) >= 0) {
                fmTest_SetTap(collectLeft, &left);
                for (int i = 0; i < (SKIP + ANALYSED) / (RATE * BLOCK_MS / 1000) + 1; ++i) FSOUND_Update();
                fmTest_SetTap(nullptr, nullptr);
            }
            FSOUND_Sample_Free(s);
            return left;
        },
        out);
    Measured all;
    for (const Measured& m : out) all.worst(m);
    return all;
}

void printQuality(const char* name, const Measured (&m)[3]) {
    printf("  %-30s", name);
    for (const Measured& x : m) printf("  %7.1f %7.1f", x.thdn, x.image);
    printf("\n");
}

void printMix(const char* name, double seconds, long voiceFrames) {
    printf("  %-30s %8.1f ms  %7.1fx real time  %6.3f ns per voice-sample\n", name, seconds * 1000, SECONDS / seconds,
           seconds * 1e9 / (double)voiceFrames);
}

}  // namespace

// Mixes the whole length through the engine; with `changing`, every voice
// changes its volume and pan before each block (so that every block glides).
double timeEngine(const std::vector<Voice>& voices, const std::vector<int>& channels, bool changing) {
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

int main() {
    printBenchTarget("bench_mixer");
    std::vector<Voice> voices = makeVoices();
    std::vector<int> channels;
    if (!openEngine(FSOUND_MIXER_AUTODETECT) || !setUpEngine(voices, channels)) return 1;
    const int updates = SECONDS * 1000 / BLOCK_MS;
    const int frames = RATE * SECONDS;
    const long voiceFrames = (long)frames * VOICES;

    // Both mixes of the same first second must agree (rounding aside) once
    // the engine's voices have faded in.
    std::vector<short> engineOut, refOut;
    fmTest_SetTap(collect, &engineOut);
    for (int i = 0; i < 1000 / BLOCK_MS; ++i) FSOUND_Update();
    fmTest_SetTap(nullptr, nullptr);
    referenceMix(voices, refOut, RATE);
    int maxDiff = 0;
    for (size_t i = 2 * RATE / 100; i < refOut.size(); ++i)
        maxDiff = std::max(maxDiff, std::abs(refOut[i] - engineOut[i]));

    // One untimed pass of each mix checks what it delivers.
    bool ok = true;
    Delivered engineCheck[MODES];
    for (int m = 0; m < MODES; ++m) {
        channels.clear();
        if (!openEngine(ENGINE_MODES[m].mixer) || !setUpEngine(voices, channels)) return 1;
        fmTest_SetTap(deliverTap, &engineCheck[m]);
        for (int i = 0; i < updates; ++i) FSOUND_Update();
        fmTest_SetTap(nullptr, nullptr);
        ok = ok && engineCheck[m].sound(frames);
    }

#ifdef HAVE_OPENAL_SOFT
    // OpenAL Soft's resamplers of the same kinds as ours: its linear, its
    // 4-point ones and its band-limited sincs of 12 and 24 points (each
    // also in the "fast" form that leaves the table for playing faster than
    // the output rate out of the blend).
    struct Peer {
        const char* name;
        int index;
        double best;
    } peers[] = {{"Linear", -1, 1e9},          {"Cubic Spline", -1, 1e9},           {"4-point Gaussian", -1, 1e9},
                 {"11th order Sinc", -1, 1e9}, {"23rd order Sinc (fast)", -1, 1e9}, {"23rd order Sinc", -1, 1e9}};
    const int PEERS = (int)(sizeof(peers) / sizeof(peers[0]));
    const int SAME_KIND[MODES] = {0, 1, 5};  // the peer each of our modes is measured against
    OpenALSoft al;
    std::vector<short> alBlock((size_t)RATE * BLOCK_MS / 1000 * 2);
    Delivered alCheck;
    bool alOk = al.open(ALC_SHORT_SOFT);
    for (Peer& p : peers)
        if (alOk && (p.index = al.resampler(p.name)) < 0) {
            printf("  OpenAL Soft has no resampler \"%s\"\n", p.name);
            alOk = false;
        }
    alOk = alOk && al.addVoices(voices, peers[0].index) && al.render(alBlock, frames, &alCheck);
    ok = ok && alOk && alCheck.sound(frames);
#endif

    std::vector<BareVoice> bare = bareVoices(voices);
    std::vector<int> bareAcc(2 * (size_t)RATE * BLOCK_MS / 1000 + 8);  // whole steps of four frames
    std::vector<short> bareOut(bareAcc.size());

    // Runs take turns, so that a busy machine slows each alike.
    const int RUNS = 5;
    double bestMode[MODES] = {1e9, 1e9, 1e9};
    double bestPlain = 1e9, bestRef = 1e9, bestGlide = 1e9, bestJump = 1e9, bestBare = 1e9;
    std::vector<short> sink;
    for (int run = 0; run < RUNS; ++run) {
        for (int m = 0; m < MODES; ++m) {
            channels.clear();
            openEngine(ENGINE_MODES[m].mixer);
            setUpEngine(voices, channels);
            bestMode[m] = std::min(bestMode[m], timeEngine(voices, channels, false));
            if (m == 0) {
                fmTest_PlainMixer(1);
                bestPlain = std::min(bestPlain, timeEngine(voices, channels, false));
                fmTest_PlainMixer(0);
            }
        }
        if (__builtin_cpu_supports("sse2")) bestBare = std::min(bestBare, timeBare(bare, bareAcc, bareOut));
        double t0 = now();
        referenceMix(voices, sink, frames);
        bestRef = std::min(bestRef, now() - t0);
#ifdef HAVE_OPENAL_SOFT
        for (Peer& p : peers)
            if (alOk) {
                al.useResampler(p.index);
                al.render(alBlock, RATE, nullptr);  // settles on the new resampler
                double t3 = now();
                al.render(alBlock, frames, nullptr);
                p.best = std::min(p.best, now() - t3);
            }
#endif
    }
    // The pairs the goals compare take more turns, so that their ratios
    // show through a busy machine's noise: the sinc and OpenAL Soft's
    // bsinc24, linear and the bare loop.
#ifdef HAVE_OPENAL_SOFT
    if (alOk) {
        channels.clear();
        openEngine(ENGINE_MODES[2].mixer);
        setUpEngine(voices, channels);
        al.useResampler(peers[5].index);
        al.render(alBlock, RATE, nullptr);
        for (int run = 0; run < 3 * RUNS; ++run) {
            bestMode[2] = std::min(bestMode[2], timeEngine(voices, channels, false));
            double t0 = now();
            al.render(alBlock, frames, nullptr);
            peers[5].best = std::min(peers[5].best, now() - t0);
        }
    }
#endif
    channels.clear();
    openEngine(FSOUND_MIXER_AUTODETECT);
    setUpEngine(voices, channels);
    for (int run = 0; run < 4 * RUNS; ++run) {
        bestMode[0] = std::min(bestMode[0], timeEngine(voices, channels, false));
        if (__builtin_cpu_supports("sse2")) bestBare = std::min(bestBare, timeBare(bare, bareAcc, bareOut));
    }
    // The glides' cost is a few per cent: more turns too.
    for (int run = 0; run < 4 * RUNS; ++run) {
        bestGlide = std::min(bestGlide, timeEngine(voices, channels, true));
        fmTest_NoRamps(1);
        bestJump = std::min(bestJump, timeEngine(voices, channels, true));
        fmTest_NoRamps(0);
    }
    const double bestEngine = bestMode[0];
    printf(
        "mixer: %d voices, %d s at %d Hz, odd rates, best of %d turns (sinc and OpenAL Soft's bsinc24 %d,\n"
        "  linear and the bare loop %d)\n",
        VOICES, SECONDS, RATE, RUNS, 4 * RUNS, 5 * RUNS);
    printMix("engine linear", bestEngine, voiceFrames);
    printBenchGoal("engine at least 1000x real time for 24 voices", SECONDS / bestEngine >= 1000.0);
    printMix("engine, plain", bestPlain, voiceFrames);
    printMix("engine cubic", bestMode[1], voiceFrames);
    printMix("engine sinc", bestMode[2], voiceFrames);
    printMix("bare SSE2 loop", bestBare, voiceFrames);
    printf("  engine linear / bare loop time: %.2fx\n", bestEngine / bestBare);
    printBenchGoal("engine linear within 1.3x of the bare loop's time", bestEngine <= 1.3 * bestBare);
#ifdef HAVE_OPENAL_SOFT
    if (alOk) {
        for (const Peer& p : peers) {
            std::string name = "OpenAL " + std::string(p.name);
            printMix(name.c_str(), p.best, voiceFrames);
        }
        printf(
            "  OpenAL Soft set-up: loopback device, 44100 Hz 16-bit stereo; the resampler named on every\n"
            "    source (AL_SOURCE_RESAMPLER_SOFT); HRTF and output limiter off; no distance attenuation;\n"
            "    mono voices placed left to right by their pan (its AL_VERSION: \"%s\")\n",
            al.version());
        for (int m = 0; m < MODES; ++m)
            printf("  engine %-6s / OpenAL %-16s speed: %.2fx\n", ENGINE_MODES[m].name, peers[SAME_KIND[m]].name,
                   peers[SAME_KIND[m]].best / bestMode[m]);
        printBenchGoal("engine linear at least 1.5x OpenAL Soft's Linear speed", peers[0].best / bestEngine >= 1.5);
        printBenchGoal("engine sinc at least 1.5x OpenAL Soft's 23rd order Sinc (bsinc24) speed",
                       peers[5].best / bestMode[2] >= 1.5);
    }
    printf(
        "  delivered: engine %ld/%ld/%ld frames (linear/cubic/sinc), peak %d; OpenAL Soft %ld frames, peak %d"
        " (of %d frames each)\n",
        engineCheck[0].frames, engineCheck[1].frames, engineCheck[2].frames, engineCheck[0].peak, alCheck.frames,
        alCheck.peak, frames);
#else
#ifndef OPENAL_SOFT_MISSING
#define OPENAL_SOFT_MISSING "unknown reason"
#endif
    printf("  OpenAL Soft mix  not available: %s\n", OPENAL_SOFT_MISSING);
    printf("  delivered: engine %ld frames, peak %d (of %d frames)\n", engineCheck[0].frames, engineCheck[0].peak,
           frames);
#endif
    printMix("reference mix", bestRef, voiceFrames);
    printf("  engine / reference speed: %.2fx; largest sample difference: %d\n", bestRef / bestEngine, maxDiff);
    printf("  engine SSE2 / plain loops speed: %.2fx\n", bestPlain / bestEngine);
    printf("  every voice changing volume and pan each %d ms: %.1f ms gliding, %.1f ms jumping; glides cost %+.1f%%\n",
           BLOCK_MS, bestGlide * 1000, bestJump * 1000, (bestGlide / bestJump - 1) * 100);

    // Quality.
    printf(
        "resampler quality: sines at 0.05, 0.15, 0.25, 0.35 and 0.45 of the source rate, amplitude -6 dBFS,\n"
        "  to %d Hz; dB relative to the sine, the worst of the sines (engine: 16-bit output; OpenAL Soft:\n"
        "  floating-point output)\n",
        RATE);
    printf("  %-30s  %15s  %15s  %15s\n", "", "from 11025 Hz", "from 22050 Hz", "from 32000 Hz");
    printf("  %-30s  %7s %7s  %7s %7s  %7s %7s\n", "", "THD+N", "image", "THD+N", "image", "THD+N", "image");
    Measured engineWorst[MODES];
    for (int m = 0; m < MODES; ++m) {
        Measured q[3];
        engineWorst[m] = engineQuality(ENGINE_MODES[m].mixer, q);
        std::string name = "engine " + std::string(ENGINE_MODES[m].name);
        printQuality(name.c_str(), q);
    }
    FSOUND_Close();
#ifdef HAVE_OPENAL_SOFT
    OpenALSoft alq;
    if (alOk && alq.open(ALC_FLOAT_SOFT)) {
        Measured peerWorst[PEERS];
        for (int p = 0; p < PEERS; ++p) {
            Measured q[3];
            const int index = peers[p].index;
            measureQuality(
                [&](const std::vector<short>& pcm, int rate) { return alq.tone(pcm, rate, index, SKIP + ANALYSED); },
                q);
            for (const Measured& x : q) peerWorst[p].worst(x);
            std::string name = "OpenAL " + std::string(peers[p].name);
            printQuality(name.c_str(), q);
        }
        const Measured& best = engineWorst[MODES - 1];
        const Measured& bsinc24 = peerWorst[5];
        printf(
            "  engine sinc, worst of all: THD+N %.1f dB, image %.1f dB; OpenAL Soft's 23rd order Sinc: %.1f dB, "
            "%.1f dB\n",
            best.thdn, best.image, bsinc24.thdn, bsinc24.image);
        printBenchGoal("engine sinc's THD+N and worst image at least as low as OpenAL Soft's bsinc24",
                       best.thdn <= bsinc24.thdn && best.image <= bsinc24.image);
    } else {
        ok = false;
    }
#endif
    if (!ok) {
        printf("  a mix was cut short or silent\n");
        return 1;
    }
    return 0;
}
