// What the mixer makes of a known tone: level for volume and pan, pitch for
// frequency, silence while paused or muted, loops and one-shots, 8-bit data.
#include "FmodTest.h"

using namespace fmtest;

namespace {

const int RATE = 44100;
const int AMP = 16000;

class Mixer : public Engine {};

TEST_F(Mixer, VolumeAndPanSetTheLevelOfEachSide)
{
    ASSERT_TRUE(open());
    FSOUND_SAMPLE* s = sample16(sine(1000, RATE, RATE, AMP), RATE, FSOUND_LOOP_NORMAL);
    ASSERT_NE(s, nullptr);
    struct Case {
        int volume, pan;
        double left, right;  // expected peak as a fraction of the tone's
    } cases[] = {
        {255, 128, 1.0, 1.0}, {255, 0, 1.0, 0.0},   {255, 255, 0.0, 1.0},        {255, 64, 1.0, 0.5},
        {128, 128, 0.504, 0.504}, {0, 128, 0.0, 0.0}, {255, FSOUND_STEREOPAN, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        int ch = FSOUND_PlaySound(FSOUND_FREE, s);
        ASSERT_GE(ch, 0);
        ASSERT_TRUE(FSOUND_SetVolume(ch, c.volume));
        ASSERT_TRUE(FSOUND_SetPan(ch, c.pan));
        Output o = render(10);
        EXPECT_NEAR(peak(o, 0, 0, o.frames()), c.left * AMP, AMP * 0.01) << c.volume << "/" << c.pan;
        EXPECT_NEAR(peak(o, 1, 0, o.frames()), c.right * AMP, AMP * 0.01) << c.volume << "/" << c.pan;
        FSOUND_StopSound(ch);
    }
}

TEST_F(Mixer, FrequencySetsThePitchWithInterpolation)
{
    ASSERT_TRUE(open());
    FSOUND_SAMPLE* s = sample16(sine(1000, RATE, RATE, AMP), RATE, FSOUND_LOOP_NORMAL);
    for (int freq : {44100, 22050, 33075, 61000}) {
        int ch = FSOUND_PlaySound(FSOUND_FREE, s);
        ASSERT_TRUE(FSOUND_SetFrequency(ch, freq));
        EXPECT_EQ(FSOUND_GetFrequency(ch), freq);
        Output o = render(100);  // one second
        double expected = 1000.0 * freq / RATE;
        EXPECT_NEAR(risingCrossings(o, 0, 0, o.frames()), expected, 2.0) << freq;
        // Interpolation keeps the level of a tone that is resampled.
        EXPECT_NEAR(peak(o, 0, 0, o.frames()), AMP, AMP * 0.02) << freq;
        FSOUND_StopSound(ch);
    }
}

TEST_F(Mixer, PausedAndMutedChannelsAreSilent)
{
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

TEST_F(Mixer, OneShotEndsAndLoopRepeats)
{
    ASSERT_TRUE(open());
    // 300 frames of a ramp: a one-shot ends inside the first block.
    std::vector<short> ramp(300);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (short)(i * 100);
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
    for (size_t f = 0; f < o.frames(); ++f)
        ASSERT_EQ(o.left(f), (short)((f % 300) * 100)) << f;
    // The channel's loop mode overrides the sample's.
    ASSERT_TRUE(FSOUND_SetLoopMode(b, FSOUND_LOOP_OFF));
    render(1);
    EXPECT_FALSE(FSOUND_IsPlaying(b));
}

TEST_F(Mixer, EightBitDataUploadedTheWayTheDriverDoesPlaysRight)
{
    ASSERT_TRUE(open());
    // A WAV file's 8-bit data: unsigned, 128 is silence.
    std::vector<short> tone = sine(1000, RATE, RATE / 2, 100);
    std::vector<unsigned char> u8(tone.size());
    for (size_t i = 0; i < tone.size(); ++i)
        u8[i] = (unsigned char)(tone[i] + 128);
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

TEST_F(Mixer, StereoSamplesKeepTheirSides)
{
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
    EXPECT_EQ(o.left(100), 1000);
    EXPECT_EQ(o.right(100), -2000);
}

TEST_F(Mixer, ManyLoudVoicesClipInsteadOfWrapping)
{
    ASSERT_TRUE(open());
    FSOUND_SAMPLE* s = sample16(std::vector<short>(4410, 30000), RATE, FSOUND_LOOP_NORMAL);
    for (int i = 0; i < 8; ++i)
        FSOUND_PlaySound(FSOUND_FREE, s);
    Output o = render(2);
    for (size_t f = 0; f < o.frames(); ++f)
        ASSERT_EQ(o.left(f), 32767);
}

}  // namespace
