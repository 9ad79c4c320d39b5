// The handle manager over the real engine: its pool in bank 7, reclaiming
// finished handles, the source-handle rule, and the group operations.
#include "PluginTest.h"
#include "sndHandleFMod.h"
#include "sndHandleManagerFMod.h"

namespace {

class ManagerTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        start();
        id = loadSound("beep");  // 100 ms
        manager = new sndHandleManagerFMod;
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(manager->initialize(), 1);
    }
    void TearDown() override {
        delete manager;
        PluginTest::TearDown();
    }
    /// How many of the given handles are in use.
    static int inUse(const std::vector<sndHandle*>& handles) {
        int count = 0;
        for (sndHandle* h : handles) count += h->getActive();
        return count;
    }
    static sndHandleFMod* fmod(sndHandle* h) { return static_cast<sndHandleFMod*>(h); }
    static bool audible(sndHandle* h) {
        int channel = fmod(h)->getChannelId();
        return channel != -1 && FSOUND_IsPlaying(channel) && !FSOUND_GetPaused(channel);
    }
    sndHandle* create(int soundID, bool play = false) {
        sndHandle* h = nullptr;
        manager->createHandle(&h, soundID, play, 0);
        return h;
    }

    int id = -1;
    sndHandleManagerFMod* manager = nullptr;
};

TEST_F(ManagerTest, ThePoolLivesInBankSevenAndARepeatedInitializeReplacesIt) {
    unsigned int withPool = bytesInUse(7);
    EXPECT_GT(withPool, bank7);
    sndHandle* h = create(id, true);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(manager->initialize(), 1);
    EXPECT_EQ(bytesInUse(7), withPool);
    EXPECT_EQ(manager->getHandle(id), nullptr);
    EXPECT_EQ(sndFSound::s_samples[31].sample, nullptr) << "the old handles' sample was released";
    EXPECT_EQ(manager->duplicateHandle(nullptr), nullptr);
    manager->shutdown();
    manager->shutdown();
    // Without a pool every operation does nothing.
    manager->playSound(id, 0);
    manager->update();
    EXPECT_EQ(manager->getInactive(), -1);
    EXPECT_EQ(create(id), nullptr);
}

TEST_F(ManagerTest, ASecondPlaybackOfASoundDuplicatesTheSourceHandle) {
    manager->playSound(id, 0);
    sndHandle* first = manager->getHandle(id);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->getOriginal());
    EXPECT_TRUE(audible(first));
    sndHandle* second = create(id, true);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->getOriginal());
    EXPECT_TRUE(audible(second));
    EXPECT_EQ(FSOUND_GetCurrentSample(fmod(first)->getChannelId()),
              FSOUND_GetCurrentSample(fmod(second)->getChannelId()));
    EXPECT_EQ(sndFSound::s_samples[31].refCount, 2);
    EXPECT_EQ(manager->getHandle(id), first) << "the first handle in use";
}

// With every channel busy, a playback takes one over by its own priority,
// not by whatever the sound's previous playback left on the shared sample.
TEST_F(ManagerTest, APlaybacksOwnPriorityDecidesTheTakeover) {
    manager->shutdown();
    sndFSound::s_shutdown();
    fmTest_LimitChannels(4);
    start();
    ASSERT_EQ(manager->initialize(), 1);
    const int busy = loadSound("busy", 22050 * 10);  // 10 s
    for (int i = 0; i < 4; ++i) manager->playSound(busy, 100);
    auto beepAudible = [&] {
        manager->update();
        sndHandle* h = manager->getHandle(id);
        return h && audible(h);
    };
    manager->playSound(id, 250);  // less important than every busy channel
    EXPECT_FALSE(beepAudible()) << "took a channel over by the sample's old priority";
    manager->playSound(id, 0);  // more important
    EXPECT_TRUE(beepAudible()) << "dropped by the priority of the previous playback";
}

// A sound released while a handle still plays it, and a new sound loaded at
// the same address: the new one gets a sample of its own.
TEST_F(ManagerTest, ANewSoundAtAReleasedSoundsAddressDoesNotShareItsSample) {
    const int old = loadSound("old", 22050);
    sndHandle* holder = create(old, true);
    ASSERT_NE(holder, nullptr);
    unsigned char* oldData = snd->getSound(old)->data;
    snd->releaseSound("old");
    const int fresh = loadSound("fresh", 22050);
    ASSERT_NE(fresh, old);
    ASSERT_EQ(snd->getSound(fresh)->data, oldData) << "the bank gave the new sound another address";
    manager->playSound(fresh, 0);
    sndHandle* player = manager->getHandle(fresh);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(audible(player));
    EXPECT_NE(FSOUND_GetCurrentSample(fmod(player)->getChannelId()),
              FSOUND_GetCurrentSample(fmod(holder)->getChannelId()))
        << "the new sound plays the released sound's audio";
}

TEST_F(ManagerTest, PriorityReachesTheEngineInverted) {
    manager->playSound(id, 10);
    sndHandle* h = manager->getHandle(id);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(FSOUND_GetPriority(fmod(h)->getChannelId()), 245);
}

TEST_F(ManagerTest, UpdateGivesBackFinishedHandlesAndAFullPoolTriesOnceMore) {
    std::vector<sndHandle*> held;
    for (int i = 0; i < 32; ++i) held.push_back(create(id));
    ASSERT_EQ(inUse(held), 32);
    for (sndHandle* h : held) EXPECT_EQ(h->getState(), HANDLE_READY);

    // Ready handles are not finished: nothing is free, nothing plays, silently.
    log.clear();
    manager->update();
    sndHandle* untouched = reinterpret_cast<sndHandle*>(0x1);
    manager->createHandle(&untouched, id, true, 0);
    EXPECT_EQ(untouched, reinterpret_cast<sndHandle*>(0x1));
    manager->playSound(id, 0);
    EXPECT_EQ(inUse(held), 32);
    for (sndHandle* h : held) EXPECT_EQ(h->getState(), HANDLE_READY);
    EXPECT_TRUE(log.texts().empty());

    // One of them plays its 100 ms to the end: the next playSound reclaims it.
    held[5]->play(false);
    render(4);
    EXPECT_TRUE(held[5]->getActive()) << "given back by update, not before";
    manager->playSound(id, 0);
    EXPECT_EQ(held[5]->getState(), HANDLE_PLAYING);
    EXPECT_TRUE(audible(held[5]));
    EXPECT_FALSE(held[5]->getOriginal()) << "duplicated from a source handle";

    // A held handle that finished is given back by update; played again, it
    // plays nothing until it gets a sound again.
    render(4);
    manager->update();
    EXPECT_EQ(held[5]->getState(), HANDLE_FREE);
    held[5]->play(false);
    EXPECT_EQ(held[5]->getState(), HANDLE_FREE);
    EXPECT_EQ(fmod(held[5])->getChannelId(), -1);

    // Stopped handles are finished too.
    held[6]->stop();
    manager->update();
    EXPECT_EQ(held[6]->getState(), HANDLE_FREE);
    EXPECT_EQ(inUse(held), 30);
}

TEST_F(ManagerTest, BadSoundsLeaveTheHandleFreeAndTheCallersPointerAlone) {
    int gone = loadSound("gone");
    snd->releaseSound("gone");
    sndHandle* kept = reinterpret_cast<sndHandle*>(0x1);
    for (int bad : {gone, 999, -1, 0}) {
        manager->createHandle(&kept, bad, true, 0);
        EXPECT_EQ(kept, reinterpret_cast<sndHandle*>(0x1)) << bad;
        manager->playSound(bad, 0);
        EXPECT_EQ(manager->getHandle(bad), nullptr) << bad;
    }
    for (const sndSampleData_t& entry : sndFSound::s_samples) EXPECT_EQ(entry.sample, nullptr);

    // A null out-pointer is refused before a handle is taken.
    log.clear();
    manager->createHandle(nullptr, id, true, 0);
    EXPECT_EQ(manager->getHandle(id), nullptr);
    ASSERT_EQ(log.pieces().size(), 1u);
    EXPECT_EQ(log.pieces()[0].level, 1);
}

TEST_F(ManagerTest, ASoundReleasedWhileItPlaysIsNotDuplicated) {
    int gone = loadSound("gone");
    manager->playSound(gone, 0);
    ASSERT_NE(manager->getHandle(gone), nullptr);
    snd->releaseSound("gone");
    sndHandle* kept = nullptr;
    manager->createHandle(&kept, gone, true, 0);
    EXPECT_EQ(kept, nullptr);
}

TEST_F(ManagerTest, ChangeVolumeRereadsTheEffectsVolumeOnlyForEffects) {
    std::vector<sndHandle*> held = {create(id), create(id, true), create(loadSound("other"))};
    for (sndHandle* h : held) EXPECT_EQ(fmod(h)->getDefaultVolume(), 255);
    writeEffectsVolume("0.5");
    manager->changeVolume(SOUND_ALL);
    manager->changeVolume(SOUND_MUSIC);
    for (sndHandle* h : held) EXPECT_EQ(fmod(h)->getDefaultVolume(), 255);
    manager->changeVolume(SOUND_EFFECTS);
    for (sndHandle* h : held) EXPECT_EQ(fmod(h)->getDefaultVolume(), 127);
    writeEffectsVolume("not a number");
    manager->changeVolume(SOUND_EFFECTS);
    for (sndHandle* h : held) EXPECT_EQ(fmod(h)->getDefaultVolume(), 0);
    writeEffectsVolume(nullptr);
    manager->changeVolume(SOUND_EFFECTS);
    for (sndHandle* h : held) EXPECT_EQ(fmod(h)->getDefaultVolume(), 255);
}

TEST_F(ManagerTest, PauseMuteAndBaselineReachEveryHandleInUse) {
    sndHandle* a = create(id, true);
    sndHandle* b = create(id, true);
    ASSERT_TRUE(a && b);
    b->pause();

    manager->pauseHandles(SOUND_MUSIC, true);  // the type is not consulted
    EXPECT_EQ(a->getState(), HANDLE_PAUSED_GLOBAL);
    EXPECT_FALSE(audible(a));
    manager->pauseHandles(SOUND_EFFECTS, false);
    EXPECT_EQ(a->getState(), HANDLE_PLAYING);
    EXPECT_TRUE(audible(a));
    EXPECT_EQ(b->getState(), HANDLE_PAUSED);

    // A channel no handle owns is unmuted with the rest, not muted.
    int stray = FSOUND_PlaySound(FSOUND_FREE, sndFSound::s_samples[31].sample);
    ASSERT_NE(stray, -1);
    manager->setMute(true);
    EXPECT_TRUE(FSOUND_GetMute(fmod(a)->getChannelId()));
    EXPECT_TRUE(FSOUND_GetMute(fmod(b)->getChannelId()));
    EXPECT_FALSE(FSOUND_GetMute(stray));
    FSOUND_SetMute(stray, 1);
    manager->setMute(false);
    EXPECT_FALSE(FSOUND_GetMute(fmod(a)->getChannelId()));
    EXPECT_FALSE(FSOUND_GetMute(stray));

    sndFSound::s_globalFreq = 2.0f;
    manager->globalFreqChange();
    EXPECT_EQ(FSOUND_GetFrequency(fmod(a)->getChannelId()), 44100);
    manager->playSound(id, 0);
    sndHandle* later = nullptr;
    manager->createHandle(&later, id, true, 0);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(FSOUND_GetFrequency(fmod(later)->getChannelId()), 44100);
}

}  // namespace
