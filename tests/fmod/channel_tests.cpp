// Channel handles, takeover by priority, FSOUND_ALL and the getters.
#include "FmodTest.h"

#include <windows.h>

using namespace fmtest;

namespace {

class Channels : public Engine {
protected:
    FSOUND_SAMPLE* tone(int priority) {
        FSOUND_SAMPLE* s = sample16(sine(440, 44100, 4410, 8000), 44100, FSOUND_LOOP_NORMAL);
        FSOUND_Sample_SetDefaults(s, -1, -1, -1, priority);
        return s;
    }
};

TEST_F(Channels, PlaybackTakesDefaultsOfItsSample) {
    ASSERT_TRUE(open());
    FSOUND_SAMPLE* s = sample16(std::vector<short>(100, 1), 22050);
    ASSERT_TRUE(FSOUND_Sample_SetDefaults(s, 11025, 200, 30, 77));
    int ch = FSOUND_PlaySound(FSOUND_FREE, s);
    EXPECT_EQ(ch, 0);  // a channel's first playback: its index
    EXPECT_EQ(FSOUND_GetFrequency(ch), 11025);
    EXPECT_EQ(FSOUND_GetVolume(ch), 200);
    EXPECT_EQ(FSOUND_GetPan(ch), 30);
    EXPECT_EQ(FSOUND_GetPriority(ch), 77);
    EXPECT_EQ(FSOUND_GetCurrentSample(ch), s);
    EXPECT_FALSE(FSOUND_GetPaused(ch));
    EXPECT_FALSE(FSOUND_GetMute(ch));
    EXPECT_EQ(FSOUND_GetLoopMode(ch), (unsigned)FSOUND_LOOP_OFF);
    EXPECT_TRUE(FSOUND_IsPlaying(ch));
    EXPECT_EQ(FSOUND_GetChannelsPlaying(), 1);
    int freq, vol, pan, pri;
    ASSERT_TRUE(FSOUND_Sample_GetDefaults(s, &freq, &vol, &pan, &pri));
    EXPECT_EQ(freq * 10000 + vol, 11025 * 10000 + 200);
    EXPECT_EQ(pan * 1000 + pri, 30 * 1000 + 77);
}

TEST_F(Channels, TakeoverGivesANewHandleAndTheOldOneGoesStale) {
    ASSERT_TRUE(open(2));
    FSOUND_SAMPLE* mid = tone(100);
    FSOUND_SAMPLE* low = tone(50);
    FSOUND_SAMPLE* high = tone(200);
    int a = FSOUND_PlaySound(FSOUND_FREE, mid);
    int b = FSOUND_PlaySound(FSOUND_FREE, low);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    int c = FSOUND_PlaySound(FSOUND_FREE, high);
    EXPECT_EQ(c, b + 4096);  // the lowest priority lost its channel
    EXPECT_TRUE(FSOUND_IsPlaying(a));
    EXPECT_TRUE(FSOUND_IsPlaying(c));
    EXPECT_EQ(FSOUND_GetCurrentSample(c), high);

    // The stale handle addresses nothing.
    EXPECT_FALSE(FSOUND_IsPlaying(b));
    EXPECT_FALSE(FSOUND_SetVolume(b, 10));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    EXPECT_FALSE(FSOUND_StopSound(b));
    EXPECT_EQ(FSOUND_GetVolume(c), 255);
    EXPECT_TRUE(FSOUND_IsPlaying(c));

    // Nothing ranks at or below a new playback of the lowest priority: no channel.
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, low), -1);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_CHANNEL_ALLOC);

    // Among equals, the oldest goes first; a freed channel is used before any takeover.
    ASSERT_TRUE(FSOUND_SetPriority(a, 10));
    ASSERT_TRUE(FSOUND_SetPriority(c, 10));
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, mid), a + 4096);
    ASSERT_TRUE(FSOUND_StopSound(c));
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, low), c + 4096);

    // A free channel is taken whatever priority its last playback was left
    // with; a playing one of lower priority keeps playing.
    int d = c + 4096;
    ASSERT_TRUE(FSOUND_SetPriority(d, 250));
    ASSERT_TRUE(FSOUND_StopSound(d));
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, high), d + 4096);
    EXPECT_TRUE(FSOUND_IsPlaying(a + 4096));
}

// Every channel busy at one priority (the sound plug-in gives every effect
// the same): each new playback is heard, taking the oldest, then the next
// oldest; the others play on. A stream of that priority is not taken.
TEST_F(Channels, TakeoverAmongEqualsTakesTheOldestFirst) {
    ASSERT_TRUE(open(5));
    FSOUND_SAMPLE* s = tone(255);
    std::string path = writeTemp("music.wav", wavFile(44100, 1, 16, bytesOf(sine(220, 44100, 44100, 4000))));
    FSOUND_STREAM* music = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_NORMAL, 0, 0);
    ASSERT_NE(music, nullptr);
    const int stream = FSOUND_Stream_Play(FSOUND_FREE, music);  // the oldest playback of all
    ASSERT_EQ(stream, 0);
    int ch[4];
    for (int i = 0; i < 4; ++i) {
        ch[i] = FSOUND_PlaySound(FSOUND_FREE, s);
        ASSERT_EQ(ch[i], i + 1);
        render(1);
    }
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, s), ch[0] + 4096);
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, s), ch[1] + 4096);
    EXPECT_FALSE(FSOUND_IsPlaying(ch[0]));
    EXPECT_FALSE(FSOUND_IsPlaying(ch[1]));
    EXPECT_TRUE(FSOUND_IsPlaying(ch[2]));
    EXPECT_TRUE(FSOUND_IsPlaying(ch[3]));
    EXPECT_TRUE(FSOUND_IsPlaying(stream));
    EXPECT_EQ(FSOUND_GetChannelsPlaying(), 5);
    // A playback of lower priority takes nothing.
    ASSERT_TRUE(FSOUND_Sample_SetDefaults(s, -1, -1, -1, 254));
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, s), -1);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_CHANNEL_ALLOC);
    FSOUND_Stream_Close(music);
    DeleteFileA(path.c_str());
}

TEST_F(Channels, PlayingOnAGivenChannelReplacesItsSound) {
    ASSERT_TRUE(open(4));
    FSOUND_SAMPLE* s = tone(10);
    int a = FSOUND_PlaySound(2, s);
    EXPECT_EQ(a, 2);
    int b = FSOUND_PlaySound(2, s);
    EXPECT_EQ(b, 2 + 4096);
    EXPECT_FALSE(FSOUND_IsPlaying(a));
    EXPECT_EQ(FSOUND_PlaySound(4, s), -1);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
}

TEST_F(Channels, AllAddressesEveryChannel) {
    ASSERT_TRUE(open(4));
    FSOUND_SAMPLE* s = tone(10);
    int ch[3];
    for (int& c : ch) c = FSOUND_PlaySound(FSOUND_FREE, s);
    ASSERT_TRUE(FSOUND_SetPaused(FSOUND_ALL, 1));
    ASSERT_TRUE(FSOUND_SetVolume(FSOUND_ALL, 33));
    ASSERT_TRUE(FSOUND_SetMute(FSOUND_ALL, 1));
    for (int c : ch) {
        EXPECT_TRUE(FSOUND_GetPaused(c));
        EXPECT_TRUE(FSOUND_GetMute(c));
        EXPECT_EQ(FSOUND_GetVolume(c), 33);
    }
    // Not every operation takes FSOUND_ALL.
    EXPECT_FALSE(FSOUND_SetPriority(FSOUND_ALL, 3));
    EXPECT_FALSE(FSOUND_IsPlaying(FSOUND_ALL));
    ASSERT_TRUE(FSOUND_StopSound(FSOUND_ALL));
    EXPECT_EQ(FSOUND_GetChannelsPlaying(), 0);
}

TEST_F(Channels, FreeingASampleStopsItsPlaybacks) {
    ASSERT_TRUE(open(4));
    FSOUND_SAMPLE* s = tone(10);
    int a = FSOUND_PlaySound(FSOUND_FREE, s);
    FSOUND_Sample_Free(s);
    EXPECT_FALSE(FSOUND_IsPlaying(a));
    render(1);
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, s), -1);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
}

TEST_F(Channels, ChannelLimitOfTheTestControl) {
    fmTest_LimitChannels(3);
    ASSERT_TRUE(open(25));
    EXPECT_EQ(FSOUND_GetMaxChannels(), 3);
}

}  // namespace
