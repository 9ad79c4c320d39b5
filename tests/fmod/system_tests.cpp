// Start-up, settings, error codes, the test controls, the real outputs and
// calls from several threads while the engine mixes.
#include "FmodTest.h"
#include "LogCapture.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

using namespace fmtest;

namespace {

class System : public Engine {};

TEST_F(System, VersionAndItsTestControl) {
    EXPECT_GE(FSOUND_GetVersion(), 3.72f);
    fmTest_SetVersion(3.71f);
    EXPECT_FLOAT_EQ(FSOUND_GetVersion(), 3.71f);
    fmTest_SetVersion(0);
    EXPECT_FLOAT_EQ(FSOUND_GetVersion(), FMOD_VERSION);
}

TEST_F(System, ErrorCodesOfFailingCalls) {
    // Before FSOUND_Init.
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, nullptr), -1);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_UNINITIALIZED);
    EXPECT_FALSE(FSOUND_StopSound(0));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_UNINITIALIZED);
    EXPECT_EQ(FSOUND_Stream_Open("x.wav", 0, 0, 0), nullptr);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_UNINITIALIZED);
    EXPECT_FALSE(FSOUND_SetOutput(FSOUND_OUTPUT_ASIO));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    EXPECT_FALSE(FSOUND_Init(44100, 0, 0));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);

    fmTest_FailInit(FMOD_ERR_INIT);
    EXPECT_FALSE(open());
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INIT);

    ASSERT_TRUE(open());
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_NONE);
    // After FSOUND_Init.
    EXPECT_FALSE(FSOUND_Init(44100, 8, 0));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_BUSY);
    EXPECT_FALSE(FSOUND_SetOutput(FSOUND_OUTPUT_NOSOUND));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_BUSY);
    EXPECT_FALSE(FSOUND_SetBufferSize(50));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_BUSY);
    EXPECT_EQ(FSOUND_Sample_Alloc(FSOUND_FREE, 0, 0, 44100, 255, 128, 255), nullptr);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    EXPECT_FALSE(FSOUND_SetVolume(-1, 100));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    EXPECT_FALSE(FSOUND_Stream_Close(nullptr));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    EXPECT_FALSE(FMUSIC_PlaySong(nullptr));
    EXPECT_TRUE(FMUSIC_IsFinished(nullptr));
    EXPECT_EQ(FMUSIC_GetOrder(nullptr), -1);
}

TEST_F(System, ErrorCodeIsPerThread) {
    ASSERT_TRUE(open());
    EXPECT_FALSE(FSOUND_SetVolume(5000, 1));
    int other = -1;
    std::thread([&other] { other = FSOUND_GetError(); }).join();
    EXPECT_EQ(other, FMOD_ERR_NONE);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
}

TEST_F(System, AutomaticOutputOpensWaveOutAndKeepsRealTime) {
    ASSERT_TRUE(FSOUND_SetOutput(-1));
    ASSERT_TRUE(FSOUND_SetBufferSize(50));
    ASSERT_TRUE(FSOUND_Init(44100, 25, FSOUND_INIT_USEDEFAULTMIDISYNTH));
    int output = FSOUND_GetOutput();
    EXPECT_TRUE(output == FSOUND_OUTPUT_WINMM || output == FSOUND_OUTPUT_NOSOUND);
    if (FSOUND_GetNumDrivers() > 0 && output != FSOUND_OUTPUT_WINMM)
        ADD_FAILURE() << "no WinMM although a device is listed";
    FSOUND_SAMPLE* s = sample16(sine(440, 44100, 8820, 8000), 44100);  // 200 ms
    int ch = FSOUND_PlaySound(FSOUND_FREE, s);
    DWORD start = GetTickCount();
    while (FSOUND_IsPlaying(ch) && GetTickCount() - start < 3000) Sleep(5);
    EXPECT_FALSE(FSOUND_IsPlaying(ch));
    // Mixed at most two buffer lengths ahead, even on a device that takes
    // buffers faster than it plays them (a null device).
    EXPECT_GE(GetTickCount() - start, 80u);
    FSOUND_Close();

    ASSERT_TRUE(FSOUND_SetOutput(FSOUND_OUTPUT_NOSOUND));
    ASSERT_TRUE(FSOUND_Init(22050, 4, 0));
    EXPECT_EQ(FSOUND_GetOutput(), FSOUND_OUTPUT_NOSOUND);
    s = sample16(sine(440, 22050, 2205, 8000), 22050);  // 100 ms
    ch = FSOUND_PlaySound(FSOUND_FREE, s);
    start = GetTickCount();
    while (FSOUND_IsPlaying(ch) && GetTickCount() - start < 3000) Sleep(5);
    EXPECT_FALSE(FSOUND_IsPlaying(ch));
    EXPECT_GE(GetTickCount() - start, 60u);
}

// A device that stops giving buffers back: the engine mixes on silently in
// real time (sounds finish), says so once, and goes back to the device when
// it gives buffers back again.
TEST_F(System, StalledDeviceFallsBackToSilenceAndReturns) {
    const char* stopped =
        "Sound engine: the output device has stopped taking sound; mixing on silently until it "
        "takes sound again.\f";
    const char* back = "Sound engine: the output device takes sound again.\f";
    ASSERT_TRUE(FSOUND_SetOutput(FSOUND_OUTPUT_WINMM));
    ASSERT_TRUE(FSOUND_SetBufferSize(100));
    if (!FSOUND_Init(44100, 8, 0)) GTEST_SKIP() << "no WinMM device";
    LogCapture log;
    auto count = [&log](const char* text) {
        int n = 0;
        for (const std::string& t : log.texts()) n += t == text;
        return n;
    };
    auto playsOut = [this](int ms) {
        FSOUND_SAMPLE* s = sample16(sine(440, 44100, 44100 * ms / 1000, 8000), 44100);
        int ch = FSOUND_PlaySound(FSOUND_FREE, s);
        DWORD start = GetTickCount();
        while (FSOUND_IsPlaying(ch) && GetTickCount() - start < 20000) Sleep(10);
        bool done = !FSOUND_IsPlaying(ch);
        FSOUND_Sample_Free(s);
        return done;
    };
    fmTest_StallDevice(1);
    EXPECT_TRUE(playsOut(200));
    EXPECT_TRUE(playsOut(200));  // still going, silently
    EXPECT_EQ(count(stopped), 1);
    EXPECT_EQ(count(back), 0);
    fmTest_StallDevice(0);
    DWORD start = GetTickCount();
    while (count(back) == 0 && GetTickCount() - start < 20000) Sleep(10);
    EXPECT_EQ(count(back), 1);
    EXPECT_TRUE(playsOut(200));
    EXPECT_EQ(count(stopped), 1);
    FSOUND_Close();
}

TEST_F(System, CaptureWritesEverythingMixedToAWavFile) {
    std::string path = writeTemp("capture.wav", {});
    SetEnvironmentVariableA("FSOUND_CAPTURE", path.c_str());
    bool opened = open(4, 22050);
    SetEnvironmentVariableA("FSOUND_CAPTURE", nullptr);
    ASSERT_TRUE(opened);
    FSOUND_PlaySound(FSOUND_FREE, sample16(sine(440, 22050, 22050, 9000), 22050));
    Output mixed = render(10);
    FSOUND_Close();
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> bytes(100000);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
    fclose(f);
    DeleteFileA(path.c_str());
    ASSERT_EQ(bytes.size(), 44 + mixed.pcm.size() * 2);
    EXPECT_EQ(std::string((char*)bytes.data(), 4), "RIFF");
    EXPECT_EQ(std::string((char*)bytes.data() + 8, 8), "WAVEfmt ");
    uint32_t rate, dataSize;
    memcpy(&rate, &bytes[24], 4);
    memcpy(&dataSize, &bytes[40], 4);
    EXPECT_EQ(rate, 22050u);
    EXPECT_EQ(dataSize, mixed.pcm.size() * 2);
    EXPECT_EQ(memcmp(&bytes[44], mixed.pcm.data(), dataSize), 0);
}

struct Manager {
    std::recursive_mutex lock;  // like the music manager's
    std::atomic<int> ends{0};
};

signed char FMOD_CALL endTakesTheLock(FSOUND_STREAM*, void*, int, void* user) {
    Manager* m = (Manager*)user;
    std::lock_guard<std::recursive_mutex> g(m->lock);
    FSOUND_GetChannelsPlaying();  // calls back into the engine too
    ++m->ends;
    return 1;
}

TEST_F(System, ThreadsCallAtOnceWhileTheEngineMixes) {
    static std::vector<unsigned char> pool(3 * 1024 * 1024);  // outlives the engine, also on failure
    ASSERT_TRUE(FSOUND_SetMemorySystem(pool.data(), (int)pool.size(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(FSOUND_SetOutput(FSOUND_OUTPUT_NOSOUND));
    ASSERT_TRUE(FSOUND_SetBufferSize(20));
    ASSERT_TRUE(FSOUND_Init(44100, 25, 0));
    std::string path = writeTemp("short.wav", wavFile(44100, 1, 16, bytesOf(sine(440, 44100, 441, 3000))));
    FSOUND_SAMPLE* s = sample16(sine(440, 44100, 2000, 8000), 44100);
    Manager manager;
    std::atomic<bool> stop{false};
    std::atomic<int> played{0}, streamed{0};

    std::thread game([&] {
        while (!stop) {
            int ch = FSOUND_PlaySound(FSOUND_FREE, s);
            FSOUND_SetVolume(ch, 100);
            FSOUND_SetPan(ch, 20);
            FSOUND_SetFrequency(ch, 30000);
            FSOUND_IsPlaying(ch);
            if (ch % 3 == 0) FSOUND_StopSound(ch);
            ++played;
        }
    });
    std::thread music([&] {
        while (!stop) {
            // Holds the manager's lock across engine calls, as the music thread does.
            std::lock_guard<std::recursive_mutex> g(manager.lock);
            FSOUND_STREAM* st = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_OFF, 0, 0);
            if (!st) continue;
            FSOUND_Stream_SetEndCallback(st, endTakesTheLock, &manager);
            int ch = FSOUND_Stream_Play(FSOUND_FREE, st);
            FSOUND_SetVolume(ch, 200);
            manager.lock.unlock();
            Sleep(12);
            manager.lock.lock();
            FSOUND_StopSound(ch);
            FSOUND_Stream_Close(st);
            ++streamed;
        }
    });
    Sleep(1500);
    stop = true;
    game.join();
    music.join();
    EXPECT_GT(played.load(), 100);
    EXPECT_GT(streamed.load(), 10);
    EXPECT_GT(manager.ends.load(), 0);  // some streams ran out before they were closed
    FSOUND_Close();
    unsigned current = 1, peakUse = 0;
    FSOUND_GetMemoryStats(&current, &peakUse);
    EXPECT_EQ(current, 0u);
    DeleteFileA(path.c_str());
}

}  // namespace
