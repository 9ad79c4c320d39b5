// The memory manager of sound_base_tests: banks 0 to 8 as a game defines
// them (7, the sound bank, large enough for the test sounds), made once for
// the whole program.
#include <gtest/gtest.h>

#include "MemoryMgr.h"

namespace {

class SoundTestMemoryMgr : public MemoryMgr {
public:
    void outOfMemory(int) override {}
};

class SoundMemoryEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_memory = new SoundTestMemoryMgr;
        for (int bank = 0; bank < 9; ++bank)
            m_memory->defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "sound test", bank == 7 ? 8u << 20 : 1u << 20);
        ASSERT_EQ(m_memory->initialize(), 0);
    }
    void TearDown() override {
        delete m_memory;
        g_MemoryPtr = nullptr;
    }

private:
    SoundTestMemoryMgr* m_memory = nullptr;
};

const auto* s_env = ::testing::AddGlobalTestEnvironment(new SoundMemoryEnvironment);

}  // namespace
