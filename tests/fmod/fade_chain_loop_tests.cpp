// What the music's crossfades, gapless joins and loops stand on: stream
// envelopes (FSOUND_SetFade, FSOUND_CrossFade), streams chained on one
// channel (FSOUND_Stream_SetNext), loop points of streams and the frames a
// stream has left, measured on the mixed output.
#include "FmodTest.h"

#include <cmath>
#include <vector>

using namespace fmtest;

namespace {

const int RATE = 44100;
const int RAMP = RATE * 3 / 1000;  // a start glides up over 3 ms

// Mean power of both sides over frames [from, to).
double power(const Output& o, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t f = from; f < to; ++f) sum += (double)o.left(f) * o.left(f) + (double)o.right(f) * o.right(f);
    return sum / (double)(2 * (to - from));
}

double dB(double ratio) { return 10.0 * std::log10(ratio); }

// A mono 16-bit WAV whose frame i is value(i).
template <class F>
std::string writeWav(const char* name, int frames, F value, int rate = RATE) {
    std::vector<short> pcm((size_t)frames);
    for (int i = 0; i < frames; ++i) pcm[(size_t)i] = (short)value(i);
    return writeTemp(name, wavFile(rate, 1, 16, bytesOf(pcm)));
}

std::string writeSine(const char* name, int hz, double seconds, int rate = RATE) {
    return writeWav(
        name, (int)(seconds * rate), [&](int i) { return 9000.0 * std::sin(2.0 * 3.14159265358979 * hz * i / rate); },
        rate);
}

signed char FMOD_CALL countEnd(FSOUND_STREAM*, void*, int, void* user) {
    ++*(int*)user;
    return 1;
}

class StreamMusic : public Engine {};

// Two tones of equal power crossfade over a second: in every 20 ms window
// (whole cycles of both tones and of their beat) the summed power stays
// within 1 dB of one tone's; the outgoing channel stops at the end.
TEST_F(StreamMusic, ACrossfadeKeepsTheSummedPowerLevel) {
    ASSERT_TRUE(open());
    FSOUND_STREAM* a = FSOUND_Stream_Open(writeSine("xa.wav", 400, 3.0).c_str(), FSOUND_LOOP_OFF, 0, 0);
    FSOUND_STREAM* b = FSOUND_Stream_Open(writeSine("xb.wav", 600, 3.0).c_str(), FSOUND_LOOP_OFF, 0, 0);
    ASSERT_TRUE(a && b);
    int out = FSOUND_Stream_Play(FSOUND_FREE, a);
    int in = FSOUND_Stream_PlayEx(FSOUND_FREE, b, nullptr, 1);
    ASSERT_TRUE(out >= 0 && in >= 0);
    render(30);  // 300 ms of the first tone
    EXPECT_EQ(FSOUND_GetFade(out), FSOUND_FADE_NONE);
    ASSERT_TRUE(FSOUND_CrossFade(out, in, 1000));
    EXPECT_EQ(FSOUND_GetFade(out), FSOUND_FADE_OUT);
    EXPECT_EQ(FSOUND_GetFade(in), FSOUND_FADE_IN);
    EXPECT_FALSE(FSOUND_GetPaused(in));
    Output o = render(130);
    const size_t window = RATE / 50;
    const double reference = power(o, 0, window);
    double worst = 0.0;
    for (size_t at = 0; at + window <= o.frames(); at += window)
        worst = std::max(worst, std::fabs(dB(power(o, at, at + window) / reference)));
    EXPECT_LT(worst, 1.0) << "summed power left the reference by " << worst << " dB";
    RecordProperty("crossfade_power_deviation_db", std::to_string(worst));
    printf("crossfade: summed power within %.3f dB of one song's\n", worst);
    EXPECT_FALSE(FSOUND_IsPlaying(out)) << "the outgoing channel stops once faded out";
    EXPECT_TRUE(FSOUND_IsPlaying(in));
    EXPECT_EQ(FSOUND_GetFade(in), FSOUND_FADE_NONE);
    // After the fade the incoming tone alone, at its full level.
    EXPECT_NEAR(dB(power(o, o.frames() - window, o.frames()) / reference), 0.0, 0.1);
}

// The envelope counts mixed frames, also while its channel is paused; a
// fade-out started half-way into a fade-in falls from the level reached,
// never jumping up; a sample's channel and bad arguments are refused.
TEST_F(StreamMusic, EnvelopesFollowTheMixNotTheCallsAndStartFromTheLevelHeard) {
    ASSERT_TRUE(open());
    FSOUND_STREAM* s =
        FSOUND_Stream_Open(writeWav("dc.wav", RATE * 4, [](int) { return 8000; }).c_str(), FSOUND_LOOP_OFF, 0, 0);
    ASSERT_NE(s, nullptr);
    int ch = FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 1);
    ASSERT_TRUE(FSOUND_SetFade(ch, FSOUND_FADE_IN, 1000));
    ASSERT_TRUE(FSOUND_SetPaused(ch, 0));
    Output first = render(50);  // half-way: sin(45 degrees)
    const double half = std::sin(3.14159265358979 / 4) * 8000;
    EXPECT_NEAR(first.left(first.frames() - 1), half, 80);
    FSOUND_SetPaused(ch, 1);
    render(20);  // to sin(63 degrees)
    FSOUND_SetPaused(ch, 0);
    Output resumed = render(1);
    const double later = std::sin(3.14159265358979 / 2 * 0.71) * 8000;
    EXPECT_NEAR(resumed.left(resumed.frames() - 1), later, 200) << "the envelope went on counting in the pause";
    ASSERT_TRUE(FSOUND_SetFade(ch, FSOUND_FADE_OUT, 1000));
    Output falling = render(80);
    int highest = 0;
    for (size_t f = 0; f < falling.frames(); ++f) highest = std::max(highest, (int)falling.left(f));
    EXPECT_LE(highest, later + 200) << "a fade-out starts from the level reached";
    EXPECT_FALSE(FSOUND_IsPlaying(ch)) << "the rest of the fall is shorter than the whole length";

    FSOUND_SAMPLE* sample = sample16(std::vector<short>(4410, 1000), RATE);
    int sc = FSOUND_PlaySound(FSOUND_FREE, sample);
    EXPECT_FALSE(FSOUND_SetFade(sc, FSOUND_FADE_IN, 100));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    int c2 = FSOUND_Stream_Play(FSOUND_FREE, s);
    EXPECT_FALSE(FSOUND_SetFade(c2, 7, 100));
    EXPECT_FALSE(FSOUND_SetFade(c2, FSOUND_FADE_IN, -1));
    EXPECT_FALSE(FSOUND_CrossFade(c2, c2, 100));
    EXPECT_FALSE(FSOUND_CrossFade(sc, c2, 100));
    EXPECT_TRUE(FSOUND_CrossFade(-1, -1, 100));
}

// Two streams chained: the second's first frame follows the first's last
// with nothing between, on the same channel; each reports its own end.
// At the mixing rate the output is the two files back to back, frame for
// frame; resampled, the join is as smooth as the songs themselves.
TEST_F(StreamMusic, ChainedStreamsJoinWithoutAGap) {
    ASSERT_TRUE(open());
    struct Case {
        const char* what;
        int rate;
    } cases[] = {{"at the mixing rate", RATE}, {"resampled from 22050 Hz", 22050}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int frames = c.rate * 3 / 10;
        // Never zero, and different on each side of the join.
        auto first = [](int i) { return 3000 + (i % 500); };
        auto second = [](int i) { return -3000 - (i % 700); };
        FSOUND_STREAM* a = FSOUND_Stream_Open(writeWav("ga.wav", frames, first, c.rate).c_str(), FSOUND_LOOP_OFF, 0, 0);
        FSOUND_STREAM* b =
            FSOUND_Stream_Open(writeWav("gb.wav", frames, second, c.rate).c_str(), FSOUND_LOOP_OFF, 0, 0);
        ASSERT_TRUE(a && b);
        int endsA = 0, endsB = 0;
        FSOUND_Stream_SetEndCallback(a, countEnd, &endsA);
        FSOUND_Stream_SetEndCallback(b, countEnd, &endsB);
        ASSERT_TRUE(FSOUND_Stream_SetNext(a, b));
        int ch = FSOUND_Stream_Play(FSOUND_FREE, a);
        ASSERT_GE(ch, 0);
        Output o = render(45);  // 450 ms: into the second
        EXPECT_EQ(endsA, 1);
        EXPECT_EQ(endsB, 0);
        EXPECT_TRUE(FSOUND_IsPlaying(ch)) << "the second goes on on the first's channel";
        const size_t join = (size_t)frames * RATE / c.rate;
        size_t silent = 0;
        for (size_t f = RAMP; f < o.frames(); ++f) silent += o.left(f) == 0;
        EXPECT_EQ(silent, 0u) << "silent frames between the songs";
        // Resampled, the frame between the two is interpolated from the last
        // of the one and the first of the other (not from silence): the join
        // steps no further than half the jump between the files.
        int worstStep = 0;
        for (size_t f = join - 3; f < join + 3; ++f)
            worstStep = std::max(worstStep, std::abs(o.left(f + 1) - o.left(f)));
        const int jump = first(frames - 1) - second(0);
        EXPECT_LE(worstStep, c.rate == RATE ? jump : jump / 2 + 1);
        if (c.rate == RATE) {
            size_t wrong = 0;
            for (size_t f = RAMP; f < o.frames(); ++f)
                wrong += o.left(f) != (f < join ? first((int)f) : second((int)(f - join)));
            EXPECT_EQ(wrong, 0u) << "the output is the two files back to back";
        }
        render(30);
        EXPECT_EQ(endsB, 1);
        EXPECT_FALSE(FSOUND_IsPlaying(ch));
        FSOUND_Stream_Close(a);
        FSOUND_Stream_Close(b);
    }
}

TEST_F(StreamMusic, AChainIsRefusedAcrossRatesOrChannelsAndDroppedWithAClosedStream) {
    ASSERT_TRUE(open());
    auto tone = [](int i) { return 1000 + i % 100; };
    FSOUND_STREAM* a = FSOUND_Stream_Open(writeWav("ra.wav", 4410, tone).c_str(), FSOUND_LOOP_OFF, 0, 0);
    FSOUND_STREAM* slow = FSOUND_Stream_Open(writeWav("rb.wav", 2205, tone, 22050).c_str(), FSOUND_LOOP_OFF, 0, 0);
    std::vector<short> stereo(4410 * 2, 500);
    FSOUND_STREAM* two =
        FSOUND_Stream_Open(writeTemp("rc.wav", wavFile(RATE, 2, 16, bytesOf(stereo))).c_str(), FSOUND_LOOP_OFF, 0, 0);
    FSOUND_STREAM* b = FSOUND_Stream_Open(writeWav("rd.wav", 4410, tone).c_str(), FSOUND_LOOP_OFF, 0, 0);
    ASSERT_TRUE(a && slow && two && b);
    EXPECT_FALSE(FSOUND_Stream_SetNext(a, slow));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    EXPECT_FALSE(FSOUND_Stream_SetNext(a, two));
    EXPECT_FALSE(FSOUND_Stream_SetNext(a, a));
    int playing = FSOUND_Stream_Play(FSOUND_FREE, b);
    EXPECT_FALSE(FSOUND_Stream_SetNext(a, b)) << "a stream that plays already";
    FSOUND_StopSound(playing);
    ASSERT_TRUE(FSOUND_Stream_SetNext(a, b));
    FSOUND_Stream_Close(b);  // the chain goes with it
    int ch = FSOUND_Stream_Play(FSOUND_FREE, a);
    render(20);
    EXPECT_FALSE(FSOUND_IsPlaying(ch)) << "nothing followed";
    EXPECT_TRUE(FSOUND_Stream_SetNext(a, nullptr));
}

// An intro of 700 frames, then frames [700, 1300] again and again: the
// output after the start's glide is exactly that sequence, also when the
// points are set after the stream has decoded far past them.
TEST_F(StreamMusic, LoopPointsRepeatTheSectionSampleExactly) {
    ASSERT_TRUE(open());
    const int frames = RATE;  // one second; the loop lies in the first 30 ms
    const unsigned loopStart = 700, loopEnd = 1300;
    auto value = [](int i) { return 100 + (i * 7) % 20000; };
    FSOUND_STREAM* s = FSOUND_Stream_Open(writeWav("loop.wav", frames, value).c_str(), FSOUND_LOOP_NORMAL, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(FSOUND_Stream_GetFramesLeft(s), -1) << "a looping stream has no end";
    EXPECT_FALSE(FSOUND_Stream_SetLoopPoints(s, 900, 800));
    EXPECT_FALSE(FSOUND_Stream_SetLoopPoints(s, 0, (unsigned)frames));
    ASSERT_TRUE(FSOUND_Stream_SetLoopPoints(s, loopStart, loopEnd));
    ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, s), 0);
    Output o = render(100);  // a second: more than 70 passes
    const unsigned section = loopEnd - loopStart + 1;
    size_t wrong = 0, passes = 0;
    for (size_t f = RAMP; f < o.frames(); ++f) {
        unsigned file = f < loopStart ? (unsigned)f : loopStart + (unsigned)(f - loopStart) % section;
        wrong += o.left(f) != value((int)file);
        passes += file == loopEnd;
    }
    EXPECT_EQ(wrong, 0u) << "frames off the intro-then-loop sequence";
    EXPECT_GT(passes, 70u);
}

// Loop points set twice while the stream plays, before the first pair's
// jump back (already decoded ahead) is heard: the second pair holds.
TEST_F(StreamMusic, LoopPointsSetAgainBeforeTheirJumpIsHeardReplaceIt) {
    ASSERT_TRUE(open());
    auto value = [](int i) { return 100 + (i * 7) % 20000; };
    FSOUND_STREAM* s = FSOUND_Stream_Open(writeWav("loop2.wav", RATE, value).c_str(), FSOUND_LOOP_NORMAL, 0, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, s), 0);
    Output first = render(1);  // decodes far ahead
    ASSERT_TRUE(FSOUND_Stream_SetLoopPoints(s, 2000, 3000));
    Output between = render(1);  // the jumps back to 2000 are decoded
    ASSERT_TRUE(FSOUND_Stream_SetLoopPoints(s, 5000, 7000));
    // Set again at once, before the decoder has gone past the new end.
    ASSERT_TRUE(FSOUND_Stream_SetLoopPoints(s, 5000, 6000));
    Output o = render(30);
    const size_t start = first.frames() + between.frames();
    size_t wrong = 0;
    for (size_t f = 0; f < o.frames(); ++f) {
        const unsigned at = (unsigned)(start + f);
        const unsigned file = at <= 6000 ? at : 5000 + (at - 5000) % 1001;
        wrong += o.left(f) != value((int)file);
    }
    EXPECT_EQ(wrong, 0u) << "frames off the second pair's loop";
}

TEST_F(StreamMusic, FramesLeftCountDownToTheEnd) {
    ASSERT_TRUE(open());
    FSOUND_STREAM* s =
        FSOUND_Stream_Open(writeWav("left.wav", 44100, [](int) { return 10; }).c_str(), FSOUND_LOOP_OFF, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(FSOUND_Stream_GetFramesLeft(s), 44100);
    FSOUND_Stream_Play(FSOUND_FREE, s);
    render(10);
    EXPECT_EQ(FSOUND_Stream_GetFramesLeft(s), 44100 - 4410);
    render(100);
    EXPECT_EQ(FSOUND_Stream_GetFramesLeft(s), 0);
    EXPECT_EQ(FSOUND_Stream_GetFramesLeft(nullptr), -1);
}

// A volume glide is a straight line counted in mixed frames: half-way it
// is half-way, a pause does not hold it, under an envelope the two
// multiply, FSOUND_SetVolume ends it with the short glide, and a sample's
// channel and a negative length are refused.
TEST_F(StreamMusic, AVolumeGlideIsAStraightLineInMixedFrames) {
    ASSERT_TRUE(open());
    FSOUND_STREAM* s =
        FSOUND_Stream_Open(writeWav("glide.wav", RATE * 6, [](int) { return 8000; }).c_str(), FSOUND_LOOP_OFF, 0, 0);
    ASSERT_NE(s, nullptr);
    const int ch = FSOUND_Stream_Play(FSOUND_FREE, s);
    ASSERT_GE(ch, 0);
    render(10);
    const unsigned before = FSOUND_GetMixedFrames();
    ASSERT_TRUE(FSOUND_SetVolumeGlide(ch, 0, RATE));
    EXPECT_EQ(FSOUND_GetVolume(ch), 0) << "the getter reports the volume set";
    struct Point {
        int blocks;
        bool pause;
        double level;  ///< of the full level, at the last frame
    };
    // Blocks of 10 ms: 25 of them a quarter of the way, then 25 paused,
    // then 25 more to three quarters.
    const Point points[] = {{25, false, 0.75}, {25, true, 0.5}, {25, false, 0.25}};
    for (const Point& p : points) {
        FSOUND_SetPaused(ch, p.pause);
        Output o = render(p.blocks);
        if (!p.pause) {
            EXPECT_NEAR(o.left(o.frames() - 1), p.level * 8000, 80) << p.blocks;
        }
    }
    EXPECT_EQ(FSOUND_GetMixedFrames() - before, (unsigned)(RATE * 3 / 4));
    // Up again under a fade-out: the product.
    ASSERT_TRUE(FSOUND_SetVolumeGlide(ch, 255, RATE / 2));
    ASSERT_TRUE(FSOUND_SetFade(ch, FSOUND_FADE_OUT, 1000));
    Output up = render(25);  // the glide at 0.625, the fade at cos(22.5 degrees)
    EXPECT_NEAR(up.left(up.frames() - 1), 8000 * 0.625 * std::cos(3.14159265358979 / 8), 80);
    ASSERT_TRUE(FSOUND_SetFade(ch, FSOUND_FADE_NONE, 0));
    ASSERT_TRUE(FSOUND_SetVolumeGlide(ch, 0, RATE));
    render(10);
    ASSERT_TRUE(FSOUND_SetVolume(ch, 255));
    Output back = render(2);
    EXPECT_NEAR(back.left(back.frames() - 1), 8000, 80) << "a volume set ends the glide";
    // Muted, a gliding channel is silent.
    ASSERT_TRUE(FSOUND_SetVolumeGlide(ch, 0, RATE));
    ASSERT_TRUE(FSOUND_SetMute(ch, 1));
    Output muted = render(2);
    EXPECT_EQ(muted.left(muted.frames() - 1), 0) << "muted";
    ASSERT_TRUE(FSOUND_SetMute(ch, 0));

    FSOUND_SAMPLE* sample = sample16(std::vector<short>(4410, 1000), RATE);
    const int sc = FSOUND_PlaySound(FSOUND_FREE, sample);
    EXPECT_FALSE(FSOUND_SetVolumeGlide(sc, 0, 100));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    EXPECT_FALSE(FSOUND_SetVolumeGlide(ch, 0, -1));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
}

}  // namespace
