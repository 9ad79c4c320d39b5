// The music extension (sndMusicExt.h) on real audio: crossfades measured as
// summed power on the mixed output, gapless joins frame by frame, events and
// the threads they arrive on, the ducked level, loop sections, the calls that
// arrive during every fade and crossfade, and a callback parked inside
// update() while the music thread goes on.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "MusicTest.h"
#include "sndHandleManagerFMod.h"
#include "sndMusicExt.h"
#include "sndMusicTestCtl.h"
#include "sndSubsystem.h"

namespace {

using musictest::LevelRecorder;
using musictest::MusicTest;
using musictest::recentLevel;
using musictest::waitFor;

const int kRate = 44100;
const int kRamp = kRate * 3 / 1000;  // a start glides up over 3 ms
const int kHeard = 2000;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

/// A manager whose ticks of a playing song can be counted, or held (the
/// thread goes on sleeping and waking, but does no work until released).
class WatchedManager : public sndMusicManagerFMod {
public:
    std::atomic<unsigned> ticks{0};
    std::atomic<bool> hold{false};
    void updateSong() override {
        if (hold) return;
        sndMusicManagerFMod::updateSong();
        ++ticks;
    }
};

/// Every frame mixed, and the thread that mixed it.
struct PcmRecorder {
    std::mutex lock;
    std::vector<short> pcm;
    std::atomic<DWORD> mixer{0};
    static void tap(const short* data, int frames, void* user) {
        PcmRecorder* self = static_cast<PcmRecorder*>(user);
        self->mixer = GetCurrentThreadId();
        std::lock_guard<std::mutex> g(self->lock);
        self->pcm.insert(self->pcm.end(), data, data + 2 * frames);
    }
    std::vector<short> take() {
        std::lock_guard<std::mutex> g(lock);
        return pcm;
    }
};

struct Event_s {
    int type;
    unsigned count;
    std::string path, playList, previous;
    DWORD thread;
};

/// What the callback received.
struct EventLog {
    std::mutex lock;
    std::vector<Event_s> events;
    std::function<void(const sndMusicEvent_t&)> also;
    static void callback(const sndMusicEvent_t* e, void* user) {
        EventLog* self = static_cast<EventLog*>(user);
        {
            std::lock_guard<std::mutex> g(self->lock);
            self->events.push_back({e->type, e->count, e->path, e->playList, e->previous, GetCurrentThreadId()});
        }
        if (self->also) self->also(*e);
    }
    std::vector<Event_s> all() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    bool has(int type, const std::string& path = "") {
        for (const Event_s& e : all())
            if (e.type == type && (path.empty() || e.path == path || e.playList == path)) return true;
        return false;
    }
    int indexOf(int type, const std::string& what) {
        std::vector<Event_s> a = all();
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].type == type && (a[i].path == what || a[i].playList == what)) return (int)i;
        return -1;
    }
};

double power(const std::vector<short>& pcm, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t f = from; f < to; ++f) sum += (double)pcm[2 * f] * pcm[2 * f] + (double)pcm[2 * f + 1] * pcm[2 * f + 1];
    return sum / (double)(2 * (to - from));
}

double dB(double ratio) { return 10.0 * std::log10(ratio); }

// ---------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------

class MusicExt : public MusicTest {
protected:
    void SetUp() override {
        ext = GetSndMusicExt(SND_MUSIC_EXT_VERSION);
        ASSERT_NE(ext, nullptr);
        resetExt();
        MusicTest::SetUp();
        fmTest_SetTap(&PcmRecorder::tap, &recorder);
        ext->setEventCallback(&EventLog::callback, &events);
    }
    void TearDown() override {
        MusicTest::TearDown();
        ext->update();  // what the shut-down queued
        resetExt();
    }
    void resetExt() {
        ext->setCrossfade(0);
        ext->setGapless(0);
        ext->setDucking(0.0f, 0, 0);
        // Instance ids start again with each sound subsystem.
        for (int id = SND_MUSIC_DUCK_EVERY_EFFECT; id < 64; ++id) ext->setDuckingSound(id, 0);
        ext->setEventCallback(nullptr, nullptr);
        ext->update();  // empties the queue
    }
    sndMusicManagerFMod* makeManager() override { return watched = new WatchedManager; }

    /// Mixes `blocks` blocks of 50 ms, each after the music thread has had
    /// two ticks of a playing song to act on the last, or has chosen the next
    /// song (up to 200 ms: when a playlist has ended, nothing follows).
    void render(int blocks) {
        for (int i = 0; i < blocks; ++i) {
            FSOUND_Update();
            const unsigned t = watched->ticks;
            waitFor(
                [&] {
                    const e_MusicState state = music->getState();
                    return state == MUSIC_PLAYING ? watched->ticks >= t + 2 : state != MUSIC_SELECT;
                },
                music->getState() == MUSIC_SELECT ? 200 : 3000);
        }
        ext->update();
    }
    std::string eventText() {
        std::string text;
        for (const Event_s& e : events.all()) text += std::to_string(e.type) + " " + e.path + " " + e.playList + "\n";
        return text;
    }
    /// Renders until `done` or `blocks` blocks.
    template <class F>
    bool renderUntil(F done, int blocks) {
        for (int i = 0; i < blocks && !done(); ++i) render(1);
        return done();
    }

    std::string writeSine(const std::string& name, int hz, double seconds) const {
        return writeWav(name, (int)(seconds * kRate),
                        [&](int i) { return 9000.0 * std::sin(2.0 * 3.14159265358979 * hz * i / kRate); });
    }

    const sndMusicExt_t* ext = nullptr;
    WatchedManager* watched = nullptr;
    PcmRecorder recorder;
    EventLog events;
};

class MusicExtNrt : public MusicExt {
protected:
    MusicExtNrt() { nonRealTime = true; }
};

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

TEST(MusicExtTable, IsFoundByItsPlainNameAndRefusesVersionsItDoesNotKnow) {
    HMODULE plugin = GetModuleHandleA("sound_fmod.dll");
    ASSERT_NE(plugin, nullptr);
    sndGetMusicExt_t get = (sndGetMusicExt_t)(void*)GetProcAddress(plugin, SND_MUSIC_EXT_ENTRY);
    ASSERT_NE(get, nullptr);
    const sndMusicExt_t* ext = get(SND_MUSIC_EXT_VERSION);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext, GetSndMusicExt(1));
    EXPECT_EQ(ext->size, sizeof(sndMusicExt_t));
    EXPECT_EQ(ext->version, (unsigned)SND_MUSIC_EXT_VERSION);
    EXPECT_EQ(get(0), nullptr);
    EXPECT_EQ(get(SND_MUSIC_EXT_VERSION + 1), nullptr);
    ext->setCrossfade(SND_MUSIC_CROSSFADE_MAX_MS + 5);
    EXPECT_EQ(ext->getCrossfade(), (unsigned)SND_MUSIC_CROSSFADE_MAX_MS);
    ext->setCrossfade(0);
    EXPECT_EQ(ext->setDucking(3.0f, 10, 10), 0);
    EXPECT_EQ(ext->setDucking(-120.0f, 10, 10), 0);
    EXPECT_EQ(ext->setDucking(0.0f, 0, 0), 1);
    EXPECT_EQ(ext->setSongLoop(0, 10), 0) << "no song plays";
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

// A playlist of a song, a missing file and another song, on the real-time
// output: the events come in order, each on the thread that called update()
// and on neither the music thread nor the engine's mixer thread.
TEST_F(MusicExt, EventsArriveInOrderOnTheThreadThatCallsUpdate) {
    const std::string a = writeTone("a.wav", 0.3), b = writeTone("b.wav", 0.3, 660);
    const std::string missing = dir.path("missing.wav");
    makePlayList("Evening", {a, missing, b});
    int nested = -1;
    const unsigned lostBefore = ext->getLostEvents();
    events.also = [&](const sndMusicEvent_t&) { nested = ext->update(); };
    music->startPlayList("Evening");
    const DWORD game = GetCurrentThreadId();
    ASSERT_TRUE(waitFor(
        [&] {
            ext->update();
            return events.has(SND_MUSIC_PLAYLIST_ENDED);
        },
        10000))
        << "the playlist never ended";
    EXPECT_EQ(nested, 0) << "update() inside the callback delivers nothing";
    std::vector<Event_s> got = events.all();
    const struct {
        int type;
        std::string path, list, previous;
    } want[] = {
        {SND_MUSIC_PLAYLIST_SWITCHED, "", "Evening", ""}, {SND_MUSIC_SONG_STARTED, a, "Evening", ""},
        {SND_MUSIC_SONG_ENDED, a, "Evening", ""},         {SND_MUSIC_SONG_FAILED, missing, "Evening", ""},
        {SND_MUSIC_SONG_STARTED, b, "Evening", ""},       {SND_MUSIC_SONG_ENDED, b, "Evening", ""},
        {SND_MUSIC_PLAYLIST_ENDED, "", "Evening", ""},
    };
    ASSERT_EQ(got.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].path, want[i].path);
        EXPECT_EQ(got[i].playList, want[i].list);
        EXPECT_EQ(got[i].previous, want[i].previous);
        EXPECT_EQ(got[i].thread, game);
        EXPECT_NE(got[i].thread, music->getMusicThreadId());
        EXPECT_NE(got[i].thread, recorder.mixer.load());
    }
    EXPECT_NE(recorder.mixer.load(), 0u);
    EXPECT_NE(recorder.mixer.load(), game) << "the real-time output mixes on a thread of its own";
    EXPECT_EQ(ext->getLostEvents(), lostBefore);
}

// A game that sets no callback queues nothing: the music it never listens
// to cannot fill the queue, and nothing is counted lost.
TEST_F(MusicExt, WithoutACallbackNothingIsQueuedOrLost) {
    ext->setEventCallback(nullptr, nullptr);
    const unsigned lostBefore = ext->getLostEvents();
    std::vector<std::string> songs;
    for (int i = 0; i < 3; ++i) songs.push_back(writeTone("q" + std::to_string(i) + ".wav", 0.05, 400 + 100 * i));
    makePlayList("Unheard", songs, PLAYLIST_SEQUENTIAL | PLAYLIST_REPEAT);
    music->startPlayList("Unheard");
    ASSERT_TRUE(waitFor([&] { return entryOf("Unheard", 2)->played; }, 5000));
    ext->setEventCallback(&EventLog::callback, &events);
    EXPECT_EQ(ext->update(), 0);
    EXPECT_EQ(ext->getLostEvents(), lostBefore);
    EXPECT_TRUE(waitFor(
        [&] {
            ext->update();
            return events.has(SND_MUSIC_SONG_STARTED);
        },
        5000))
        << "queued again once a callback is set";
}

// The game's callback blocks inside update() on a thread of the game's; the
// music thread goes on playing and queueing, the full queue counts what it
// drops, a second update() meanwhile returns at once, and every call of the
// extension and of the manager keeps answering. Released, the same update()
// delivers the queue and reports the count.
TEST_F(MusicExt, ACallbackParkedInsideUpdateHoldsNeitherTheMusicNorTheCalls) {
    std::vector<std::string> songs;
    for (int i = 0; i < 4; ++i) songs.push_back(writeTone("s" + std::to_string(i) + ".wav", 0.06, 400 + 100 * i));
    makePlayList("Short", songs, PLAYLIST_SEQUENTIAL | PLAYLIST_REPEAT);
    HANDLE parked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> first{true};
    events.also = [&](const sndMusicEvent_t&) {
        if (first.exchange(false)) {
            SetEvent(parked);
            WaitForSingleObject(release, INFINITE);
        }
    };
    const unsigned lostBefore = ext->getLostEvents();
    music->startPlayList("Short");
    std::atomic<int> delivered{-1};
    std::atomic<DWORD> gameThread{0};
    std::thread game([&] {
        gameThread = GetCurrentThreadId();
        int n = 0;
        for (int i = 0; i < 2000 && (n = ext->update()) == 0; ++i) Platform::Sleep(5);
        delivered = n;
    });
    ASSERT_EQ(WaitForSingleObject(parked, 10000), WAIT_OBJECT_0) << "no event reached the callback";
    // Parked: the music thread keeps playing songs until the queue overflows.
    EXPECT_TRUE(waitFor([&] { return ext->getLostEvents() > lostBefore + 3; }, 20000))
        << "the music thread stopped queueing while the callback was parked";
    EXPECT_EQ(ext->update(), 0) << "a second update() while one runs delivers nothing";
    ext->setCrossfade(100);
    ext->setCrossfade(0);
    EXPECT_EQ(ext->setDucking(-6.0f, 10, 10), 1);
    ext->setDucking(0.0f, 0, 0);
    music->suspendMusic(true);
    music->suspendMusic(false);
    EXPECT_NE(music->getState(), MUSIC_TERMINATED);
    const unsigned lost = ext->getLostEvents() - lostBefore;
    music->stopPlayList();
    SetEvent(release);
    game.join();
    EXPECT_GT(delivered.load(), SND_MUSIC_EVENT_QUEUE) << "the queue and the report of the lost";
    std::vector<Event_s> got = events.all();
    unsigned reported = 0;
    for (const Event_s& e : got) {
        EXPECT_EQ(e.thread, gameThread.load());
        if (e.type == SND_MUSIC_EVENTS_LOST) reported += e.count;
    }
    EXPECT_GE(reported, lost) << "every dropped event is counted in a report";
    EXPECT_EQ(reported, ext->getLostEvents() - lostBefore);
    CloseHandle(parked);
    CloseHandle(release);
}

// ---------------------------------------------------------------------------
// Crossfades, measured on the non-real-time output
// ---------------------------------------------------------------------------

// The largest deviation, in dB, of the summed power of 20 ms windows (whole
// cycles of 400 Hz, 600 Hz and their beat) from the power at `reference`.
double worstPowerDeviation(const std::vector<short>& pcm, size_t from, size_t to, size_t reference) {
    const size_t window = kRate / 50;
    const double ref = power(pcm, reference, reference + window);
    double worst = 0.0;
    for (size_t at = from; at + window <= to; at += window)
        worst = std::max(worst, std::fabs(dB(power(pcm, at, at + window) / ref)));
    return worst;
}

// The playlist moves to its next song over a one-second crossfade: the two
// songs overlap (the next starts before the first has ended) and the summed
// power stays within 1 dB throughout.
TEST_F(MusicExtNrt, ACrossfadeIntoTheNextSongKeepsTheSummedPowerWithin1dB) {
    ext->setCrossfade(1000);
    const std::string a = writeSine("xa.wav", 400, 2.0), b = writeSine("xb.wav", 600, 3.0);
    makePlayList("Day", {a, b});
    music->startPlayList("Day");
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_PLAYING; }, 2000));
    ASSERT_TRUE(renderUntil([&] { return events.has(SND_MUSIC_SONG_ENDED, a); }, 80)) << "the first song never ended";
    render(20);
    const int startedB = events.indexOf(SND_MUSIC_SONG_STARTED, b), endedA = events.indexOf(SND_MUSIC_SONG_ENDED, a);
    EXPECT_TRUE(startedB >= 0 && startedB < endedA) << "the songs overlap";
    std::vector<short> pcm = recorder.take();
    const size_t frames = pcm.size() / 2;
    ASSERT_GT(frames, (size_t)(2.5 * kRate));
    const double worst = worstPowerDeviation(pcm, kRate / 10, frames, kRate / 10);
    EXPECT_LT(worst, 1.0);
    RecordProperty("next_song_crossfade_power_deviation_db", std::to_string(worst));
    printf("next-song crossfade: summed power within %.3f dB\n", worst);
    EXPECT_FALSE(music->hasOutgoingSong());
}

// The game switches playlists while a song plays: the new playlist's song
// crossfades in at once, in place of the fade out and then start.
TEST_F(MusicExtNrt, APlaylistSwitchCrossfadesWithin1dB) {
    ext->setCrossfade(800);
    makePlayList("A", {writeSine("sa.wav", 400, 6.0)});
    makePlayList("B", {writeSine("sb.wav", 600, 6.0)});
    music->startPlayList("A");
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_PLAYING; }, 2000));
    render(8);
    music->startPlayList("B");
    ASSERT_TRUE(renderUntil([&] { return music->hasOutgoingSong(); }, 20)) << "no crossfade began";
    ASSERT_TRUE(renderUntil([&] { return !music->hasOutgoingSong(); }, 60)) << "the crossfade never ended";
    render(4);
    EXPECT_EQ(music->getCurrentPlayList(), music->findPlayList("B"));
    const int switched = events.indexOf(SND_MUSIC_PLAYLIST_SWITCHED, "B");
    ASSERT_GE(switched, 0);
    EXPECT_EQ(events.all()[switched].previous, "A");
    std::vector<short> pcm = recorder.take();
    const double worst = worstPowerDeviation(pcm, kRate / 10, pcm.size() / 2, kRate / 10);
    EXPECT_LT(worst, 1.0);
    RecordProperty("switch_crossfade_power_deviation_db", std::to_string(worst));
    printf("playlist-switch crossfade: summed power within %.3f dB\n", worst);
}

// ---------------------------------------------------------------------------
// Gapless
// ---------------------------------------------------------------------------

// Three songs whose samples are never zero: the output is the three files
// back to back, frame for frame, with not one silent frame between them.
// A song of another rate ends the chain: it follows after the normal change.
TEST_F(MusicExtNrt, GaplessSongsJoinFrameForFrame) {
    ext->setGapless(1);
    const int frames = kRate / 2;
    auto value = [](int song) {
        return [song](int i) { return (song % 2 ? -1 : 1) * (2000 + song * 1000 + i % 613); };
    };
    std::vector<std::string> songs;
    for (int s = 0; s < 3; ++s) songs.push_back(writeWav("g" + std::to_string(s) + ".wav", frames, value(s)));
    const std::string slow = writeWav("slow.wav", 22050 / 2, value(3), 22050);
    makePlayList("Joined", {songs[0], songs[1], songs[2], slow});
    music->startPlayList("Joined");
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_PLAYING; }, 2000));
    ASSERT_TRUE(renderUntil([&] { return events.has(SND_MUSIC_PLAYLIST_ENDED); }, 120))
        << "the playlist never ended; events:\n"
        << eventText();
    std::vector<short> pcm = recorder.take();
    ASSERT_GE(pcm.size(), (size_t)2 * 3 * frames);
    size_t wrong = 0, silent = 0, firstWrong = 0;
    for (size_t f = kRamp; f < (size_t)3 * frames; ++f) {
        const int song = (int)(f / frames);
        silent += pcm[2 * f] == 0;
        if (pcm[2 * f] != value(song)((int)(f % frames)) && wrong++ == 0) firstWrong = f;
    }
    if (wrong) {
        printf("first frame off: %u of %u mixed\n", (unsigned)firstWrong, (unsigned)(pcm.size() / 2));
        for (size_t f = firstWrong; f < firstWrong + 8 && f < (size_t)3 * frames; ++f)
            printf("  frame %u: %d, the file's %d\n", (unsigned)f, pcm[2 * f],
                   value((int)(f / frames))((int)(f % frames)));
        printf("events:\n%s", eventText().c_str());
    }
    EXPECT_EQ(silent, 0u) << "silent frames between gapless songs";
    EXPECT_EQ(wrong, 0u) << "frames off the songs back to back";
    RecordProperty("gapless_silent_frames", std::to_string(silent));
    EXPECT_TRUE(events.has(SND_MUSIC_SONG_STARTED, slow)) << "the song of another rate still plays";
    std::vector<Event_s> got = events.all();
    for (int s = 0; s < 3; ++s) {
        const int started = events.indexOf(SND_MUSIC_SONG_STARTED, songs[s]);
        const int ended = events.indexOf(SND_MUSIC_SONG_ENDED, songs[s]);
        EXPECT_TRUE(started >= 0 && ended > started) << s;
        if (s > 0) {
            EXPECT_EQ(started, events.indexOf(SND_MUSIC_SONG_ENDED, songs[s - 1]) + 1) << s;
        }
    }
}

// ---------------------------------------------------------------------------
// Ducking
// ---------------------------------------------------------------------------

// While a ducking effect plays (a silent one, so that the output is the
// music alone) the music's power falls by the set 8 dB, within 0.5 dB; once
// it has ended the music returns to its level. An effect that is not marked
// leaves the music alone.
TEST_F(MusicExtNrt, MusicIsLoweredBySetAmountWhileADuckingEffectPlays) {
    sndSubsystem* sounds = new sndSubsystem(nullptr);
    ASSERT_NE(sounds, nullptr);
    WaveBuilder silence;
    silence.rate = 22050;
    silence.data.assign(22050 * 2 * 2, '\0');  // two seconds
    const int voice = sounds->loadSound("voice", dir.write("voice.wav", silence.bytes()).c_str());
    const int other = sounds->loadSound("other", dir.write("other.wav", silence.bytes()).c_str());
    ASSERT_TRUE(voice > 0 && other > 0);
    sndHandleManagerFMod* handles = new sndHandleManagerFMod;
    ASSERT_EQ(handles->initialize(), 1);
    ASSERT_EQ(ext->setDucking(-8.0f, 50, 400), 1);
    ASSERT_EQ(ext->setDuckingSound(voice, 1), 1);
    makePlayList("Music", {writeSine("m.wav", 400, 30.0)});
    music->startPlayList("Music");
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_PLAYING; }, 2000));
    render(6);
    const size_t window = kRate / 5;
    std::vector<short> pcm = recorder.take();
    const double full = power(pcm, pcm.size() / 2 - window, pcm.size() / 2);

    handles->playSound(other, 0);
    render(6);
    EXPECT_EQ(music->getDuckDb(), 0.0f) << "an effect that is not marked ducks nothing";

    handles->playSound(voice, 0);
    ASSERT_TRUE(renderUntil([&] { return music->getDuckDb() == -8.0f; }, 100)) << "never fully ducked";
    EXPECT_EQ(ext->getDuckLevel(), -8.0f);
    render(6);
    pcm = recorder.take();
    const double ducked = dB(power(pcm, pcm.size() / 2 - window, pcm.size() / 2) / full);
    EXPECT_NEAR(ducked, -8.0, 0.5);
    RecordProperty("ducked_level_db", std::to_string(ducked));
    printf("ducked: %.3f dB for a set -8 dB\n", ducked);

    // The effect ends after two seconds of output; the music comes back.
    ASSERT_TRUE(renderUntil([&] { return music->getDuckDb() == 0.0f; }, 200)) << "never released";
    render(6);
    pcm = recorder.take();
    EXPECT_NEAR(dB(power(pcm, pcm.size() / 2 - window, pcm.size() / 2) / full), 0.0, 0.1);
    handles->shutdown();
    delete handles;
    delete sounds;
}

// ---------------------------------------------------------------------------
// Loop points
// ---------------------------------------------------------------------------

// A looped entry plays its intro once, then its loop section again and
// again, frame for frame; the loop points of the call take the song playing
// into a loop of their own.
TEST_F(MusicExtNrt, ALoopedEntryRepeatsItsSectionSampleExactly) {
    const int frames = kRate;
    const unsigned loopStart = 9000, loopEnd = 20000;  // an intro of 9000 frames
    auto value = [](int i) { return 50 + (i * 13) % 25000; };
    const std::string song = writeWav("loop.wav", frames, value);
    ASSERT_EQ(music->createPlayList("Looped", 0), 1);
    EXPECT_EQ(music->addEntryLooped(song.c_str(), 30, 20), 0) << "the start after the end";
    EXPECT_TRUE(log.contains("Entry ^C00FF00" + song +
                             "^c could not be added with loop points. Only streamed songs (mp2, mp3, ogg, wav) loop, "
                             "and the loop's start comes before its end.\f"));
    EXPECT_EQ(ext->addEntryLooped(writeTone("m.mid", 0.1).c_str(), 0, 10), 0) << "not a streamed format";
    ASSERT_EQ(ext->addEntryLooped(song.c_str(), loopStart, loopEnd), 1);
    ASSERT_EQ(music->finalizePlayList(), 1);
    music->startPlayList("Looped");
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_PLAYING; }, 2000));
    render(40);  // two seconds: more than seven passes
    std::vector<short> pcm = recorder.take();
    const unsigned section = loopEnd - loopStart + 1;
    size_t wrong = 0, passes = 0;
    for (size_t f = kRamp; f < pcm.size() / 2; ++f) {
        const unsigned file = f < loopStart ? (unsigned)f : loopStart + (unsigned)(f - loopStart) % section;
        wrong += pcm[2 * f] != value((int)file);
        passes += file == loopEnd;
    }
    EXPECT_EQ(wrong, 0u) << "frames off the intro-then-loop sequence";
    EXPECT_GE(passes, 7u);
    RecordProperty("loop_frames_off", std::to_string(wrong));
    EXPECT_FALSE(events.has(SND_MUSIC_SONG_ENDED)) << "a looped song never ends by itself";

    EXPECT_EQ(ext->setSongLoop(10, (unsigned)frames), 0) << "past the song's end";
    EXPECT_EQ(ext->setSongLoop(100, 200), 1);
}

// ---------------------------------------------------------------------------
// Calls against every fade and crossfade, on the real-time output
// ---------------------------------------------------------------------------

class MusicExtStates : public MusicExt {
protected:
    /// The largest magnitude of the last `seconds` of output.
    int recentPeak(double seconds) {
        std::lock_guard<std::mutex> g(recorder.lock);
        const size_t n = std::min(recorder.pcm.size(), (size_t)(2 * seconds * kRate));
        int peak = 0;
        for (size_t i = recorder.pcm.size() - n; i < recorder.pcm.size(); ++i)
            peak = std::max(peak, std::abs((int)recorder.pcm[i]));
        return peak;
    }
    bool becomesHeard() {
        return waitFor([&] { return recentPeak(0.1) > kHeard; }, 5000);
    }
    bool becomesSilent() {
        return waitFor([&] { return recentPeak(0.15) < 0.05 * AMPLITUDE; }, 5000);
    }
    /// Starts a playlist of a short song and a long one and waits until the
    /// crossfade from the one to the other runs; the long song's path.
    std::string crossfading(const std::string& name) {
        const std::string a = writeTone(name + "a.wav", 1.0), b = writeTone(name + "b.wav", 8.0, 660);
        makePlayList(name.c_str(), {a, b});
        music->startPlayList(name.c_str());
        // The crossfade from a into b (a song still playing out of an
        // earlier playlist may be crossfaded into a first).
        EXPECT_TRUE(waitFor(
            [&] {
                ext->update();
                return music->hasOutgoingSong() && events.has(SND_MUSIC_SONG_STARTED, b);
            },
            5000))
            << "no crossfade began";
        return b;
    }
    /// Two playlists of one long song each; the first plays and is heard.
    /// The second's song.
    std::string playingWithAnother(const std::string& name, const std::string& other) {
        makePlayList(name.c_str(), {writeTone(name + "a.wav", 8.0)});
        const std::string c = writeTone(other + "c.wav", 8.0, 880);
        makePlayList(other.c_str(), {c});
        music->startPlayList(name.c_str());
        EXPECT_TRUE(becomesHeard());
        return c;
    }
    bool started(const std::string& path) {
        return waitFor(
            [&] {
                ext->update();
                return events.has(SND_MUSIC_SONG_STARTED, path);
            },
            5000);
    }
};

// Each case brings the music into a fade or a crossfade, lets one call (or
// two in the same tick, the music thread held meanwhile) arrive, and checks
// what is heard and what the music does next.
TEST_F(MusicExtStates, CallsDuringEveryFadeAndCrossfade) {
    ext->setCrossfade(600);
    int n = 0;
    auto next = [&] { return "P" + std::to_string(n++); };
    struct Case {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"suspend during a crossfade silences both songs; the resume brings the new one back",
         [&] {
             crossfading(next());
             music->suspendMusic(true);
             EXPECT_TRUE(becomesSilent());
             music->suspendMusic(false);
             EXPECT_TRUE(becomesHeard());
         }},
        {"a pause during a crossfade holds both songs, the envelope waiting with them",
         [&] {
             crossfading(next());
             music->setState(MUSIC_PAUSED);
             EXPECT_TRUE(becomesSilent());
             Platform::Sleep(800);
             EXPECT_TRUE(music->hasOutgoingSong()) << "the crossfade went on while paused";
             music->setState(MUSIC_PLAYING);
             EXPECT_TRUE(becomesHeard());
             EXPECT_TRUE(waitFor([&] { return !music->hasOutgoingSong(); }, 5000));
         }},
        {"a switch during a crossfade drops the old outgoing song and crossfades into the new playlist",
         [&] {
             crossfading(next());
             const std::string name = next(), c = writeTone(name + "c.wav", 8.0, 880);
             makePlayList(name.c_str(), {c});
             music->startPlayList(name.c_str());
             EXPECT_TRUE(started(c));
             EXPECT_TRUE(waitFor([&] { return !music->hasOutgoingSong(); }, 5000));
             EXPECT_EQ(music->getCurrentPlayList(), music->findPlayList(name.c_str()));
             EXPECT_TRUE(becomesHeard());
         }},
        {"a song shorter than the crossfade: its own end falls into the crossfade that brought it",
         [&] {
             const std::string name = next();
             const std::string a = writeTone(name + "a.wav", 1.0), b = writeTone(name + "b.wav", 0.4, 660),
                               c = writeTone(name + "c.wav", 8.0, 880);
             makePlayList(name.c_str(), {a, b, c});
             music->startPlayList(name.c_str());
             EXPECT_TRUE(started(c));
             EXPECT_TRUE(waitFor(
                 [&] {
                     ext->update();
                     return events.has(SND_MUSIC_SONG_ENDED, a) && events.has(SND_MUSIC_SONG_ENDED, b);
                 },
                 5000));
             EXPECT_TRUE(becomesHeard());
         }},
        {"a module takes no part in a crossfade: its end is the normal change, and a switch from it starts at once",
         [&] {
             const std::string name = next(), other = next();
             const std::string m = writeModule(name + ".mod"), b = writeTone(name + "b.wav", 8.0, 660);
             makePlayList(name.c_str(), {m, b});
             music->startPlayList(name.c_str());
             EXPECT_TRUE(started(b)) << "the song after the module";
             const int endedM = events.indexOf(SND_MUSIC_SONG_ENDED, m);
             EXPECT_TRUE(endedM >= 0 && endedM < events.indexOf(SND_MUSIC_SONG_STARTED, b)) << "no overlap";
             EXPECT_TRUE(becomesHeard());
             const std::string c = writeTone(other + "c.wav", 8.0, 880), m2 = writeModule(other + ".mod");
             makePlayList(other.c_str(), {m2, c});
             music->startPlayList(other.c_str());  // a stream into a module: at once, no overlap
             EXPECT_TRUE(started(m2));
             EXPECT_TRUE(events.has(SND_MUSIC_SONG_ENDED, b));
             EXPECT_FALSE(music->hasOutgoingSong());
             EXPECT_TRUE(started(c));
         }},
        {"a stop during a crossfade starts nothing new; the outgoing song still fades out",
         [&] {
             crossfading(next());
             music->stopPlayList();
             ext->update();
             const size_t before = events.all().size();
             EXPECT_TRUE(waitFor([&] { return !music->hasOutgoingSong(); }, 5000));
             ext->update();
             for (size_t i = before; i < events.all().size(); ++i)
                 EXPECT_NE(events.all()[i].type, SND_MUSIC_SONG_STARTED);
         }},
        {"the next song's crossfade falls into a suspension: it starts silent and is heard at the resume",
         [&] {
             const std::string name = next();
             const std::string a = writeTone(name + "a.wav", 1.2), b = writeTone(name + "b.wav", 8.0, 660);
             makePlayList(name.c_str(), {a, b});
             music->startPlayList(name.c_str());
             EXPECT_TRUE(started(a));
             music->suspendMusic(true);
             EXPECT_TRUE(started(b));
             // The suspension's fade goes on over the new song, to silence.
             EXPECT_TRUE(becomesSilent());
             Platform::Sleep(300);
             EXPECT_LT(recentPeak(0.15), 0.05 * AMPLITUDE) << "heard while suspended";
             music->suspendMusic(false);
             EXPECT_TRUE(becomesHeard());
         }},
        {"a switch and a suspension in the same tick: the new playlist crossfades in, silent",
         [&] {
             const std::string other = next(), c = playingWithAnother(next(), other);
             watched->hold = true;
             Platform::Sleep(30);  // a tick under way ends
             const unsigned t = watched->ticks;
             Platform::Sleep(50);
             EXPECT_EQ(watched->ticks, t) << "the thread is held";
             music->startPlayList(other.c_str());
             music->suspendMusic(true);
             watched->hold = false;
             EXPECT_TRUE(started(c));
             EXPECT_TRUE(becomesSilent());
             music->suspendMusic(false);
             EXPECT_TRUE(becomesHeard());
         }},
        {"a suspension and its resume in the same tick leave the music heard",
         [&] {
             watched->hold = true;
             Platform::Sleep(30);
             music->suspendMusic(true);
             music->suspendMusic(false);
             watched->hold = false;
             Platform::Sleep(300);
             EXPECT_GT(recentPeak(0.1), kHeard);
         }},
        {"a switch during the old-style change once crossfades are on: the change goes on as it began",
         [&] {
             ext->setCrossfade(0);
             const std::string other = next(), c = playingWithAnother(next(), other);
             music->startPlayList(other.c_str());  // fades out over a second
             ext->setCrossfade(600);
             music->startPlayList(other.c_str());  // already queued: nothing
             EXPECT_FALSE(music->hasOutgoingSong());
             EXPECT_TRUE(started(c));
             EXPECT_TRUE(becomesHeard());
         }},
        {"shut-down during a crossfade fades both songs out and reports both ended",
         [&] {
             const std::string b = crossfading(next());
             const std::string other = next(), c = writeTone(other + "c.wav", 8.0, 880);
             makePlayList(other.c_str(), {c});
             music->shutdown();
             music->startPlayList(other.c_str());  // during the closing fade: nothing
             EXPECT_FALSE(music->hasChainedSong());
             EXPECT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 1500));
             ext->update();
             EXPECT_FALSE(events.has(SND_MUSIC_SONG_STARTED, c));
             EXPECT_TRUE(becomesSilent());
             ext->update();
             EXPECT_TRUE(events.has(SND_MUSIC_SONG_ENDED, b));
             music->startPlayList("P0");  // after the close: nothing
             EXPECT_EQ(music->getState(), MUSIC_TERMINATED);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.run();
        if (music->getState() != MUSIC_TERMINATED) music->stopPlayList();
        ext->update();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// A stopped playlist's song, and changes that meet a song's end
// ---------------------------------------------------------------------------

// After stopPlayList the song plays on to its end; whatever the game does
// meanwhile still reaches it: a suspension silences it, a pause and resume
// bring it back, the shut-down fades it, and its end is reported.
TEST_F(MusicExtStates, AStoppedPlaylistsSongStillFollowsTheGame) {
    struct Case {
        const char* what;
        std::function<void(const std::string& song)> run;
    } cases[] = {
        {"a suspension silences it",
         [&](const std::string&) {
             music->suspendMusic(true);
             // The one-second fade, well before the song's end.
             EXPECT_TRUE(waitFor([&] { return recentPeak(0.15) < 0.05 * AMPLITUDE; }, 2500))
                 << "heard at full level while suspended";
             music->suspendMusic(false);
         }},
        {"a pause and resume bring it back",
         [&](const std::string&) {
             music->setState(MUSIC_PAUSED);
             EXPECT_TRUE(becomesSilent());
             music->setState(MUSIC_PLAYING);
             EXPECT_TRUE(becomesHeard()) << "paused for good";
         }},
        {"its end is reported",
         [&](const std::string& song) {
             EXPECT_TRUE(waitFor(
                 [&] {
                     ext->update();
                     return events.has(SND_MUSIC_SONG_ENDED, song);
                 },
                 9000))
                 << "no end reported";
             EXPECT_TRUE(becomesSilent());
         }},
        {"the shut-down fades it out",
         [&](const std::string&) {
             music->shutdown();  // applied at once, or by the music thread's next step
             EXPECT_TRUE(waitFor([&] { return music->getState() != MUSIC_PLAYING; }, 1000));
             EXPECT_EQ(music->getState(), MUSIC_SHUTTING_DOWN) << "cut instead of faded";
             Platform::Sleep(150);
             EXPECT_GT(recentPeak(0.1), kHeard) << "cut instead of faded";
             EXPECT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 3000));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "S" + std::to_string(n++), song = writeTone(name + ".wav", 5.0);
        makePlayList(name.c_str(), {song});
        music->startPlayList(name.c_str());
        ASSERT_TRUE(started(song));
        ASSERT_TRUE(becomesHeard());
        music->stopPlayList();
        c.run(song);
        if (music->getState() != MUSIC_TERMINATED) music->stopPlayList();
        ext->update();
    }
}

// The playing song's last frame has been mixed but the music thread has not
// yet seen its end when the game switches playlists with crossfades on: the
// new playlist's song must still be heard.
TEST_F(MusicExtNrt, ASwitchAfterTheLastFrameWasMixedStillStartsTheNewPlaylist) {
    ext->setCrossfade(500);
    makePlayList("A", {writeSine("ea.wav", 400, 0.5)});
    const std::string b = writeSine("eb.wav", 600, 4.0);
    makePlayList("B", {b});
    music->startPlayList("A");
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_PLAYING; }, 2000));
    watched->hold = true;
    Platform::Sleep(30);                           // a tick under way ends
    for (int i = 0; i < 14; ++i) FSOUND_Update();  // 0.7 s: past the song's last frame
    music->startPlayList("B");
    watched->hold = false;
    render(30);
    EXPECT_TRUE(events.has(SND_MUSIC_SONG_STARTED, b));
    std::vector<short> pcm = recorder.take();
    int peak = 0;
    for (size_t i = pcm.size() - 2 * kRate / 5; i < pcm.size(); ++i) peak = std::max(peak, std::abs((int)pcm[i]));
    EXPECT_GT(peak, kHeard) << "the new playlist's song is not heard";
}

// A song shorter than the crossfade between two longer ones: every song is
// heard, the crossfades into and out of the short one shorten to fit it, and
// the summed power stays within 1 dB throughout.
TEST_F(MusicExtNrt, ASongShorterThanTheCrossfadeIsHeardAndThePowerStaysLevel) {
    ext->setCrossfade(1000);
    const std::string a = writeSine("ka.wav", 400, 2.0), b = writeSine("kb.wav", 600, 0.4),
                      c = writeSine("kc.wav", 1000, 3.0);
    makePlayList("Short", {a, b, c});
    music->startPlayList("Short");
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_PLAYING; }, 2000));
    ASSERT_TRUE(renderUntil([&] { return events.has(SND_MUSIC_SONG_ENDED, b); }, 100)) << eventText();
    render(10);
    for (const std::string& s : {a, b, c}) EXPECT_TRUE(events.has(SND_MUSIC_SONG_STARTED, s)) << s;
    std::vector<short> pcm = recorder.take();
    const double worst = worstPowerDeviation(pcm, kRate / 10, pcm.size() / 2, kRate / 10);
    EXPECT_LT(worst, 1.0);
    printf("crossfades around a short song: summed power within %.3f dB\n", worst);
}

// Loop points given for the playing song whose loop end lies in the frames
// the engine has already decoded ahead, or in the song's last second: the
// song loops from its next pass over the loop end, frame for frame.
TEST_F(MusicExtNrt, SongLoopPointsJustAheadOfThePlayPositionHold) {
    auto value = [](int i) { return 50 + (i * 13) % 25000; };
    struct Case {
        const char* what;
        int frames;           // the song's length
        int blocksBefore;     // 50 ms blocks mixed before the call
        unsigned start, end;  // the loop points
    } cases[] = {
        {"loop end within the decoded-ahead frames", kRate * 2, 4, 9000, 12000},
        {"loop points in the song's last second", kRate, 10, 24000, 40000},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "L" + std::to_string(n++);
        const std::string song = writeWav(name + ".wav", c.frames, value);
        makePlayList(name.c_str(), {song});
        {
            std::lock_guard<std::mutex> g(recorder.lock);
            recorder.pcm.clear();
        }
        music->startPlayList(name.c_str());
        ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_PLAYING; }, 2000));
        render(c.blocksBefore);
        ASSERT_EQ(ext->setSongLoop(c.start, c.end), 1);
        render(50);
        std::vector<short> pcm = recorder.take();
        const unsigned section = c.end - c.start + 1;
        size_t wrong = 0, firstWrong = 0;
        ASSERT_GT(pcm.size() / 2, (size_t)c.frames) << "the output ends with the song";
        for (size_t f = kRamp; f < pcm.size() / 2; ++f) {
            const unsigned file = f <= c.end ? (unsigned)f : c.start + (unsigned)(f - c.end - 1) % section;
            if (pcm[2 * f] != value((int)file) && wrong++ == 0) firstWrong = f;
        }
        EXPECT_EQ(wrong, 0u) << "first frame off the loop: " << firstWrong;
        EXPECT_FALSE(events.has(SND_MUSIC_SONG_ENDED, song)) << "the song ended instead of looping";
        music->stopPlayList();  // the next start replaces the looping song
    }
}

// sndMusicTest_Settle returns once the music thread has applied the calls
// made before it and handled what the mixed output caused: a song that ends
// inside a block is reported ended, and the next one started, by the Settle
// after that block, not before. Without a music thread it gives 0.
TEST_F(MusicExtNrt, SettleReturnsOnceTheThreadHasHandledWhatWasMixed) {
    const std::string a = writeSine("ta.wav", 400, 0.32), b = writeSine("tb.wav", 600, 2.0);
    makePlayList("T", {a, b});
    music->startPlayList("T");
    ASSERT_EQ(sndMusicTest_Settle(5000), 1);
    ext->update();
    EXPECT_TRUE(events.has(SND_MUSIC_SONG_STARTED, a)) << "the start was applied";
    for (int block = 1; block <= 7; ++block) {  // the song ends inside the seventh block of 50 ms
        SCOPED_TRACE(block);
        FSOUND_Update();
        ASSERT_EQ(sndMusicTest_Settle(5000), 1);
        ext->update();
        EXPECT_EQ(events.has(SND_MUSIC_SONG_ENDED, a), block == 7);
        EXPECT_EQ(events.has(SND_MUSIC_SONG_STARTED, b), block == 7);
    }
    music->shutdown();
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 3000));
    EXPECT_EQ(sndMusicTest_Settle(200), 0) << "no music thread runs";
}

// A stop, another playlist or loop points arriving after a gapless join has
// happened on the channel but before the music thread has seen it: the song
// just joined is the one playing, and is neither cut nor closed.
TEST_F(MusicExtNrt, ACallJustAfterAGaplessJoinKeepsTheSongJustJoined) {
    ext->setGapless(1);
    makePlayList("Other", {writeSine("jo.wav", 800, 6.0)});
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"a stop", [&] { music->stopPlayList(); }},
        {"loop points", [&] { EXPECT_EQ(ext->setSongLoop(0, 10000), 1); }},
        {"another playlist (the joined song fades out)", [&] { music->startPlayList("Other"); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "J" + std::to_string(n++);
        const std::string a = writeSine(name + "a.wav", 400, 0.5), b = writeSine(name + "b.wav", 600, 4.0);
        makePlayList(name.c_str(), {a, b});
        music->startPlayList(name.c_str());
        ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_PLAYING; }, 2000));
        render(1);
        ASSERT_TRUE(music->hasChainedSong());
        watched->hold = true;
        Platform::Sleep(30);                           // a tick under way ends
        for (int i = 0; i < 12; ++i) FSOUND_Update();  // 0.6 s: past the join
        c.call();
        watched->hold = false;
        render(4);
        std::vector<short> pcm = recorder.take();
        int peak = 0;
        for (size_t i = pcm.size() - 2 * kRate / 10; i < pcm.size(); ++i) peak = std::max(peak, std::abs((int)pcm[i]));
        EXPECT_GT(peak, kHeard) << "the song just joined was cut";
        EXPECT_TRUE(events.has(SND_MUSIC_SONG_STARTED, b));
        music->stopPlayList();  // the next start replaces what still plays
    }
}

// Crossfades turned off after a switch was asked for but before it was
// made (the game paused meanwhile, so it waits for the resume): the switch
// fades out over its second instead of crossfading over no length (a cut,
// and the new song at once).
TEST_F(MusicExtNrt, CrossfadesTurnedOffBeforeASwitchIsActedOnFadeInsteadOfCutting) {
    ext->setCrossfade(800);
    makePlayList("A", {writeSine("fa.wav", 400, 6.0)});
    const std::string b = writeSine("fb.wav", 600, 6.0);
    makePlayList("B", {b});
    music->startPlayList("A");
    ASSERT_TRUE(waitFor([&] { return music->getState() == MUSIC_PLAYING; }, 2000));
    render(4);
    // A switch asked for while paused is made at the resume.
    music->setState(MUSIC_PAUSED);
    music->startPlayList("B");
    ext->setCrossfade(0);
    music->setState(MUSIC_PLAYING);
    render(3);
    EXPECT_FALSE(events.has(SND_MUSIC_SONG_STARTED, b)) << "the new song started at once";
    EXPECT_EQ(music->getFadeDirection(), sndMusicManagerFMod::FADE_OUT);
    EXPECT_TRUE(waitFor(
        [&] {
            render(1);
            return events.has(SND_MUSIC_SONG_STARTED, b);
        },
        5000))
        << "the switch never completed";
}
