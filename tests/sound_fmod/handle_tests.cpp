// Sound handles over the real engine: buffers shared through the sample
// table, the state machine, the unit conversions, the effects volume, and
// the channel table's takeovers.
#include <memory>

#include "PluginTest.h"
#include "sndHandleFMod.h"

namespace {

using Handle = std::unique_ptr<sndHandleFMod>;

class HandleTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        start();
        id = loadSound("beep");
        sound = snd->getSound(id);
        ASSERT_NE(sound, nullptr);
    }
    Handle makeHandle() {
        Handle h(new sndHandleFMod);
        EXPECT_NE(h, nullptr);
        return h;
    }
    /// A handle brought into `state` the way a game would.
    Handle handleIn(handleState state) {
        Handle h = makeHandle();
        if (state == HANDLE_FREE) return h;
        EXPECT_TRUE(h->createBuffer(sound, true));
        if (state == HANDLE_READY) return h;
        h->play(false);
        if (state == HANDLE_PAUSED) h->pause();
        if (state == HANDLE_PAUSED_GLOBAL) h->pauseGlobal(true);
        if (state == HANDLE_STOPPED) h->stop();
        EXPECT_EQ(h->getState(), state);
        return h;
    }
    /// The handle's playback is heard: the engine plays it, unpaused.
    static bool audible(sndHandleFMod& h) {
        int channel = h.getChannelId();
        return channel != -1 && FSOUND_IsPlaying(channel) && !FSOUND_GetPaused(channel);
    }
    static FSOUND_SAMPLE* sampleOf(sndHandleFMod& h) { return FSOUND_GetCurrentSample(h.getChannelId()); }

    int id = -1;
    sndInstance* sound = nullptr;
};

TEST_F(HandleTest, AFreshHandleIsFreeWithoutChannelAndAlwaysAnEffect) {
    Handle h = makeHandle();
    EXPECT_EQ(h->getState(), HANDLE_FREE);
    EXPECT_EQ(h->getChannelId(), -1);
    EXPECT_FALSE(h->getActive());
    h->setType(SOUND_MUSIC);
    EXPECT_EQ(h->getType(), SOUND_EFFECTS);
}

TEST_F(HandleTest, EachStateObeysOnlyWhatItAllows) {
    enum Op { PLAY, PAUSE, STOP, PLAY_RANGE };
    struct Case {
        handleState from;
        Op op;
        handleState to;
        bool audible;  // afterwards
    } cases[] = {
        {HANDLE_READY, PLAY, HANDLE_PLAYING, true},
        {HANDLE_PLAYING, PLAY, HANDLE_PLAYING, true},
        {HANDLE_PAUSED, PLAY, HANDLE_PLAYING, true},
        {HANDLE_PAUSED_GLOBAL, PLAY, HANDLE_PAUSED_GLOBAL, false},
        {HANDLE_STOPPED, PLAY, HANDLE_PLAYING, true},  // played again, it plays
        {HANDLE_FREE, PLAY, HANDLE_FREE, false},
        {HANDLE_READY, PAUSE, HANDLE_READY, false},
        {HANDLE_PLAYING, PAUSE, HANDLE_PAUSED, false},
        {HANDLE_PAUSED, PAUSE, HANDLE_PAUSED, false},
        {HANDLE_PAUSED_GLOBAL, PAUSE, HANDLE_PAUSED_GLOBAL, false},
        {HANDLE_STOPPED, PAUSE, HANDLE_STOPPED, false},
        {HANDLE_FREE, PAUSE, HANDLE_FREE, false},
        {HANDLE_READY, STOP, HANDLE_STOPPED, false},
        {HANDLE_PLAYING, STOP, HANDLE_STOPPED, false},
        {HANDLE_PAUSED, STOP, HANDLE_STOPPED, false},
        {HANDLE_PAUSED_GLOBAL, STOP, HANDLE_PAUSED_GLOBAL, false},
        {HANDLE_STOPPED, STOP, HANDLE_STOPPED, false},
        {HANDLE_FREE, STOP, HANDLE_FREE, false},
        // Played at a random frequency: the same rules, a paused playback
        // is heard again and the global pause holds.
        {HANDLE_READY, PLAY_RANGE, HANDLE_PLAYING, true},
        {HANDLE_PLAYING, PLAY_RANGE, HANDLE_PLAYING, true},
        {HANDLE_PAUSED, PLAY_RANGE, HANDLE_PLAYING, true},
        {HANDLE_PAUSED_GLOBAL, PLAY_RANGE, HANDLE_PAUSED_GLOBAL, false},
        {HANDLE_STOPPED, PLAY_RANGE, HANDLE_PLAYING, true},
        {HANDLE_FREE, PLAY_RANGE, HANDLE_FREE, false},
    };
    for (const Case& c : cases) {
        Handle h = handleIn(c.from);
        int channelBefore = h->getChannelId();
        if (c.op == PLAY) h->play(false);
        if (c.op == PAUSE) h->pause();
        if (c.op == STOP) h->stop();
        if (c.op == PLAY_RANGE) h->play(0.9f, 1.1f, false);
        SCOPED_TRACE(testing::Message() << "from state " << c.from << ", op " << c.op);
        EXPECT_EQ(h->getState(), c.to);
        EXPECT_EQ(audible(*h), c.audible);
        // A paused-globally handle keeps its engine playback through stop.
        if (c.from == HANDLE_PAUSED_GLOBAL) {
            EXPECT_TRUE(FSOUND_IsPlaying(h->getChannelId()));
        }
        // A stopped handle keeps reporting its last channel.
        if (c.op == STOP && c.from != HANDLE_READY && c.from != HANDLE_FREE) {
            EXPECT_EQ(h->getChannelId(), channelBefore);
        }
        EXPECT_EQ(h->donePlaying(), c.to == HANDLE_STOPPED);
    }
}

// A handle played while the global pause holds it comes back with the
// others and, once its sound is over, is done; released, it leaves no
// channel behind.
TEST_F(HandleTest, AGloballyPausedHandleResumesWithTheOthersAndReleasesItsChannel) {
    Handle h = handleIn(HANDLE_PAUSED_GLOBAL);
    h->play(0.9f, 1.1f, false);
    h->pauseGlobal(false);
    EXPECT_EQ(h->getState(), HANDLE_PLAYING);
    EXPECT_TRUE(audible(*h));
    render(4);  // the 100 ms sound plays out
    EXPECT_TRUE(h->donePlaying());

    Handle held = handleIn(HANDLE_PAUSED_GLOBAL);
    const int channel = held->getChannelId();
    ASSERT_TRUE(FSOUND_IsPlaying(channel));
    held->release(true);
    EXPECT_FALSE(FSOUND_IsPlaying(channel)) << "the paused playback still holds its channel";
    EXPECT_EQ(held->getState(), HANDLE_FREE);
}

TEST_F(HandleTest, GlobalPauseReturnsEachHandleToWhatItWas) {
    Handle playing = handleIn(HANDLE_PLAYING);
    Handle paused = handleIn(HANDLE_PAUSED);
    Handle stopped = handleIn(HANDLE_STOPPED);
    for (sndHandleFMod* h : {playing.get(), paused.get(), stopped.get()}) h->pauseGlobal(true);
    EXPECT_EQ(playing->getState(), HANDLE_PAUSED_GLOBAL);
    EXPECT_FALSE(audible(*playing));
    EXPECT_EQ(paused->getState(), HANDLE_PAUSED_GLOBAL);
    EXPECT_EQ(stopped->getState(), HANDLE_STOPPED);
    for (sndHandleFMod* h : {playing.get(), paused.get(), stopped.get()}) h->pauseGlobal(false);
    EXPECT_EQ(playing->getState(), HANDLE_PLAYING);
    EXPECT_TRUE(audible(*playing));
    EXPECT_EQ(paused->getState(), HANDLE_PAUSED);
    EXPECT_FALSE(audible(*paused));
    EXPECT_EQ(stopped->getState(), HANDLE_STOPPED);
    // A resume without a pause before it leaves a playing handle playing.
    playing->pauseGlobal(false);
    EXPECT_EQ(playing->getState(), HANDLE_PLAYING);
    EXPECT_TRUE(audible(*playing));
}

TEST_F(HandleTest, FrequencyIsTheRateTimesTheBaselineTimesTheHandlesFactor) {
    sndFSound::s_globalFreq = 1.5f;
    Handle h = handleIn(HANDLE_READY);
    h->play(false);
    EXPECT_EQ(FSOUND_GetFrequency(h->getChannelId()), 33075);  // 22050 x 1.5
    EXPECT_EQ(FSOUND_GetLoopMode(h->getChannelId()), (unsigned)FSOUND_LOOP_OFF);
    h->setFrequency(2.0f);
    EXPECT_EQ(FSOUND_GetFrequency(h->getChannelId()), 66150);
    sndFSound::s_globalFreq = 1.0f;
    h->setFrequency();
    EXPECT_EQ(FSOUND_GetFrequency(h->getChannelId()), 44100);

    for (int i = 0; i < 10; ++i) {
        h->play(0.9f, 1.1f, false);
        int frequency = FSOUND_GetFrequency(h->getChannelId());
        EXPECT_GE(frequency, 19845);
        EXPECT_LE(frequency, 24255);
    }
    // A new playback starts at factor 1 again.
    h->stop();
    h->play(false);
    EXPECT_EQ(FSOUND_GetFrequency(h->getChannelId()), 22050);
}

TEST_F(HandleTest, GameUnitsBecomeEngineUnits) {
    Handle h = handleIn(HANDLE_PLAYING);
    int channel = h->getChannelId();
    struct PanCase {
        float pan;
        int engine;
    } pans[] = {{-1.0f, 0}, {0.0f, 127}, {1.0f, 254}};
    for (const PanCase& c : pans) {
        h->setPan(c.pan);
        EXPECT_EQ(FSOUND_GetPan(channel), c.engine) << c.pan;
    }
    h->setVolume(0.5f);
    EXPECT_EQ(FSOUND_GetVolume(channel), 127);
    h->setVolume(1.0f);
    EXPECT_EQ(FSOUND_GetVolume(channel), 255);
    struct PriorityCase {
        unsigned int priority;
        int engine;
    } priorities[] = {{0, 255}, {10, 245}, {300, 211}, {255, 0}};
    for (const PriorityCase& c : priorities) {
        h->setPriority(c.priority);
        EXPECT_EQ(FSOUND_GetPriority(channel), c.engine) << c.priority;
        EXPECT_EQ(samplePriority(sampleOf(*h)), c.engine) << c.priority;
    }
    h->mute(true);
    EXPECT_TRUE(FSOUND_GetMute(channel));
    h->mute(false);
    EXPECT_FALSE(FSOUND_GetMute(channel));
    h->setLoop(true);
    EXPECT_TRUE(h->getLoop());
    EXPECT_EQ(FSOUND_GetLoopMode(channel), (unsigned)FSOUND_LOOP_NORMAL);

    // Without a channel the engine is not asked and the loop flag stays.
    Handle ready = handleIn(HANDLE_READY);
    ready->setLoop(true);
    EXPECT_FALSE(ready->getLoop());
}

TEST_F(HandleTest, ANewPlaybackStartsMutedWhileEverythingIsMuted) {
    sndFSound::s_mute = true;
    Handle h = handleIn(HANDLE_PLAYING);
    EXPECT_TRUE(FSOUND_GetMute(h->getChannelId()));
}

TEST_F(HandleTest, BufferTakesTheSoundsRateDurationAndEffectsVolume) {
    int second = loadSound("second", 44100, 44100);
    Handle h = makeHandle();
    ASSERT_TRUE(h->createBuffer(snd->getSound(second), true));
    EXPECT_EQ(h->getDuration(), 1000u);
    EXPECT_EQ(h->getInstanceID(), second);
    EXPECT_TRUE(h->getOriginal());
    EXPECT_EQ(h->getState(), HANDLE_READY);

    // A null sound is refused and the buffer stays.
    EXPECT_FALSE(h->createBuffer(nullptr, false));
    EXPECT_EQ(h->getState(), HANDLE_READY);
    EXPECT_EQ(h->getInstanceID(), second);

    // A new buffer stops the old playback first.
    h->play(false);
    int oldChannel = h->getChannelId();
    ASSERT_TRUE(h->createBuffer(sound, false));
    EXPECT_FALSE(FSOUND_IsPlaying(oldChannel));
    EXPECT_EQ(h->getDuration(), 100u);
    EXPECT_FALSE(h->getOriginal());
}

TEST_F(HandleTest, TheEffectsVolumeOfTheSettingsFileBecomesTheSamplesVolume) {
    struct Case {
        const char* text;  // null: no key
        int volume;
    } cases[] = {{nullptr, 255}, {"0.5", 127}, {"", 0}, {"loud", 0}, {"1.0", 255}, {"2", 255}, {"-1", 0}};
    for (const Case& c : cases) {
        writeEffectsVolume(c.text);
        Handle h = handleIn(HANDLE_PLAYING);
        EXPECT_EQ(h->getDefaultVolume(), c.volume) << (c.text ? c.text : "(missing)");
        EXPECT_EQ(sampleVolume(sampleOf(*h)), c.volume) << (c.text ? c.text : "(missing)");
    }
}

TEST_F(HandleTest, HandlesOfOneSoundShareOneSampleAndTheLastReleaseFreesIt) {
    Handle a = handleIn(HANDLE_PLAYING);
    Handle b = handleIn(HANDLE_PLAYING);
    unsigned int withSample = 0, peak = 0;
    FSOUND_GetMemoryStats(&withSample, &peak);
    EXPECT_EQ(sampleOf(*a), sampleOf(*b));
    EXPECT_EQ(sndFSound::s_samples[31].refCount, 2);
    EXPECT_EQ(sndFSound::s_samples[31].data, sound->data);
    a->release(true);
    EXPECT_EQ(a->getState(), HANDLE_FREE);
    EXPECT_EQ(a->getChannelId(), -1);
    EXPECT_EQ(sndFSound::s_samples[31].refCount, 1);
    EXPECT_TRUE(audible(*b));
    b->release(true);
    EXPECT_EQ(sndFSound::s_samples[31].sample, nullptr);
    // The engine gave back at least the sample's 2205 frames of 16 bits.
    unsigned int after = 0;
    FSOUND_GetMemoryStats(&after, &peak);
    EXPECT_LE(after + 4410, withSample);
}

TEST_F(HandleTest, ATakenOverChannelReleasesItsHandle) {
    sndFSound::s_shutdown();
    fmTest_LimitChannels(1);
    start();
    int other = loadSound("other");
    Handle first = handleIn(HANDLE_PLAYING);
    first->setPriority(10);  // below the new sound's default: the engine takes its channel
    int firstChannel = first->getChannelId();
    Handle second = makeHandle();
    ASSERT_TRUE(second->createBuffer(snd->getSound(other), true));
    second->play(false);
    EXPECT_EQ(second->getChannelId(), firstChannel + 4096);
    EXPECT_TRUE(audible(*second));
    EXPECT_EQ(first->getState(), HANDLE_FREE);
    EXPECT_EQ(first->getChannelId(), -1);
    // The displaced handle's sample went with it; the table knows only the new playback.
    EXPECT_EQ(sndFSound::s_samples[31].sample, nullptr);
    int recorded = 0;
    for (const sndChannelData_t& entry : sndFSound::s_channels)
        if (entry.channel != -1) {
            ++recorded;
            EXPECT_EQ(entry.handle, second.get());
        }
    EXPECT_EQ(recorded, 1);
}

TEST_F(HandleTest, TheTwentyFifthPlaybackPlaysUnrecorded) {
    std::vector<Handle> handles;
    for (int i = 0; i < 25; ++i) handles.push_back(handleIn(HANDLE_PLAYING));
    for (Handle& h : handles) EXPECT_TRUE(audible(*h));
    for (const sndChannelData_t& entry : sndFSound::s_channels) {
        EXPECT_NE(entry.channel, -1);
        EXPECT_NE(entry.handle, handles.back().get());
    }
}

TEST_F(HandleTest, StoppingAChannelFreesEveryEntryOfIt) {
    Handle h = handleIn(HANDLE_PLAYING);
    int channel = h->getChannelId();
    sndFSound::s_channels[7] = sndChannelData_t{channel, h.get()};
    sndFSound::s_stopChannel(channel);
    for (const sndChannelData_t& entry : sndFSound::s_channels) EXPECT_NE(entry.channel, channel);
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
    sndFSound::s_stopChannel(-1);  // nothing to stop, nothing happens
}

// A handle released while its playback goes on (paused globally, where stop
// does nothing) must leave the channel table: a later takeover of that
// channel would otherwise release the handle while it serves another sound.
TEST_F(HandleTest, AReleasedHandleLeavesTheChannelTable) {
    Handle h = handleIn(HANDLE_PAUSED_GLOBAL);
    h->release(true);
    for (const sndChannelData_t& entry : sndFSound::s_channels) EXPECT_NE(entry.handle, h.get());
}

TEST_F(HandleTest, SamplesAreKeptForAtMost32SoundsAndFreedEntriesAreReusedFromTheTop) {
    static unsigned char pcm[33][64];
    wavinfo_t info = {22050, 1, 32, 2, 16};
    FSOUND_SAMPLE* samples[33];
    for (int i = 0; i < 33; ++i) samples[i] = sndFSound::s_createSample(&info, pcm[i], 255);
    for (int i = 0; i < 32; ++i) {
        ASSERT_NE(samples[i], nullptr) << i;
        EXPECT_EQ(sndFSound::s_samples[31 - i].sample, samples[i]) << "highest free index first";
    }
    EXPECT_EQ(samples[32], nullptr);
    sndFSound::s_releaseSample(samples[31 - 5]);
    sndFSound::s_releaseSample(samples[31 - 20]);
    FSOUND_SAMPLE* again = sndFSound::s_createSample(&info, pcm[32], 255);
    EXPECT_EQ(sndFSound::s_samples[20].sample, again);
    EXPECT_EQ(sndFSound::s_createSample(&info, pcm[31 - 5], 255), sndFSound::s_samples[5].sample);
    sndFSound::s_releaseSample(nullptr);  // ignored
    for (sndSampleData_t& entry : sndFSound::s_samples)
        if (entry.sample) sndFSound::s_releaseSample(entry.sample);
    for (const sndSampleData_t& entry : sndFSound::s_samples) EXPECT_EQ(entry.sample, nullptr);
}

TEST_F(HandleTest, OddWaveDescriptionsNeverLetTheEngineReadPastTheData) {
    static unsigned char pcm[6 * 32];
    struct Case {
        unsigned short channels, blockAlign;
        bool made;
    } cases[] = {
        {1, 2, true},  {2, 4, true},  {1, 1, true},
        {2, 2, true},  {3, 6, true},   // no channel bits: read as 16-bit mono, within the data
        {1, 3, true},                  // 24 bits: no width bits
        {0, 0, false}, {0, 2, false},  // no channels: no width
        {2, 1, false},                 // frames smaller than the engine would read
    };
    for (const Case& c : cases) {
        wavinfo_t info = {22050, c.channels, 32, c.blockAlign, 16};
        FSOUND_SAMPLE* sample = sndFSound::s_createSample(&info, pcm, 255);
        EXPECT_EQ(sample != nullptr, c.made) << c.channels << " channels, align " << c.blockAlign;
        sndFSound::s_releaseSample(sample);
    }
    for (const sndSampleData_t& entry : sndFSound::s_samples) EXPECT_EQ(entry.sample, nullptr);
}

}  // namespace
