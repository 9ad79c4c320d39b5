// The music thread with real audio: fades measured on the mixed output,
// pause, mute, songs that end, loop or cannot open, shut-down in every
// state, and a stress run against deadlock.
#include <atomic>
#include <thread>

#include "MusicTest.h"

namespace {

using musictest::LevelRecorder;
using musictest::MusicTest;
using musictest::recentLevel;
using musictest::waitFor;

using MusicPlayback = MusicTest;

// Starts a playlist of one long tone and waits for it to sound; its level.
int startTone(MusicTest* t, sndMusicManagerFMod* music, LevelRecorder& levels, const char* name,
              const std::string& file) {
    music->createPlayList(name, 0);
    music->addEntry(file.c_str());
    music->finalizePlayList();
    music->startPlayList(name);
    EXPECT_TRUE(waitFor([&] { return recentLevel(levels, 0.2) > 2000; }, 3000)) << "the song does not sound";
    Platform::Sleep(200);
    return recentLevel(levels, 0.15);
}

TEST_F(MusicPlayback, APlaylistChangeFadesTheSongOutInAboutASecondAndTheNextStartsFull) {
    const int full = startTone(this, music, levels, "A", writeTone("a.wav", 8.0));
    ASSERT_GT(full, 2000);
    makePlayList("B", {writeTone("b.wav", 8.0, 660)});
    levels.clear();
    music->startPlayList("B");
    ASSERT_TRUE(waitFor([&] { return music->getCurrentPlayList() == music->findPlayList("B") &&
                                     music->getState() == MUSIC_PLAYING; }, 5000));
    ASSERT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > 0.8 * full; }, 3000));
    Platform::Sleep(100);

    std::vector<LevelRecorder::Block_s> b = levels.blocks();
    double below90 = -1, below5 = -1, backUp = -1;
    int between = 0;
    for (const LevelRecorder::Block_s& block : b) {
        if (below90 < 0 && block.peak < 0.9 * full) below90 = block.start;
        if (below90 >= 0 && below5 < 0 && block.peak < 0.05 * full) below5 = block.start;
        if (below5 >= 0 && backUp < 0 && block.peak > 0.05 * full) backUp = block.start;
        if (below5 < 0 && block.peak > 0.2 * full && block.peak < 0.8 * full) ++between;
    }
    ASSERT_GE(below90, 0);
    ASSERT_GE(below5, 0) << "the old song never fell silent";
    // One second of clock; the output may run a little behind under load.
    EXPECT_GT(below5 - below90, 0.5);
    EXPECT_LT(below5 - below90, 2.5);
    EXPECT_GT(between, 5) << "a cut, not a fade";
    // No fade-in: within 0.15 s of sounding the new song is at full level.
    ASSERT_GE(backUp, 0);
    int firstLevel = 0;
    for (const LevelRecorder::Block_s& block : b)
        if (block.start >= backUp && block.start < backUp + 0.15) firstLevel = std::max(firstLevel, block.peak);
    EXPECT_GT(firstLevel, 0.8 * full);
    EXPECT_FALSE(entryOf("A", 0)->played) << "the outgoing playlist's marks are cleared";
}

TEST_F(MusicPlayback, SuspensionFadesOutAndInAndAReversalContinuesFromTheLevelReached) {
    const int full = startTone(this, music, levels, "A", writeTone("a.wav", 12.0));
    music->suspendMusic(true);
    ASSERT_TRUE(waitFor([&] { return music->getVolumeFactor() == 0.0f && music->getFadeDirection() == 0; }, 4000));
    Platform::Sleep(150);
    EXPECT_LT(recentLevel(levels, 0.1), 0.05 * full);
    EXPECT_EQ(music->getState(), MUSIC_PLAYING);

    music->suspendMusic(false);
    ASSERT_TRUE(waitFor([&] { return music->getVolumeFactor() > 0.45f; }, 3000));
    const float reached = music->getVolumeFactor();
    music->suspendMusic(true);  // half-way back in: turn round
    const float after = music->getVolumeFactor();
    Platform::Sleep(30);
    const float later = music->getVolumeFactor();
    EXPECT_NEAR(after, reached, 0.05f);
    EXPECT_LE(later, reached + 0.05f);
    EXPECT_GT(later, reached - 0.3f) << "the reversal jumped instead of continuing";

    music->suspendMusic(false);
    ASSERT_TRUE(waitFor([&] { return music->getVolumeFactor() == 1.0f && music->getFadeDirection() == 0; }, 4000));
    Platform::Sleep(150);
    EXPECT_GT(recentLevel(levels, 0.1), 0.8 * full);
    // Not suspended: nothing to do.
    music->suspendMusic(false);
    EXPECT_EQ(music->getFadeDirection(), 0);
}

TEST_F(MusicPlayback, PauseHoldsTheSongMuteSilencesItAndVolumeChangesApplyWhileSuspended) {
    const int full = startTone(this, music, levels, "A", writeTone("a.wav", 12.0));
    EXPECT_EQ(music->setState(MUSIC_PAUSED), MUSIC_PAUSED);
    Platform::Sleep(300);
    EXPECT_LT(recentLevel(levels, 0.1), 0.05 * full);
    EXPECT_EQ(music->setState(MUSIC_PLAYING), MUSIC_PLAYING);
    EXPECT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > 0.8 * full; }, 2000));

    log.clear();
    EXPECT_EQ(music->setState(MUSIC_SHUTTING_DOWN), MUSIC_PLAYING);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Shutdown state cannot be set externally.\f"});

    music->suspendMusic(true);
    ASSERT_TRUE(waitFor([&] { return music->getVolumeFactor() == 0.0f && music->getFadeDirection() == 0; }, 4000));
    music->changeVolume();  // a suspended song stays silent
    Platform::Sleep(250);
    EXPECT_LT(recentLevel(levels, 0.1), 0.05 * full);
    music->suspendMusic(false);
    EXPECT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > 0.8 * full; }, 2500));
    music->setMute(true);
    Platform::Sleep(250);
    EXPECT_LT(recentLevel(levels, 0.1), 0.05 * full);
    setMusicVolume("0,5");  // a decimal comma stops at the comma: 0
    music->setMute(false);
    Platform::Sleep(250);
    EXPECT_LT(recentLevel(levels, 0.1), 0.05 * full);
    setMusicVolume("0.5");
    music->changeVolume();
    Platform::Sleep(250);
    EXPECT_NEAR(recentLevel(levels, 0.1), full / 2, full * 0.15);
}

TEST_F(MusicPlayback, MutedModulesStaySilent) {
    makePlayList("M", {writeModule("loop.mod", 0)});
    music->startPlayList("M");
    ASSERT_TRUE(waitFor([&] { return recentLevel(levels, 0.2) > 500; }, 3000));
    music->setMute(true);
    Platform::Sleep(400);  // many ticks
    EXPECT_LT(recentLevel(levels, 0.2), 100);
    music->setMute(false);
    EXPECT_TRUE(waitFor([&] { return recentLevel(levels, 0.2) > 500; }, 3000));
}

// The engine loops a module by default: one that plays out starts again at
// its first order, as one that jumps back does, and either way the order
// going back ends the song.
TEST_F(MusicPlayback, ModulesThatEndOrGoBackStartTheNextSong) {
    for (int jumpTo : {-1, 0, 1}) {
        SCOPED_TRACE(jumpTo);
        const std::string name = "M" + std::to_string(jumpTo);
        makePlayList(name.c_str(), {writeModule(name + ".mod", jumpTo), writeTone(name + ".wav", 3.0)},
                     PLAYLIST_SEQUENTIAL);
        log.clear();
        music->startPlayList(name.c_str());
        ASSERT_TRUE(waitFor([&] { return music->getSongKind() == sndMusicManagerFMod::SONG_MODULE; }, 2000));
        EXPECT_TRUE(waitFor([&] { return music->getSongKind() == sndMusicManagerFMod::SONG_STREAM; }, 4000));
        EXPECT_TRUE(log.contains("...Looping module detected. Continuing to next song.\f"));
        music->stopPlayList();
    }
}

TEST_F(MusicPlayback, ALoopingStreamMovesOnOnlyAtItsEndAndAStoppedOnePlaysOut) {
    makePlayList("L", {writeTone("short.wav", 0.3), writeTone("next.wav", 3.0)},
                 PLAYLIST_SEQUENTIAL | PLAYLIST_LOOP);
    music->startPlayList("L");
    Platform::Sleep(1500);
    EXPECT_FALSE(entryOf("L", 1)->played) << "a looping stream reports no end";
    EXPECT_GT(recentLevel(levels, 0.2), 2000);
    music->stopPlayList();

    makePlayList("S", {writeTone("once.wav", 0.8), writeTone("after.wav", 3.0)}, PLAYLIST_SEQUENTIAL);
    music->startPlayList("S");
    // The looping song of "L" still sounds until the thread's next step.
    ASSERT_TRUE(waitFor([&] { return entryOf("S", 0)->played && recentLevel(levels, 0.1) > 2000; }, 3000));
    music->stopPlayList();
    Platform::Sleep(200);
    EXPECT_GT(recentLevel(levels, 0.1), 2000) << "the stream plays on";
    Platform::Sleep(1500);
    EXPECT_LT(recentLevel(levels, 0.2), 100);
    EXPECT_FALSE(entryOf("S", 1)->played) << "nothing follows a stopped playlist";
    EXPECT_EQ(music->getState(), MUSIC_SELECT);
    // Started again, it goes on with its unplayed entry.
    music->startPlayList("S");
    EXPECT_TRUE(waitFor([&] { return entryOf("S", 1)->played; }, 3000));
}

TEST_F(MusicPlayback, AnEntryThatCannotOpenIsSkippedOnceWithOneLine) {
    const std::string broken = dir.write("broken.ogg", "not an ogg file at all");
    const std::string good = writeTone("good.wav", 3.0);
    makePlayList("P", {broken, dir.path("vanished.mod"), good});
    music->startPlayList("P");
    ASSERT_TRUE(waitFor([&] { return music->getSongKind() == sndMusicManagerFMod::SONG_STREAM; }, 3000));
    Platform::Sleep(100);
    const std::string all = log.all();
    auto count = [&](const std::string& what) {
        int n = 0;
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Could not load file ^C00FF00" + broken + "^c.\f"), 1);
    EXPECT_EQ(count("Could not load file ^C00FF00" + dir.path("vanished.mod") + "^c.\f"), 1);

    // A repeating playlist none of whose entries opens stops instead of
    // retrying forever.
    makePlayList("Bad", {broken}, PLAYLIST_REPEAT);
    music->startPlayList("Bad");
    EXPECT_TRUE(waitFor([&] { return music->getCurrentPlayList() == nullptr; }, 5000));
    Platform::Sleep(100);
    EXPECT_TRUE(log.contains("No song of the playlist could be opened. The playlist stops.\f"));
}

// ---------------------------------------------------------------------------
// Shut-down
// ---------------------------------------------------------------------------

TEST_F(MusicPlayback, AShutDownBeforeTheFirstStepStands) {
    music->shutdown();
    EXPECT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 1500));
    delete music;
    musictest::SelectParked* parked = new musictest::SelectParked;
    music = parked;
    ASSERT_EQ(music->initialize(), 1);
    ASSERT_EQ(WaitForSingleObject(parked->reached, 5000), WAIT_OBJECT_0);
    music->shutdown();
    EXPECT_EQ(music->getState(), MUSIC_TERMINATED);
    SetEvent(parked->release);
    Platform::Sleep(100);
    EXPECT_EQ(music->getState(), MUSIC_TERMINATED);
}

TEST_F(MusicPlayback, ShutDownEndsTheThreadInEveryState) {
    const std::string tone = writeTone("tone.wav", 10.0);
    const std::string module = writeModule("loop.mod", 0);
    struct Case {
        const char* name;
        void (*reach)(sndMusicManagerFMod*);
    } cases[] = {
        {"idle", [](sndMusicManagerFMod*) {}},
        {"selecting", [](sndMusicManagerFMod* m) { m->startPlayList("empty"); }},
        {"playing", [](sndMusicManagerFMod* m) { m->startPlayList("tone"); Platform::Sleep(300); }},
        {"module", [](sndMusicManagerFMod* m) { m->startPlayList("module"); Platform::Sleep(300); }},
        {"fading out", [](sndMusicManagerFMod* m) { m->startPlayList("tone"); Platform::Sleep(300); m->suspendMusic(true); Platform::Sleep(300); }},
        {"suspended", [](sndMusicManagerFMod* m) { m->startPlayList("tone"); Platform::Sleep(300); m->suspendMusic(true); Platform::Sleep(1300); }},
        {"fading in", [](sndMusicManagerFMod* m) { m->startPlayList("tone"); Platform::Sleep(300); m->suspendMusic(true); Platform::Sleep(1300); m->suspendMusic(false); Platform::Sleep(300); }},
        {"paused", [](sndMusicManagerFMod* m) { m->startPlayList("tone"); Platform::Sleep(300); m->setState(MUSIC_PAUSED); Platform::Sleep(50); }},
        {"deleted while playing", [](sndMusicManagerFMod* m) { m->startPlayList("tone"); Platform::Sleep(300); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (music) {
            music->shutdown();
            ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 1500));
            delete music;
        }
        music = new sndMusicManagerFMod;
        ASSERT_EQ(music->initialize(), 1);
        makePlayList("empty", {});
        makePlayList("tone", {tone});
        makePlayList("module", {module});
        c.reach(music);
        if (strcmp(c.name, "deleted while playing") == 0) {
            delete music;  // ends the thread itself
            music = nullptr;
            continue;
        }
        const unsigned int start = Platform::GetTime();
        music->shutdown();
        EXPECT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 1500))
            << Platform::GetTime() - start << " ms";
        EXPECT_EQ(music->findPlayList("tone"), nullptr);
        EXPECT_EQ(music->createPlayList("after", 0), 0);
    }
    Platform::Sleep(200);  // blocks mixed after the last delete
    EXPECT_LT(recentLevel(levels, 0.1), 100) << "nothing plays after shut-down";
}

TEST_F(MusicPlayback, ShutDownWhilePlayingFadesOutFromTheLevelReached) {
    const int full = startTone(this, music, levels, "A", writeTone("a.wav", 8.0));
    levels.clear();
    music->shutdown();  // applied at once, or by the music thread's next step
    music->startPlayList("A");  // too late: changes nothing
    EXPECT_TRUE(waitFor([&] { return music->getState() != MUSIC_PLAYING; }, 1000));
    EXPECT_EQ(music->getState(), MUSIC_SHUTTING_DOWN);
    music->stopPlayList();
    EXPECT_EQ(music->getState(), MUSIC_SHUTTING_DOWN);
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 3000));
    int between = 0;
    for (const LevelRecorder::Block_s& b : levels.blocks())
        if (b.peak > 0.2 * full && b.peak < 0.8 * full) ++between;
    EXPECT_GT(between, 5) << "faded, not cut";
}

// ---------------------------------------------------------------------------
// Stress
// ---------------------------------------------------------------------------

TEST_F(MusicPlayback, AStormOfCallsFromAnotherThreadNeitherDeadlocksNorLeaks) {
    makePlayList("A", {writeTone("a1.wav", 0.15), writeOgg("a2.ogg"), writeModule("a3.mod")}, PLAYLIST_REPEAT);
    makePlayList("B", {writeTone("b1.wav", 0.2, 660), writeModule("b2.mod", 1)}, PLAYLIST_RANDOM | PLAYLIST_REPEAT);
    makePlayList("C", {writeTone("c1.wav", 0.1, 880)}, PLAYLIST_LOOP);
    std::atomic<bool> done{false};
    std::thread storm([&] {
        unsigned int seed = 12345;
        const unsigned int end = Platform::GetTime() + 4000;
        while (Platform::GetTime() < end) {
            seed = seed * 1103515245u + 12345u;
            switch ((seed >> 16) % 9) {
            case 0: music->startPlayList("A"); break;
            case 1: music->startPlayList("B"); break;
            case 2: music->startPlayList("C"); break;
            case 3: music->stopPlayList(); break;
            case 4: music->suspendMusic((seed >> 8) & 1); break;
            case 5: music->setState((seed >> 8) & 1 ? MUSIC_PAUSED : MUSIC_PLAYING); break;
            case 6: music->setMute((seed >> 8) & 1); break;
            case 7: music->changeVolume(); break;
            case 8: Platform::Sleep(1 + (seed >> 8) % 20); break;
            }
        }
        done = true;
    });
    // The watchdog: a deadlock fails the test instead of hanging the run.
    if (!waitFor([&] { return done.load(); }, 60000)) {
        ADD_FAILURE() << "deadlock: the calls did not finish";
        fflush(stdout);
        ExitProcess(3);
    }
    storm.join();
    music->setMute(false);
    music->setState(MUSIC_PLAYING);
}

}  // namespace
