// The music manager's states against each other on real audio: a song that
// ends during every kind of fade, a pause or resume in the same frame as a
// start or a song's end, a suspension against every call that could lift it,
// and calls that arrive during the closing fade.
#include <atomic>
#include <thread>

#include "MusicTest.h"

namespace {

using musictest::LevelRecorder;
using musictest::MusicTest;
using musictest::recentLevel;
using musictest::waitFor;

using MusicStates = MusicTest;

// The largest block peak since the recorder was cleared.
int peakSince(const LevelRecorder& levels) {
    int level = 0;
    for (const LevelRecorder::Block_s& b : levels.blocks()) level = std::max(level, b.peak);
    return level;
}

const int kHeard = 2000;  // a tone at full level peaks near AMPLITUDE

// The largest block peak of `seconds` of output mixed from now on, leaving
// out the block that may have been under way already; -1 when the mixer
// delivers less within five seconds. Unlike a sleep, it never measures
// blocks that a lagging mixer made before the call.
int peakOfNextOutput(LevelRecorder& levels, double seconds) {
    levels.clear();
    const bool enough = waitFor(
        [&] {
            std::vector<LevelRecorder::Block_s> b = levels.blocks();
            return b.size() >= 2 && b.back().start - b[1].start >= seconds;
        },
        5000);
    if (!enough) return -1;
    std::vector<LevelRecorder::Block_s> b = levels.blocks();
    int level = 0;
    for (size_t i = 1; i < b.size(); ++i) level = std::max(level, b[i].peak);
    return level;
}

// ---------------------------------------------------------------------------
// A song's end during a fade
// ---------------------------------------------------------------------------

// The end arrives while a suspension fades out, or while the resume fades
// back in: either way the next song follows, silent while suspended and
// heard once resumed.
TEST_F(MusicStates, ASongThatEndsDuringAFadeIsFollowedByTheNext) {
    struct Case {
        const char* what;
        bool module;       // the first song is a module that goes back to its start
        bool resumeFirst;  // the end falls into the fade-in of a resume
    } cases[] = {
        {"stream ends while fading out", false, false},
        {"stream ends while fading in", false, true},
        {"module goes back while fading out", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "P" + std::to_string(n++);
        const std::string first =
            c.module ? writeModule(name + ".mod", 0) : writeTone(name + "a.wav", c.resumeFirst ? 1.6 : 0.5);
        makePlayList(name.c_str(), {first, writeTone(name + "b.wav", 10.0, 660)}, PLAYLIST_SEQUENTIAL);
        music->startPlayList(name.c_str());
        ASSERT_TRUE(
            waitFor([&] { return entryOf(name.c_str(), 0)->played && music->getState() == MUSIC_PLAYING; }, 2000));
        music->suspendMusic(true);
        if (c.resumeFirst) {
            ASSERT_TRUE(waitFor([&] { return music->getVolumeFactor() == 0.0f; }, 2000));
            music->suspendMusic(false);  // the song ends about half-way back in
        }
        EXPECT_TRUE(waitFor([&] { return entryOf(name.c_str(), 1)->played; }, 2500)) << "the next song never came";
        if (!c.resumeFirst) {
            ASSERT_TRUE(waitFor([&] { return music->getVolumeFactor() == 0.0f; }, 2000));
            const int level = peakOfNextOutput(levels, 0.15);
            EXPECT_GE(level, 0) << "the mixer stopped";
            EXPECT_LT(level, 0.05 * AMPLITUDE) << "heard while suspended";
            music->suspendMusic(false);
        }
        EXPECT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > kHeard; }, 2500)) << "not heard after the resume";
        music->stopPlayList();
    }
}

// ---------------------------------------------------------------------------
// Pause and resume against starts, ends and the thread's first step
// ---------------------------------------------------------------------------

TEST_F(MusicStates, AResumeWithoutAPauseInTheFrameOfAStartChangesNothing) {
    makePlayList("A", {writeTone("a.wav", 6.0)});
    music->startPlayList("A");
    EXPECT_EQ(music->setState(MUSIC_PLAYING), MUSIC_SELECT) << "a resume must not pretend a song plays";
    EXPECT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > kHeard; }, 2000));
}

// A start ends the game's pause: the new playlist's song plays at once.
TEST_F(MusicStates, AStartWhilePausedEndsThePause) {
    makePlayList("A", {writeTone("a.wav", 6.0)});
    Platform::Sleep(50);  // past the thread's first step
    EXPECT_EQ(music->setState(MUSIC_PAUSED), MUSIC_PAUSED);
    music->startPlayList("A");
    EXPECT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > kHeard; }, 2000)) << "the start waited for a resume";
    EXPECT_EQ(music->getState(), MUSIC_PLAYING);
    EXPECT_EQ(music->setState(MUSIC_PLAYING), MUSIC_PLAYING) << "no pause is left to resume";
}

// Songs end while the game pauses and resumes in the same frame, again and
// again: whichever comes first, the music goes on.
TEST_F(MusicStates, PausesAndResumesAroundSongEndsNeverLoseTheMusic) {
    makePlayList("A", {writeTone("a.wav", 0.25), writeTone("b.wav", 0.25, 660)}, PLAYLIST_SEQUENTIAL | PLAYLIST_REPEAT);
    music->startPlayList("A");
    ASSERT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > kHeard; }, 2000));
    const unsigned int end = Platform::GetTime() + 2500;
    while (Platform::GetTime() < end) {
        music->setState(MUSIC_PAUSED);
        music->setState(MUSIC_PLAYING);
        Platform::Sleep(1);
    }
    levels.clear();
    EXPECT_TRUE(waitFor([&] { return music->getState() == MUSIC_PLAYING && recentLevel(levels, 0.1) > kHeard; }, 2000))
        << "state " << music->getState();
}

TEST_F(MusicStates, ThePauseOfTheGameOutlivesTheThreadsFirstStep) {
    music->shutdown();
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 1500));
    delete music;
    musictest::SelectParked* parked = new musictest::SelectParked;
    music = parked;
    ASSERT_EQ(music->initialize(), 1);
    ASSERT_EQ(WaitForSingleObject(parked->reached, 5000), WAIT_OBJECT_0);
    music->setState(MUSIC_PAUSED);
    makePlayList("A", {writeTone("a.wav", 6.0)});
    SetEvent(parked->release);
    Platform::Sleep(300);
    EXPECT_EQ(music->getState(), MUSIC_PAUSED) << "the thread's first step lifted the pause";
    music->startPlayList("A");  // the start ends the pause
    EXPECT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > kHeard; }, 2000));
}

// The game starts a playlist while the music thread idles, and the start is
// held just before it tells the music to select: the thread, ticking on
// meanwhile, must not begin the first song only for the selection to replace
// it with the second at once. The first song is the one that plays.
TEST_F(MusicStates, AStartHeldBeforeItsSelectionStillBeginsWithTheFirstSong) {
    music->shutdown();
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 1500));
    delete music;
    musictest::SelectParked* parked = new musictest::SelectParked;
    parked->gameOnly = true;
    music = parked;
    ASSERT_EQ(music->initialize(), 1);
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_SELECT; }, 5000)) << "the thread's first step";
    makePlayList("Two", {writeTone("a.wav", 6.0), writeTone("b.wav", 6.0, 660)}, PLAYLIST_SEQUENTIAL);
    std::thread game([&] { music->startPlayList("Two"); });
    ASSERT_EQ(WaitForSingleObject(parked->reached, 5000), WAIT_OBJECT_0);
    Platform::Sleep(100);  // twenty ticks of the music thread
    SetEvent(parked->release);
    game.join();
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_PLAYING; }, 2000));
    Platform::Sleep(100);
    EXPECT_TRUE(entryOf("Two", 0)->played);
    EXPECT_FALSE(entryOf("Two", 1)->played) << "the first song was skipped";
}

// ---------------------------------------------------------------------------
// The game never waits for the music thread
// ---------------------------------------------------------------------------

// A manager whose music thread parks inside a playing song's tick, holding
// the music's lock, as a slow engine call or song open would.
class ParkedTick : public sndMusicManagerFMod {
public:
    HANDLE reached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> park{false};
    ~ParkedTick() override {
        SetEvent(release);
        CloseHandle(reached);
        CloseHandle(release);
    }
    void updateSong() override {
        if (park.exchange(false)) {
            SetEvent(reached);
            WaitForSingleObject(release, INFINITE);
        }
        sndMusicManagerFMod::updateSong();
    }
    void parkNow() {
        ResetEvent(reached);
        ResetEvent(release);
        park = true;
    }
};

// Parked, the thread holds the lock for as long as the test likes: every
// call of the game still returns at once (a name the store does not know is
// refused on the calling thread), and the queued calls take effect, in
// order, once the thread goes on. Calls beyond a full queue are counted,
// logged once, and wait for their turn rather than be lost.
TEST_F(MusicStates, EveryCallOfTheGameReturnsWhileTheMusicThreadIsParked) {
    music->shutdown();
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 1500));
    delete music;
    ParkedTick* parked = new ParkedTick;
    music = parked;
    ASSERT_EQ(music->initialize(), 1);
    makePlayList("A", {writeTone("a.wav", 12.0)});
    makePlayList("B", {writeTone("b.wav", 12.0, 660)});
    music->startPlayList("A");
    ASSERT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > kHeard; }, 2000));

    parked->parkNow();
    ASSERT_EQ(WaitForSingleObject(parked->reached, 5000), WAIT_OBJECT_0);
    std::atomic<bool> returned{false};
    std::atomic<int> loopInside{-1}, loopPast{-1};
    std::thread game([&] {
        // Answered from what the thread published: the song plays, and a
        // loop end past it is refused.
        loopPast = music->setSongLoop(100, 44100u * 600u);
        loopInside = music->setSongLoop(100, 200);
        music->suspendMusic(true);
        music->suspendMusic(false);
        music->setState(MUSIC_PAUSED);
        music->setState(MUSIC_PLAYING);
        music->setMute(true);
        music->setMute(false);
        music->changeVolume();
        music->getState();
        music->getCurrentPlayList();
        music->getVolumeFactor();
        music->getFadeDirection();
        music->createPlayList("C", 0);
        music->addEntry(dir.path("c.wav").c_str());
        music->finalizePlayList();
        music->startPlayList("Nope");
        music->startPlayList("B");
        returned = true;
    });
    const bool prompt = waitFor([&] { return returned.load(); }, 3000);
    EXPECT_TRUE(prompt) << "a call waited for the parked music thread";
    EXPECT_EQ(loopInside.load(), 1);
    EXPECT_EQ(loopPast.load(), 0);
    EXPECT_TRUE(log.contains("Playlist ^C00FF00Nope^c does not exist.\f"));
    EXPECT_NE(music->findPlayList("C"), nullptr) << "the store builds without the music's lock";
    EXPECT_EQ(music->getCurrentPlayList(), music->findPlayList("A")) << "applied before the thread went on";
    SetEvent(parked->release);
    game.join();
    EXPECT_TRUE(waitFor([&] { return music->getCurrentPlayList() == music->findPlayList("B"); }, 5000));
    EXPECT_TRUE(waitFor([&] { return music->getState() == MUSIC_PLAYING && recentLevel(levels, 0.1) > kHeard; }, 5000))
        << "the queued calls left the music silent or paused";

    // More calls than the queue holds.
    parked->parkNow();
    ASSERT_EQ(WaitForSingleObject(parked->reached, 5000), WAIT_OBJECT_0);
    const unsigned int fullBefore = music->getQueueFullCount();
    std::atomic<int> made{0};
    std::thread flood([&] {
        for (int i = 0; i < 2 * sndMusicManagerFMod::COMMAND_QUEUE; ++i, ++made) music->changeVolume();
    });
    EXPECT_TRUE(waitFor([&] { return music->getQueueFullCount() > fullBefore; }, 3000));
    EXPECT_EQ(made.load(), (int)sndMusicManagerFMod::COMMAND_QUEUE) << "the call past a full queue waits";
    EXPECT_TRUE(log.contains("The music's queue of calls is full. The call waits for the music thread.\f"));
    SetEvent(parked->release);
    flood.join();
    EXPECT_EQ(made.load(), 2 * (int)sndMusicManagerFMod::COMMAND_QUEUE);
}

// ---------------------------------------------------------------------------
// A suspension lasts
// ---------------------------------------------------------------------------

TEST_F(MusicStates, NothingTheGameCallsLiftsASuspension) {
    const std::string a = writeTone("a.wav", 12.0), b = writeTone("b.wav", 12.0, 660),
                      c = writeTone("c.wav", 12.0, 880);
    struct Case {
        const char* what;
        void (*call)(sndMusicManagerFMod*);
    } cases[] = {
        {"another playlist", [](sndMusicManagerFMod* m) { m->startPlayList("B"); }},
        {"stop, then start",
         [](sndMusicManagerFMod* m) {
             m->stopPlayList();
             Platform::Sleep(50);
             m->startPlayList("B");
         }},
        {"a volume change", [](sndMusicManagerFMod* m) { m->changeVolume(); }},
        {"mute and unmute",
         [](sndMusicManagerFMod* m) {
             m->setMute(true);
             m->setMute(false);
         }},
        {"pause and resume",
         [](sndMusicManagerFMod* m) {
             m->setState(MUSIC_PAUSED);
             m->setState(MUSIC_PLAYING);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (music) {
            music->shutdown();
            ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 1500));
            delete music;
        }
        music = new sndMusicManagerFMod;
        ASSERT_EQ(music->initialize(), 1);
        makePlayList("A", {a});
        makePlayList("B", {b});
        makePlayList("C", {c});
        music->startPlayList("A");
        ASSERT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > kHeard; }, 2000));
        music->suspendMusic(true);
        // The one-second fade, with room for a starved music thread in the
        // emulated machine.
        ASSERT_TRUE(waitFor([&] { return music->getVolumeFactor() == 0.0f && music->getFadeDirection() == 0; }, 5000));
        Platform::Sleep(200);
        levels.clear();
        k.call(music);
        Platform::Sleep(1500);
        EXPECT_LT(peakSince(levels), 0.05 * AMPLITUDE) << "heard while suspended";
        music->suspendMusic(false);
        EXPECT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > kHeard; }, 2000)) << "not heard after the resume";
    }
}

// Suspended half-way through a switch, a third playlist neither jumps the
// level back up nor lets the new song be heard.
TEST_F(MusicStates, AThirdPlaylistDuringASuspendedSwitchStaysSilent) {
    makePlayList("A", {writeTone("a.wav", 12.0)});
    makePlayList("B", {writeTone("b.wav", 12.0, 660)});
    makePlayList("C", {writeTone("c.wav", 12.0, 880)});
    music->startPlayList("A");
    ASSERT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > kHeard; }, 2000));
    Platform::Sleep(150);
    const int full = recentLevel(levels, 0.1);
    music->startPlayList("B");
    ASSERT_TRUE(waitFor([&] { return music->getVolumeFactor() < 0.7f; }, 2000));
    music->suspendMusic(true);
    Platform::Sleep(40);
    levels.clear();
    music->startPlayList("C");
    Platform::Sleep(1500);
    EXPECT_LT(peakSince(levels), 0.85 * full) << "the level jumped back up";
    EXPECT_LT(recentLevel(levels, 0.5), 0.05 * full) << "heard while suspended";
    EXPECT_EQ(music->getCurrentPlayList(), music->findPlayList("C"));
    music->suspendMusic(false);
    EXPECT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > kHeard; }, 2000)) << "not heard after the resume";
}

TEST_F(MusicStates, ASuspendedSongStaysSilentThroughTheShutDown) {
    makePlayList("A", {writeTone("a.wav", 12.0)});
    music->startPlayList("A");
    ASSERT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > kHeard; }, 2000));
    music->suspendMusic(true);
    ASSERT_TRUE(waitFor([&] { return music->getVolumeFactor() == 0.0f && music->getFadeDirection() == 0; }, 5000));
    Platform::Sleep(100);
    levels.clear();
    music->shutdown();
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 1500));
    Platform::Sleep(100);
    EXPECT_LT(peakSince(levels), 0.05 * AMPLITUDE);
}

// ---------------------------------------------------------------------------
// The closing fade is the shut-down's alone
// ---------------------------------------------------------------------------

TEST_F(MusicStates, CallsDuringTheClosingFadeDoNotTurnItRound) {
    makePlayList("A", {writeTone("a.wav", 12.0)});
    music->startPlayList("A");
    ASSERT_TRUE(waitFor([&] { return recentLevel(levels, 0.1) > kHeard; }, 2000));
    Platform::Sleep(150);
    const int full = recentLevel(levels, 0.1);
    music->shutdown();  // applied at once, or by the music thread's next step
    ASSERT_TRUE(waitFor([&] { return music->getState() != MUSIC_PLAYING; }, 1000));
    ASSERT_EQ(music->getState(), MUSIC_SHUTTING_DOWN);
    Platform::Sleep(500);
    const float reached = music->getVolumeFactor();
    music->suspendMusic(true);
    music->suspendMusic(false);
    music->changeVolume();
    EXPECT_EQ(music->getFadeDirection(), sndMusicManagerFMod::FADE_OUT);
    levels.clear();
    Platform::Sleep(60);
    EXPECT_LT(recentLevel(levels, 0.04), (reached + 0.15f) * full) << "the level went back up";
    EXPECT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 1500));
}

}  // namespace

// ---------------------------------------------------------------------------
// Stress
// ---------------------------------------------------------------------------

// Rounds of random calls from the game's thread (playlist switches and
// stops, suspension, pause, mute, volume) over songs short enough to end
// during the fades; after each round the calls that should bring the music
// back, which must be heard within two seconds. A watchdog turns a stall
// into a failure. MUSIC_STRESS_SECONDS sets the length (default 60).
TEST_F(MusicStates, RandomCallsNeverLeaveTheMusicSilentOrStalled) {
    const char* env = getenv("MUSIC_STRESS_SECONDS");
    const unsigned int seconds = env && atoi(env) > 0 ? (unsigned int)atoi(env) : 60;
    makePlayList("A", {writeTone("a1.wav", 0.3), writeOgg("a2.ogg"), writeModule("a3.mod")},
                 PLAYLIST_SEQUENTIAL | PLAYLIST_REPEAT);
    makePlayList("B", {writeTone("b1.wav", 0.5, 660), writeModule("b2.mod", 1)}, PLAYLIST_RANDOM | PLAYLIST_REPEAT);
    makePlayList("C", {writeTone("c1.wav", 0.2, 880), writeTone("c2.wav", 0.7, 550)},
                 PLAYLIST_SEQUENTIAL | PLAYLIST_REPEAT | PLAYLIST_LOOP);
    makePlayList("D", {writeModule("d1.mod", 0), writeTone("d2.wav", 0.4, 330)}, PLAYLIST_SEQUENTIAL | PLAYLIST_REPEAT);
    const char* const names[] = {"A", "B", "C", "D"};

    std::atomic<unsigned int> heartbeat{Platform::GetTime()};
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        while (!finished) {
            if (Platform::GetTime() - heartbeat.load() > 10000) {
                ADD_FAILURE() << "stall: no call returned for 10 s";
                fflush(stdout);
                ExitProcess(3);
            }
            Platform::Sleep(50);
        }
    });

    unsigned int seed = 20240611u;
    auto next = [&](unsigned int n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const unsigned int end = Platform::GetTime() + seconds * 1000;
    int rounds = 0, silent = 0;
    while (Platform::GetTime() < end) {
        const unsigned int roundEnd = Platform::GetTime() + 300 + next(1500);
        while (Platform::GetTime() < roundEnd) {
            switch (next(10)) {
            case 0:
            case 1: music->startPlayList(names[next(4)]); break;
            case 2: music->stopPlayList(); break;
            case 3: music->suspendMusic(next(2) == 0); break;
            case 4: music->setState(next(2) ? MUSIC_PAUSED : MUSIC_PLAYING); break;
            case 5: music->setMute(next(3) == 0); break;
            case 6: music->changeVolume(); break;
            default: Platform::Sleep(next(40)); break;
            }
            heartbeat = Platform::GetTime();
        }
        // What a game does to have its music back.
        const char* wanted = names[next(4)];
        music->setMute(false);
        music->setState(MUSIC_PLAYING);
        music->suspendMusic(false);
        music->startPlayList(wanted);
        heartbeat = Platform::GetTime();
        const unsigned int asked = Platform::GetTime();
        const bool heard = waitFor(
            [&] {
                heartbeat = Platform::GetTime();
                return music->getCurrentPlayList() == music->findPlayList(wanted) &&
                       music->getState() == MUSIC_PLAYING && recentLevel(levels, 0.05) > 500;
            },
            2000);
        ++rounds;
        if (!heard) {
            ++silent;
            ADD_FAILURE() << "round " << rounds << ": playlist " << wanted << " not heard "
                          << Platform::GetTime() - asked << " ms after the calls; state " << music->getState()
                          << ", song kind " << music->getSongKind() << ", fade " << music->getFadeDirection()
                          << ", factor " << music->getVolumeFactor();
            if (silent > 3) break;
        }
    }
    finished = true;
    watchdog.join();
    EXPECT_GT(rounds, 0);
}
