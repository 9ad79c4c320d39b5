// The engine layer: its error texts, start-up with each failure path, the
// pool across start-ups, and the file callbacks.
#include <gtest/gtest.h>

#include <cstring>

#include "PluginTest.h"
#include "TestMemory.h"
#include "sndFSound.h"

TEST(FSoundErrorString, NamesEveryEngineCodeAndNothingElse) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "No errors"},
        {1, "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first."},
        {9, "File not found"},
        {12, "Not enough memory "},
        {18, "Required Mediaplayer codec is not installed"},
        {19, "Unknown error"},
        {-1, "Unknown error"},
        {0x7fffffff, "Unknown error"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.text, sndFSound::FMOD_ErrorString(c.code)) << c.code;
}

// --- Start-up and shut-down --------------------------------------------------

namespace {

const char* const kOk = "^C00FF00Success!^c\f";

using FSoundStartUp = PluginTest;

TEST_F(FSoundStartUp, LogsEachStepInOrderAndOpensTwentyFiveChannelsInThePool) {
    ASSERT_EQ(sndFSound::s_initialize(nullptr), 1);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"...FSOUND_SetOutput(): ", kOk, "...FSOUND_SetMemorySystem( 3145728 ): ", kOk,
                                        "...FSOUND_SetDriver( 0 ): ", kOk, "...FSOUND_SetBufferSize( 50 ): ", kOk,
                                        "...FSOUND_Init( 44100, 24 ): ", kOk}));
    for (const LogCapture::Piece& piece : log.pieces()) EXPECT_EQ(piece.level, 0) << piece.text;
    EXPECT_TRUE(sndFSound::s_initialized);
    EXPECT_EQ(FSOUND_GetMaxChannels(), 25);
    EXPECT_EQ(FSOUND_GetOutputRate(), 44100);
    EXPECT_EQ(sndFSound::s_sndMemorySize, 3145728u);
    EXPECT_GE(bytesInUse(8), bank8 + 3145728u);
    // The engine works inside the pool.
    unsigned int current = 0, peak = 0;
    FSOUND_GetMemoryStats(&current, &peak);
    EXPECT_GT(current, 0u);
    // The pool cannot go while the engine works in it.
    EXPECT_FALSE(sndFSound::s_releaseMemory());

    log.clear();
    sndFSound::s_memoryStats();
    sndFSound::s_shutdown();
    std::vector<std::string> texts = log.texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "...Allocated Memory: 3145728\f");
    EXPECT_EQ(texts[1], "...Current Memory Usage: " + std::to_string(current) + "\f");
    EXPECT_EQ(texts[2].rfind("...Peak Memory Usage: ", 0), 0u);
    EXPECT_EQ(texts[3], "...FSOUND_Close(): ");
    EXPECT_EQ(texts[4], kOk);
    EXPECT_FALSE(sndFSound::s_initialized);
}

TEST_F(FSoundStartUp, RefusesAnEngineOlderThan372BeforeTouchingAnything) {
    struct Case {
        float version;
        int result;
    } cases[] = {{3.72f, 1}, {3.80f, 1}, {3.71f, 0}, {3.0f, 0}};
    for (const Case& c : cases) {
        fmTest_SetVersion(c.version);
        log.clear();
        EXPECT_EQ(sndFSound::s_initialize(nullptr), c.result) << c.version;
        EXPECT_EQ(sndFSound::s_initialized, c.result == 1) << c.version;
        if (c.result == 0) {
            ASSERT_EQ(log.pieces().size(), 1u);
            EXPECT_EQ(log.pieces()[0].level, 2);
            EXPECT_EQ(log.pieces()[0].text, "Invalid fmod.dll version! Please use fmod.dll version 3.72\f");
            EXPECT_EQ(sndFSound::s_sndMemory, nullptr) << "no pool before the version is known good";
        } else {
            sndFSound::s_shutdown();
            EXPECT_TRUE(sndFSound::s_releaseMemory());
        }
        EXPECT_EQ(bytesInUse(8), bank8);
    }
}

TEST_F(FSoundStartUp, AFailingInitLogsTheEngineReasonAndLeavesEveryOperationInert) {
    fmTest_FailInit(FMOD_ERR_INIT);
    EXPECT_EQ(sndFSound::s_initialize(nullptr), 0);
    std::vector<LogCapture::Piece> pieces = log.pieces();
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.back().text, "^CFF0000Failed!^c\n...Error initializing output device.\f");
    EXPECT_EQ(pieces.back().level, 0);
    EXPECT_EQ(pieces[pieces.size() - 2].text, "...FSOUND_Init( 44100, 24 ): ");
    EXPECT_FALSE(sndFSound::s_initialized);

    // Nothing plays, nothing is reported, nothing is kept.
    log.clear();
    unsigned char pcm[400] = {0};
    wavinfo_t info = {22050, 1, 200, 2, 16};
    EXPECT_EQ(sndFSound::s_createSample(&info, pcm, 255), nullptr);
    EXPECT_EQ(sndFSound::s_playSample(-1, reinterpret_cast<FSOUND_SAMPLE*>(pcm), nullptr), -1);
    EXPECT_FALSE(sndFSound::s_isChannelPlaying(4096));
    sndFSound::s_stopChannel(0);
    sndFSound::s_stopChannel(-1);
    sndFSound::s_setChannelVolume(0, 10);
    EXPECT_FALSE(sndFSound::s_setChannelLoop(0, true));
    EXPECT_FALSE(sndFSound::s_isModulePlaying(reinterpret_cast<FMUSIC_MODULE*>(pcm)));
    EXPECT_EQ(sndFSound::s_getModuleOrder(reinterpret_cast<FMUSIC_MODULE*>(pcm)), -1);
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(FSoundStartUp, WithoutRoomInBankEightItFailsWithItsMessage) {
    TestMemoryMgr small;  // takes over g_MemoryPtr until restored
    for (int bank = 0; bank < 9; ++bank)
        small.defineBank(MEMORY_LOCATION_0, bank == 8 ? MEMORY_BANK_LINEAR : MEMORY_BANK_HEAP, "small", 1u << 20);
    ASSERT_EQ(small.initialize(), 0);
    int result = sndFSound::s_initialize(nullptr);
    TestMemory::restore();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(sndFSound::s_initialized);
    EXPECT_TRUE(log.contains("Failed to allocate memory for FSound\f"));
    EXPECT_EQ(log.pieces().back().level, 2);
    EXPECT_FALSE(log.contains("SetMemorySystem"));
}

TEST_F(FSoundStartUp, ASecondStartUpReusesThePoolInsteadOfLosingIt) {
    ASSERT_EQ(sndFSound::s_initialize(nullptr), 1);
    unsigned int afterFirst = bytesInUse(8);
    void* pool = sndFSound::s_sndMemory;
    sndFSound::s_shutdown();
    ASSERT_EQ(sndFSound::s_initialize(nullptr), 1);
    EXPECT_EQ(sndFSound::s_sndMemory, pool);
    EXPECT_EQ(bytesInUse(8), afterFirst);
    sndFSound::s_shutdown();
    EXPECT_TRUE(sndFSound::s_releaseMemory());
    EXPECT_EQ(bytesInUse(8), bank8);
}

TEST_F(FSoundStartUp, TheEngineGetsANullFileForAFileThatCannotBeOpened) {
    EXPECT_EQ(sndFSound::s_fileOpen(dir.path("missing.ogg").c_str()), nullptr);
    std::string path = dir.write("five.bin", "12345");
    void* file = sndFSound::s_fileOpen(path.c_str());
    ASSERT_NE(file, nullptr);
    char buffer[8] = {0};
    EXPECT_EQ(sndFSound::s_fileRead(buffer, 3, file), 3);
    EXPECT_EQ(sndFSound::s_fileTell(file), 3);
    // The engine's mode is a signed byte: 2 seeks from the end.
    EXPECT_EQ(sndFSound::s_fileSeek(file, -1, 2), 0);
    EXPECT_EQ(sndFSound::s_fileRead(buffer, 8, file), 1);
    EXPECT_EQ(buffer[0], '5');
    sndFSound::s_fileClose(file);
}

// --- Samples and streams ------------------------------------------------------

// The layer's fixed operations keep their own signatures; what the music
// needs beyond them is a function of its own beside them.
TEST_F(FSoundStartUp, AStreamPlaysAtOnceOrStaysSilentUntilItsPausedChannelIsResumed) {
    FSOUND_SAMPLE* (*createSample)(wavinfo_t*, unsigned char*, int) = &sndFSound::s_createSample;
    int (*playStream)(FSOUND_STREAM*) = &sndFSound::s_playStream;
    int (*playStreamPaused)(FSOUND_STREAM*) = &sndFSound::s_playStreamPaused;
    start();
    unsigned char pcm[400] = {0};
    wavinfo_t info = {22050, 1, 200, 2, 16};
    FSOUND_SAMPLE* sample = createSample(&info, pcm, 255);
    EXPECT_NE(sample, nullptr);
    sndFSound::s_releaseSample(sample);

    WaveBuilder wave;
    wave.data.assign(22050 * 2, '\x10');  // one second
    const std::string path = dir.write("song.wav", wave.bytes());
    FSOUND_STREAM* heard = sndFSound::s_loadStream(path.c_str(), false);
    FSOUND_STREAM* held = sndFSound::s_loadStream(path.c_str(), false);
    ASSERT_NE(heard, nullptr);
    ASSERT_NE(held, nullptr);
    const int heardChannel = playStream(heard);
    const int heldChannel = playStreamPaused(held);
    ASSERT_NE(heardChannel, -1);
    ASSERT_NE(heldChannel, -1);
    EXPECT_FALSE(sndFSound::s_isChannelPaused(heardChannel));
    EXPECT_TRUE(sndFSound::s_isChannelPaused(heldChannel));
    render(2);
    EXPECT_GT(FSOUND_Stream_GetTime(heard), 0);
    EXPECT_EQ(FSOUND_Stream_GetTime(held), 0) << "a stream started paused was heard";
    sndFSound::s_pauseChannel(heldChannel, false);
    render(2);
    EXPECT_GT(FSOUND_Stream_GetTime(held), 0);
    EXPECT_EQ(playStream(nullptr), -1);
    EXPECT_EQ(playStreamPaused(nullptr), -1);
    sndFSound::s_closeStream(heard);
    sndFSound::s_closeStream(held);
}

}  // namespace
