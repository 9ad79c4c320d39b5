// The engine's memory: the pool and its statistics, exhaustion, the game's
// allocation callbacks and injected failures.
#include "FmodTest.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

using namespace fmtest;

namespace {

class Memory : public Engine {
protected:
    std::vector<unsigned char> m_pool = std::vector<unsigned char>(256 * 1024);
};

TEST_F(Memory, PoolServesEverythingAndReportsUse) {
    ASSERT_TRUE(FSOUND_SetMemorySystem(m_pool.data(), (int)m_pool.size(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(open(25));
    unsigned current = 0, peakUse = 0;
    FSOUND_GetMemoryStats(&current, &peakUse);
    EXPECT_GT(current, 0u);  // the mixer's own buffers
    // The sample table is made with the first sample and stays.
    FSOUND_Sample_Free(FSOUND_Sample_Alloc(FSOUND_FREE, 1, FSOUND_16BITS, 44100, 255, 128, 255));
    FSOUND_GetMemoryStats(&current, &peakUse);
    unsigned base = current;

    FSOUND_SAMPLE* s = FSOUND_Sample_Alloc(FSOUND_FREE, 10000, FSOUND_16BITS | FSOUND_MONO, 44100, 255, 128, 255);
    ASSERT_NE(s, nullptr);
    FSOUND_GetMemoryStats(&current, &peakUse);
    EXPECT_GE(current, base + 20000);
    EXPECT_GE(peakUse, current);
    FSOUND_Sample_Free(s);
    unsigned afterFree = 0, peakAfter = 0;
    FSOUND_GetMemoryStats(&afterFree, &peakAfter);
    EXPECT_EQ(afterFree, base);
    EXPECT_EQ(peakAfter, peakUse);  // the peak stays
    EXPECT_EQ(fmTest_CheckPool(), 0);
    FSOUND_Close();
    FSOUND_GetMemoryStats(&current, &peakUse);
    EXPECT_EQ(current, 0u);  // nothing of the engine is left in the pool
}

TEST_F(Memory, ExhaustedPoolGivesTheMemoryErrorAndRecovers) {
    ASSERT_TRUE(FSOUND_SetMemorySystem(m_pool.data(), (int)m_pool.size(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(open(25));
    std::vector<FSOUND_SAMPLE*> held;
    for (;;) {
        FSOUND_SAMPLE* s = FSOUND_Sample_Alloc(FSOUND_FREE, 8000, FSOUND_16BITS | FSOUND_MONO, 44100, 255, 128, 255);
        if (!s) break;
        held.push_back(s);
        ASSERT_LT(held.size(), 100u);
    }
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_MEMORY);
    EXPECT_EQ(FSOUND_Sample_Alloc(FSOUND_FREE, 1 << 24, FSOUND_16BITS, 44100, 255, 128, 255), nullptr);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_MEMORY);
    EXPECT_EQ(fmTest_CheckPool(), 0);
    // Playing and mixing go on in a full pool.
    FSOUND_PlaySound(FSOUND_FREE, held[0]);
    render(3);
    for (size_t i = 0; i < held.size(); i += 2) FSOUND_Sample_Free(held[i]);
    EXPECT_NE(FSOUND_Sample_Alloc(FSOUND_FREE, 8000, FSOUND_16BITS, 44100, 255, 128, 255), nullptr);
    EXPECT_EQ(fmTest_CheckPool(), 0);
}

TEST_F(Memory, StreamThatDoesNotFitFailsCleanly) {
    static std::vector<unsigned char> small(40 * 1024);  // outlives the engine, also on failure
    ASSERT_TRUE(FSOUND_SetMemorySystem(small.data(), (int)small.size(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(open(4));
    installCountingCallbacks();
    std::string path = writeTemp("big.wav", wavFile(44100, 2, 16, bytesOf(std::vector<short>(88200, 1))));
    EXPECT_EQ(FSOUND_Stream_Open(path.c_str(), 0, 0, 0), nullptr);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_MEMORY);
    EXPECT_EQ(g_files.openFiles, 0);
    EXPECT_EQ(fmTest_CheckPool(), 0);
    DeleteFileA(path.c_str());
}

TEST_F(Memory, InjectedFailuresAreReportedNotFatal) {
    ASSERT_TRUE(open(4));
    for (int nth = 1; nth <= 2; ++nth) {
        fmTest_FailAllocation(nth);
        EXPECT_EQ(FSOUND_Sample_Alloc(FSOUND_FREE, 100, FSOUND_16BITS, 44100, 255, 128, 255), nullptr);
        EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_MEMORY);
    }
    EXPECT_NE(FSOUND_Sample_Alloc(FSOUND_FREE, 100, FSOUND_16BITS, 44100, 255, 128, 255), nullptr);
    FSOUND_Close();
    fmTest_FailAllocation(1);
    EXPECT_FALSE(open(4));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_MEMORY);
}

int g_userAllocs = 0;
int g_userFrees = 0;
void* FMOD_CALL userAlloc(unsigned size) {
    ++g_userAllocs;
    return malloc(size);
}
void* FMOD_CALL userRealloc(void* p, unsigned size) { return realloc(p, size); }
void FMOD_CALL userFree(void* p) {
    ++g_userFrees;
    free(p);
}

TEST_F(Memory, GameCallbacksServeAndBlocksGoBackWhereTheyCameFrom) {
    g_userAllocs = g_userFrees = 0;
    ASSERT_TRUE(FSOUND_SetMemorySystem(nullptr, 0, userAlloc, userRealloc, userFree));
    ASSERT_TRUE(open(4));
    EXPECT_GT(g_userAllocs, 0);
    FSOUND_Close();
    EXPECT_EQ(g_userFrees, g_userAllocs);

    // A pool set later does not receive blocks of the callbacks.
    ASSERT_TRUE(FSOUND_SetMemorySystem(nullptr, 0, userAlloc, userRealloc, userFree));
    ASSERT_TRUE(open(4));
    ASSERT_NE(FSOUND_Sample_Alloc(FSOUND_FREE, 100, FSOUND_16BITS, 44100, 255, 128, 255), nullptr);
    FSOUND_Close();
    EXPECT_EQ(g_userFrees, g_userAllocs);
}

TEST_F(Memory, SettingsAreRefusedWhileOpen) {
    ASSERT_TRUE(open(4));
    EXPECT_FALSE(FSOUND_SetMemorySystem(m_pool.data(), (int)m_pool.size(), nullptr, nullptr, nullptr));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_BUSY);
    FSOUND_Close();
    EXPECT_FALSE(FSOUND_SetMemorySystem(m_pool.data(), 8, nullptr, nullptr, nullptr));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
}

}  // namespace
