// The resamplers: each inner loop against the same resampling done in double
// precision, the SSE2 loops against the plain ones to the bit, the weights'
// bounds that keep the integer sums from overflowing; and through the
// engine, the mixer type that selects each, and the frames a filter reads
// around a playback's data (silence before its start, a loop's other end,
// a stream's frames already consumed, a chained stream's first frames).
#include "FmodTest.h"
#include "fm_mixkernels.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

using namespace fmtest;

namespace {

const int RATE = 44100;
const size_t GLIDE = 132;  // frames of a start's glide at 44100 Hz
const double PI = 3.14159265358979323846;

const char* const NAMES[e_resampleCount] = {"linear", "cubic", "sinc"};

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The value a resampler should give at position `pos` (frames, fractional)
// of `x` (one side, frames before 0 and past the end silent), in double
// precision. Linear and cubic take the position at their weights'
// resolution; the sinc takes it exact, its window and cut-off as designed.
double ideal(int mode, const std::vector<double>& x, double pos, double cutoff) {
    auto at = [&](long i) { return i >= 0 && i < (long)x.size() ? x[(size_t)i] : 0.0; };
    const long idx = (long)std::floor(pos);
    double t = pos - (double)idx;
    if (mode == e_resampleLinear) {
        t = std::floor(t * 16384) / 16384;
        return at(idx) + (at(idx + 1) - at(idx)) * t;
    }
    if (mode == e_resampleCubic) {
        t = std::floor(t * FM_CUBIC_PHASES) / FM_CUBIC_PHASES;
        const double t2 = t * t, t3 = t2 * t;
        return at(idx - 1) * (-t3 + 2 * t2 - t) / 2 + at(idx) * (3 * t3 - 5 * t2 + 2) / 2 +
               at(idx + 1) * (-3 * t3 + 4 * t2 + t) / 2 + at(idx + 2) * (t3 - t2) / 2;
    }
    const int before = FM_REACH_BEFORE[e_resampleSinc];
    const double half = FM_SINC_TAPS / 2, beta = 8.0;
    double sum = 0, weights = 0;
    for (int k = 0; k < FM_SINC_TAPS; ++k) {
        const double d = (k - before) - t, r = d / half, a = 2 * cutoff * d;
        const double w = 2 * cutoff * (a == 0 ? 1.0 : std::sin(PI * a) / (PI * a)) *
                         (r * r < 1 ? besselI0(beta * std::sqrt(1 - r * r)) / besselI0(beta) : 0.0);
        sum += w * at(idx - before + k);
        weights += w;
    }
    return sum / weights;
}

// The most frames any resampler reads before a position's frame.
const int PAD = FM_REACH_BEFORE[e_resampleSinc];

struct Signal {
    const char* name;
    double (*value)(int i, std::mt19937& rng);
};

const Signal SIGNALS[] = {
    {"sine at 0.05 of the rate", [](int i, std::mt19937&) { return 30000 * std::sin(2 * PI * 0.05 * i); }},
    {"sine at 0.3 of the rate", [](int i, std::mt19937&) { return 30000 * std::sin(2 * PI * 0.3 * i + 1); }},
    {"full-scale noise", [](int, std::mt19937& rng) { return (double)(short)rng(); }},
    {"step", [](int i, std::mt19937&) { return i < 600 ? -32768.0 : 32767.0; }},
};

TEST(ResamplerLoops, EachMixesWhatDoublePrecisionGives) {
    // Per resampler, the error allowed in 16-bit units: the weights'
    // rounding (and, for the sinc, the blend between its phases) and the
    // half-scale value's last bit. A misplaced frame or weight is off by
    // thousands.
    const double tolerance[e_resampleCount] = {1.0, 8.0, 16.0};
    const double steps[] = {0.25, 0.5, 32000.0 / RATE, 1.0, 1.37, 2.3, 3.9};
    std::vector<const fmMixKernels_s*> sets = {&fmMixKernelsPlain()};
    if (fmMixKernelsSse2()) sets.push_back(fmMixKernelsSse2());
    std::mt19937 rng(11);
    for (const Signal& sig : SIGNALS)
        for (int bits16 = 0; bits16 < 2; ++bits16)
            for (int stereo = 0; stereo < 2; ++stereo) {
                const int channels = stereo + 1, frames = 1200, lead = 2 * PAD;
                // Stored with silence around, so that every read lies inside.
                std::vector<short> data((size_t)(frames + 2 * lead) * channels);
                std::vector<double> side[2];
                for (int i = 0; i < frames; ++i)
                    for (int c = 0; c < channels; ++c) {
                        double v = sig.value(i, rng) * (c ? -0.5 : 1.0);
                        short q = bits16 ? (short)std::lround(std::max(-32768.0, std::min(32767.0, v)))
                                         : (short)(std::lround(std::max(-32768.0, std::min(32767.0, v)) / 256.0) * 256);
                        if (!bits16 && q > 32512) q = 32512;
                        data[(size_t)(i + lead) * channels + c] = q;
                        side[c].push_back(q);
                    }
                std::vector<signed char> data8(data.size());
                for (size_t i = 0; i < data.size(); ++i) data8[i] = (signed char)(data[i] / 256);
                const void* src = bits16 ? (const void*)data.data() : (const void*)data8.data();
                for (int mode = 0; mode < e_resampleCount; ++mode)
                    for (double stepFrames : steps) {
                        const uint64_t step = (uint64_t)std::llround(stepFrames * 4294967296.0);
                        const double cutoff = fmSincTables().cutoff[fmSincTableFor(step)];
                        // From before the data to past it.
                        const uint64_t start = ((uint64_t)(lead - PAD) << 32) | 0x9e3779b9u;
                        const int n = (int)((((uint64_t)(lead + frames + 3) << 32) - start) / step);
                        for (size_t k = 0; k < sets.size(); ++k) {
                            std::vector<int> acc(2 * (size_t)n);
                            uint64_t pos = start;
                            sets[k]->run[mode][bits16][stereo](src, pos, step, acc.data(), n, 256, 100);
                            ASSERT_EQ(pos, start + step * (uint64_t)n);
                            double worst = 0;
                            for (int f = 0; f < n; ++f) {
                                const double at = (double)(start + step * (uint64_t)f) / 4294967296.0 - lead;
                                const double want[2] = {ideal(mode, side[0], at, cutoff),
                                                        ideal(mode, side[stereo], at, cutoff)};
                                worst = std::max(worst, std::fabs(acc[2 * (size_t)f] / 256.0 - want[0]));
                                worst = std::max(worst, std::fabs(acc[2 * (size_t)f + 1] / 100.0 - want[1]));
                            }
                            EXPECT_LE(worst, tolerance[mode])
                                << NAMES[mode] << ", set " << k << ", " << sig.name << ", " << (bits16 ? 16 : 8)
                                << "-bit " << channels << " ch, step " << stepFrames;
                        }
                    }
            }
}

TEST(ResamplerLoops, Sse2MixesAsThePlainLoopsDo) {
    if (!fmMixKernelsSse2()) {
        printf("this processor lacks SSE2: nothing to compare\n");
        return;
    }
    const fmMixKernels_s& plain = fmMixKernelsPlain();
    const fmMixKernels_s& sse2 = *fmMixKernelsSse2();
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        const int mode = 1 + round % 2, bits16 = (round >> 1) & 1, stereo = (round >> 2) & 1;
        const int channels = stereo + 1;
        const uint32_t length = 2 * PAD + 2 + rng() % 2000;
        std::vector<short> data((size_t)length * channels);
        for (short& x : data) x = (short)rng();
        // Steps below one frame to past the last table's, any fraction.
        const uint64_t step = ((uint64_t)(rng() % 5) << 32) | rng();
        const uint64_t pos = ((uint64_t)(PAD + rng() % (length - 2 * PAD - 1)) << 32) | rng();
        const uint64_t room = (((uint64_t)(length - PAD - 1) << 32) - pos) / (step ? step : 1);
        const int n = (int)(rng() % (std::min<uint64_t>(room, 500) + 1));
        const int gl = (int)(rng() % 257), gr = (int)(rng() % 257);
        std::vector<int> seed(2 * (size_t)n);
        for (int& x : seed) x = (int)(rng() % 2000001) - 1000000;
        SCOPED_TRACE(testing::Message() << NAMES[mode] << " round " << round << ": " << (bits16 ? 16 : 8) << "-bit "
                                        << channels << " ch, " << n << " frames, step " << step);
        std::vector<int> a = seed, b = seed;
        uint64_t pa = pos, pb = pos;
        plain.run[mode][bits16][stereo](data.data(), pa, step, a.data(), n, gl, gr);
        sse2.run[mode][bits16][stereo](data.data(), pb, step, b.data(), n, gl, gr);
        ASSERT_EQ(pa, pb);
        ASSERT_TRUE(a == b);
        const int dl = n ? -((gl << 16) / (n + 1)) : 0, dr = n ? (((256 - gr) << 16) / (n + 1)) : 0;
        int l1 = gl << 16, r1 = gr << 16, l2 = l1, r2 = r1;
        a = seed;
        b = seed;
        pa = pb = pos;
        plain.ramp[mode][bits16][stereo](data.data(), pa, step, a.data(), n, l1, r1, dl, dr);
        sse2.ramp[mode][bits16][stereo](data.data(), pb, step, b.data(), n, l2, r2, dl, dr);
        ASSERT_TRUE(a == b);
        ASSERT_EQ(l1, l2);
        ASSERT_EQ(r1, r2);
        ASSERT_EQ(pa, pb);
    }
}

TEST(ResamplerLoops, WeightsKeepEverySumInside32Bits) {
    // Sums of 16-bit samples times the weights stay below 2^31 when the
    // weights' magnitudes sum to less than 2.0; the blend between two phases
    // multiplies their difference as a 16-bit value.
    const fmSincTables_s& t = fmSincTables();
    for (int k = 0; k < FM_SINC_TABLES; ++k)
        for (int p = 0; p <= FM_SINC_PHASES; ++p) {
            int sum = 0, magnitude = 0, change = 0;
            for (int i = 0; i < FM_SINC_TAPS; ++i) {
                sum += t.coef[k][p][i];
                magnitude += std::abs(t.coef[k][p][i]);
                if (p < FM_SINC_PHASES) change += std::abs(t.coef[k][p + 1][i] - t.coef[k][p][i]);
            }
            ASSERT_EQ(sum, 32768) << "table " << k << " phase " << p;
            ASSERT_LT(magnitude, 65536) << "table " << k << " phase " << p;
            ASSERT_LT(change, 32768) << "table " << k << " phase " << p;
        }
    for (int p = 0; p < FM_CUBIC_PHASES; ++p) {
        const short* w = fmCubicWeights(p);
        ASSERT_EQ(w[0] + w[1] + w[2] + w[3], 16384) << p;
        ASSERT_LT(std::abs(w[0]) + std::abs(w[1]) + std::abs(w[2]) + std::abs(w[3]), 2 * 16384) << p;
    }
    // Faster playback takes tables with lower cut-offs, up to the last.
    EXPECT_EQ(fmSincTableFor((uint64_t)1 << 32), 0);
    EXPECT_EQ(fmSincTableFor(((uint64_t)1 << 32) + 1), 1);
    EXPECT_EQ(fmSincTableFor((uint64_t)2 << 32), 4);
    EXPECT_EQ(fmSincTableFor((uint64_t)100 << 32), FM_SINC_TABLES - 1);
    for (int k = 1; k < FM_SINC_TABLES; ++k) EXPECT_LT(t.cutoff[k], t.cutoff[k - 1]);
}

// ---- through the engine ----

class Resampler : public Engine {
protected:
    void TearDown() override {
        Engine::TearDown();
        FSOUND_SetMixer(FSOUND_MIXER_AUTODETECT);
    }
};

// What the engine should mix from one 16-bit mono voice at full volume in
// the middle, once its start has glided in: the inner loop run over
// `played` (the frames in the order they are heard), silence around them;
// nothing once the position has passed the last of them.
std::vector<short> expectedLeft(int mode, const std::vector<short>& played, int frequency, size_t frames) {
    std::vector<short> data((size_t)PAD, 0);
    data.insert(data.end(), played.begin(), played.end());
    data.resize(data.size() + (size_t)PAD + 4, 0);
    const uint64_t step = ((uint64_t)(unsigned)frequency << 32) / RATE;
    uint64_t pos = ((uint64_t)PAD << 32) + step * GLIDE;
    const int n = (int)(frames - GLIDE);
    std::vector<int> acc(2 * (size_t)n);
    fmMixKernelsPlain().run[mode][1][0](data.data(), pos, step, acc.data(), n, 256, 256);
    std::vector<short> out(acc.size()), left;
    fmMixKernelsPlain().clip(acc.data(), out.data(), n);
    for (int i = 0; i < n; ++i) {
        const bool over = ((uint64_t)step * (GLIDE + (uint64_t)i) >> 32) >= played.size();
        left.push_back(over ? 0 : out[2 * (size_t)i]);
    }
    return left;
}

// The first frame where the output's left side differs from `want`, which
// starts after the glide; -1 when none does.
long firstDifference(const Output& o, const std::vector<short>& want) {
    for (size_t i = 0; i < want.size() && GLIDE + i < o.frames(); ++i)
        if (o.left(GLIDE + i) != want[i]) return (long)(GLIDE + i);
    return -1;
}

std::vector<short> noise(size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<short> v(frames);
    for (short& x : v) x = (short)((int)(rng() % 40001) - 20000);
    return v;
}

TEST_F(Resampler, MixerTypeSelectsTheResampler) {
    const int expected[FSOUND_MIXER_MAX] = {
        e_resampleLinear,                                       // AUTODETECT, the default
        e_resampleLinear,                                       // BLENDMODE
        e_resampleLinear,                                       // MMXP5
        e_resampleLinear,                                       // MMXP6
        fmMixKernelsSse2() ? e_resampleSinc : e_resampleCubic,  // QUALITY_AUTODETECT
        e_resampleSinc,                                         // QUALITY_FPU
        e_resampleCubic,                                        // QUALITY_MMXP5
        e_resampleSinc,                                         // QUALITY_MMXP6
        e_resampleLinear,                                       // MONO
        e_resampleCubic,                                        // QUALITY_MONO
    };
    const std::vector<short> data = noise(RATE / 4, 5);
    for (int mixer = 0; mixer < FSOUND_MIXER_MAX; ++mixer) {
        ASSERT_TRUE(FSOUND_SetMixer(mixer));
        EXPECT_EQ(FSOUND_GetMixer(), mixer);
        ASSERT_TRUE(open());
        FSOUND_SAMPLE* s = sample16(data, 30011);
        int ch = FSOUND_PlaySound(FSOUND_FREE, s);
        ASSERT_GE(ch, 0);
        Output o = render(10);
        EXPECT_EQ(firstDifference(o, expectedLeft(expected[mixer], data, 30011, o.frames())), -1)
            << "mixer type " << mixer << ", " << NAMES[expected[mixer]];
        // Chosen before the engine opens, as the mixer always was.
        EXPECT_FALSE(FSOUND_SetMixer(FSOUND_MIXER_QUALITY_FPU));
        EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_BUSY);
        FSOUND_Close();
        m_out = Output();
    }
    EXPECT_FALSE(FSOUND_SetMixer(FSOUND_MIXER_MAX));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    EXPECT_FALSE(FSOUND_SetMixer(-1));
}

TEST_F(Resampler, AtTheOutputRateEveryMixerPlaysTheFramesAsTheyAre) {
    const std::vector<short> data = noise(2000, 6);
    for (int mixer : {FSOUND_MIXER_QUALITY_MMXP5, FSOUND_MIXER_QUALITY_FPU}) {
        ASSERT_TRUE(FSOUND_SetMixer(mixer));
        ASSERT_TRUE(open());
        FSOUND_PlaySound(FSOUND_FREE, sample16(data, RATE));
        Output o = render(3);
        for (size_t f = GLIDE; f < std::min(data.size(), o.frames()); ++f)
            ASSERT_EQ(o.left(f), data[f]) << "mixer type " << mixer << ", frame " << f;
        FSOUND_Close();
        m_out = Output();
    }
}

TEST_F(Resampler, LoopsReadTheLoopsOtherEndAcrossTheSeam) {
    // An intro, then a loop: heard as the intro and the loop over and over,
    // the filters reading across each seam what is heard there.
    const std::vector<short> data = noise(700, 7);
    struct Case {
        int loopStart, loopEnd;
    } cases[] = {{0, 700}, {250, 700}, {250, 262}, {690, 700}};
    for (int mode : {e_resampleCubic, e_resampleSinc})
        for (const Case& c : cases)
            for (int frequency : {11025, 30011, 61000}) {
                ASSERT_TRUE(
                    FSOUND_SetMixer(mode == e_resampleSinc ? FSOUND_MIXER_QUALITY_FPU : FSOUND_MIXER_QUALITY_MMXP5));
                ASSERT_TRUE(open());
                FSOUND_SAMPLE* s = sample16(data, frequency, FSOUND_LOOP_NORMAL);
                ASSERT_TRUE(FSOUND_Sample_SetLoopPoints(s, c.loopStart, c.loopEnd - 1));
                FSOUND_PlaySound(FSOUND_FREE, s);
                Output o = render(12);
                std::vector<short> heard(data.begin(), data.begin() + c.loopEnd);
                while (heard.size() < 20000)
                    heard.insert(heard.end(), data.begin() + c.loopStart, data.begin() + c.loopEnd);
                EXPECT_EQ(firstDifference(o, expectedLeft(mode, heard, frequency, o.frames())), -1)
                    << NAMES[mode] << ", loop " << c.loopStart << "-" << c.loopEnd << " at " << frequency << " Hz";
                FSOUND_Close();
                m_out = Output();
            }
}

TEST_F(Resampler, OneShotsStartAndEndInSilence) {
    // The filters read silence before the first frame and after the last:
    // a sample that ends rings out as the filter says, then stops.
    const std::vector<short> data = noise(3000, 8);
    ASSERT_TRUE(FSOUND_SetMixer(FSOUND_MIXER_QUALITY_FPU));
    ASSERT_TRUE(open());
    int ch = FSOUND_PlaySound(FSOUND_FREE, sample16(data, 22050));
    Output o = render(20);
    EXPECT_EQ(firstDifference(o, expectedLeft(e_resampleSinc, data, 22050, o.frames())), -1);
    EXPECT_FALSE(FSOUND_IsPlaying(ch));
}

TEST_F(Resampler, StreamsKeepTheFramesTheFiltersReachBack) {
    // A stream's data passes through its feed in pieces; each piece's
    // filtered frames read the previous piece's last frames.
    const std::vector<short> data = noise(RATE, 9);
    std::string path = writeTemp("resampled.wav", wavFile(RATE, 1, 16, bytesOf(data)));
    for (int mixer : {FSOUND_MIXER_QUALITY_MMXP5, FSOUND_MIXER_QUALITY_FPU}) {
        ASSERT_TRUE(FSOUND_SetMixer(mixer));
        ASSERT_TRUE(open());
        FSOUND_STREAM* stream = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_OFF, 0, 0);
        ASSERT_NE(stream, nullptr);
        int ch = FSOUND_Stream_PlayEx(FSOUND_FREE, stream, nullptr, 1);
        ASSERT_GE(ch, 0);
        ASSERT_TRUE(FSOUND_SetFrequency(ch, 28123));
        ASSERT_TRUE(FSOUND_SetPaused(ch, 0));
        Output o = render(150);
        EXPECT_EQ(fmTest_StreamUnderruns(), 0);
        const int mode = mixer == FSOUND_MIXER_QUALITY_FPU ? e_resampleSinc : e_resampleCubic;
        EXPECT_EQ(firstDifference(o, expectedLeft(mode, data, 28123, o.frames())), -1) << NAMES[mode];
        FSOUND_Stream_Close(stream);
        FSOUND_Close();
        m_out = Output();
    }
    DeleteFileA(path.c_str());
}

TEST_F(Resampler, AChainedStreamIsFilteredAcrossTheJoin) {
    // The filters read the second stream's first frames before the first
    // one ends, and the first one's last frames after it has.
    const std::vector<short> first = noise(RATE / 5, 10), second = noise(RATE / 2, 11);
    std::string pa = writeTemp("chain_a.wav", wavFile(22050, 1, 16, bytesOf(first)));
    std::string pb = writeTemp("chain_b.wav", wavFile(22050, 1, 16, bytesOf(second)));
    for (int mixer : {FSOUND_MIXER_QUALITY_MMXP5, FSOUND_MIXER_QUALITY_FPU}) {
        ASSERT_TRUE(FSOUND_SetMixer(mixer));
        ASSERT_TRUE(open());
        FSOUND_STREAM* a = FSOUND_Stream_Open(pa.c_str(), FSOUND_LOOP_OFF, 0, 0);
        FSOUND_STREAM* b = FSOUND_Stream_Open(pb.c_str(), FSOUND_LOOP_OFF, 0, 0);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(FSOUND_Stream_SetNext(a, b));
        ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, a), 0);
        Output o = render(60);  // 600 ms: well into the second
        std::vector<short> both = first;
        both.insert(both.end(), second.begin(), second.end());
        const int mode = mixer == FSOUND_MIXER_QUALITY_FPU ? e_resampleSinc : e_resampleCubic;
        EXPECT_EQ(firstDifference(o, expectedLeft(mode, both, 22050, o.frames())), -1) << NAMES[mode];
        FSOUND_Stream_Close(a);
        FSOUND_Stream_Close(b);
        FSOUND_Close();
        m_out = Output();
    }
    DeleteFileA(pa.c_str());
    DeleteFileA(pb.c_str());
}

}  // namespace
