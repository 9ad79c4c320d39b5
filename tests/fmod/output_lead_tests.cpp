// The WinMM output's lead over the device: a block mixed too late is an
// underrun and grows the lead, so that the same hold-up once more is not
// heard, and the blocks missed are mixed at once, so that sounds keep to
// real time; quiet whiles shrink the lead back a block at a time. The mixer thread is
// held up through fmTest_DelayMixer, as a busy machine would hold it up.
// Also the mixer thread's request for the audio scheduling class.
#include "FmodTest.h"
#include "LogCapture.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

using namespace fmtest;

namespace {

class OutputLead : public Engine {
protected:
    /// Opens the WinMM output with blocks of a quarter of `bufferMs`; false
    /// when there is no device.
    bool openWinMM(int bufferMs) {
        if (!FSOUND_SetOutput(FSOUND_OUTPUT_WINMM) || !FSOUND_SetBufferSize(bufferMs) || !FSOUND_Init(44100, 8, 0))
            return false;
        fmTest_SetTap(countBlock, &m_blocks);
        return true;
    }
    /// Waits until `done` holds, for up to `ms` milliseconds.
    template <class F>
    static bool waitFor(F done, DWORD ms) {
        DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > ms) return false;
            Sleep(5);
        }
        return true;
    }
    /// Waits until the mixer has mixed `n` more blocks.
    bool blocksMixed(int n, DWORD ms) {
        int from = m_blocks;
        return waitFor([&] { return m_blocks >= from + n; }, ms);
    }

    std::atomic<int> m_blocks{0};

private:
    static void countBlock(const short*, int, void* user) { ++*(std::atomic<int>*)user; }
};

// Blocks of 500 ms, so that the machine's own hold-ups (a busy test run) stay
// far from the lead. At a lead of 4 blocks the mixer wakes 3 blocks (1.5 s)
// before a block is due: held up 2.25 s it comes 0.75 s late. At 5 blocks it
// wakes 2 s before, and a hold-up of 1.75 s, which would have been late
// before, leaves it 0.25 s to spare.
TEST_F(OutputLead, LateBlockIsOneUnderrunAndGrowsTheLeadSoASimilarHoldUpPassesUnheard) {
    if (!openWinMM(2000)) GTEST_SKIP() << "no WinMM device";
    EXPECT_EQ(fmTest_OutputLead(), 4);
    ASSERT_TRUE(blocksMixed(6, 20000));  // past the first blocks, queued at once
    ASSERT_EQ(fmTest_OutputUnderruns(), 0);
    const int blocksBefore = m_blocks;
    const DWORD before = GetTickCount();

    // 0.75 s late: this block and the next are mixed after their time, at
    // once, and are one underrun.
    fmTest_DelayMixer(2250);
    ASSERT_TRUE(waitFor([] { return fmTest_OutputUnderruns() > 0; }, 20000));
    ASSERT_TRUE(blocksMixed(3, 20000));
    EXPECT_EQ(fmTest_OutputUnderruns(), 1);
    EXPECT_EQ(fmTest_OutputLead(), 5);

    // Past the blocks mixed at once (the half block missed, the new lead):
    // the next hold-up
    // comes to a mixer that waits for its turn, as the first one did.
    ASSERT_TRUE(blocksMixed(8, 20000));
    fmTest_DelayMixer(1750);
    // The hold-up is taken at the next block; its lateness is judged before
    // the block after it is mixed.
    ASSERT_TRUE(blocksMixed(3, 20000));
    EXPECT_EQ(fmTest_OutputUnderruns(), 1);
    EXPECT_EQ(fmTest_OutputLead(), 5);
    // The blocks missed were mixed after all: the output kept to real time
    // (and one block more is queued, the lead having grown).
    EXPECT_GE(m_blocks - blocksBefore, (int)(GetTickCount() - before) / 500);

    FSOUND_Close();
    EXPECT_EQ(fmTest_OutputLead(), 0);
    // Counted afresh by the next FSOUND_Init.
    ASSERT_TRUE(openWinMM(2000));
    EXPECT_EQ(fmTest_OutputUnderruns(), 0);
    EXPECT_EQ(fmTest_OutputLead(), 4);
}

// Blocks of 50 ms: each hold-up of 900 ms is late at any lead up to the
// limit. The lead stops at 8 blocks; after quiet whiles of 400 ms it comes
// back to 4, one block per quiet while.
TEST_F(OutputLead, LeadGrowsUpToItsLimitAndShrinksBackOneBlockPerQuietWhile) {
    if (!openWinMM(200)) GTEST_SKIP() << "no WinMM device";
    ASSERT_TRUE(blocksMixed(6, 20000));
    for (int n = 1; n <= 5; ++n) {
        fmTest_DelayMixer(900);
        ASSERT_TRUE(waitFor([n] { return fmTest_OutputUnderruns() >= n; }, 20000)) << n;
        // Past the blocks missed (18) and the lead (up to 8), mixed at once
        // and part of the same underrun.
        ASSERT_TRUE(blocksMixed(35, 20000));
    }
    EXPECT_GE(fmTest_OutputUnderruns(), 5);
    EXPECT_EQ(fmTest_OutputLead(), 8);

    const DWORD quiet = 400;
    fmTest_SetLeadQuiet((int)quiet);
    std::vector<int> seen{fmTest_OutputLead()};
    DWORD start = GetTickCount();
    ASSERT_TRUE(waitFor(
        [&seen] {
            int lead = fmTest_OutputLead();
            if (lead != seen.back()) seen.push_back(lead);
            return lead == 4;
        },
        30000));
    // The first step may come at once (the last underrun is a while back),
    // each of the other three a quiet while after the one before.
    EXPECT_GE(GetTickCount() - start, 3 * quiet);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i - 1] - seen[i], 1) << "the lead went from " << seen[i - 1] << " to " << seen[i];
    // It never shrinks below where it started.
    Sleep(3 * quiet);
    EXPECT_GE(fmTest_OutputLead(), 4);
}

// The silent output has no device and no lead, and the non-real-time one no
// mixer thread.
TEST_F(OutputLead, OutputsWithoutADeviceHaveNoLead) {
    ASSERT_TRUE(FSOUND_SetOutput(FSOUND_OUTPUT_NOSOUND));
    ASSERT_TRUE(FSOUND_Init(44100, 8, 0));
    EXPECT_EQ(fmTest_OutputLead(), 0);
    FSOUND_Close();
    ASSERT_TRUE(open());
    EXPECT_EQ(fmTest_OutputLead(), 0);
    EXPECT_EQ(fmTest_OutputAudioClass(), 0);
}

// Both mixer threads (the WinMM one and the silent output's) ask for the
// audio scheduling class; a refusal is logged once, as a warning.
TEST_F(OutputLead, RefusedAudioClassIsLogged) {
    const std::string refused =
        "Sound engine: the system refused the audio scheduling class to the mixer thread "
        "(error 5); it runs at high priority only.\f";
    HMODULE avrt = LoadLibraryA("avrt.dll");
    const bool classes = avrt && GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW");
    if (avrt) FreeLibrary(avrt);
    if (!classes) GTEST_SKIP() << "this system has no audio scheduling classes";
    struct Case {
        int output;
        bool refuse;
    };
    const Case cases[] = {
        {FSOUND_OUTPUT_NOSOUND, true},
        {FSOUND_OUTPUT_NOSOUND, false},
        {FSOUND_OUTPUT_WINMM, true},
        {FSOUND_OUTPUT_WINMM, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output == FSOUND_OUTPUT_WINMM ? "WinMM" : "no sound") +
                     (c.refuse ? ", refused" : ", granted"));
        LogCapture log;
        fmTest_RefuseAudioClass(c.refuse);
        ASSERT_TRUE(FSOUND_SetOutput(c.output));
        ASSERT_TRUE(FSOUND_SetBufferSize(100));
        if (!FSOUND_Init(44100, 8, 0)) {
            ASSERT_EQ(c.output, FSOUND_OUTPUT_WINMM);
            continue;  // no device
        }
        fmTest_SetTap([](const short*, int, void* user) { ++*(std::atomic<int>*)user; }, &m_blocks);
        // The thread asks before it mixes its first block.
        ASSERT_TRUE(waitFor([this] { return m_blocks > 0; }, 20000));
        if (c.refuse) {
            ASSERT_EQ(log.pieces().size(), 1u) << log.all();
            EXPECT_EQ(log.pieces()[0].text, refused);
            EXPECT_EQ(log.pieces()[0].level, 1);
            EXPECT_EQ(fmTest_OutputAudioClass(), 0);
        } else {
            EXPECT_EQ(log.pieces().size(), 0u) << log.all();
            EXPECT_EQ(fmTest_OutputAudioClass(), 1);  // "Pro Audio"
        }
        fmTest_SetTap(nullptr, nullptr);
        FSOUND_Close();
        EXPECT_EQ(fmTest_OutputAudioClass(), 0);
        m_blocks = 0;
    }
}

}  // namespace
