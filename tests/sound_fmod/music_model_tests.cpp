// The music against its model (MusicModel.h): random sequences of the game's
// calls and of mixed blocks drive the plug-in on the engine's non-real-time
// output and the model alike; what the output holds is compared with what
// the model says a listener hears, and the events with the model's events.
//
// Sections:
//   1. Steps and cases: the calls a sequence is made of, as a table
//   2. The ear: each song a tone of its own, its level read per window
//   3. The runner: one case on the plug-in and on the model, compared
//   4. The generator and the shrinker
//   5. Tests: the model on its own, the random run, the found cases
//
// The random run prints its seed; MUSIC_MODEL_SEED replays one sequence
// (MUSIC_MODEL_SEED=1234) and MUSIC_MODEL_SECONDS sets how long the run goes
// on (60 by default). A failing sequence is shrunk and printed as a case
// that can be pasted into the table of found cases at the end.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "MusicModel.h"
#include "MusicTest.h"
#include "sndHandleManagerFMod.h"
#include "sndMusicExt.h"
#include "sndMusicTestCtl.h"
#include "sndSubsystem.h"

namespace {

using musicmodel::Event_s;
using musicmodel::FrameGain_s;
using musicmodel::kRate;
using musicmodel::Model;

// ---------------------------------------------------------------------------
// 1. Steps and cases
// ---------------------------------------------------------------------------

enum e_Op {
    OP_MIX,    ///< a: blocks to mix
    OP_START,  ///< a: playlist
    OP_STOP,
    OP_SUSPEND,    ///< a: 1 suspend, 0 resume
    OP_PAUSE,      ///< the driver's pause
    OP_RESUME,     ///< the driver's resume
    OP_MUTE,       ///< a: 1 mute, 0 unmute
    OP_VOLUME,     ///< a: music volume in percent (settings file, then changeVolume)
    OP_CROSSFADE,  ///< a: ms
    OP_GAPLESS,    ///< a: on
    OP_DUCKING,    ///< a: level in dB, b: attack ms, c: release ms
    OP_EFFECT,     ///< a: which ducking effect plays
    OP_SONGLOOP,   ///< a: loop start, b: loop end (frames)
};

const char* const kOpNames[] = {"OP_MIX",     "OP_START",  "OP_STOP",    "OP_SUSPEND",   "OP_PAUSE",
                                "OP_RESUME",  "OP_MUTE",   "OP_VOLUME",  "OP_CROSSFADE", "OP_GAPLESS",
                                "OP_DUCKING", "OP_EFFECT", "OP_SONGLOOP"};

struct Step_s {
    int op;
    int a, b, c;
    int sameTick;  ///< 1: made in the same tick as the call before (no settle between)
};

struct EntryDef_s {
    int song;
    int loopStart, loopEnd;  ///< loopEnd < 0: no loop points
};

struct ListDef_s {
    int repeat;
    int loopMode;
    std::vector<EntryDef_s> entries;
};

struct Case_s {
    std::string name;
    std::vector<ListDef_s> lists;
    std::vector<Step_s> steps;
};

// The songs: tones 400 Hz apart, each a whole number of periods in the
// 10 ms window (441 frames), of lengths around the crossfades the steps set
// (150, 600 and 1500 ms): shorter than a crossfade, shorter than two, and
// longer. Lengths and loop sections are whole windows too, so that a song
// that loops or starts over does so without a jump of its tone's phase,
// which the ear would hear as a click in every other song's band.
const int kSongCount = 8;
const int kSongHz[kSongCount] = {500, 900, 1300, 1700, 2100, 2500, 2900, 3300};
const int kSongFrames[kSongCount] = {12 * 441,  37 * 441,  71 * 441,  113 * 441,
                                     190 * 441, 260 * 441, 370 * 441, 53 * 441};
const int kEffectCount = 3;
// The effects end inside a block, never on its edge: an effect whose last
// frame is a block's last may be found ended by that block's settle or only
// by the next block's mix, and the model cannot tell which.
const int kEffectFrames[kEffectCount] = {4410 - 600, 19845 - 600, 57330 - 600};
const char* const kListNames[] = {"Morning", "Noon", "Night"};

std::string stepText(const Step_s& s) {
    char text[96];
    snprintf(text, sizeof text, "{%s, %d, %d, %d, %d}", kOpNames[s.op], s.a, s.b, s.c, s.sameTick);
    return text;
}

/// The case as C++ that the table of found cases takes.
std::string caseText(const Case_s& c) {
    std::string t = "    {\"" + c.name + "\",\n     {";
    for (const ListDef_s& l : c.lists) {
        t += "{" + std::to_string(l.repeat) + ", " + std::to_string(l.loopMode) + ", {";
        for (const EntryDef_s& e : l.entries)
            t += "{" + std::to_string(e.song) + ", " + std::to_string(e.loopStart) + ", " + std::to_string(e.loopEnd) +
                 "}, ";
        t += "}}, ";
    }
    t += "},\n     {";
    for (size_t i = 0; i < c.steps.size(); ++i) t += stepText(c.steps[i]) + (i % 4 == 3 ? ",\n      " : ", ");
    return t + "}},\n";
}

// ---------------------------------------------------------------------------
// 2. The ear
// ---------------------------------------------------------------------------

/// Every frame mixed since the last take().
struct Tap {
    std::mutex lock;
    std::vector<short> pcm;
    static void tap(const short* data, int frames, void* user) {
        Tap* self = static_cast<Tap*>(user);
        std::lock_guard<std::mutex> g(self->lock);
        self->pcm.insert(self->pcm.end(), data, data + 2 * frames);
    }
    std::vector<short> take() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<short> out;
        out.swap(pcm);
        return out;
    }
};

/// The amplitude of each song's tone in a window of whole periods, through
/// a Hann window, so that a tone that starts or stops inside the window
/// leaks little into the others.
class Ear {
public:
    enum { WINDOW = kRate / 100 };
    Ear() {
        double sum = 0.0;
        for (int n = 0; n < WINDOW; ++n) {
            m_hann[n] = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979 * n / WINDOW);
            sum += m_hann[n];
        }
        for (int s = 0; s < kSongCount; ++s)
            for (int n = 0; n < WINDOW; ++n) {
                const double w = 2.0 * 3.14159265358979 * kSongHz[s] * n / kRate;
                m_cos[s][n] = m_hann[n] * std::cos(w) * 2.0 / sum;
                m_sin[s][n] = m_hann[n] * std::sin(w) * 2.0 / sum;
            }
    }
    /// The tone of song `s` in the window of stereo frames at `pcm`.
    double amplitude(const short* pcm, int s) const {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < WINDOW; ++n) {
            const double x = 0.5 * ((double)pcm[2 * n] + pcm[2 * n + 1]);
            re += x * m_cos[s][n];
            im += x * m_sin[s][n];
        }
        return std::sqrt(re * re + im * im);
    }

private:
    double m_hann[WINDOW];
    double m_cos[kSongCount][WINDOW];
    double m_sin[kSongCount][WINDOW];
};

/// A level change of the engine glides over 3 ms: the frames of a window
/// are judged together with this many before it.
const int kGlideFrames = 256;
/// Tolerances: 1 dB on a settled level and around an envelope's bounds;
/// silence is below -34 dB of the full level.
const double kToleranceDb = 1.0;
const double kSilence = 0.02;
/// A dropped song may leave in a few milliseconds (the engine's glide): so
/// short a ramp of a full-level tone spreads to about -30 dB into the bands
/// of the tones 400 Hz beside it. While a song is being dropped, a song the
/// model says is silent may be read this high without being heard.
const double kDropLeak = 0.05;

struct Finding_s {
    bool failed = false;
    size_t step = 0;
    std::string kind;  ///< what went wrong: "events", "heard", "missing", "level"
    std::string detail;
};

/// The model's playlists for a case's.
std::vector<musicmodel::List_s> modelLists(const std::vector<ListDef_s>& lists) {
    std::vector<musicmodel::List_s> out;
    for (size_t l = 0; l < lists.size(); ++l) {
        musicmodel::List_s list{kListNames[l], {}, lists[l].repeat != 0, lists[l].loopMode != 0};
        for (const EntryDef_s& e : lists[l].entries)
            list.entries.push_back({e.song, e.loopEnd >= 0, e.loopStart, e.loopEnd});
        out.push_back(list);
    }
    return out;
}

/// Applies a call (not a mix) to the model; the result of the calls that
/// have one, else -1.
int applyToModel(Model& model, const Step_s& s) {
    // A call not made in the same tick as the one before comes after a
    // settle: the music thread has applied the calls before it.
    if (!s.sameTick) model.settleCalls();
    switch (s.op) {
    case OP_START: model.startPlayList(s.a); break;
    case OP_STOP: model.stopPlayList(); break;
    case OP_SUSPEND: model.suspend(s.a != 0); break;
    case OP_PAUSE: model.pause(); break;
    case OP_RESUME: model.resume(); break;
    case OP_MUTE: model.setMute(s.a != 0); break;
    case OP_VOLUME: model.setVolume(s.a / 100.0); break;
    case OP_CROSSFADE: model.setCrossfade((unsigned)s.a); break;
    case OP_GAPLESS: model.setGapless(s.a != 0); break;
    case OP_DUCKING: return model.setDucking(s.a, (unsigned)s.b, (unsigned)s.c);
    case OP_EFFECT: model.playEffect(kEffectFrames[s.a]); break;
    case OP_SONGLOOP: return model.setSongLoop(s.a, s.b);
    default: break;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// 3. The runner
// ---------------------------------------------------------------------------

class MusicModelTest : public musictest::MusicTest {
protected:
    MusicModelTest() {
        nonRealTime = true;
        startManager = false;
    }
    void SetUp() override {
        ext = GetSndMusicExt(SND_MUSIC_EXT_VERSION);
        ASSERT_NE(ext, nullptr);
        MusicTest::SetUp();
        fmTest_SetTap(&Tap::tap, &tap);
        for (int s = 0; s < kSongCount; ++s) {
            const int hz = kSongHz[s];
            songs.push_back(
                {writeWav("song" + std::to_string(s) + ".wav", kSongFrames[s],
                          [hz](int i) { return 9000.0 * std::sin(2.0 * 3.14159265358979 * hz * i / kRate); }),
                 kSongFrames[s]});
        }
        sounds = new sndSubsystem(nullptr);
        for (int e = 0; e < kEffectCount; ++e) {
            const std::string name = "effect" + std::to_string(e);
            effectIds[e] = sounds->loadSound(
                name.c_str(), writeWav(name + ".wav", kEffectFrames[e], [](int) { return 0.0; }).c_str());
            ASSERT_GT(effectIds[e], 0);
        }
        calibrate();
    }
    void TearDown() override {
        delete sounds;
        sounds = nullptr;
        resetExt();
        MusicTest::TearDown();
    }

    void resetExt() {
        ext->setCrossfade(0);
        ext->setGapless(0);
        ext->setDucking(0.0f, 0, 0);
        for (int id = SND_MUSIC_DUCK_EVERY_EFFECT; id < 64; ++id) ext->setDuckingSound(id, 0);
        ext->setEventCallback(nullptr, nullptr);
        ext->update();
    }

    static void onEvent(const sndMusicEvent_t* e, void* user) {
        static_cast<std::vector<Event_s>*>(user)->push_back({e->type, e->path, e->playList, e->previous});
    }

    /// The amplitude of a song at gain 1: the longest song played alone at
    /// music volume 1.0, read in the middle of its first blocks.
    void calibrate() {
        std::vector<ListDef_s> lists = {{0, 0, {{6, 0, -1}}}};
        ASSERT_TRUE(begin(lists));
        music->startPlayList(kListNames[0]);
        ASSERT_EQ(sndMusicTest_Settle(kSettleMs), 1);
        std::vector<double> levels;
        for (int block = 0; block < 8; ++block) {
            FSOUND_Update();
            sndMusicTest_Settle(kSettleMs);
            std::vector<short> pcm = tap.take();
            if (block < 3) continue;
            for (size_t w = 0; w + Ear::WINDOW <= pcm.size() / 2; w += Ear::WINDOW)
                levels.push_back(ear.amplitude(&pcm[2 * w], 6));
        }
        end();
        ASSERT_FALSE(levels.empty());
        std::sort(levels.begin(), levels.end());
        reference = levels[levels.size() / 2];
        ASSERT_GT(reference, 1000.0) << "the song was not heard";
    }

    /// A new manager and handle manager with the case's playlists; false
    /// when the set-up fails.
    bool begin(const std::vector<ListDef_s>& lists) {
        resetExt();
        setMusicVolume("1.0");
        received.clear();
        ext->setEventCallback(&onEvent, &received);
        music = new sndMusicManagerFMod;
        if (music->initialize() != 1) return false;
        handles = new sndHandleManagerFMod;
        if (handles->initialize() != 1) return false;
        for (int e = 0; e < kEffectCount; ++e) ext->setDuckingSound(effectIds[e], 1);
        for (size_t l = 0; l < lists.size(); ++l) {
            const unsigned short mode = (unsigned short)(PLAYLIST_SEQUENTIAL | (lists[l].repeat ? PLAYLIST_REPEAT : 0) |
                                                         (lists[l].loopMode ? PLAYLIST_LOOP : 0));
            if (music->createPlayList(kListNames[l], mode) != 1) return false;
            for (const EntryDef_s& e : lists[l].entries) {
                const char* path = songs[e.song].path.c_str();
                const int ok = e.loopEnd < 0 ? music->addEntry(path)
                                             : ext->addEntryLooped(path, (unsigned)e.loopStart, (unsigned)e.loopEnd);
                if (ok != 1) return false;
            }
            if (music->finalizePlayList() != 1) return false;
        }
        if (sndMusicTest_Settle(kSettleMs) != 1) return false;
        ext->update();
        tap.take();
        return true;
    }

    /// Shuts the music down (its fade mixed out) and deletes the managers.
    void end() {
        if (music) {
            music->shutdown();
            for (int i = 0; i < 400 && music->getState() != MUSIC_TERMINATED; ++i) {
                FSOUND_Update();
                sndMusicTest_Settle(kSettleMs);
            }
            EXPECT_EQ(music->getState(), MUSIC_TERMINATED) << "the music did not shut down";
            delete music;
            music = nullptr;
        }
        if (handles) {
            handles->shutdown();
            delete handles;
            handles = nullptr;
        }
        // The engine's last ramps (a closed song glides out) go out in the
        // next block: mix it here, not into the next case.
        for (int i = 0; i < 2; ++i) FSOUND_Update();
        ext->update();
        resetExt();
        tap.take();
    }

    int applyToMusic(const Step_s& s) {
        switch (s.op) {
        case OP_START: music->startPlayList(kListNames[s.a]); break;
        case OP_STOP: music->stopPlayList(); break;
        case OP_SUSPEND: music->suspendMusic(s.a != 0); break;
        case OP_PAUSE: music->setState(MUSIC_PAUSED); break;
        case OP_RESUME: music->setState(MUSIC_PLAYING); break;
        case OP_MUTE: music->setMute(s.a != 0); break;
        case OP_VOLUME: {
            char text[16];
            snprintf(text, sizeof text, "%d.%02d", s.a / 100, s.a % 100);
            setMusicVolume(text);
            music->changeVolume();
            break;
        }
        case OP_CROSSFADE: ext->setCrossfade((unsigned)s.a); break;
        case OP_GAPLESS: ext->setGapless(s.a); break;
        case OP_DUCKING: return ext->setDucking((float)s.a, (unsigned)s.b, (unsigned)s.c);
        case OP_EFFECT: handles->playSound(effectIds[s.a], 0); break;
        case OP_SONGLOOP: return ext->setSongLoop((unsigned)s.a, (unsigned)s.b);
        default: break;
        }
        return -1;
    }

    static std::string eventsText(const std::vector<Event_s>& events, size_t from) {
        std::string t;
        for (size_t i = from; i < events.size(); ++i) t += "  " + std::to_string(i) + " " + events[i].text() + "\n";
        return t;
    }

    /// Compares the output of one block with the model's gains for it
    /// (`history` holds kGlideFrames frames before the block, then the block).
    Finding_s compareBlock(const std::vector<short>& pcm, const std::vector<FrameGain_s>& history, int64_t blockStart) {
        Finding_s f;
        const int frames = (int)(pcm.size() / 2);
        const int lead = (int)history.size() - frames;
        for (int w = 0; w + Ear::WINDOW <= frames; w += Ear::WINDOW) {
            bool anyDrop = false;
            for (int i = std::max(0, lead + w - kGlideFrames); i < lead + w + Ear::WINDOW; ++i)
                for (int s = 0; s < kSongCount; ++s) anyDrop = anyDrop || history[i].drop[s];
            for (int s = 0; s < kSongCount; ++s) {
                double lo = 1e9, hi = 0.0;
                bool overlap = false, dropped = false;
                for (int i = std::max(0, lead + w - kGlideFrames); i < lead + w + Ear::WINDOW; ++i) {
                    lo = std::min(lo, (double)history[i].gain[s]);
                    hi = std::max(hi, (double)history[i].gain[s]);
                    overlap = overlap || history[i].overlap[s];
                    dropped = dropped || history[i].drop[s];
                }
                // The model's drop is the longest short ramp allowed: the
                // song may be gone sooner.
                if (overlap || dropped) lo = 0.0;
                const double heard = ear.amplitude(&pcm[2 * w], s) / reference;
                const double tol = std::pow(10.0, kToleranceDb / 20.0);
                const bool settled = !overlap && hi - lo < 1e-4;
                std::string kind;
                if (hi == 0.0) {
                    if (heard > (anyDrop ? kDropLeak : kSilence)) kind = "heard";
                } else if (settled && hi > 0.05) {
                    if (heard < kSilence)
                        kind = "missing";
                    else if (std::fabs(20.0 * std::log10(heard / hi)) > kToleranceDb)
                        kind = "level";
                } else if (heard > hi * tol + kSilence) {
                    kind = "level";
                } else if (heard < lo / tol - kSilence) {
                    kind = heard < kSilence ? "missing" : "level";
                }
                if (!kind.empty()) {
                    char text[240];
                    snprintf(
                        text, sizeof text,
                        "at %.3f s (frame %lld): song %d (%d Hz) heard at %.4f (%.1f dB), the model says %.4f..%.4f%s",
                        (double)(blockStart + w) / kRate, (long long)(blockStart + w), s, kSongHz[s], heard,
                        20.0 * std::log10(std::max(heard, 1e-6)), lo, hi, settled ? " (settled)" : "");
                    f.failed = true;
                    f.kind = kind;
                    f.detail = text;
                    return f;
                }
            }
        }
        return f;
    }

    /// Runs a case on the plug-in and on the model; the first difference.
    Finding_s run(const Case_s& c) {
        Finding_s f;
        if (!begin(c.lists)) {
            end();
            f.failed = true;
            f.kind = "set-up";
            f.detail = "the playlists could not be made";
            return f;
        }
        Model model(songs, modelLists(c.lists));
        // Silence before the first frame: a song that starts there glides in.
        std::vector<FrameGain_s> history(
            kGlideFrames, FrameGain_s{std::vector<float>(kSongCount, 0.0f), std::vector<unsigned char>(kSongCount, 0),
                                      std::vector<unsigned char>(kSongCount, 0)});
        size_t seen = 0;
        auto checkEvents = [&](size_t step) {
            ext->update();
            const std::vector<Event_s>& want = model.events();
            if (received.size() == want.size() && std::equal(want.begin(), want.end(), received.begin())) {
                seen = want.size();
                return;
            }
            size_t first = 0;
            while (first < want.size() && first < received.size() && want[first] == received[first]) ++first;
            f.failed = true;
            f.step = step;
            f.kind = "events";
            f.detail = "at " + std::to_string((double)model.position() / kRate) + " s the events differ from " +
                       std::to_string(first) + " on.\n the plug-in's:\n" + eventsText(received, std::min(first, seen)) +
                       " the model's:\n" + eventsText(want, std::min(first, seen)) +
                       " the model now: " + model.describe();
        };
        for (size_t i = 0; i < c.steps.size() && !f.failed; ++i) {
            const Step_s& s = c.steps[i];
            if (s.op == OP_MIX) {
                for (int b = 0; b < s.a && !f.failed; ++b) {
                    FSOUND_Update();
                    handles->update();
                    if (sndMusicTest_Settle(kSettleMs) != 1) {
                        f = {true, i, "settle", "the music thread did not settle"};
                        break;
                    }
                    std::vector<short> pcm = tap.take();
                    const int64_t blockStart = model.position();
                    if (history.size() > (size_t)kGlideFrames)
                        history.erase(history.begin(), history.end() - kGlideFrames);
                    model.mix((int)(pcm.size() / 2), &history);
                    Finding_s level = compareBlock(pcm, history, blockStart);
                    if (level.failed) {
                        f = level;
                        f.step = i;
                        f.detail += "\n the model after the block: " + model.describe();
                        break;
                    }
                    checkEvents(i);
                }
                continue;
            }
            const int want = applyToModel(model, s);
            const int got = applyToMusic(s);
            if (want != got) {
                f = {true, i, "result",
                     std::string(kOpNames[s.op]) + " gave " + std::to_string(got) + ", the model says " +
                         std::to_string(want) + "; the model: " + model.describe()};
                break;
            }
            // Two calls in the same tick: no settle between them.
            const bool nextSameTick = i + 1 < c.steps.size() && c.steps[i + 1].sameTick && c.steps[i + 1].op != OP_MIX;
            if (nextSameTick) continue;
            if (sndMusicTest_Settle(kSettleMs) != 1) {
                f = {true, i, "settle", "the music thread did not settle"};
                break;
            }
            checkEvents(i);
        }
        end();
        return f;
    }

    /// The failing case made short: steps after the failing one cut, then
    /// runs of steps dropped and mixes halved while it still fails the same
    /// way (within a budget of runs).
    Case_s shrinkCase(const Case_s& failing, const Finding_s& finding, double budgetSeconds);

    static constexpr unsigned kSettleMs = 5000;
    const sndMusicExt_t* ext = nullptr;
    sndSubsystem* sounds = nullptr;
    sndHandleManagerFMod* handles = nullptr;
    int effectIds[kEffectCount] = {};
    std::vector<musicmodel::Song_s> songs;
    std::vector<Event_s> received;
    Tap tap;
    Ear ear;
    double reference = 0.0;
};

// ---------------------------------------------------------------------------
// 4. The generator and the shrinker
// ---------------------------------------------------------------------------

/// Frames of look-ahead before a song's successor is arranged: crossfade
/// and gapless settings changed closer than this to the arrangement might
/// apply or not, so the steps never change them there.
const int64_t kLookAheadRoom = kRate * 3 / 2;

/// Whether a step may come in the model's present state.
bool allowed(const Model& model, const Step_s& s) {
    if (s.op == OP_CROSSFADE || s.op == OP_GAPLESS) {
        const unsigned after = s.op == OP_CROSSFADE ? (unsigned)s.a : model.crossfadeMs();
        for (unsigned ms : {model.crossfadeMs(), after}) {
            const int64_t left = model.framesToLookAhead(ms);
            if (left >= 0 && left < kLookAheadRoom) return false;
        }
    }
    return true;
}

/// The engine mixes 50 ms a block.
const int kBlockFrames = kRate / 20;

/// Whether every step of a case may come where it stands (the model stepped
/// through it alone).
bool modelAllows(const Case_s& c, const std::vector<musicmodel::Song_s>& songs) {
    Model model(songs, modelLists(c.lists));
    for (const Step_s& s : c.steps) {
        if (!allowed(model, s)) return false;
        if (s.op == OP_MIX)
            for (int b = 0; b < s.a; ++b) model.mix(kBlockFrames, nullptr);
        else
            applyToModel(model, s);
    }
    return true;
}

/// A random case: three playlists over the eight songs (some repeating, some
/// looping, some entries with loop points) and a sequence of calls and
/// mixes of every length, sometimes two calls in one tick.
Case_s generate(unsigned seed, const std::vector<musicmodel::Song_s>& songs) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    Case_s c;
    c.name = "seed " + std::to_string(seed);
    std::vector<int> order;
    for (int s = 0; s < kSongCount; ++s) order.push_back(s);
    std::shuffle(order.begin(), order.end(), rng);
    const int sizes[] = {3, 3, 2};
    int next = 0;
    for (int l = 0; l < 3; ++l) {
        ListDef_s list{pick(2), pick(8) == 0 ? 1 : 0, {}};
        for (int e = 0; e < sizes[l]; ++e) {
            const int song = order[next++];
            EntryDef_s entry{song, 0, -1};
            if (pick(7) == 0) {
                const int len = kSongFrames[song];
                entry.loopStart = pick(len / 2);
                entry.loopEnd =
                    entry.loopStart + Ear::WINDOW * (1 + pick((len - entry.loopStart) / Ear::WINDOW - 1)) - 1;
            }
            list.entries.push_back(entry);
        }
        c.lists.push_back(list);
    }
    Model model(songs, modelLists(c.lists));
    const int mixes[] = {1, 1, 1, 2, 2, 3, 4, 6, 8, 12, 20, 30, 50};
    const int count = 25 + pick(20);
    c.steps.push_back({OP_START, pick(3), 0, 0, 0});
    applyToModel(model, c.steps.back());
    while ((int)c.steps.size() < count) {
        Step_s s{OP_MIX, 0, 0, 0, 0};
        const int r = pick(100);
        if (r < 38) {
            s = {OP_MIX, mixes[pick(13)], 0, 0, 0};
        } else if (r < 50) {
            s = {OP_START, pick(3), 0, 0, 0};
        } else if (r < 54) {
            s.op = OP_STOP;
        } else if (r < 61) {
            s = {OP_SUSPEND, pick(2), 0, 0, 0};
        } else if (r < 65) {
            s.op = OP_PAUSE;
        } else if (r < 70) {
            s.op = OP_RESUME;
        } else if (r < 74) {
            s = {OP_MUTE, pick(2), 0, 0, 0};
        } else if (r < 78) {
            const int volumes[] = {25, 40, 60, 100};
            s = {OP_VOLUME, volumes[pick(4)], 0, 0, 0};
        } else if (r < 83) {
            const int lengths[] = {0, 150, 600, 1500};
            s = {OP_CROSSFADE, lengths[pick(4)], 0, 0, 0};
        } else if (r < 87) {
            s = {OP_GAPLESS, pick(2), 0, 0, 0};
        } else if (r < 90) {
            const int levels[] = {0, -6, -10}, attacks[] = {0, 40, 250}, releases[] = {0, 120, 700};
            s = {OP_DUCKING, levels[pick(3)], attacks[pick(3)], releases[pick(3)], 0};
        } else if (r < 95) {
            s = {OP_EFFECT, pick(kEffectCount), 0, 0, 0};
        } else {
            const Model::Voice_s* v = model.playing();
            const int len = v ? (int)v->len : kSongFrames[pick(kSongCount)];
            s.op = OP_SONGLOOP;
            s.a = pick(len / 2);
            s.b = pick(6) == 0 ? len + 100
                               : s.a + Ear::WINDOW * (1 + pick(std::max(1, (len - s.a) / Ear::WINDOW - 1))) - 1;
        }
        if (s.op != OP_MIX && c.steps.back().op != OP_MIX && pick(4) == 0) s.sameTick = 1;
        if (!allowed(model, s)) continue;
        if (s.op == OP_MIX)
            for (int b = 0; b < s.a; ++b) model.mix(kBlockFrames, nullptr);
        else
            applyToModel(model, s);
        c.steps.push_back(s);
    }
    return c;
}

Case_s MusicModelTest::shrinkCase(const Case_s& failing, const Finding_s& finding, double budgetSeconds) {
    const auto start = std::chrono::steady_clock::now();
    int runs = 0;
    auto stillFails = [&](const Case_s& c) {
        if (c.steps.empty() || runs >= 80 ||
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > budgetSeconds)
            return false;
        if (!modelAllows(c, songs)) return false;
        ++runs;
        const Finding_s f = run(c);
        return f.failed && f.kind == finding.kind;
    };
    Case_s best = failing;
    best.name = failing.name + " shrunk";
    best.steps.resize(finding.step + 1);
    for (size_t chunk = std::max<size_t>(1, best.steps.size() / 2);; chunk /= 2) {
        for (size_t i = 0; i + chunk <= best.steps.size();) {
            Case_s trial = best;
            trial.steps.erase(trial.steps.begin() + i, trial.steps.begin() + i + chunk);
            if (stillFails(trial))
                best = trial;
            else
                i += chunk;
        }
        if (chunk == 1) break;
    }
    for (size_t i = 0; i < best.steps.size(); ++i)
        while (best.steps[i].op == OP_MIX && best.steps[i].a > 1) {
            Case_s trial = best;
            trial.steps[i].a /= 2;
            if (!stillFails(trial)) break;
            best = trial;
        }
    return best;
}

// ---------------------------------------------------------------------------
// 5. Tests
// ---------------------------------------------------------------------------

// The model on its own, where the rules give exact frames: a plain change
// starts the next song on the next block, a gapless join on the frame after
// the last, a next-song crossfade C = min(X, out/2, in/2) frames before the
// end, and a switch without crossfade after the one-second fade.
TEST(MusicModel, PlacesChangesOnTheFramesTheRulesGive) {
    std::vector<musicmodel::Song_s> songs;
    for (int s = 0; s < kSongCount; ++s) songs.push_back({"s" + std::to_string(s), kSongFrames[s]});
    // The position (frames mixed) at whose settle the model reports an event
    // of `type` for song `song`.
    auto frameOf = [&](const std::vector<ListDef_s>& lists, const std::vector<Step_s>& calls, int type,
                       int song) -> int64_t {
        Model model(songs, modelLists(lists));
        for (const Step_s& s : calls) applyToModel(model, s);
        for (int64_t f = 0; f < 40 * kRate; ++f) {
            const size_t before = model.events().size();
            model.mix(1, nullptr);
            for (size_t i = before; i < model.events().size(); ++i)
                if (model.events()[i].type == type && model.events()[i].path == songs[song].path) return f + 1;
        }
        return -1;
    };
    const std::vector<ListDef_s> two = {{0, 0, {{3, 0, -1}, {1, 0, -1}}}};
    const std::vector<ListDef_s> other = {{0, 0, {{4, 0, -1}}}, {0, 0, {{5, 0, -1}}}};
    // mix(1) settles after every frame: the plain change comes right at the end.
    EXPECT_EQ(frameOf(two, {{OP_START, 0, 0, 0, 0}}, SND_MUSIC_SONG_STARTED, 1), kSongFrames[3]);
    EXPECT_EQ(frameOf(two, {{OP_GAPLESS, 1, 0, 0, 0}, {OP_START, 0, 0, 0, 0}}, SND_MUSIC_SONG_STARTED, 1),
              kSongFrames[3]);
    EXPECT_EQ(frameOf(two, {{OP_CROSSFADE, 1500, 0, 0, 0}, {OP_START, 0, 0, 0, 0}}, SND_MUSIC_SONG_STARTED, 1),
              kSongFrames[3] - std::min(kSongFrames[3], kSongFrames[1]) / 2);
    EXPECT_EQ(frameOf(two, {{OP_CROSSFADE, 150, 0, 0, 0}, {OP_START, 0, 0, 0, 0}}, SND_MUSIC_SONG_STARTED, 1),
              kSongFrames[3] - 150 * kRate / 1000);
    EXPECT_EQ(frameOf(other, {{OP_START, 0, 0, 0, 0}, {OP_START, 1, 0, 0, 0}}, SND_MUSIC_SONG_STARTED, 5), kRate);

    // Blocks of 50 ms: a song ending inside one is followed from the next.
    Model model(songs, modelLists(two));
    model.startPlayList(0);
    std::vector<FrameGain_s> gains;
    while (model.position() < kSongFrames[3] + 2 * kBlockFrames) model.mix(kBlockFrames, &gains);
    const int64_t nextBlock = (kSongFrames[3] + kBlockFrames - 1) / kBlockFrames * kBlockFrames;
    EXPECT_EQ(gains[kSongFrames[3] - 1].gain[3], 1.0f);
    for (int64_t f = kSongFrames[3]; f < nextBlock; ++f) ASSERT_EQ(gains[f].gain[1] + gains[f].gain[3], 0.0f) << f;
    EXPECT_EQ(gains[nextBlock].gain[1], 1.0f);
    const std::vector<Event_s> want = {{SND_MUSIC_PLAYLIST_SWITCHED, "", "Morning", ""},
                                       {SND_MUSIC_SONG_STARTED, "s3", "Morning", ""},
                                       {SND_MUSIC_SONG_ENDED, "s3", "Morning", ""},
                                       {SND_MUSIC_SONG_STARTED, "s1", "Morning", ""}};
    EXPECT_TRUE(model.events() == want);

    // A crossfade keeps the summed power of the two songs level.
    Model cross(songs, modelLists(two));
    cross.setCrossfade(600);
    cross.startPlayList(0);
    gains.clear();
    for (int f = 0; f < kSongFrames[3] + kBlockFrames; ++f) cross.mix(1, &gains);
    for (int64_t f = 0; f < kSongFrames[3]; ++f) {
        const double p = (double)gains[f].gain[3] * gains[f].gain[3] + (double)gains[f].gain[1] * gains[f].gain[1];
        ASSERT_NEAR(p, 1.0, 1e-3) << f;
    }
}

/// MUSIC_MODEL_SECONDS, or the default.
double runSeconds() {
    const char* text = getenv("MUSIC_MODEL_SECONDS");
    return text && atof(text) > 0.0 ? atof(text) : 60.0;
}

// Open until the faults of kOpen are mended: many random sequences meet one
// of them. Run with --gtest_also_run_disabled_tests (MUSIC_MODEL_SECONDS,
// MUSIC_MODEL_SEED; MUSIC_MODEL_SHOW prints each failing sequence whole).
TEST_F(MusicModelTest, DISABLED_RandomSequencesSoundAsTheModelSays) {
    const char* seedText = getenv("MUSIC_MODEL_SEED");
    const unsigned base = seedText ? (unsigned)strtoul(seedText, nullptr, 10) : (unsigned)GetTickCount() * 7919u;
    const double seconds = runSeconds();
    printf("music model: seed %u (MUSIC_MODEL_SEED=%u replays it), %.0f s\n", base, base, seconds);
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    int sequences = 0, failed = 0;
    // One failing sequence of each kind is shrunk; shrinking takes at most
    // as long again as the run.
    std::vector<std::string> shrunkKinds;
    double shrinking = 0.0;
    for (unsigned i = 0; seedText ? i == 0 : elapsed() < seconds; ++i) {
        const unsigned seed = base + i;
        const Case_s c = generate(seed, songs);
        const Finding_s f = run(c);
        ++sequences;
        if (!f.failed) continue;
        ++failed;
        if (getenv("MUSIC_MODEL_SHOW")) printf("%s", caseText(c).c_str());
        printf("music model: seed %u fails at step %u (%s): %s\n%s\n", seed, (unsigned)f.step,
               stepText(c.steps[f.step]).c_str(), f.kind.c_str(), f.detail.c_str());
        std::string shrunk;
        if (std::find(shrunkKinds.begin(), shrunkKinds.end(), f.kind) == shrunkKinds.end() && shrinking < seconds) {
            shrunkKinds.push_back(f.kind);
            const double before = elapsed();
            Case_s small = shrinkCase(c, f, std::min(300.0, seconds - shrinking));
            shrinking += elapsed() - before;
            shrunk = caseText(small);
            const Finding_s again = run(small);
            printf("music model: seed %u shrunk to %u steps (%s: %s):\n%s", seed, (unsigned)small.steps.size(),
                   again.kind.c_str(), again.detail.c_str(), shrunk.c_str());
        }
        ADD_FAILURE() << "seed " << seed << ": " << f.kind << " at step " << f.step << ": " << f.detail << "\n"
                      << shrunk;
    }
    printf("music model: %d sequences in %.0f s, %d differed from the model\n", sequences, elapsed(), failed);
}

// Cases written by hand for the paths every version must get right, and
// sequences the random run found, shrunk. Each runs as the random run does.
const Case_s kFound[] = {
    {"songs follow each other; mute, volume and a pause between them",
     {{1, 0, {{0, 0, -1}, {7, 0, -1}, {2, 0, -1}}}, {0, 0, {{3, 0, -1}}}, {0, 0, {{4, 0, -1}}}},
     {{OP_START, 0, 0, 0, 0},
      {OP_MIX, 6, 0, 0, 0},
      {OP_MUTE, 1, 0, 0, 0},
      {OP_MIX, 3, 0, 0, 0},
      {OP_MUTE, 0, 0, 0, 0},
      {OP_MIX, 4, 0, 0, 0},
      {OP_VOLUME, 40, 0, 0, 0},
      {OP_MIX, 5, 0, 0, 0},
      {OP_PAUSE, 0, 0, 0, 0},
      {OP_MIX, 4, 0, 0, 0},
      {OP_RESUME, 0, 0, 0, 0},
      {OP_MIX, 30, 0, 0, 0},
      {OP_VOLUME, 100, 0, 0, 0},
      {OP_MIX, 20, 0, 0, 0}}},
    {"a playlist without repeat ends; a second start plays it again from its first song",
     {{0, 0, {{0, 0, -1}, {7, 0, -1}}}, {0, 0, {{3, 0, -1}}}, {0, 0, {{4, 0, -1}}}},
     {{OP_START, 1, 0, 0, 0},
      {OP_MIX, 30, 0, 0, 0},
      {OP_START, 0, 0, 0, 0},
      {OP_MIX, 12, 0, 0, 0},
      {OP_START, 0, 0, 0, 0},
      {OP_MIX, 12, 0, 0, 0}}},
    {"after a stop the song plays out: its end is reported and nothing follows",
     {{0, 0, {{1, 0, -1}, {3, 0, -1}}}, {0, 0, {{4, 0, -1}}}, {0, 0, {{5, 0, -1}}}},
     {{OP_START, 0, 0, 0, 0}, {OP_MIX, 2, 0, 0, 0}, {OP_STOP, 0, 0, 0, 0}, {OP_MIX, 12, 0, 0, 0}}},
    {"loop points set a tenth of a second before the song's end still take it round",
     {{0, 0, {{4, 0, -1}, {1, 0, -1}}}, {0, 0, {{3, 0, -1}}}, {0, 0, {{5, 0, -1}}}},
     {{OP_START, 0, 0, 0, 0}, {OP_MIX, 36, 0, 0, 0}, {OP_SONGLOOP, 0, 79820, 0, 0}, {OP_MIX, 20, 0, 0, 0}}},
    // Found by the random run (seed 3724015412), shrunk. A song is chosen on
    // the music thread's tick: two starts in one tick leave the first
    // playlist no song to fade out, and the second starts at once (the same
    // two calls a settle apart fade the first playlist's song out first).
    {"two starts in one tick: the second playlist starts at once, the first's song never plays",
     {{0, 0, {{6, 0, -1}}}, {0, 0, {{4, 0, -1}}}, {0, 0, {{1, 0, -1}, {7, 0, -1}}}},
     {{OP_START, 2, 0, 0, 0}, {OP_START, 0, 0, 0, 1}, {OP_MIX, 30, 0, 0, 0}}},
    // Found by the random run (seed 1119060330), shrunk.
    {"a pause, a stop and the resume in one tick: the song plays on",
     {{0, 0, {{7, 0, -1}, {5, 35765, 91330}, {1, 0, -1}}},
      {0, 0, {{3, 0, -1}, {4, 37565, 40210}, {6, 0, -1}}},
      {0, 0, {{2, 0, -1}, {0, 0, -1}}}},
     {{OP_START, 1, 0, 0, 0},
      {OP_PAUSE, 0, 0, 0, 0},
      {OP_EFFECT, 0, 0, 0, 0},
      {OP_STOP, 0, 0, 0, 0},
      {OP_RESUME, 0, 0, 0, 1},
      {OP_MIX, 1, 0, 0, 0}}},
    // Found by the random run (seed 3168460759), shrunk: the model had the
    // song come in at the level the suspension's fade had reached.
    {"a song the game starts while suspended stays silent",
     {{1, 0, {{3, 0, -1}, {7, 0, -1}, {0, 0, -1}}}, {1, 0, {{2, 0, -1}, {4, 0, -1}}}, {0, 0, {{5, 0, -1}}}},
     {{OP_SUSPEND, 1, 0, 0, 0}, {OP_START, 0, 0, 0, 1}, {OP_MIX, 30, 0, 0, 0}}},
    // Found by the random run (seed 3724015399), shrunk: the call gave 1
    // although the song had played out.
    {"loop points are refused once the playlist has ended and no song plays",
     {{0, 0, {{6, 0, -1}}}, {0, 0, {{4, 0, -1}}}, {0, 0, {{0, 0, -1}, {7, 0, -1}}}},
     {{OP_START, 2, 0, 0, 0}, {OP_MIX, 20, 0, 0, 0}, {OP_SONGLOOP, 441, 881, 0, 0}}},
    {"after a stop the song playing out is suspended like any other",
     {{0, 0, {{6, 0, -1}}}, {0, 0, {{4, 0, -1}}}, {0, 0, {{5, 0, -1}}}},
     {{OP_START, 0, 0, 0, 0},
      {OP_MIX, 4, 0, 0, 0},
      {OP_STOP, 0, 0, 0, 0},
      {OP_SUSPEND, 1, 0, 0, 0},
      {OP_MIX, 30, 0, 0, 0}}},
    // Found by the random run (seed 2969854782), shrunk: the next song comes
    // in silent, a drop from the level the suspension's fade had reached.
    {"a song that starts during a suspension's fade comes in at the level the fade has reached",
     {{1, 1, {{4, 0, -1}, {7, 0, -1}, {6, 0, -1}}},
      {1, 0, {{5, 0, -1}, {0, 0, -1}, {3, 0, -1}}},
      {1, 0, {{1, 0, -1}, {2, 0, -1}}}},
     {{OP_START, 2, 0, 0, 0}, {OP_MIX, 6, 0, 0, 0}, {OP_SUSPEND, 1, 0, 0, 0}, {OP_MIX, 4, 0, 0, 0}}},
    // Found by the random run (seed 3168460749, 1893047747), shrunk: the
    // suspension's fade runs on the clock, not on the mixed output, so with
    // an output mixed faster than real time the song is still near full
    // level where it should be at 0.8.
    {"a suspension fades over a second of mixed output",
     {{1, 0, {{0, 0, -1}, {7, 0, -1}, {2, 0, -1}}}, {0, 0, {{5, 0, -1}}}, {1, 0, {{4, 0, -1}}}},
     {{OP_START, 0, 0, 0, 0}, {OP_MIX, 4, 0, 0, 0}, {OP_SUSPEND, 1, 0, 0, 0}, {OP_MIX, 30, 0, 0, 0}}},
    // Found by the random run (seed 1745852017), shrunk: ducking's attack and
    // release run on the clock too.
    {"ducking's attack and release are counted in mixed output",
     {{0, 0, {{6, 0, -1}}}, {0, 0, {{2, 0, -1}, {5, 0, -1}}}, {1, 0, {{1, 0, -1}}}},
     {{OP_START, 1, 0, 0, 0}, {OP_DUCKING, -6, 40, 700, 0}, {OP_EFFECT, 1, 0, 0, 0}, {OP_MIX, 30, 0, 0, 0}}},
    {"a song shorter than the crossfade is heard, the crossfades into and out of it shortened to fit",
     {{0, 0, {{3, 0, -1}, {0, 0, -1}, {2, 0, -1}}}, {0, 0, {{4, 0, -1}}}, {0, 0, {{5, 0, -1}}}},
     {{OP_CROSSFADE, 600, 0, 0, 0}, {OP_START, 0, 0, 0, 0}, {OP_MIX, 40, 0, 0, 0}}},
    // Found by the random run (seed 2148960685), shrunk: the start of the
    // next song is reported a block before its first frame is mixed.
    {"a next-song crossfade reports the new song at the settle that begins it",
     {{1, 0, {{3, 0, -1}, {0, 2268, 3149}, {5, 0, -1}}},
      {1, 0, {{7, 0, -1}, {6, 0, -1}, {2, 0, -1}}},
      {0, 0, {{4, 0, -1}, {1, 0, -1}}}},
     {{OP_CROSSFADE, 150, 0, 0, 0}, {OP_START, 2, 0, 0, 0}, {OP_MIX, 50, 0, 0, 0}}},
    // Found by the random run (seed 422661057), shrunk: a marked effect
    // started while ducking is off is never counted, so the music stays at
    // full level once ducking is turned on while that effect plays.
    {"an effect that plays when ducking is turned on ducks the music",
     {{0, 0, {{2, 0, -1}, {6, 0, -1}}}, {0, 0, {{1, 0, -1}}}, {0, 0, {{4, 0, -1}}}},
     {{OP_EFFECT, 2, 0, 0, 0}, {OP_DUCKING, -10, 0, 120, 0}, {OP_START, 0, 0, 0, 1}, {OP_MIX, 10, 0, 0, 0}}},
    // Found by the random run (seed 1454424984), shrunk: the song of a
    // looping playlist is silent from the switch's first block on, instead
    // of going out along the crossfade's cosine.
    {"a playlist switch crossfades out a song of a looping playlist",
     {{0, 1, {{2, 0, -1}, {6, 0, -1}, {1, 0, -1}}}, {0, 0, {{0, 0, -1}, {5, 0, -1}}}, {1, 0, {{4, 0, -1}}}},
     {{OP_START, 0, 0, 0, 0}, {OP_CROSSFADE, 600, 0, 0, 0}, {OP_START, 1, 0, 0, 0}, {OP_MIX, 20, 0, 0, 0}}},
    // Found by the random run (seed 3168460754), shrunk: the song playing
    // out after the stop is dropped at once instead of crossfaded.
    {"after a stop, a start with a crossfade set crossfades from the song playing out",
     {{0, 0, {{4, 0, -1}, {3, 0, -1}, {6, 0, -1}}},
      {1, 0, {{1, 0, -1}, {0, 0, -1}, {7, 0, -1}}},
      {0, 1, {{2, 0, -1}, {5, 0, -1}}}},
     {{OP_START, 1, 0, 0, 0},
      {OP_STOP, 0, 0, 0, 0},
      {OP_CROSSFADE, 150, 0, 0, 0},
      {OP_START, 1, 0, 0, 0},
      {OP_MIX, 20, 0, 0, 0}}},
};

// Sequences where the music still differs from the model: open faults,
// run with --gtest_also_run_disabled_tests. The random run finds more of
// this kind: two or three calls in one tick around a pause, a stop or a
// crossfade, where a song is or is not chosen yet.
const Case_s kOpen[] = {
    // Found by the random run (seed 14494987), shrunk: after a stop while
    // muted, the start with a crossfade set does not report the end of the
    // song playing out where the model does.
    {"a start after a stop, muted, with a crossfade set",
     {{0, 0, {{2, 0, -1}, {5, 0, -1}, {7, 11170, 11610}}},
      {0, 0, {{6, 0, -1}, {0, 1216, 1656}, {4, 0, -1}}},
      {0, 1, {{1, 6691, 7131}, {3, 0, -1}}}},
     {{OP_START, 2, 0, 0, 0},
      {OP_START, 0, 0, 0, 0},
      {OP_MIX, 1, 0, 0, 0},
      {OP_STOP, 0, 0, 0, 1},
      {OP_MUTE, 1, 0, 0, 0},
      {OP_CROSSFADE, 600, 0, 0, 0},
      {OP_START, 2, 0, 0, 0},
      {OP_MIX, 12, 0, 0, 0}}},
};
;

TEST_F(MusicModelTest, FoundSequencesSoundAsTheModelSays) {
    for (const Case_s& c : kFound) {
        SCOPED_TRACE(c.name);
        const Finding_s f = run(c);
        EXPECT_FALSE(f.failed) << f.kind << " at step " << f.step << ": " << f.detail;
    }
}

TEST_F(MusicModelTest, DISABLED_OpenSequencesSoundAsTheModelSays) {
    for (const Case_s& c : kOpen) {
        SCOPED_TRACE(c.name);
        const Finding_s f = run(c);
        EXPECT_FALSE(f.failed) << f.kind << " at step " << f.step << ": " << f.detail;
    }
}

}  // namespace
