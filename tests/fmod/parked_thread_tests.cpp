// The game's calls never wait for the engine's own threads: with the mixer
// parked half-way through a block, or the decoding thread parked inside a
// file read, playing, stopping, changing and asking about channels, streams
// and modules returns at once, and what the game did holds once the parked
// thread goes on. Also the one bounded queue between the threads: end
// callbacks that find it full are counted and logged, not lost unsaid.
#include "CallsOnAThread.h"
#include "FmodTest.h"
#include "LogCapture.h"
#include "codecs/test_modules.h"

#include <windows.h>

#include <cstdio>

using namespace fmtest;

namespace {

const int PATIENCE_MS = 10000;  // a call that waits for a parked thread never returns

// Waits up to PATIENCE_MS for `done`, letting the engine's threads run.
template <typename Done>
bool eventually(Done done) {
    for (int waited = 0; waited < PATIENCE_MS; waited += 5) {
        if (done()) return true;
        Sleep(5);
    }
    return done();
}

// The engine on its silent real-time output: a mixer thread and a decoding
// thread of its own, as a game has them.
class ParkedEngine : public Engine {
protected:
    bool openRealTime(int channels = 8) {
        FSOUND_SetOutput(FSOUND_OUTPUT_NOSOUND);
        FSOUND_SetBufferSize(50);
        m_open = FSOUND_Init(44100, channels, 0) != 0;
        return m_open;
    }
};

TEST_F(ParkedEngine, ChannelCallsReturnWhileTheMixerIsParkedInABlockAndHoldAfterIt) {
    ASSERT_TRUE(openRealTime());
    FSOUND_SAMPLE* tone = sample16(sine(440, 44100, 44100 * 4, 8000), 44100);
    FSOUND_SAMPLE* doomed = sample16(sine(660, 44100, 44100 * 4, 8000), 44100);
    ASSERT_TRUE(tone && doomed);
    const int first = FSOUND_PlaySound(FSOUND_FREE, tone);
    const int freed = FSOUND_PlaySound(FSOUND_FREE, doomed);
    ASSERT_GE(first, 0);
    ASSERT_GE(freed, 0);
    unsigned int withoutSong = 0;  // nor module
    FSOUND_GetMemoryStats(&withoutSong, nullptr);
    const std::string path = writeTemp("closed.wav", wavFile(44100, 1, 16, bytesOf(sine(220, 44100, 44100 * 5, 6000))));
    FSOUND_STREAM* song = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_NORMAL, 0, 0);
    ASSERT_NE(song, nullptr);
    const int music = FSOUND_Stream_Play(FSOUND_FREE, song);
    ASSERT_GE(music, 0);
    FMUSIC_MODULE* tune = FMUSIC_LoadSong(writeTemp("parked.mod", testmod::makeMod(0)).c_str());
    ASSERT_NE(tune, nullptr);
    ASSERT_TRUE(FMUSIC_PlaySong(tune));
    // Heard before the park, so the parked block mixes them.
    ASSERT_TRUE(eventually([&] { return FSOUND_Stream_GetTime(song) > 0; }));

    fmTest_ParkMixer(1);
    ASSERT_TRUE(fmTest_MixerParked(PATIENCE_MS)) << "the mixer never reached its park";
    int played = -1, volume = -1, pan = -1, frequency = -1;
    bool playingAtOnce = false, firstPaused = false, muted = false, firstAfterStop = true, freedAfterFree = true;
    bool songClosed = false, musicAfterClose = true, tunePaused = false, tuneFreed = false;
    int tuneVolume = -1;
    {
        CallsOnAThread game([&] {
            played = FSOUND_PlaySound(FSOUND_FREE, tone);
            playingAtOnce = FSOUND_IsPlaying(played) != 0;
            FSOUND_SetVolume(played, 77);
            volume = FSOUND_GetVolume(played);
            FSOUND_SetPan(played, 200);
            pan = FSOUND_GetPan(played);
            FSOUND_SetFrequency(played, 22050);
            frequency = FSOUND_GetFrequency(played);
            FSOUND_SetMute(played, 1);
            muted = FSOUND_GetMute(played) != 0;
            FSOUND_SetMute(played, 0);
            FSOUND_SetPaused(first, 1);
            firstPaused = FSOUND_GetPaused(first) != 0;
            FSOUND_StopSound(first);
            firstAfterStop = FSOUND_IsPlaying(first) != 0;
            FSOUND_Sample_Free(doomed);  // the parked block may still read it
            freedAfterFree = FSOUND_IsPlaying(freed) != 0;
            songClosed = FSOUND_Stream_Close(song) != 0;  // and this stream
            musicAfterClose = FSOUND_IsPlaying(music) != 0;
            FMUSIC_SetMasterVolume(tune, 100);
            tuneVolume = FMUSIC_GetMasterVolume(tune);
            FMUSIC_SetPaused(tune, 1);
            tunePaused = FMUSIC_GetPaused(tune) != 0;
            FMUSIC_SetPaused(tune, 0);
            FMUSIC_GetOrder(tune);
            tuneFreed = FMUSIC_FreeSong(tune) != 0;
        });
        EXPECT_TRUE(game.returnedWithin(PATIENCE_MS)) << "a channel call waited for the parked mixer";
        fmTest_ParkMixer(0);
    }
    EXPECT_TRUE(playingAtOnce) << "a playback just started reads as playing";
    EXPECT_EQ(volume, 77);
    EXPECT_EQ(pan, 200);
    EXPECT_EQ(frequency, 22050);
    EXPECT_TRUE(muted);
    EXPECT_TRUE(firstPaused);
    EXPECT_FALSE(firstAfterStop);
    EXPECT_FALSE(freedAfterFree);
    EXPECT_TRUE(songClosed);
    EXPECT_FALSE(musicAfterClose);
    EXPECT_EQ(tuneVolume, 100);
    EXPECT_TRUE(tunePaused);
    EXPECT_TRUE(tuneFreed);

    // The parked block's write-back keeps what the game did meanwhile.
    ASSERT_TRUE(eventually([&] { return FSOUND_GetCurrentPosition(played) > 0; })) << "the new playback is not mixed";
    EXPECT_TRUE(FSOUND_IsPlaying(played));
    EXPECT_EQ(FSOUND_GetVolume(played), 77);
    EXPECT_EQ(FSOUND_GetFrequency(played), 22050);
    EXPECT_FALSE(FSOUND_IsPlaying(first)) << "a playback stopped during the block came back";
    EXPECT_FALSE(FSOUND_IsPlaying(freed));
    EXPECT_FALSE(FSOUND_IsPlaying(music));
    // The stream and the module closed during the block go with its end.
    unsigned int now = 0;
    EXPECT_TRUE(eventually([&] {
        FSOUND_GetMemoryStats(&now, nullptr);
        return now <= withoutSong;
    })) << now
        << " bytes in use, " << withoutSong << " before the stream";
    EXPECT_EQ(fmTest_CheckPool(), 0);
}

// File callbacks over the C library whose reads park once armed.
HANDLE g_readParked = nullptr;
HANDLE g_readGoOn = nullptr;
volatile LONG g_parkNextRead = 0;

void* FMOD_CALL parkOpen(const char* name) { return fopen(name, "rb"); }
void FMOD_CALL parkClose(void* file) { fclose((FILE*)file); }
int FMOD_CALL parkRead(void* buffer, int size, void* file) {
    if (InterlockedCompareExchange(&g_parkNextRead, 0, 1) == 1) {
        SetEvent(g_readParked);
        WaitForSingleObject(g_readGoOn, INFINITE);
    }
    return (int)fread(buffer, 1, (size_t)size, (FILE*)file);
}
int FMOD_CALL parkSeek(void* file, int position, signed char mode) { return fseek((FILE*)file, position, mode); }
int FMOD_CALL parkTell(void* file) { return (int)ftell((FILE*)file); }

TEST_F(ParkedEngine, CallsReturnWhileTheDecodingThreadIsParkedInAFileRead) {
    g_readParked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_readGoOn = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    FSOUND_File_SetCallbacks(parkOpen, parkClose, parkRead, parkSeek, parkTell);
    ASSERT_TRUE(openRealTime());
    const std::string path = writeTemp("parked.wav", wavFile(44100, 1, 16, bytesOf(sine(220, 44100, 44100 * 5, 6000))));
    FSOUND_STREAM* song = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_NORMAL, 0, 0);
    ASSERT_NE(song, nullptr);
    FSOUND_SAMPLE* tone = sample16(sine(440, 44100, 44100, 8000), 44100);
    ASSERT_NE(tone, nullptr);

    InterlockedExchange(&g_parkNextRead, 1);
    const int music = FSOUND_Stream_Play(FSOUND_FREE, song);
    ASSERT_GE(music, 0);
    // The decoder reads again once the mixer has used a quarter of its frames.
    const bool parked = WaitForSingleObject(g_readParked, PATIENCE_MS) == WAIT_OBJECT_0;
    int effect = -1, volume = -1;
    bool effectPlaying = false, musicPaused = false, effectAfterStop = true, closed = false;
    if (parked) {
        CallsOnAThread game([&] {
            effect = FSOUND_PlaySound(FSOUND_FREE, tone);
            effectPlaying = FSOUND_IsPlaying(effect) != 0;
            FSOUND_SetVolume(music, 90);
            volume = FSOUND_GetVolume(music);
            FSOUND_SetPaused(music, 1);
            musicPaused = FSOUND_GetPaused(music) != 0;
            FSOUND_StopSound(effect);
            effectAfterStop = FSOUND_IsPlaying(effect) != 0;
            // The stream being decoded goes once the decoder is done with it.
            closed = FSOUND_Stream_Close(song) != 0;
        });
        EXPECT_TRUE(game.returnedWithin(PATIENCE_MS)) << "a call waited for the parked decoder";
        SetEvent(g_readGoOn);
    }
    InterlockedExchange(&g_parkNextRead, 0);
    SetEvent(g_readGoOn);
    ASSERT_TRUE(parked) << "the decoding thread never read again";
    EXPECT_GE(effect, 0);
    EXPECT_TRUE(effectPlaying);
    EXPECT_EQ(volume, 90);
    EXPECT_TRUE(musicPaused);
    EXPECT_FALSE(effectAfterStop);
    EXPECT_TRUE(closed);
    FSOUND_Close();
    CloseHandle(g_readParked);
    CloseHandle(g_readGoOn);
}

int g_ends = 0;
signed char FMOD_CALL countEnd(FSOUND_STREAM*, void*, int, void*) {
    ++g_ends;
    return 1;
}

// One channel, and two chained streams so short that both end within one
// block: the queue of end callbacks holds one per channel, so the second
// end finds it full.
TEST_F(Engine, AnEndCallbackThatFindsTheQueueFullIsCountedAndLogged) {
    ASSERT_TRUE(open(1));
    const std::vector<unsigned char> wav = wavFile(44100, 1, 16, bytesOf(sine(440, 44100, 100, 4000)));
    FSOUND_STREAM* a = FSOUND_Stream_Open(writeTemp("end-a.wav", wav).c_str(), FSOUND_LOOP_OFF, 0, 0);
    FSOUND_STREAM* b = FSOUND_Stream_Open(writeTemp("end-b.wav", wav).c_str(), FSOUND_LOOP_OFF, 0, 0);
    ASSERT_TRUE(a && b);
    g_ends = 0;
    FSOUND_Stream_SetEndCallback(a, countEnd, nullptr);
    FSOUND_Stream_SetEndCallback(b, countEnd, nullptr);
    ASSERT_TRUE(FSOUND_Stream_SetNext(a, b));
    ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, a), 0);
    LogCapture log;
    render(1);
    EXPECT_EQ(g_ends, 1);
    EXPECT_EQ(fmTest_DroppedEndCallbacks(), 1);
    std::vector<LogCapture::Piece> pieces = log.pieces();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].level, 1);
    EXPECT_EQ(pieces[0].text, "Sound engine: 1 end-of-stream callback(s) found the queue full and were not made.\f");
    FSOUND_Stream_Close(a);
    FSOUND_Stream_Close(b);
}

}  // namespace
