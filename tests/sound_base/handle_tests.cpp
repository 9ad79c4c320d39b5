// The handle base: start values and what the getters report in each state.
#include "SoundBaseTest.h"

namespace {

// The smallest handle a driver could write: state and fields set by hand.
class TestHandle : public sndHandle {
public:
    void set(handleState state, int id = 3, unsigned int duration = 1000, bool original = true, bool loop = true) {
        m_state = state;
        m_instanceID = id;
        m_duration = duration;
        m_original = original;
        m_loop = loop;
    }
    void setType(e_SoundType) override {}
    e_SoundType getType() override { return SOUND_EFFECTS; }
    void release(bool) override {}
    void play(float, float, bool) override {}
    void play(bool) override {}
    void pause() override {}
    void pauseGlobal(bool) override {}
    void stop() override {}
    void mute(bool) override {}
    void setDefaultVolume() override {}
    void setVolume(float) override {}
    void setPan(float) override {}
    void setFrequency(float) override {}
    void setPriority(unsigned int) override {}
    void setLoop(bool) override {}
};

}  // namespace

TEST(Handle, StartsFreeWithoutSound) {
    TestHandle handle;
    EXPECT_EQ(handle.getState(), HANDLE_FREE);
    EXPECT_FALSE(handle.getActive());
    EXPECT_EQ(handle.getInstanceID(), -1);
    EXPECT_EQ(handle.getDuration(), 0u);
    EXPECT_FALSE(handle.getOriginal());
    EXPECT_FALSE(handle.getLoop());
}

TEST(Handle, GettersByState) {
    struct Case {
        handleState state;
        bool active, playing, paused;
    } cases[] = {
        {HANDLE_READY, true, false, false},   {HANDLE_PLAYING, true, true, false},
        {HANDLE_PAUSED, true, false, true},   {HANDLE_PAUSED_GLOBAL, true, false, true},
        {HANDLE_STOPPED, true, false, false}, {HANDLE_FREE, false, false, false},
    };
    TestHandle handle;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        handle.set(c.state, 12, 250, true, false);
        EXPECT_EQ(handle.getState(), c.state);
        EXPECT_EQ(handle.getActive(), c.active);
        EXPECT_EQ(handle.getPlaying(), c.playing);
        EXPECT_EQ(handle.getPaused(), c.paused);
        EXPECT_EQ(handle.getInstanceID(), 12);
        EXPECT_EQ(handle.getDuration(), 250u);
        EXPECT_TRUE(handle.getOriginal());
        EXPECT_FALSE(handle.getLoop());
    }
}

TEST(Handle, LivesInTheSoundBank) {
    const MemoryBank_s* bank = g_MemoryPtr->getBank(SND_MEMORY_BANK);
    unsigned int before = bank->bytesInUse;
    sndHandle* handle = new TestHandle;
    ASSERT_NE(handle, nullptr);
    EXPECT_GT(bank->bytesInUse, before);
    delete handle;
    EXPECT_EQ(bank->bytesInUse, before);
}
