// MusicModel: what a listener should hear from the music, written plainly
// from the documented behaviour (sndMusicManagerFMod.h, sndMusicExt.h and the
// rules of the test control) and not from the manager's code, so that the
// two can be compared.
//
// The model takes the same calls as the manager, at the same positions of
// the mixed output, and is stepped frame by frame through every block the
// engine mixes. For each frame it knows which songs sound and at which gain
// (1 = the song at music volume 1.0, no fade); for each step it knows the
// events the game receives. It has no threads and no engine.
//
// Levels are products of independent parts: the song's own envelope (full,
// a crossfade's sin or cos, the one-second fade of a playlist change, a
// short drop), the suspension fade, the ducking, the mute and the music
// volume. A paused song is silent and holds its position while every
// envelope goes on counting.
//
// Where the documents leave a point open, the model takes the plain reading
// and says so in a comment marked "Assumption:".
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sndMusicExt.h"

namespace musicmodel {

const int kRate = 44100;  ///< output frames per second
const double kHalfPi = 1.5707963267948966;
/// The one-second fades (suspension, playlist change) move this far a frame.
const double kFadeStep = 1.0 / kRate;
/// The longest "short ramp" with which a dropped song may still be heard.
const int kDropFrames = kRate / 20;

struct Song_s {
    std::string path;
    int64_t frames;  ///< length in frames (songs are written at the output rate)
};

struct Entry_s {
    int song;
    bool looped;  ///< added with loop points
    int64_t loopStart, loopEnd;
};

struct List_s {
    std::string name;
    std::vector<Entry_s> entries;
    bool repeat;    ///< PLAYLIST_REPEAT
    bool loopMode;  ///< PLAYLIST_LOOP: songs opened looping
};

struct Event_s {
    int type;
    std::string path, list, previous;
    bool operator==(const Event_s& o) const {
        return type == o.type && path == o.path && list == o.list && previous == o.previous;
    }
    std::string text() const {
        static const char* names[] = {"?", "STARTED", "ENDED", "PLAYLIST_ENDED", "SWITCHED", "FAILED", "LOST"};
        std::string t = (type >= 1 && type <= 6) ? names[type] : "?";
        t += "(";
        if (!path.empty()) t += path.substr(path.find_last_of("/\\") + 1) + " ";
        t += list;
        if (type == SND_MUSIC_PLAYLIST_SWITCHED) t += " <- \"" + previous + "\"";
        return t + ")";
    }
};

/// Gains of one mixed frame: per song, the summed gain of its voices, and
/// whether two voices of the song overlap (their tones may cancel).
struct FrameGain_s {
    std::vector<float> gain;
    std::vector<unsigned char> overlap;
    /// Per song: a voice of it is being dropped (a short ramp of any length
    /// up to kDropFrames, its gain anywhere from 0 to the model's).
    std::vector<unsigned char> drop;
};

class Model {
public:
    enum e_Env { ENV_FULL, ENV_IN, ENV_OUT, ENV_FADE_OUT, ENV_FADE_IN, ENV_DROP };

    struct Voice_s {
        int song, list, entry;
        int64_t pos = 0;  ///< frames of the song played
        int64_t len = 0;
        bool loopWhole = false;    ///< opened looping (PLAYLIST_LOOP)
        bool loopOn = false;       ///< loop points apply
        bool wrapPending = false;  ///< past loopEnd: to the end, then from the start, then loops
        int64_t loopStart = 0, loopEnd = 0;
        e_Env env = ENV_FULL;
        double angle = 0.0, rate = 0.0;  ///< crossfade angle and its step a frame
        double level = 1.0;              ///< linear fades and drops
        double dropStep = 0.0;
        bool current = false;   ///< the song playing now (not an outgoing one)
        bool fadedOut = false;  ///< its change fade has reached silence
        /// Its own suspension level: 1 (the common fade alone) unless the
        /// game started it while suspended, when it starts at 0; it moves
        /// as the common fade does, and the lower of the two applies.
        double susp = 1.0;
        bool loops() const { return loopWhole || loopOn; }
    };

    Model(const std::vector<Song_s>& songs, const std::vector<List_s>& lists) : m_songs(songs), m_lists(lists) {
        for (const List_s& l : lists) m_played.push_back(std::vector<bool>(l.entries.size(), false));
    }

    // ---- Calls of the game, at the present output position ----------------

    void startPlayList(int list) {
        if (list == m_cur && m_queued >= 0) {
            // The last start wins: the change is called off, and a song
            // fading out for it comes back from the level reached.
            m_queued = -1;
            if (m_changeFade) {
                m_changeFade = false;
                for (Voice_s& v : m_voices)
                    if (v.current && v.env == ENV_FADE_OUT) v.env = ENV_FADE_IN;
            }
            return;
        }
        if (list == m_cur || list == m_queued) return;
        const GameStart game(*this);
        // Starting a playlist when none is current ends the pause (the
        // manager's header and the README's table of states).
        if (m_paused && m_cur < 0) m_paused = false;
        // A playlist started in this tick whose first song has not been
        // heard (no settle, no frame mixed since) has no song to fade out:
        // the manager chooses a song on its thread's tick, so the second
        // start of one tick switches at once and the first song never
        // starts.
        if (m_unheard >= 0 && m_unheard < (int)m_voices.size() && m_voices[m_unheard].current && !m_paused &&
            !m_changeFade && m_cur >= 0) {
            unstartUnheard();
            switchTo(list);
            return;
        }
        // Without a crossfade, a start while paused begins the song's
        // one-second fade-out at once: a paused song's envelopes go on
        // counting, and a fade that completes during the pause has the new
        // playlist start at the resume (settle).
        // Assumption: with a crossfade set, a start while paused waits for
        // the resume (the pause holds until then); the last one named is the
        // one that starts.
        const Voice_s* heard = currentVoice();
        if ((m_paused && (m_crossfadeMs > 0 || !heard || heard->list != m_cur)) || m_changeFade) {
            m_queued = list;
            return;
        }
        Voice_s* v = currentVoice();
        if (!v) {
            switchTo(list);
        } else if (m_crossfadeMs > 0) {
            // The song heard and the new playlist's first song share one
            // equal-power law from the song's present gain on; an older
            // outgoing song is dropped.
            // Assumption: the events say the switch first, then the end of
            // a song it drops, then the new song's start.
            becomeCurrent(list);
            dropOutgoing(v);
            const double g0 = std::min(1.0, std::max(0.0, envGain(*v)));
            const double a0 = std::acos(g0);
            const double rate = kHalfPi / ((double)m_crossfadeMs * kRate / 1000.0);
            v->current = false;
            v->env = ENV_OUT;
            v->angle = a0;
            v->rate = rate;
            selectNext();
            Voice_s* n = currentVoice();
            if (n) {
                n->env = ENV_IN;
                n->angle = a0;
                n->rate = rate;
            }
            // v may be the voice list's first element; look it up again.
            finishCrossfadesAtStart();
        } else if (m_cur >= 0 && !m_paused && m_suspendTarget == 0.0 && std::min(m_suspend, v->susp) <= 0.0) {
            // Suspended and already silent: the fade-out continues from the
            // level reached (silence), so the change completes at once; the
            // events say the switch first, then the end of the song it
            // drops, as for a switch that drops a song.
            becomeCurrent(list);
            drop(*v);
            selectNextUnheard();
        } else if (m_cur >= 0) {
            // The one-second fade-out, then the new playlist.
            m_queued = list;
            m_changeFade = true;
            v->level = std::min(1.0, std::max(0.0, envGain(*v)));
            v->env = ENV_FADE_OUT;
        } else {
            // Assumption: with no playlist current (stopped) and crossfades
            // off, the song still playing out gives way at once with a short
            // ramp, and the new playlist starts at once.
            becomeCurrent(list);
            const Voice_s saved = *v;
            const int vi = (int)(v - &m_voices[0]);
            drop(*v);
            const size_t endedEvent = m_events.size() - 1;
            selectNextUnheard();
            if (m_unheard >= 0) {
                m_unheardDrop = vi;
                m_unheardDropSaved = saved;
                m_unheardDropEvent = endedEvent;
            }
        }
    }

    void stopPlayList() {
        if (m_cur < 0 && m_queued < 0) return;
        // A song a start of this tick chose never starts: the music thread
        // chooses on its tick, and then no playlist is current. A song
        // playing out that the start dropped plays on.
        takeBackUnheard();
        m_unheard = -1;
        m_unheardDrop = -1;
        m_selectAtResume = false;
        m_cur = -1;
        m_queued = -1;
        if (m_changeFade) {
            // Assumption: a change fade that a stop cancels turns round and
            // brings the song back at the speed of the one-second fade.
            m_changeFade = false;
            for (Voice_s& v : m_voices)
                if (v.current && v.env == ENV_FADE_OUT) v.env = ENV_FADE_IN;
        }
    }

    void suspend(bool on) {
        m_suspendTarget = on ? 0.0 : 1.0;
        // The song a start of this tick chose is chosen on the music
        // thread's tick, after the suspension: it starts silent.
        if (on && m_unheard >= 0 && m_unheard < (int)m_voices.size()) m_voices[m_unheard].susp = 0.0;
    }

    void pause() {
        if (m_paused) return;
        m_paused = true;
        // The song a start of this tick chose is chosen on the music
        // thread's tick, which the pause defers to the resume (the manager's
        // header: a pause defers MUSIC_SELECT to the resume).
        // A song playing out that this start dropped gives way only then.
        if (takeBackUnheard()) m_selectAtResume = true;
    }

    void resume() {
        if (!m_paused) return;
        const GameStart game(*this);
        m_paused = false;
        if (m_selectAtResume) {
            m_selectAtResume = false;
            // A playlist started during the pause takes over at once: its
            // predecessor never had a song.
            if (m_queued >= 0) becomeCurrent(m_queued);
            Voice_s* playing = currentVoice();
            if (playing && m_cur >= 0 && playing->list != m_cur) drop(*playing);
            if (m_cur >= 0 && !currentVoice()) selectNextUnheard();
        }
        for (size_t i = 0; i < m_voices.size();) {
            if (m_voices[i].env == ENV_OUT && m_voices[i].angle >= kHalfPi - 1e-9) {
                ended(m_voices[i]);
                m_voices.erase(m_voices.begin() + i);
            } else {
                ++i;
            }
        }
        // A change's fade that completed during the pause completes the
        // change now (the README: a running fade completes at the resume).
        completeChange();
        if (m_queued >= 0 && !m_changeFade) {
            const int q = m_queued;
            m_queued = -1;
            startPlayList(q);
        }
    }

    void setMute(bool on) { m_muted = on; }
    void setVolume(double v) { m_volume = v; }
    void setCrossfade(unsigned ms) { m_crossfadeMs = std::min(ms, (unsigned)SND_MUSIC_CROSSFADE_MAX_MS); }
    void setGapless(bool on) { m_gapless = on; }
    int setDucking(double db, unsigned attackMs, unsigned releaseMs) {
        if (db > 0.0 || db < -96.0) return 0;
        m_duckSetDb = db;
        m_attackMs = attackMs;
        m_releaseMs = releaseMs;
        return 1;
    }
    /// A marked effect of `frames` starts now.
    void playEffect(int64_t frames) { m_effectEnds.push_back(m_pos + frames); }

    int setSongLoop(int64_t loopStart, int64_t loopEnd) {
        Voice_s* v = currentVoice();
        // A song a start of this tick chose does not play before the music
        // thread's tick: no streamed song plays yet.
        if (v && m_unheard >= 0 && m_unheard < (int)m_voices.size() && v == &m_voices[m_unheard]) return 0;
        if (!v || loopStart > loopEnd || loopEnd >= v->len) return 0;
        v->loopOn = true;
        v->loopStart = loopStart;
        v->loopEnd = loopEnd;
        v->wrapPending = v->pos > loopEnd;
        return 1;
    }

    /// The music thread has applied the calls made so far (a settle after a
    /// call, or a block mixed): a song they started has been chosen.
    void settleCalls() {
        m_unheard = -1;
        m_unheardDrop = -1;
    }

    // ---- The output ---------------------------------------------------------

    /// Mixes `frames` frames, appending each frame's gains to `out`, then
    /// does what the settle after the block handles.
    void mix(int frames, std::vector<FrameGain_s>* out) {
        settleCalls();
        for (int i = 0; i < frames; ++i) {
            if (out) out->push_back(frameGains());
            advance();
            ++m_pos;
        }
        settle();
    }

    // ---- What the test reads -------------------------------------------------

    const std::vector<Event_s>& events() const { return m_events; }
    int64_t position() const { return m_pos; }
    bool paused() const { return m_paused; }
    unsigned crossfadeMs() const { return m_crossfadeMs; }
    bool gapless() const { return m_gapless; }
    const std::vector<Voice_s>& voices() const { return m_voices; }
    /// The song playing now, or null.
    const Voice_s* playing() const {
        for (const Voice_s& v : m_voices)
            if (v.current) return &v;
        return nullptr;
    }
    /// Frames of the current playlist's song still to play before its
    /// successor is arranged at the latest (crossfade or gapless join);
    /// -1 when no such arrangement is ahead.
    int64_t framesToLookAhead(unsigned crossfadeMs) const {
        const Voice_s* v = playing();
        if (!v || m_cur < 0 || v->list != m_cur || v->loops() || m_changeFade) return -1;
        const int64_t c = crossfadeFrames(*v, crossfadeMs);
        return v->len - v->pos - c;
    }

    /// The model's state in a line, for a report.
    std::string describe() const {
        static const char* envs[] = {"full", "in", "out", "fade-out", "fade-in", "drop"};
        char text[160];
        snprintf(text, sizeof text,
                 "playlist %s queued %s%s%s suspend %.3f duck %.2f dB; songs:", listName(m_cur).c_str(),
                 listName(m_queued).c_str(), m_paused ? " paused" : "", m_muted ? " muted" : "", m_suspend, m_duckDb);
        std::string t = text;
        for (const Voice_s& v : m_voices) {
            snprintf(text, sizeof text, " [song %d %lld/%lld %s %.3f%s]", v.song, (long long)v.pos, (long long)v.len,
                     envs[v.env], envGain(v), v.current ? " current" : "");
            t += text;
        }
        return t;
    }

private:
    // ---- Songs and playlists ----------------------------------------------------

    Voice_s* currentVoice() {
        for (Voice_s& v : m_voices)
            if (v.current) return &v;
        return nullptr;
    }
    const std::string& listName(int list) const {
        static const std::string none;
        return list >= 0 ? m_lists[list].name : none;
    }
    void event(int type, const std::string& path, int list, const std::string& previous = "") {
        m_events.push_back({type, path, listName(list), previous});
    }
    void ended(const Voice_s& v) { event(SND_MUSIC_SONG_ENDED, m_songs[v.song].path, v.list); }

    /// The entry the playlist plays next: the first one not yet played, or
    /// after the last the first again when it repeats; -1 when it ends.
    int peekNext(int list) const {
        const std::vector<bool>& played = m_played[list];
        for (size_t i = 0; i < played.size(); ++i)
            if (!played[i]) return (int)i;
        return m_lists[list].repeat && !played.empty() ? 0 : -1;
    }
    /// Takes the next entry (marks it played); -1 when the playlist ends,
    /// which clears its marks.
    int takeNext(int list) {
        int e = peekNext(list);
        std::vector<bool>& played = m_played[list];
        bool all = true;
        for (bool p : played) all = all && p;
        if (all) std::fill(played.begin(), played.end(), false);
        if (e >= 0) played[e] = true;
        return e;
    }

    /// Starts the entry's song now, at full envelope.
    Voice_s& startVoice(int list, int entry) {
        const Entry_s& e = m_lists[list].entries[entry];
        Voice_s v;
        v.song = e.song;
        v.list = list;
        v.entry = entry;
        v.len = m_songs[e.song].frames;
        v.loopWhole = m_lists[list].loopMode;
        if (e.looped) {
            v.loopOn = true;
            v.loopStart = e.loopStart;
            v.loopEnd = e.loopEnd;
        }
        v.current = true;
        v.susp = m_nextSusp;
        for (Voice_s& o : m_voices) o.current = false;
        m_voices.push_back(v);
        event(SND_MUSIC_SONG_STARTED, m_songs[e.song].path, list);
        return m_voices.back();
    }

    /// The next song of the current playlist starts now, or it ends.
    void selectNext() {
        if (m_cur < 0) return;
        const int e = takeNext(m_cur);
        if (e >= 0) {
            startVoice(m_cur, e);
        } else {
            event(SND_MUSIC_PLAYLIST_ENDED, "", m_cur);
            m_cur = -1;
        }
    }

    /// The playlist becomes the current one; the one before forgets what it
    /// played.
    void becomeCurrent(int list) {
        const std::string previous = listName(m_cur);
        if (m_cur >= 0) std::fill(m_played[m_cur].begin(), m_played[m_cur].end(), false);
        m_cur = list;
        m_queued = -1;
        m_changeFade = false;
        event(SND_MUSIC_PLAYLIST_SWITCHED, "", list, previous);
    }
    /// The playlist becomes the current one and its first pick starts.
    void switchTo(int list) {
        becomeCurrent(list);
        selectNextUnheard();
    }
    /// selectNext for a game's call: the song it starts is not heard before
    /// the next settle (settleCalls).
    void selectNextUnheard() {
        const size_t before = m_events.size();
        selectNext();
        Voice_s* v = currentVoice();
        if (v && m_events.size() > before && m_events.back().type == SND_MUSIC_SONG_STARTED) {
            m_unheard = (int)(v - &m_voices[0]);
            m_unheardEvent = m_events.size() - 1;
        }
    }
    /// The song a start of this tick chose is taken back (it was not chosen
    /// yet), and a song playing out that the start dropped plays on; false
    /// when there is none.
    bool takeBackUnheard() {
        if (m_unheard < 0 || m_unheard >= (int)m_voices.size() || !m_voices[m_unheard].current) return false;
        const int dropped = m_unheardDrop;
        unstartUnheard();
        if (dropped >= 0 && dropped < (int)m_voices.size()) {
            m_voices[dropped] = m_unheardDropSaved;
            m_events.erase(m_events.begin() + m_unheardDropEvent);
        }
        m_unheardDrop = -1;
        return true;
    }
    /// The song a start of this tick chose, not yet heard, is taken back:
    /// its start event, its voice and its played mark.
    void unstartUnheard() {
        if (m_unheardDrop > m_unheard) --m_unheardDrop;
        Voice_s& v = m_voices[m_unheard];
        m_played[v.list][v.entry] = false;
        m_events.erase(m_events.begin() + m_unheardEvent);
        m_voices.erase(m_voices.begin() + m_unheard);
        m_unheard = -1;
    }

    /// A voice gives way at once with a short ramp; reported ended now.
    void drop(Voice_s& v) {
        ended(v);
        v.level = std::max(0.0, std::min(1.0, envGain(v)));
        v.dropStep = v.level / kDropFrames;
        v.env = ENV_DROP;
        v.current = false;
    }
    /// Drops every outgoing voice but `keep`.
    void dropOutgoing(const Voice_s* keep) {
        for (Voice_s& o : m_voices)
            if (&o != keep && !o.current && o.env != ENV_DROP) drop(o);
    }
    /// A crossfade that begins at its end (the song heard was already
    /// silent) is over at once.
    void finishCrossfadesAtStart() {
        for (size_t i = 0; i < m_voices.size();) {
            Voice_s& v = m_voices[i];
            if (v.env == ENV_OUT && v.angle >= kHalfPi - 1e-9) {
                ended(v);
                m_voices.erase(m_voices.begin() + i);
            } else {
                if (v.env == ENV_IN && v.angle >= kHalfPi - 1e-9) v.env = ENV_FULL;
                ++i;
            }
        }
    }

    int64_t crossfadeFrames(const Voice_s& v, unsigned ms) const {
        const int next = peekNext(m_cur);
        if (next < 0) return 0;
        const int64_t inLen = m_songs[m_lists[m_cur].entries[next].song].frames;
        return std::min<int64_t>({(int64_t)ms * kRate / 1000, v.len / 2, inLen / 2});
    }

    // ---- Frame by frame ---------------------------------------------------------

    /// A next-song crossfade begins at the first settle at or after the
    /// point C frames before the playing song's last frame, and lasts until
    /// that song's end.
    void lookAhead() {
        if (m_paused || m_cur < 0 || m_crossfadeMs == 0 || m_changeFade) return;
        Voice_s* v = currentVoice();
        if (!v || v->list != m_cur || v->loops()) return;
        const int64_t c = crossfadeFrames(*v, m_crossfadeMs);
        if (c <= 0 || v->len - v->pos > c) return;
        // Assumption: a next-song crossfade that begins while the playing
        // song is still coming in (its own crossfade under way) treats it as
        // a switch does: the older outgoing song is dropped and the two
        // songs share one law from the playing song's present gain.
        dropOutgoing(v);
        const double g0 = std::min(1.0, std::max(0.0, envGain(*v)));
        const double a0 = std::acos(g0);
        const double rate = kHalfPi / (double)(v->len - v->pos);
        const int entry = takeNext(m_cur);
        const int vi = (int)(v - &m_voices[0]);
        m_nextSusp = v->susp;
        Voice_s& n = startVoice(m_cur, entry);
        m_nextSusp = 1.0;
        Voice_s& out = m_voices[vi];
        out.current = false;
        out.env = ENV_OUT;
        out.angle = a0;
        out.rate = rate;
        n.env = ENV_IN;
        n.angle = a0;
        n.rate = rate;
        finishCrossfadesAtStart();
    }

    double envGain(const Voice_s& v) const {
        switch (v.env) {
        case ENV_FULL: return 1.0;
        case ENV_IN: return std::sin(std::min(v.angle, kHalfPi));
        case ENV_OUT: return std::cos(std::min(v.angle, kHalfPi));
        default: return v.level;
        }
    }

    double duckGain() const { return std::pow(10.0, m_duckDb / 20.0); }

    FrameGain_s frameGains() const {
        FrameGain_s f;
        f.gain.assign(m_songs.size(), 0.0f);
        f.overlap.assign(m_songs.size(), 0);
        f.drop.assign(m_songs.size(), 0);
        if (m_paused || m_muted) return f;
        const double common = m_volume * duckGain();
        for (const Voice_s& v : m_voices) {
            const double g = envGain(v) * std::min(m_suspend, v.susp) * common;
            if (f.gain[v.song] > 0.0f && g > 0.0) f.overlap[v.song] = 1;
            if (v.env == ENV_DROP && g > 0.0) f.drop[v.song] = 1;
            f.gain[v.song] += (float)g;
        }
        return f;
    }

    void advance() {
        // The common envelopes.
        if (m_suspend < m_suspendTarget) m_suspend = std::min(m_suspendTarget, m_suspend + kFadeStep);
        if (m_suspend > m_suspendTarget) m_suspend = std::max(m_suspendTarget, m_suspend - kFadeStep);
        for (Voice_s& v : m_voices) {
            if (v.susp < m_suspendTarget) v.susp = std::min(m_suspendTarget, v.susp + kFadeStep);
            if (v.susp > m_suspendTarget) v.susp = std::max(m_suspendTarget, v.susp - kFadeStep);
        }
        // An effect counts until the settle after its end.
        const double aim = m_effectEnds.empty() ? 0.0 : m_duckSetDb;
        if (m_duckDb > aim) {
            const double step = m_attackMs ? -m_duckSetDb / ((double)m_attackMs * kRate / 1000.0) : 1e9;
            m_duckDb = std::max(aim, m_duckDb - step);
        } else if (m_duckDb < aim || (m_duckDb < 0.0 && aim == 0.0)) {
            const double step =
                m_releaseMs && m_duckSetDb < 0.0 ? -m_duckSetDb / ((double)m_releaseMs * kRate / 1000.0) : 1e9;
            m_duckDb = std::min(aim, m_duckDb + step);
        }

        // The songs' envelopes go on counting while paused; their positions
        // hold. A voice started in this frame (a gapless join) is stepped
        // from the next frame on.
        const size_t count = m_voices.size();
        std::vector<char> gone(count, 0);
        for (size_t i = 0; i < count; ++i) {
            switch (m_voices[i].env) {
            case ENV_IN:
                m_voices[i].angle += m_voices[i].rate;
                if (m_voices[i].angle >= kHalfPi) m_voices[i].env = ENV_FULL;
                break;
            case ENV_OUT:
                m_voices[i].angle = std::min(kHalfPi, m_voices[i].angle + m_voices[i].rate);
                // A crossfade that completes during a pause has the outgoing
                // song closed at the resume (a running fade completes there).
                if (m_voices[i].angle >= kHalfPi - 1e-9 && !m_paused) {
                    ended(m_voices[i]);
                    gone[i] = 1;
                }
                break;
            case ENV_FADE_OUT:
                m_voices[i].level = std::max(0.0, m_voices[i].level - kFadeStep);
                if (m_voices[i].level <= 0.0) m_voices[i].fadedOut = true;
                break;
            case ENV_FADE_IN:
                m_voices[i].level = std::min(1.0, m_voices[i].level + kFadeStep);
                if (m_voices[i].level >= 1.0) m_voices[i].env = ENV_FULL;
                break;
            case ENV_DROP:
                m_voices[i].level -= m_voices[i].dropStep;
                gone[i] = m_voices[i].level <= 0.0;
                break;
            default: break;
            }
            if (!gone[i] && !m_paused && m_voices[i].env != ENV_DROP) gone[i] = advancePosition(i);
        }
        for (size_t i = count; i-- > 0;)
            if (gone[i]) m_voices.erase(m_voices.begin() + i);
    }

    /// One frame of the song played; true when it has ended.
    bool advancePosition(size_t index) {
        Voice_s& v = m_voices[index];
        ++v.pos;
        if (v.loopOn && !v.wrapPending && v.pos == v.loopEnd + 1) v.pos = v.loopStart;
        if (v.pos < v.len) return false;
        if (v.loopWhole || v.wrapPending) {
            v.pos = 0;
            v.wrapPending = false;
            return false;
        }
        ended(v);
        if (v.current && m_cur >= 0 && v.list == m_cur) {
            v.current = false;
            if (m_changeFade) {
                // Assumption: a song that ends during the fade before a
                // playlist change completes the change (at the settle).
                m_changeDone = true;
            } else if (m_gapless && m_crossfadeMs == 0 && peekNext(m_cur) >= 0) {
                // Gapless: the next song's first frame right after the last.
                m_nextSusp = v.susp;
                startVoice(m_cur, takeNext(m_cur));
                m_nextSusp = 1.0;
            } else {
                m_needNext = true;
                m_needNextSusp = v.susp;
            }
        }
        return true;
    }

    /// What the settle after a mixed block handles: the release of ducking
    /// effects that ended, a finished change fade, the next song after a
    /// song that ended inside the block.
    /// A change whose fade has reached silence (or whose song ended): the
    /// faded song is closed and the new playlist starts. A pause defers
    /// both to the resume: a song's end and a fade's completion take effect
    /// there.
    void completeChange() {
        if (!m_changeFade || m_paused) return;
        bool done = m_changeDone;
        for (size_t i = 0; i < m_voices.size(); ++i)
            if (m_voices[i].current && m_voices[i].fadedOut) {
                ended(m_voices[i]);
                m_voices.erase(m_voices.begin() + i);
                done = true;
                break;
            }
        if (done) {
            m_changeDone = false;
            const GameStart game(*this);
            const int q = m_queued;
            switchTo(q);
        }
    }

    void settle() {
        m_effectEnds.erase(
            std::remove_if(m_effectEnds.begin(), m_effectEnds.end(), [&](int64_t end) { return end <= m_pos; }),
            m_effectEnds.end());
        completeChange();
        if (m_needNext) {
            m_needNext = false;
            // The fade goes on over the song that follows one that ended.
            m_nextSusp = m_needNextSusp;
            selectNext();
            m_nextSusp = 1.0;
        }
        // A crossfade whose first frame is the next one mixed begins at this
        // settle: the first at or after its point.
        lookAhead();
    }

    std::vector<Song_s> m_songs;
    std::vector<List_s> m_lists;
    std::vector<std::vector<bool>> m_played;
    std::vector<Voice_s> m_voices;
    std::vector<Event_s> m_events;
    int64_t m_pos = 0;
    int m_cur = -1, m_queued = -1;
    bool m_changeFade = false, m_changeDone = false, m_needNext = false;
    bool m_paused = false, m_muted = false;
    double m_volume = 1.0, m_suspend = 1.0, m_suspendTarget = 1.0;
    /// The own suspension level of the next voice started (startVoice), and
    /// that of a song that ended for the one the settle starts after it.
    double m_nextSusp = 1.0, m_needNextSusp = 1.0;
    /// Songs the game's calls start while suspended stay silent (the
    /// manager's header: songs started and playlists changed during a
    /// suspension stay silent); a song that follows one that ended keeps
    /// the fade it was under.
    struct GameStart {
        Model& m;
        double before;
        explicit GameStart(Model& model) : m(model), before(model.m_nextSusp) {
            m.m_nextSusp = m.m_suspendTarget == 0.0 ? 0.0 : 1.0;
        }
        ~GameStart() { m.m_nextSusp = before; }
    };
    unsigned m_crossfadeMs = 0;
    bool m_gapless = false;
    /// The voice a start of this tick chose and its event (settleCalls).
    int m_unheard = -1;
    /// A pause came before the chosen song could start: it starts at the
    /// resume.
    bool m_selectAtResume = false;
    /// The song playing out that the start of this tick dropped: where it
    /// is, as it was, and its end event.
    int m_unheardDrop = -1;
    Voice_s m_unheardDropSaved;
    size_t m_unheardDropEvent = 0;
    size_t m_unheardEvent = 0;
    double m_duckSetDb = 0.0, m_duckDb = 0.0;
    unsigned m_attackMs = 0, m_releaseMs = 0;
    std::vector<int64_t> m_effectEnds;
};

}  // namespace musicmodel
