// What the mixer makes of a known tone: level for volume and pan, pitch for
// frequency, silence while paused or muted, loops and one-shots, 8-bit data;
// level changes that glide instead of clicking; the inner loops against the
// ones they replaced.
#include "FmodTest.h"
#include "fm_mixkernels.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace fmtest;

namespace {

const int RATE = 44100;
const int AMP = 16000;
// Starts, stops and level changes glide over 3 ms: 132 frames at 44100 Hz.
// Checks of exact levels look past them.
const size_t GLIDE = 132;

class Mixer : public Engine {};

TEST_F(Mixer, VolumeAndPanSetTheLevelOfEachSide) {
    ASSERT_TRUE(open());
    FSOUND_SAMPLE* s = sample16(sine(1000, RATE, RATE, AMP), RATE, FSOUND_LOOP_NORMAL);
    ASSERT_NE(s, nullptr);
    struct Case {
        int volume, pan;
        double left, right;  // expected peak as a fraction of the tone's
    } cases[] = {
        {255, 128, 1.0, 1.0},
        {255, 0, 1.0, 0.0},
        {255, 255, 0.0, 1.0},
        {255, 64, 1.0, 0.5},
        {128, 128, 0.504, 0.504},
        {0, 128, 0.0, 0.0},
        {255, FSOUND_STEREOPAN, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        int ch = FSOUND_PlaySound(FSOUND_FREE, s);
        ASSERT_GE(ch, 0);
        ASSERT_TRUE(FSOUND_SetVolume(ch, c.volume));
        ASSERT_TRUE(FSOUND_SetPan(ch, c.pan));
        Output o = render(10);  // past the fade-in and the last case's fade-out
        EXPECT_NEAR(peak(o, 0, GLIDE, o.frames()), c.left * AMP, AMP * 0.01) << c.volume << "/" << c.pan;
        EXPECT_NEAR(peak(o, 1, GLIDE, o.frames()), c.right * AMP, AMP * 0.01) << c.volume << "/" << c.pan;
        FSOUND_StopSound(ch);
    }
}

TEST_F(Mixer, FrequencySetsThePitchWithInterpolation) {
    ASSERT_TRUE(open());
    FSOUND_SAMPLE* s = sample16(sine(1000, RATE, RATE, AMP), RATE, FSOUND_LOOP_NORMAL);
    for (int freq : {44100, 22050, 33075, 61000}) {
        int ch = FSOUND_PlaySound(FSOUND_FREE, s);
        ASSERT_TRUE(FSOUND_SetFrequency(ch, freq));
        EXPECT_EQ(FSOUND_GetFrequency(ch), freq);
        Output o = render(100);  // one second
        double expected = 1000.0 * freq / RATE * (o.frames() - GLIDE) / o.frames();
        EXPECT_NEAR(risingCrossings(o, 0, GLIDE, o.frames()), expected, 2.0) << freq;
        // Interpolation keeps the level of a tone that is resampled.
        EXPECT_NEAR(peak(o, 0, 0, o.frames()), AMP, AMP * 0.02) << freq;
        FSOUND_StopSound(ch);
    }
}

TEST_F(Mixer, PausedAndMutedChannelsAreSilent) {
    ASSERT_TRUE(open());
    FSOUND_SAMPLE* s = sample16(sine(1000, RATE, RATE / 10, AMP), RATE, FSOUND_LOOP_OFF);  // 100 ms
    int ch = FSOUND_PlaySound(FSOUND_FREE, s);
    ASSERT_TRUE(FSOUND_SetPaused(ch, 1));
    EXPECT_TRUE(FSOUND_GetPaused(ch));
    Output o = render(20);
    EXPECT_EQ(peak(o, 0, 0, o.frames()), 0);
    EXPECT_TRUE(FSOUND_IsPlaying(ch));  // paused, not over
    EXPECT_EQ(FSOUND_GetCurrentPosition(ch), 0u);

    ASSERT_TRUE(FSOUND_SetPaused(ch, 0));
    ASSERT_TRUE(FSOUND_SetMute(ch, 1));
    EXPECT_TRUE(FSOUND_GetMute(ch));
    o = render(5);
    EXPECT_EQ(peak(o, 0, 0, o.frames()), 0);
    EXPECT_EQ(FSOUND_GetCurrentPosition(ch), 5u * 441);  // muted sounds go on playing

    ASSERT_TRUE(FSOUND_SetMute(ch, 0));
    o = render(2);
    EXPECT_GT(peak(o, 0, 0, o.frames()), AMP * 9 / 10);
    o = render(10);
    EXPECT_FALSE(FSOUND_IsPlaying(ch));  // 100 ms played out
}

TEST_F(Mixer, OneShotEndsAndLoopRepeats) {
    ASSERT_TRUE(open());
    // 300 frames of a ramp: a one-shot ends inside the first block.
    std::vector<short> ramp(300);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = (short)(i * 100);
    FSOUND_SAMPLE* once = sample16(ramp, RATE, FSOUND_LOOP_OFF);
    FSOUND_SAMPLE* loop = sample16(ramp, RATE, FSOUND_LOOP_NORMAL);
    int a = FSOUND_PlaySound(FSOUND_FREE, once);
    Output o = render(1);
    EXPECT_FALSE(FSOUND_IsPlaying(a));
    EXPECT_EQ(o.left(299), 29900);
    EXPECT_EQ(o.left(300), 0);

    int b = FSOUND_PlaySound(FSOUND_FREE, loop);
    EXPECT_EQ(FSOUND_GetLoopMode(b), (unsigned)FSOUND_LOOP_NORMAL);
    o = render(3);
    EXPECT_TRUE(FSOUND_IsPlaying(b));
    for (size_t f = GLIDE; f < o.frames(); ++f) ASSERT_EQ(o.left(f), (short)((f % 300) * 100)) << f;
    // The channel's loop mode overrides the sample's.
    ASSERT_TRUE(FSOUND_SetLoopMode(b, FSOUND_LOOP_OFF));
    render(1);
    EXPECT_FALSE(FSOUND_IsPlaying(b));
}

TEST_F(Mixer, EightBitDataUploadedTheWayTheDriverDoesPlaysRight) {
    ASSERT_TRUE(open());
    // A WAV file's 8-bit data: unsigned, 128 is silence.
    std::vector<short> tone = sine(1000, RATE, RATE / 2, 100);
    std::vector<unsigned char> u8(tone.size());
    for (size_t i = 0; i < tone.size(); ++i) u8[i] = (unsigned char)(tone[i] + 128);
    const unsigned mode = FSOUND_8BITS | FSOUND_MONO;
    FSOUND_SAMPLE* s = FSOUND_Sample_Alloc(FSOUND_FREE, (int)u8.size(), mode, RATE, 255, 128, 255);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(FSOUND_Sample_Upload(s, u8.data(), mode | FSOUND_LOADRAW));
    FSOUND_PlaySound(FSOUND_FREE, s);
    Output o = render(20);
    EXPECT_NEAR(peak(o, 0, 0, o.frames()), 100 * 256, 256);
    EXPECT_NEAR(mean(o, 0, 0, o.frames()), 0.0, 200.0);  // no offset: the sign was read right
    EXPECT_NEAR(risingCrossings(o, 0, 0, o.frames()), 200, 2);

    // Signed 8-bit data says so.
    std::vector<signed char> s8(tone.begin(), tone.end());
    FSOUND_SAMPLE* t = FSOUND_Sample_Alloc(FSOUND_FREE, (int)s8.size(), mode, RATE, 255, 128, 255);
    ASSERT_TRUE(FSOUND_Sample_Upload(t, s8.data(), mode | FSOUND_SIGNED));
    FSOUND_StopSound(FSOUND_ALL);
    FSOUND_PlaySound(FSOUND_FREE, t);
    o = render(20);
    EXPECT_NEAR(peak(o, 0, 0, o.frames()), 100 * 256, 256);
    EXPECT_NEAR(mean(o, 0, 0, o.frames()), 0.0, 200.0);
}

TEST_F(Mixer, StereoSamplesKeepTheirSides) {
    ASSERT_TRUE(open());
    std::vector<short> lr;
    for (int i = 0; i < 1000; ++i) {
        lr.push_back(1000);
        lr.push_back(-2000);
    }
    FSOUND_SAMPLE* s = FSOUND_Sample_Alloc(FSOUND_FREE, 1000, FSOUND_16BITS | FSOUND_STEREO, RATE, 255, 128, 255);
    ASSERT_TRUE(FSOUND_Sample_Upload(s, lr.data(), FSOUND_16BITS | FSOUND_STEREO));
    FSOUND_PlaySound(FSOUND_FREE, s);
    Output o = render(1);
    EXPECT_EQ(o.left(300), 1000);
    EXPECT_EQ(o.right(300), -2000);
}

TEST_F(Mixer, ManyLoudVoicesClipInsteadOfWrapping) {
    ASSERT_TRUE(open());
    FSOUND_SAMPLE* s = sample16(std::vector<short>(4410, 30000), RATE, FSOUND_LOOP_NORMAL);
    for (int i = 0; i < 8; ++i) FSOUND_PlaySound(FSOUND_FREE, s);
    Output o = render(2);
    for (size_t f = GLIDE; f < o.frames(); ++f) ASSERT_EQ(o.left(f), 32767);
}

// The largest step between neighbouring frames of either side in [from, to).
int largestStep(const Output& o, size_t from, size_t to) {
    int step = 0;
    for (size_t f = from + 1; f < to && f < o.frames(); ++f)
        for (int side = 0; side < 2; ++side)
            step = std::max(step, std::abs(o.pcm[2 * f + side] - o.pcm[2 * (f - 1) + side]));
    return step;
}

TEST_F(Mixer, LevelChangesGlideInsteadOfClicking) {
    ASSERT_TRUE(open());
    // A tone that loops seamlessly (2000 whole periods a second) and starts
    // near its peak; every block of 441 frames is 20 periods, so every event
    // between blocks meets the tone near its peak too, where a jump in level
    // is loudest.
    std::vector<short> tone = sine(2000, RATE, RATE, AMP);
    std::rotate(tone.begin(), tone.begin() + 5, tone.end());
    std::vector<short> inverted(tone.size());
    for (size_t i = 0; i < tone.size(); ++i) inverted[i] = (short)-tone[i];
    int own = 0;  // the largest step the tone itself contains
    for (size_t i = 0; i < tone.size(); ++i) own = std::max(own, std::abs(tone[(i + 1) % tone.size()] - tone[i]));
    FSOUND_SAMPLE* s = sample16(tone, RATE, FSOUND_LOOP_NORMAL);
    FSOUND_SAMPLE* other = sample16(inverted, RATE, FSOUND_LOOP_NORMAL);
    FSOUND_SAMPLE* doomed = sample16(tone, RATE, FSOUND_LOOP_NORMAL);
    std::string path = writeTemp("glide.wav", wavFile(RATE, 1, 16, bytesOf(tone)));
    FSOUND_STREAM* stream = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_NORMAL, 0, 0);
    ASSERT_TRUE(s && other && doomed && stream);

    struct Event {
        const char* what;
        size_t at;
    };
    std::vector<Event> events;
    auto mark = [&](const char* what) { events.push_back({what, m_out.frames()}); };
    render(1);
    mark("start");
    int ch = FSOUND_PlaySound(FSOUND_FREE, s);
    render(3);
    const size_t full = m_out.frames();
    mark("volume down");
    ASSERT_TRUE(FSOUND_SetVolume(ch, 40));
    EXPECT_EQ(FSOUND_GetVolume(ch), 40);  // the getters report the level set at once
    render(3);
    const size_t low = m_out.frames();
    mark("volume up");
    FSOUND_SetVolume(ch, 255);
    render(3);
    mark("pan left");
    ASSERT_TRUE(FSOUND_SetPan(ch, 0));
    EXPECT_EQ(FSOUND_GetPan(ch), 0);
    render(3);
    const size_t left = m_out.frames();
    mark("pan middle");
    FSOUND_SetPan(ch, 128);
    render(3);
    mark("mute");
    FSOUND_SetMute(ch, 1);
    render(3);
    mark("unmute");
    FSOUND_SetMute(ch, 0);
    render(3);
    mark("pause");
    ASSERT_TRUE(FSOUND_SetPaused(ch, 1));
    unsigned pausedAt = FSOUND_GetCurrentPosition(ch);
    render(3);
    EXPECT_EQ(FSOUND_GetCurrentPosition(ch), pausedAt);  // the fade moves nothing on
    mark("resume");
    FSOUND_SetPaused(ch, 0);
    render(3);
    mark("takeover");
    int next = FSOUND_PlaySound(ch % 4096, other);
    ASSERT_GE(next, 0);
    EXPECT_FALSE(FSOUND_IsPlaying(ch));
    render(3);
    mark("stop");
    ASSERT_TRUE(FSOUND_StopSound(next));
    EXPECT_FALSE(FSOUND_IsPlaying(next));
    render(3);
    const size_t stopped = m_out.frames();
    FSOUND_PlaySound(FSOUND_FREE, doomed);
    render(3);
    mark("sample freed while playing");
    FSOUND_Sample_Free(doomed);  // its fade was rendered before its data went
    render(3);
    mark("stream start");
    int sch = FSOUND_Stream_Play(FSOUND_FREE, stream);
    ASSERT_GE(sch, 0);
    render(3);
    mark("stream stop");
    ASSERT_TRUE(FSOUND_Stream_Stop(stream));
    render(3);
    FSOUND_Stream_Close(stream);
    DeleteFileA(path.c_str());

    for (const Event& e : events)
        EXPECT_LE(largestStep(m_out, e.at - 1, e.at + 441), own + own / 8) << e.what << " at frame " << e.at;
    // Each glide ends on the level set.
    EXPECT_NEAR(peak(m_out, 0, full - 441, full), AMP, AMP / 50);
    EXPECT_NEAR(peak(m_out, 0, low - 441, low), AMP * 40 / 255, AMP / 50);
    EXPECT_NEAR(peak(m_out, 0, left - 441, left), AMP, AMP / 50);
    EXPECT_EQ(peak(m_out, 1, left - 441, left), 0);
    EXPECT_EQ(peak(m_out, 0, stopped - 441, stopped), 0);
}

TEST_F(Mixer, PlainAndSse2LoopsMixTheSame) {
    // Voices of every format at odd rates, with glides, mixed twice, by each
    // resampler (linear, cubic, sinc).
    for (int mixer : {FSOUND_MIXER_AUTODETECT, FSOUND_MIXER_QUALITY_MMXP5, FSOUND_MIXER_QUALITY_FPU}) {
        SCOPED_TRACE(testing::Message() << "mixer type " << mixer);
        Output mixes[2];
        for (int plain = 0; plain < 2; ++plain) {
            ASSERT_TRUE(FSOUND_SetMixer(mixer));
            ASSERT_TRUE(open());
            fmTest_PlainMixer(plain);
            std::mt19937 rng(7);
            std::vector<std::vector<short>> data;
            for (int v = 0; v < 12; ++v) {
                unsigned mode = (v & 1 ? FSOUND_8BITS : FSOUND_16BITS) | (v & 2 ? FSOUND_STEREO : FSOUND_MONO);
                int frames = 500 + v * 331;
                data.emplace_back((size_t)frames * 2);
                for (short& x : data.back()) x = (short)rng();
                FSOUND_SAMPLE* smp = FSOUND_Sample_Alloc(FSOUND_FREE, frames, mode | FSOUND_LOOP_NORMAL,
                                                         9000 + v * 5011, 40 + v * 17, v * 21, 128);
                ASSERT_TRUE(FSOUND_Sample_Upload(smp, data.back().data(), mode | FSOUND_SIGNED));
                FSOUND_PlaySound(FSOUND_FREE, smp);
            }
            render(5);
            FSOUND_SetVolume(FSOUND_ALL, 90);
            render(5);
            mixes[plain] = m_out;
            FSOUND_Close();
            m_out = Output();
        }
        ASSERT_EQ(mixes[0].pcm.size(), mixes[1].pcm.size());
        EXPECT_TRUE(mixes[0].pcm == mixes[1].pcm);
    }
}

// The inner loop the mixer had before its SSE2 loops, kept as it was.
template <typename T>
inline int widenAsBefore(T v) {
    return sizeof(T) == 1 ? (int)v << 8 : (int)v;
}

template <typename T, int CH>
void runAsBefore(const void* data, uint64_t& pos, uint64_t step, int* acc, int n, int gl, int gr) {
    const T* src = (const T*)data + (size_t)(uint32_t)(pos >> 32) * CH;
    uint32_t frac = (uint32_t)pos;
    const uint32_t stepFrac = (uint32_t)step;
    const size_t stepWhole = (size_t)(step >> 32) * CH;
    int* const end = acc + 2 * n;
    while (acc != end) {
        int w = (int)(frac >> 18);
        if (CH == 1) {
            int s0 = widenAsBefore(src[0]);
            int s = s0 + (((widenAsBefore(src[1]) - s0) * w) >> 14);
            acc[0] += s * gl;
            acc[1] += s * gr;
        } else {
            int l0 = widenAsBefore(src[0]), r0 = widenAsBefore(src[1]);
            acc[0] += (l0 + (((widenAsBefore(src[2]) - l0) * w) >> 14)) * gl;
            acc[1] += (r0 + (((widenAsBefore(src[3]) - r0) * w) >> 14)) * gr;
        }
        acc += 2;
        uint32_t next = frac + stepFrac;
        src += stepWhole + (next < frac ? CH : 0);
        frac = next;
    }
    pos += step * (uint64_t)n;
}

TEST(MixerLoops, MatchTheLoopsTheyReplaceOnRandomVoices) {
    const fmMixRun_t before[2][2] = {{runAsBefore<signed char, 1>, runAsBefore<signed char, 2>},
                                     {runAsBefore<short, 1>, runAsBefore<short, 2>}};
    std::vector<const fmMixKernels_s*> sets = {&fmMixKernelsPlain()};
    if (fmMixKernelsSse2())
        sets.push_back(fmMixKernelsSse2());
    else
        printf("this processor lacks SSE2: the plain loops only\n");
    std::mt19937 rng(2024);
    for (int round = 0; round < 4000; ++round) {
        const int bits16 = round & 1, stereo = (round >> 1) & 1;
        const int channels = stereo + 1;
        const uint32_t length = 2 + rng() % 3000;
        std::vector<short> data(length * channels);  // as many bytes as 8-bit data needs, and more
        for (short& x : data) x = (short)rng();
        // Steps from far below one frame to several frames (integral ones too),
        // any fraction to start from.
        uint64_t step = rng() % 8 == 0 ? (uint64_t)(1 + rng() % 3) << 32 : ((uint64_t)(rng() % 4) << 32) | rng();
        if (step == 0) step = 1;
        const uint64_t pos = ((uint64_t)(rng() % (length - 1)) << 32) | rng();
        // As many frames as keep each read and its neighbour inside the data.
        const uint64_t room = (((uint64_t)(length - 1) << 32) - pos + step - 1) / step;
        const int n = (int)(rng() % (std::min<uint64_t>(room, 700) + 1));
        const int gl = (int)(rng() % 257), gr = (int)(rng() % 257);
        std::vector<int> seed(2 * (size_t)n);
        for (int& x : seed) x = (int)(rng() % 2000001) - 1000000;

        std::vector<int> want = seed;
        uint64_t wantPos = pos;
        before[bits16][stereo](data.data(), wantPos, step, want.data(), n, gl, gr);
        std::vector<short> wantOut(want.size());
        fmMixKernelsPlain().clip(want.data(), wantOut.data(), n);
        for (size_t i = 0; i < want.size(); ++i)  // the clip as it was
            ASSERT_EQ(wantOut[i], (short)std::max(-32768, std::min(32767, want[i] >> 8))) << i;

        for (size_t k = 0; k < sets.size(); ++k) {
            const fmMixKernels_s& set = *sets[k];
            SCOPED_TRACE(testing::Message() << "set " << k << " round " << round << ": " << (bits16 ? 16 : 8) << "-bit "
                                            << channels << " ch, " << n << " frames");
            std::vector<int> got = seed;
            uint64_t gotPos = pos;
            set.run[e_resampleLinear][bits16][stereo](data.data(), gotPos, step, got.data(), n, gl, gr);
            ASSERT_EQ(gotPos, wantPos);
            ASSERT_TRUE(got == want);
            std::vector<short> out(got.size());
            set.clip(got.data(), out.data(), n);
            ASSERT_TRUE(out == wantOut);
            // A ramp that does not move mixes as the constant gains do.
            got = seed;
            gotPos = pos;
            int l = gl << 16, r = gr << 16;
            set.ramp[e_resampleLinear][bits16][stereo](data.data(), gotPos, step, got.data(), n, l, r, 0, 0);
            ASSERT_TRUE(got == want);
            ASSERT_EQ(gotPos, wantPos);
            // A moving one: the same in every set, frame by frame.
            const int dl = n ? -(l / (n + 1)) : 0, dr = n ? ((256 << 16) - r) / (n + 1) : 0;
            std::vector<int> ramped = seed, plainRamped = seed;
            uint64_t p1 = pos, p2 = pos;
            int l1 = l, r1 = r, l2 = l, r2 = r;
            set.ramp[e_resampleLinear][bits16][stereo](data.data(), p1, step, ramped.data(), n, l1, r1, dl, dr);
            fmMixKernelsPlain().ramp[e_resampleLinear][bits16][stereo](data.data(), p2, step, plainRamped.data(), n, l2,
                                                                       r2, dl, dr);
            ASSERT_TRUE(ramped == plainRamped);
            ASSERT_EQ(l1, l + n * dl);
            ASSERT_EQ(r1, r + n * dr);
            ASSERT_EQ(l2, l1);
            ASSERT_EQ(p1, wantPos);
        }
    }
}

}  // namespace
