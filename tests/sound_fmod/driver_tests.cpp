// The plug-in end to end: loaded by name through core, its factory, the
// driver's start-up and shut-down in their order, the routing by sound type
// as the game sees it through the subsystem, and every block back in banks
// 0, 7 and 8 once the subsystem is deleted.
#include <windows.h>

#include <algorithm>
#include <set>

#include "CallsOnAThread.h"
#include "PluginTest.h"
#include "Plugins.h"
#include "sndDriverFMod.h"
#include "sndHandleFMod.h"
#include "sndHandleManagerFMod.h"
#include "sndMusicManagerFMod.h"

namespace {

const char* const kStartTexts[] = {
    "\n^CFFFFFFInitializing FSound...^c\n",
    "...FSOUND_SetOutput(): ",
    "...FSOUND_SetMemorySystem( 3145728 ): ",
    "...FSOUND_SetDriver( 0 ): ",
    "...FSOUND_SetBufferSize( 50 ): ",
    "...FSOUND_Init( 44100, 24 ): ",
    "^CFFFFFFFSound Initialized!^c\n\f",
    "\n^CFFFFFFShutting Down FSound...^c\n",
    "...FSOUND_Close(): ",
    "^CFFFFFFFSound Terminated!^c\n\f",
};

class DriverTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        delete snd;  // the plug-in's subsystem takes its place as g_snd
        snd = nullptr;
        bank0 = bytesInUse(0);
        sndFSound::s_pause = false;
    }
    void TearDown() override {
        delete subsystem;
        EXPECT_EQ(bytesInUse(0), bank0) << "bank 0 not back where it started";
        snd = new sndSubsystem(nullptr);  // for the base fixture's tear-down
        PluginTest::TearDown();
    }
    /// A subsystem of the plug-in with its driver made here, so tests can
    /// look at the managers.
    void makeSubsystem() {
        driver = new sndDriverFMod;
        ASSERT_NE(driver, nullptr);
        subsystem = new sndSubsystem(driver);
        ASSERT_NE(subsystem, nullptr);
    }
    int initialize() {
        Preferences preferences(prefs.settingsFile, "Sound");
        return subsystem->initialize(&preferences, nullptr, false);
    }
    /// The driver's own texts among everything logged, in order.
    std::vector<std::string> driverTexts() const {
        std::set<std::string> known(std::begin(kStartTexts), std::end(kStartTexts));
        std::vector<std::string> out;
        for (const std::string& text : log.texts())
            if (known.count(text) || text.rfind("^CFF0000Failed!^c", 0) == 0 || text.rfind("Invalid fmod.dll", 0) == 0)
                out.push_back(text);
        return out;
    }
    int loadInto(const char* name, unsigned int frames = 2205) {
        WaveBuilder wave;
        wave.rate = 22050;
        wave.data.assign(frames * 2, '\x10');
        return subsystem->loadSound(name, dir.write(std::string(name) + ".wav", wave.bytes()).c_str());
    }
    static bool audible(sndHandle* h) {
        int channel = static_cast<sndHandleFMod*>(h)->getChannelId();
        return channel != -1 && FSOUND_IsPlaying(channel) && !FSOUND_GetPaused(channel);
    }

    sndDriverFMod* driver = nullptr;
    sndSubsystem* subsystem = nullptr;
    unsigned int bank0 = 0;
};

TEST_F(DriverTest, LoadedByNameItStartsAndStopsInOrderAndGivesEveryBlockBack) {
    ASSERT_TRUE(LoadSoundAPI("sound_fmod.dll"));
    ASSERT_NE(sndCreateSndSubsystem, nullptr);
    subsystem = sndCreateSndSubsystem();
    ASSERT_NE(subsystem, nullptr);
    EXPECT_EQ(g_snd, subsystem);
    ASSERT_EQ(initialize(), 1);
    EXPECT_TRUE(sndFSound::s_initialized);
    int id = loadInto("blip");
    subsystem->playSound(id, 0);
    EXPECT_EQ(FSOUND_GetChannelsPlaying(), 1);
    subsystem->update(0.016f);
    EXPECT_EQ(subsystem->shutdown(), 1);
    EXPECT_FALSE(sndFSound::s_initialized);
    EXPECT_EQ(driverTexts(), (std::vector<std::string>{kStartTexts[0], kStartTexts[1], kStartTexts[2], kStartTexts[3],
                                                       kStartTexts[4], kStartTexts[5], kStartTexts[6], kStartTexts[7],
                                                       kStartTexts[8], kStartTexts[9]}));
    delete subsystem;
    subsystem = nullptr;
    EXPECT_EQ(bytesInUse(7), bank7);
    EXPECT_EQ(bytesInUse(8), bank8);
    EXPECT_TRUE(UnloadSoundAPI());
}

TEST_F(DriverTest, AnEngineThatDoesNotStartLeavesTheGameRunningSilently) {
    struct Case {
        const char* what;
        void (*fault)();
        const char* text;
    } cases[] = {
        {"older engine", [] { fmTest_SetVersion(3.71f); },
         "Invalid fmod.dll version! Please use fmod.dll version 3.72\f"},
        {"failing Init", [] { fmTest_FailInit(FMOD_ERR_INIT); },
         "^CFF0000Failed!^c\n...Error initializing output device.\f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeSubsystem();
        log.clear();
        c.fault();
        EXPECT_EQ(initialize(), 0);
        std::vector<std::string> texts = driverTexts();
        EXPECT_EQ(texts.front(), kStartTexts[0]);
        EXPECT_EQ(texts.back(), c.text);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(kStartTexts[6])), 0);
        // The game carries on: nothing plays, nothing breaks.
        int id = loadInto("blip");
        subsystem->playSound(id, 0);
        sndHandle* handle = nullptr;
        subsystem->createHandle(&handle, id);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(subsystem->createPlayList("songs", 0), 0);
        subsystem->setPause(SOUND_ALL, true);
        subsystem->setBaseline(1.0f);
        subsystem->update(0.016f);
        subsystem->shutdown();
        delete subsystem;
        subsystem = nullptr;
        fmTest_Reset();
        fmTest_SetAutoOutput(FSOUND_OUTPUT_NOSOUND_NONREALTIME);
        EXPECT_EQ(bytesInUse(7), bank7);
        EXPECT_EQ(bytesInUse(8), bank8);
    }
}

TEST_F(DriverTest, ASecondInitializeAfterShutdownStartsAgainInTheSamePool) {
    makeSubsystem();
    ASSERT_EQ(initialize(), 1);
    unsigned int pool = bytesInUse(8);
    int id = loadInto("blip");
    subsystem->shutdown();
    ASSERT_EQ(initialize(), 1);
    EXPECT_EQ(bytesInUse(8), pool);
    sndHandle* handle = nullptr;
    subsystem->createHandle(&handle, id);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->getState(), HANDLE_READY);
    handle->play(false);
    EXPECT_TRUE(audible(handle));
    subsystem->shutdown();
}

// A driver deleted while the engine is open (an initialize that failed
// after the engine started, say) shuts down first: the pool is never given
// back under the engine.
TEST_F(DriverTest, DeletingADriverWhoseEngineIsOpenShutsDownFirst) {
    driver = new sndDriverFMod;
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->initialize(&prefs, nullptr, false), 1);
    log.clear();
    delete driver;
    EXPECT_FALSE(sndFSound::s_initialized);
    EXPECT_EQ(sndFSound::s_sndMemory, nullptr);
    EXPECT_TRUE(log.contains("^CFFFFFFFSound Terminated!^c\n\f"));
}

TEST_F(DriverTest, PauseMuteVolumeAndBaselineAreRoutedByType) {
    makeSubsystem();
    ASSERT_EQ(initialize(), 1);
    sndMusicManagerFMod* music = driver->getMusicManager();
    ASSERT_NE(music, nullptr);
    int id = loadInto("blip");
    sndHandle* handle = nullptr;
    subsystem->createHandle(&handle, id);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->getState(), HANDLE_READY) << "made, not started";
    handle->play(false);

    // Pausing the music touches neither the handles nor s_pause.
    subsystem->setPause(SOUND_MUSIC, true);
    EXPECT_EQ(music->getState(), MUSIC_PAUSED);
    EXPECT_FALSE(sndFSound::s_pause);
    EXPECT_TRUE(audible(handle));
    subsystem->setPause(SOUND_EFFECTS, true);
    EXPECT_TRUE(sndFSound::s_pause);
    EXPECT_EQ(handle->getState(), HANDLE_PAUSED_GLOBAL);
    subsystem->setPause(SOUND_ALL, false);
    EXPECT_FALSE(sndFSound::s_pause);
    EXPECT_EQ(handle->getState(), HANDLE_PLAYING);
    EXPECT_TRUE(audible(handle));
    EXPECT_NE(music->getState(), MUSIC_PAUSED);

    subsystem->setMute(true);
    EXPECT_TRUE(sndFSound::s_mute);
    EXPECT_TRUE(FSOUND_GetMute(static_cast<sndHandleFMod*>(handle)->getChannelId()));
    subsystem->setMute(false);
    EXPECT_FALSE(sndFSound::s_mute);

    // setEffectsVolume writes the file, then asks for changeVolume(EFFECTS).
    subsystem->setEffectsVolume(0.5f);
    EXPECT_EQ(static_cast<sndHandleFMod*>(handle)->getDefaultVolume(), 127);

    // The baseline doubles what plays and what starts later.
    int channel = static_cast<sndHandleFMod*>(handle)->getChannelId();
    EXPECT_EQ(FSOUND_GetFrequency(channel), 22050);
    subsystem->setBaseline(2.0f);
    EXPECT_EQ(FSOUND_GetFrequency(channel), 44100);
    sndHandle* later = nullptr;
    subsystem->createHandle(&later, id);
    ASSERT_NE(later, nullptr);
    later->play(false);
    EXPECT_EQ(FSOUND_GetFrequency(static_cast<sndHandleFMod*>(later)->getChannelId()), 44100);
    subsystem->setBaseline(1.0f);
    subsystem->shutdown();
}

TEST_F(DriverTest, PlaylistOperationsBeforeInitializeDoNothing) {
    makeSubsystem();
    char path[] = "song.ogg";
    EXPECT_EQ(driver->createPlayList("songs", 0), 0);
    EXPECT_EQ(driver->addEntry(path), 0);
    EXPECT_EQ(driver->finalizePlayList(), 0);
    EXPECT_EQ(driver->createPlayListFromDirectory("dir", dir.root().c_str(), 0), 0);
    EXPECT_EQ(driver->loadPlayListFile("none.plf"), 0);
    driver->startPlayList("songs");
    driver->stopPlayList();
    driver->suspendMusic(true);
    driver->playSound(1, 0);
    driver->update(0.0f);
    EXPECT_EQ(FSOUND_GetChannelsPlaying(), 0);
}

TEST_F(DriverTest, AModeOfZeroMakesASequentialPlaylist) {
    makeSubsystem();
    ASSERT_EQ(initialize(), 1);
    ASSERT_EQ(subsystem->createPlayList("songs", 0), 1);
    char path[] = "song.ogg";
    EXPECT_EQ(subsystem->addPlayListEntry(path), 1);
    EXPECT_EQ(subsystem->finalizePlayList(), 1);
    sndPlayList* list = driver->getMusicManager()->findPlayList("songs");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->mode, 1);
    subsystem->shutdown();
}

TEST_F(DriverTest, ShutdownWaitsForTheMusicToFadeOutBeforeTheEngineCloses) {
    makeSubsystem();
    ASSERT_EQ(initialize(), 1);
    WaveBuilder song;
    song.rate = 22050;
    song.data.assign(22050 * 2 * 4, '\x20');  // four seconds
    std::string path = dir.write("song.wav", song.bytes());
    ASSERT_EQ(subsystem->createPlayList("songs", 0), 1);
    ASSERT_EQ(subsystem->addPlayListEntry(&path[0]), 1);
    ASSERT_EQ(subsystem->finalizePlayList(), 1);
    subsystem->startPlayList("songs");
    sndMusicManagerFMod* music = driver->getMusicManager();
    for (int i = 0; i < 2000 && music->getSongKind() == sndMusicManagerFMod::SONG_NONE; ++i) {
        FSOUND_Update();
        Sleep(5);
    }
    ASSERT_EQ(music->getSongKind(), sndMusicManagerFMod::SONG_STREAM) << "the song never started";
    DWORD start = GetTickCount();
    subsystem->shutdown();
    DWORD took = GetTickCount() - start;
    EXPECT_EQ(music->getState(), MUSIC_TERMINATED);
    EXPECT_FALSE(sndFSound::s_initialized);
    EXPECT_GE(took, 900u) << "the one-second fade-out ran before the engine closed";
}

// What a game does with its effects every frame never waits for the
// engine's mixer: parked half-way through a block, it holds up none of the
// plug-in's effect calls, and what they did holds once it goes on.
TEST_F(DriverTest, EffectCallsReturnWhileTheEnginesMixerIsParked) {
    fmTest_SetAutoOutput(FSOUND_OUTPUT_NOSOUND);  // a mixer thread of its own, as in a game
    makeSubsystem();
    ASSERT_EQ(initialize(), 1);
    const int id = loadInto("beep", 22050 * 4);
    sndHandle* held = nullptr;
    subsystem->createHandle(&held, id);
    ASSERT_NE(held, nullptr);
    held->play(true);

    fmTest_ParkMixer(1);
    ASSERT_TRUE(fmTest_MixerParked(10000)) << "the mixer never reached its park";
    bool heldAudible = false, globallyPaused = false, heardAgain = false, playedOne = false;
    int volume = -1;
    {
        CallsOnAThread game([&] {
            subsystem->playSound(id, 0);
            playedOne = FSOUND_GetChannelsPlaying() == 2;
            held->setVolume(0.5f);
            volume = FSOUND_GetVolume(static_cast<sndHandleFMod*>(held)->getChannelId());
            held->setPan(-1.0f);
            held->setFrequency(1.5f);
            heldAudible = audible(held);
            subsystem->setPause(SOUND_EFFECTS, true);
            globallyPaused = held->getState() == HANDLE_PAUSED_GLOBAL && !audible(held);
            subsystem->setPause(SOUND_EFFECTS, false);
            heardAgain = audible(held);
            subsystem->setMute(true);
            subsystem->setMute(false);
            held->stop();
            subsystem->update(0.016f);
        });
        EXPECT_TRUE(game.returnedWithin(10000)) << "an effect call waited for the parked mixer";
        fmTest_ParkMixer(0);
    }
    EXPECT_TRUE(playedOne);
    EXPECT_EQ(volume, 127);
    EXPECT_TRUE(heldAudible);
    EXPECT_TRUE(globallyPaused);
    EXPECT_TRUE(heardAgain);
    EXPECT_EQ(held->getState(), HANDLE_FREE) << "the stopped handle was not given back";
    EXPECT_EQ(FSOUND_GetChannelsPlaying(), 1) << "the sound played during the park";
    EXPECT_EQ(subsystem->shutdown(), 1);
}

}  // namespace
