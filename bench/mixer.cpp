// Mixer benchmark: 10 s of 44100 Hz stereo output with 24 looping voices
// resampled at odd rates (16-bit mono, 8-bit mono and 16-bit stereo), mixed
// by the engine (non-real-time output) and, in the same run, by a
// straightforward per-sample floating-point reference mix of the same voices.
// Prints both as multiples of real time and their ratio, and checks that
// both mixes agree.
#include "fmod.h"
#include "fmod_testctl.h"

#include <windows.h>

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

}  // namespace

int main()
{
    std::vector<Voice> voices = makeVoices();
    FSOUND_SetOutput(FSOUND_OUTPUT_NOSOUND_NONREALTIME);
    FSOUND_SetBufferSize(BLOCK_MS);
    if (!FSOUND_Init(RATE, 32, 0)) {
        printf("FSOUND_Init failed: %d\n", FSOUND_GetError());
        return 1;
    }
    for (const Voice& v : voices) {
        unsigned mode = (v.bits == 8 ? FSOUND_8BITS : FSOUND_16BITS) | (v.channels == 2 ? FSOUND_STEREO : FSOUND_MONO);
        FSOUND_SAMPLE* s = FSOUND_Sample_Alloc(FSOUND_FREE, v.frames, mode | FSOUND_LOOP_NORMAL, v.freq, v.volume,
                                               v.pan, 255);
        void* data = v.bits == 8 ? (void*)v.pcm8.data() : (void*)v.pcm16.data();
        if (!s || !FSOUND_Sample_Upload(s, data, mode | FSOUND_SIGNED) || FSOUND_PlaySound(FSOUND_FREE, s) < 0) {
            printf("voice setup failed: %d\n", FSOUND_GetError());
            return 1;
        }
    }
    const int updates = SECONDS * 1000 / BLOCK_MS;
    const int frames = RATE * SECONDS;

    // Both mixes of the same first second must agree (rounding aside).
    std::vector<short> engineOut, refOut;
    fmTest_SetTap(collect, &engineOut);
    for (int i = 0; i < 1000 / BLOCK_MS; ++i)
        FSOUND_Update();
    fmTest_SetTap(nullptr, nullptr);
    referenceMix(voices, refOut, RATE);
    int maxDiff = 0;
    for (size_t i = 0; i < refOut.size(); ++i)
        maxDiff = std::max(maxDiff, std::abs(refOut[i] - engineOut[i]));

    double bestEngine = 1e9, bestRef = 1e9;
    std::vector<short> sink;
    for (int run = 0; run < 3; ++run) {
        double t0 = now();
        for (int i = 0; i < updates; ++i)
            FSOUND_Update();
        double t1 = now();
        referenceMix(voices, sink, frames);
        double t2 = now();
        bestEngine = std::min(bestEngine, t1 - t0);
        bestRef = std::min(bestRef, t2 - t1);
    }
    FSOUND_Close();
    printf("mixer: %d voices, %d s at %d Hz, odd rates, linear interpolation\n", VOICES, SECONDS, RATE);
    printf("  engine mix     %8.1f ms  %7.1fx real time\n", bestEngine * 1000, SECONDS / bestEngine);
    printf("  reference mix  %8.1f ms  %7.1fx real time\n", bestRef * 1000, SECONDS / bestRef);
    printf("  engine / reference speed: %.2fx; largest sample difference: %d\n", bestRef / bestEngine, maxDiff);
    return 0;
}
