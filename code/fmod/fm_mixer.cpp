// The mixer: every active channel (a sample or a stream) and every playing
// module is resampled (linear, cubic or sinc, by the mixer type set with
// FSOUND_SetMixer) and added into a 32-bit stereo accumulator, which is
// clipped to the 16-bit output block.
//
// Sections:
//   levels     what a channel is heard at: gains that glide to the level set
//   runs       a channel's block cut into runs the inner loops can take
//   channels   samples, streams (with their envelopes and chains), modules
//   fades      what stops or pauses fades out in a tail of its own
//   block      fmMixBlock and the end callbacks
//
// Fixed point: positions are 32.32 frames, gains run 0..256 (256 = unity).
// Each channel's block is cut into runs in which every read, including the
// neighbours the resampler reaches (one frame after for linear, up to 11
// before and 12 after for the sinc), lies inside the data, so the inner
// loops (fm_mixkernels.cpp) test nothing but their count. The few frames
// near a span's ends gather their neighbours one by one: silence before a
// playback's first frame and after its last, the loop's other end once a
// sample has looped, a chained stream's first frames. A stream keeps its
// last frames mixed, since its feed lets them go.
//
// No level jumps within one frame, which would be heard as a click: a
// playback starts from silence, volume, pan and mute changes glide, and a
// playback that stops, is taken over or pauses fades out over the same few
// milliseconds. What stops has no data left to mix from, so its fall is
// rendered at once into the tail, which the next blocks add in. The getters
// report the levels as set; only what is heard glides.
//
// Locking (fm_internal.h): a block is mixed from copies taken under the
// state lock and written back under it; the mixing itself holds only the
// mix lock, so the game's calls never wait for it.
#include "fm_internal.h"
#include "fm_mixkernels.h"
#include "fmod_testctl.h"

#include "udLogger.h"

#include <cmath>
#include <cstring>

namespace {

const int RAMP_MS = 3;
const int RAMP_MAX = 192000 * RAMP_MS / 1000;  // at the highest mixing rate
// Samples are mixed in pieces of this many frames, so that the accumulator
// stays in the first-level cache while every voice adds to it.
const int PIECE_FRAMES = 1024;

int s_tail[2 * RAMP_MAX];  // fades still to be heard, from the next frame mixed
int s_tailFrames = 0;
int s_underruns = 0;                 // counted while mixing, added at the write-back
FSOUND_STREAM* s_streams = nullptr;  // pinned for the block
FMUSIC_MODULE* s_modules = nullptr;
FSOUND_STREAM* s_streamsDone = nullptr;  // the pins to end after the write-back
FMUSIC_MODULE* s_modulesDone = nullptr;
bool s_noRamps = false;
bool s_plain = false;
const fmMixKernels_s* s_kernels = nullptr;
int s_resampler = e_resampleLinear;  // of the mixer type set (fmResamplerFor)

int rampFrames() {
    int n = g_fm.mixRate * RAMP_MS / 1000;
    return n < 1 ? 1 : n > RAMP_MAX ? RAMP_MAX : n;
}

// @section levels

void channelGains(int volume, int pan, int& gl, int& gr) {
    // Balance law: the middle plays full on both sides; panning attenuates
    // the far side only.
    int pl = pan <= 128 ? 256 : (255 - pan) * 256 / 127;
    int pr = pan >= 128 ? 256 : pan * 2;
    gl = (volume * pl + 127) / 255;
    gr = (volume * pr + 127) / 255;
}

// Gains heard now (16.16) and, while `ramp` frames remain, their change per
// frame; a ramp ends exactly on `endL`/`endR`.
struct Level {
    int l, r;
    int dl, dr;
    int ramp;
    int endL, endR;

    bool silent() const { return ramp == 0 && l == 0 && r == 0; }
};

// A new playback: heard from silence, with nothing before its first frame.
void startPlayback(fmChannel& c) {
    c.mixSerial = c.serial;
    c.gainL = c.gainR = 0;
    c.wrapped = false;
    memset(c.history, 0, sizeof(c.history));
}

// Points the channel's level at the gains set now, starting a ramp when they
// changed; gives the level to mix with.
Level channelLevel(fmChannel& c) {
    int tl = 0, tr = 0;
    if (!c.muted) channelGains(c.volume, c.pan, tl, tr);
    if (c.mixSerial != c.serial) {  // a new playback starts from silence
        startPlayback(c);
        c.aimL = c.aimR = 0;
        c.rampLeft = 0;
    }
    if (s_noRamps) {
        c.gainL = tl << 16;
        c.gainR = tr << 16;
        c.rampLeft = 0;
    } else if (tl != c.aimL || tr != c.aimR) {
        int n = rampFrames();
        c.rampL = ((tl << 16) - c.gainL) / n;
        c.rampR = ((tr << 16) - c.gainR) / n;
        c.rampLeft = n;
    }
    c.aimL = tl;
    c.aimR = tr;
    return {c.gainL, c.gainR, c.rampL, c.rampR, c.rampLeft, tl << 16, tr << 16};
}

// The same for a module, whose volume is one gain for both sides.
Level moduleLevel(FMUSIC_MODULE* m) {
    const int t = m->mixVolume;
    if (s_noRamps) {
        m->gain = t << 16;
        m->rampLeft = 0;
    } else if (t != m->aim) {
        int n = rampFrames();
        m->gainStep = ((t << 16) - m->gain) / n;
        m->rampLeft = n;
    }
    m->aim = t;
    return {m->gain, m->gain, m->gainStep, m->gainStep, m->rampLeft, t << 16, t << 16};
}

void keepLevel(fmChannel& c, const Level& lv) {
    c.gainL = lv.l;
    c.gainR = lv.r;
    c.rampLeft = lv.ramp;
}

// @section runs

// Advances a ramp by one frame: the gains to mix that frame with.
inline void rampStep(Level& lv, int& gl, int& gr) {
    if (--lv.ramp == 0) {
        lv.l = lv.endL;
        lv.r = lv.endR;
    } else {
        lv.l += lv.dl;
        lv.r += lv.dr;
    }
    gl = lv.l >> 16;
    gr = lv.r >> 16;
}

// The resampler a span plays with. At the output's rate from a whole frame
// every resampler would give the frames as they are: linear does it exactly
// and cheapest.
inline int resamplerFor(uint64_t step, uint64_t pos) {
    return step == ((uint64_t)1 << 32) && (uint32_t)pos == 0 ? e_resampleLinear : s_resampler;
}

// One frame through the inner loops (`d` holds every frame the resampler
// reads around it); while a ramp runs, it moves on one frame.
template <typename T, int CH>
void mixFrame(const T* d, uint64_t pos, uint64_t step, int* acc, Level& lv, int mode) {
    int gl = lv.l >> 16, gr = lv.r >> 16;
    if (lv.ramp > 0) rampStep(lv, gl, gr);
    s_kernels->run[mode][sizeof(T) == 2][CH == 2](d, pos, step, acc, 1, gl, gr);
}

// `n` frames whose neighbours all lie inside the data, through the inner
// loops; a ramp's last frame lands exactly on its end.
template <typename T, int CH>
void mixRun(const T* d, uint64_t& pos, uint64_t step, int* acc, int n, Level& lv, int mode) {
    const int bits16 = sizeof(T) == 2, stereo = CH == 2;
    if (lv.ramp > 0) {
        int k = n < lv.ramp - 1 ? n : lv.ramp - 1;
        if (k > 0) {
            s_kernels->ramp[mode][bits16][stereo](d, pos, step, acc, k, lv.l, lv.r, lv.dl, lv.dr);
            lv.ramp -= k;
            acc += 2 * k;
            n -= k;
        }
        if (n > 0) {
            mixFrame<T, CH>(d, pos, step, acc, lv, mode);
            pos += step;
            acc += 2;
            --n;
        }
    }
    if (n == 0) return;
    if (lv.l == 0 && lv.r == 0)
        pos += step * (uint64_t)n;
    else
        s_kernels->run[mode][bits16][stereo](d, pos, step, acc, n, lv.l >> 16, lv.r >> 16);
}

// Frames (at most `left`) before position `pos` reaches frame `last`.
int framesBefore(uint64_t pos, uint64_t step, uint32_t last, int left) {
    uint64_t limit = (uint64_t)last << 32;
    if (pos >= limit) return 0;
    if (step == 0) return left;
    uint64_t k = (limit - pos + step - 1) / step;
    return k < (uint64_t)left ? (int)k : left;
}

// The data a span plays and what lies around it: `length` frames, looping
// back to `loopStart` (>= 0) at the end or followed by `afterFrames` frames
// of `after` (a chained stream's first) and then silence; silence before
// the first frame, until a loop has wrapped: from then on the loop's end
// comes before its start.
template <typename T, int CH>
struct Span {
    const T* d;
    uint32_t length;
    int loopStart;
    bool wrapped;
    const T* after;
    uint32_t afterFrames;

    void frame(int64_t j, T* out) const {
        if (loopStart >= 0) {
            const int64_t span = (int64_t)length - loopStart;
            if (j >= (int64_t)length || (wrapped && j < loopStart))
                j = loopStart + (((j - loopStart) % span) + span) % span;
        }
        const T* from = nullptr;
        if (j >= 0 && j < (int64_t)length)
            from = d + j * CH;
        else if (j >= (int64_t)length && j - (int64_t)length < (int64_t)afterFrames)
            from = after + (j - (int64_t)length) * CH;
        for (int c = 0; c < CH; ++c) out[c] = from ? from[c] : 0;
    }
};

// One frame whose resampler reaches past the data: its frames gathered from
// around the span.
template <typename T, int CH>
void mixEdgeFrame(const Span<T, CH>& sp, uint64_t pos, uint64_t step, int* acc, Level& lv, int mode) {
    const int before = FM_REACH_BEFORE[mode], after = FM_REACH_AFTER[mode];
    T taps[(FM_REACH_BEFORE[e_resampleSinc] + FM_REACH_AFTER[e_resampleSinc] + 1) * CH];
    const int64_t idx = (int64_t)(pos >> 32);
    for (int k = -before; k <= after; ++k) sp.frame(idx + k, taps + (k + before) * CH);
    mixFrame<T, CH>(taps, ((uint64_t)before << 32) | (uint32_t)pos, step, acc, lv, mode);
}

// Mixes a span; gives the frames mixed, fewer than `frames` when the data
// ended.
template <typename T, int CH>
int mixSpan(Span<T, CH>& sp, uint64_t& pos, uint64_t step, int* acc, int frames, Level& lv) {
    const int mode = resamplerFor(step, pos);
    const uint32_t before = FM_REACH_BEFORE[mode], after = FM_REACH_AFTER[mode];
    int done = 0;
    while (done < frames) {
        uint32_t idx = (uint32_t)(pos >> 32);
        if (idx >= sp.length) {
            if (sp.loopStart < 0) break;
            uint64_t span = (uint64_t)(sp.length - sp.loopStart) << 32;
            uint64_t base = (uint64_t)sp.loopStart << 32;
            pos = base + (pos - base) % span;
            sp.wrapped = true;
            continue;
        }
        const uint32_t first = before + (sp.wrapped ? (uint32_t)sp.loopStart : 0);
        int n;
        if (idx >= first && idx + after < sp.length) {
            n = framesBefore(pos, step, sp.length - after, frames - done);
            mixRun<T, CH>(sp.d, pos, step, acc + 2 * done, n, lv, mode);
        } else {
            n = 1;
            if (!lv.silent()) mixEdgeFrame<T, CH>(sp, pos, step, acc + 2 * done, lv, mode);
            pos += step;
        }
        done += n;
    }
    return done;
}

uint64_t stepFor(int frequency) { return ((uint64_t)(unsigned)frequency << 32) / (unsigned)g_fm.mixRate; }

// @section channels

template <typename T, int CH>
int mixSampleSpan(const FSOUND_SAMPLE* s, uint32_t length, int loopStart, bool& wrapped, uint64_t& pos, uint64_t step,
                  int* acc, int frames, Level& lv) {
    Span<T, CH> sp = {(const T*)s->data, length, loopStart, wrapped && loopStart >= 0, nullptr, 0};
    int done = mixSpan<T, CH>(sp, pos, step, acc, frames, lv);
    wrapped = sp.wrapped;
    return done;
}

// The span of a sample that a channel plays: its loop, or all of it.
void sampleSpan(fmChannel& c) {
    bool loop = c.loopMode == FSOUND_LOOP_NORMAL;
    c.spanLength = loop ? c.sample->loopEnd : (unsigned)c.sample->length;
    c.spanLoop = loop ? (int)c.sample->loopStart : -1;
}

int mixSampleData(const fmChannel& c, bool& wrapped, uint64_t& pos, uint64_t step, int* acc, int frames, Level& lv) {
    const FSOUND_SAMPLE* s = c.sample;
    uint32_t length = c.spanLength;
    int loopStart = c.spanLoop;
    if (s->bits == 8)
        return s->channels == 1
                   ? mixSampleSpan<signed char, 1>(s, length, loopStart, wrapped, pos, step, acc, frames, lv)
                   : mixSampleSpan<signed char, 2>(s, length, loopStart, wrapped, pos, step, acc, frames, lv);
    return s->channels == 1 ? mixSampleSpan<short, 1>(s, length, loopStart, wrapped, pos, step, acc, frames, lv)
                            : mixSampleSpan<short, 2>(s, length, loopStart, wrapped, pos, step, acc, frames, lv);
}

// A playback that the mix itself ends (played out): the write-back stops
// the channel the game sees.
void mixStop(fmChannel& c) {
    c.active = false;
    c.paused = false;
    c.fadeCurve = FSOUND_FADE_NONE;
    c.sample = nullptr;
    c.stream = nullptr;
}

void mixSample(fmChannel& c, int* acc, int frames) {
    Level lv = channelLevel(c);
    int done = mixSampleData(c, c.wrapped, c.pos, stepFor(c.frequency), acc, frames, lv);
    keepLevel(c, lv);
    if (done < frames) mixStop(c);
}

// Mixes from a feed; gives true when the feed has played out (ended and
// drained). Starving (no data yet, not ended) mixes silence for the rest,
// counted as an underrun when `counted`. `mixed` receives the frames mixed
// from the feed's data; `after` holds `afterFrames` frames that follow its
// last one. `history` (null: the resampler reaches no frame back) keeps the
// last frames consumed, which the filters read before the next ones.
bool mixFeed(fmFeedRing& f, uint64_t& pos, uint64_t step, int* acc, int frames, Level& lv, uint64_t* played,
             bool counted, short* history, int* mixed = nullptr, const short* after = nullptr,
             unsigned afterFrames = 0) {
    const unsigned kept = history ? FM_HISTORY_FRAMES : 0;
    const size_t ch = (size_t)f.channels;
    const int mode = resamplerFor(step, pos);
    int done = 0;
    while (done < frames) {
        unsigned avail = f.filled();
        // Gather what this piece needs into one straight run of frames,
        // after the frames kept from before.
        unsigned room = g_fm.scratchFrames - kept;
        unsigned take = avail < room ? avail : room;
        unsigned rd = (unsigned)(f.readPos % f.capacity);
        unsigned first = f.capacity - rd < take ? f.capacity - rd : take;
        short* data = g_fm.scratch + kept * ch;
        if (kept) memcpy(g_fm.scratch, history, kept * ch * sizeof(short));
        memcpy(data, f.buf + (size_t)rd * ch, (size_t)first * ch * sizeof(short));
        memcpy(data + (size_t)first * ch, f.buf, (size_t)(take - first) * ch * sizeof(short));
        bool atEnd = f.ended && take == avail;
        uint32_t length = kept + take;
        int want = frames - done;
        int n;
        pos += (uint64_t)kept << 32;
        if (atEnd) {
            if (ch == 1) {
                Span<short, 1> sp = {g_fm.scratch, length, -1, false, after, afterFrames};
                n = mixSpan<short, 1>(sp, pos, step, acc + 2 * done, want, lv);
            } else {
                Span<short, 2> sp = {g_fm.scratch, length, -1, false, after, afterFrames};
                n = mixSpan<short, 2>(sp, pos, step, acc + 2 * done, want, lv);
            }
        } else {
            // Without the end in sight, mix only where every frame read is known.
            const uint32_t reach = FM_REACH_AFTER[mode];
            n = length > reach && (pos >> 32) >= (uint64_t)FM_REACH_BEFORE[mode]
                    ? framesBefore(pos, step, length - reach, want)
                    : 0;
            if (n > 0) {
                if (ch == 1)
                    mixRun<short, 1>(g_fm.scratch, pos, step, acc + 2 * done, n, lv, mode);
                else
                    mixRun<short, 2>(g_fm.scratch, pos, step, acc + 2 * done, n, lv, mode);
            }
        }
        pos -= (uint64_t)kept << 32;
        uint64_t used = pos >> 32;
        if (used > avail) used = avail;
        if (kept) memcpy(history, g_fm.scratch + (size_t)used * ch, kept * ch * sizeof(short));
        f.readPos += used;
        pos -= used << 32;
        if (played) *played += used;
        done += n;
        if (mixed) *mixed = done;
        if (atEnd && done < frames) return true;
        if (n == 0) {
            if (atEnd) return true;
            if (counted) ++s_underruns;  // decoding fell behind: silence for the rest
            return false;
        }
    }
    return f.ended && f.filled() == 0;
}

// A stream that played out starts again from its first frame when it is
// played again, and its end callback is due. Under the state lock.
void queueEnd(FSOUND_STREAM* s) {
    s->rewindPending = true;
    if (!s->endCallback) return;
    if (g_fm.pendingCount >= g_fm.channelCount) {
        ++g_fm.droppedEnds;  // logged by fmFirePending, outside the lock
        return;
    }
    ++s->busy;
    g_fm.pending[g_fm.pendingCount++] = {s, s->endCallback, s->endUser};
}

// The factor of the channel's envelope at its present position.
float fadeFactor(const fmChannel& c) {
    if (c.fadeCurve == FSOUND_FADE_NONE) return 1.0f;
    float p = c.fadeLength ? (float)c.fadePos / (float)c.fadeLength : 1.0f;
    if (p > 1.0f) p = 1.0f;
    const float quarter = 1.57079632679f;
    return c.fadeCurve == FSOUND_FADE_IN ? sinf(quarter * p) : cosf(quarter * p);
}

// Moves a channel's volume glide on by `n` frames.
void stepGlide(fmChannel& c, unsigned n) {
    if (c.glideLeft == 0) return;
    if (n >= c.glideLeft) {
        c.glideLeft = 0;
        c.glideVolume = (float)c.volume;
    } else {
        c.glideLeft -= n;
        c.glideVolume += c.glideStep * (float)n;
    }
}

// A segment of an envelope or a volume glide: the gains move in a straight
// line from those heard to the volume heard at the segment's end times the
// curve's factor there, over `n` frames (the envelope and the glide have
// been stepped to that end).
Level fadeLevel(fmChannel& c, int n) {
    int tl = 0, tr = 0;
    if (!c.muted) channelGains(c.volume, c.pan, tl, tr);
    if (c.mixSerial != c.serial) startPlayback(c);
    const float f = fadeFactor(c);
    int endL = (int)((float)(tl << 16) * f), endR = (int)((float)(tr << 16) * f);
    if (c.glideLeft > 0 && !c.muted) {
        // A glide under way: the gains of the volume heard, not of the one set.
        int gl = 0, gr = 0;
        channelGains(255, c.pan, gl, gr);
        const float v = c.glideVolume / 255.0f * f;
        endL = (int)((float)(gl << 16) * v);
        endR = (int)((float)(gr << 16) * v);
    }
    c.rampL = (endL - c.gainL) / n;
    c.rampR = (endR - c.gainR) / n;
    c.rampLeft = n;
    // Where the segment leads: an envelope or glide ended half-way glides
    // on from there to the volume set.
    c.aimL = (endL + 0x8000) >> 16;
    c.aimR = (endR + 0x8000) >> 16;
    return {c.gainL, c.gainR, c.rampL, c.rampR, n, endL, endR};
}

// A chained stream takes over the channel whose stream has just played out;
// false when there is none to take over. The write-back hands the channel
// over in the engine's own tables.
bool takeChain(fmChannel& c) {
    FSOUND_STREAM* s = c.stream;
    FSOUND_STREAM* next = s->mixChain;
    s->mixChain = nullptr;
    if (!next || !next->mixPinned || !next->mixFree || next->mixSkip || next->mixEnded) return false;
    next->mixFree = false;
    c.stream = next;
    c.frequency = (int)((long long)c.frequency * next->rate / s->rate);
    c.loopMode = next->mixLoop ? FSOUND_LOOP_NORMAL : FSOUND_LOOP_OFF;
    return true;
}

// Segments of an envelope: short enough that the curve between their ends
// is a straight line to well within a thousandth of a dB.
const int FADE_SEGMENT = 256;

void mixStream(fmChannel& c, int* acc, int frames) {
    if (c.stream->mixSkip) return;  // waiting for its first frames after a restart
    int done = 0;
    while (done < frames) {
        FSOUND_STREAM* s = c.stream;
        int n = frames - done;
        Level lv;
        if (c.fadeCurve != FSOUND_FADE_NONE || c.glideLeft > 0) {
            if (n > FADE_SEGMENT) n = FADE_SEGMENT;
            if (c.fadeCurve != FSOUND_FADE_NONE) {
                unsigned left = c.fadeLength > c.fadePos ? c.fadeLength - c.fadePos : 0;
                if ((unsigned)n > left) n = left > 0 ? (int)left : 1;
                c.fadePos += (unsigned)n;
            }
            // A glide ends on a segment's end.
            if (c.glideLeft > 0 && (unsigned)n > c.glideLeft) n = (int)c.glideLeft;
            stepGlide(c, (unsigned)n);
            lv = fadeLevel(c, n);
        } else {
            lv = channelLevel(c);
        }
        // The chained stream's first frame follows the last one of this.
        FSOUND_STREAM* next = s->mixChain;
        const short* after = nullptr;
        unsigned afterFrames = 0;
        if (next && next->mixPinned && next->mixFeed.filled() > 0 && next->channels == s->channels) {
            const fmFeedRing& nf = next->mixFeed;
            const unsigned rd = (unsigned)(nf.readPos % nf.capacity);
            after = nf.buf + (size_t)rd * next->channels;
            afterFrames = nf.capacity - rd < nf.filled() ? nf.capacity - rd : nf.filled();
        }
        int mixed = 0;
        bool ended = mixFeed(s->mixFeed, c.pos, stepFor(c.frequency), acc + 2 * done, n, lv, &s->mixPlayed, true,
                             c.history, &mixed, after, afterFrames);
        keepLevel(c, lv);
        if (c.fadeCurve != FSOUND_FADE_NONE && c.fadePos >= c.fadeLength) {
            int curve = c.fadeCurve;
            c.fadeCurve = FSOUND_FADE_NONE;
            if (curve == FSOUND_FADE_OUT) {
                mixStop(c);  // silent now: nothing left to fade
                return;
            }
        }
        if (ended) {
            s->mixEnded = true;
            if (takeChain(c)) {
                done += mixed;
                continue;
            }
            mixStop(c);
            return;
        }
        done += n;
    }
}

void mixModule(FMUSIC_MODULE* m, int* acc, int frames) {
    Level lv = moduleLevel(m);
    // A module plays at the output's rate from whole frames: no resampler
    // reaches back.
    bool done = mixFeed(m->mixFeed, m->pos, (uint64_t)1 << 32, acc, frames, lv, nullptr, true, nullptr);
    m->gain = lv.l;
    m->rampLeft = lv.ramp;
    if (done) {
        // Played out: nothing is left to fade, and a new start rises from silence.
        m->mixDone = true;
        m->gain = m->aim = m->rampLeft = 0;
    }
}

// The order heard now: the marks the mixer has passed go (under the state lock).
void passMarks(FMUSIC_MODULE* m) {
    fmFeed& f = m->feed;
    while (f.markCount > 1 && f.marks[1].frame <= f.readPos) {
        memmove(f.marks, f.marks + 1, sizeof(f.marks[0]) * (f.markCount - 1));
        --f.markCount;
    }
    if (f.markCount > 0 && f.marks[0].frame <= f.readPos) m->order = f.marks[0].order;
}

// @section fades

// A fall from the gains heard to silence, over one ramp; the tail holds it.
Level fallIntoTail(int gainL, int gainR) {
    int n = rampFrames();
    if (s_tailFrames < n) s_tailFrames = n;
    return {gainL, gainR, -gainL / n, -gainR / n, n, 0, 0};
}

// Mixes a fall from a copy of a feed (and of its history): the fall
// consumes nothing.
void feedFallIntoTail(fmFeedRing f, uint64_t pos, uint64_t step, Level lv, const short* history) {
    short kept[2 * FM_HISTORY_FRAMES];
    if (history) memcpy(kept, history, sizeof(kept));
    mixFeed(f, pos, step, s_tail, lv.ramp, lv, nullptr, false, history ? kept : nullptr);
}

// Renders the fall of what the channel plays now, from the gains heard, into
// the tail; the channel's own position stays where it is. `mixView`: the
// channel is the mixer's copy, its stream read through the mixer's copy.
void fadeIntoTail(fmChannel& c, bool mixView) {
    if (s_noRamps || c.mixSerial != c.serial || (c.gainL == 0 && c.gainR == 0))
        return;  // never heard, or silent already
    Level lv = fallIntoTail(c.gainL, c.gainR);
    uint64_t pos = c.pos;
    bool wrapped = c.wrapped;
    if (c.sample) {
        if (!mixView) sampleSpan(c);
        mixSampleData(c, wrapped, pos, stepFor(c.frequency), s_tail, lv.ramp, lv);
    } else if (c.stream) {
        // A stream waiting for its rewind has no frames to fall from.
        if (mixView && !c.stream->mixSkip)
            feedFallIntoTail(c.stream->mixFeed, c.pos, stepFor(c.frequency), lv, c.history);
        else if (!mixView && !c.stream->rewindPending)
            feedFallIntoTail(c.stream->feed, c.pos, stepFor(c.frequency), lv, c.history);
    }
    c.gainL = c.gainR = 0;
    c.aimL = c.aimR = 0;
    c.rampLeft = 0;
}

// The same for a module heard now, from the feed it is heard from.
void fadeModuleIntoTail(FMUSIC_MODULE& m, const fmFeedRing& feed) {
    if (!s_noRamps && m.gain != 0)
        feedFallIntoTail(feed, m.pos, (uint64_t)1 << 32, fallIntoTail(m.gain, m.gain), nullptr);
    m.gain = m.aim = m.rampLeft = 0;
}

// Adds the tail's first frames to a piece and moves the rest up.
void addTail(int* acc, int frames) {
    int n = s_tailFrames < frames ? s_tailFrames : frames;
    for (int i = 0; i < 2 * n; ++i) acc[i] += s_tail[i];
    memmove(s_tail, s_tail + 2 * n, sizeof(int) * 2 * (size_t)(s_tailFrames - n));
    memset(s_tail + 2 * (s_tailFrames - n), 0, sizeof(int) * 2 * (size_t)n);
    s_tailFrames -= n;
}

// @section block

// The mixer's park (a test control): the next block stops after taking its
// copies, before it mixes, until it is let go.
volatile LONG s_parkArmed = 0;
HANDLE s_parked = nullptr;  // set while the mixer is parked
HANDLE s_unpark = nullptr;  // set to let it go on

void parkIfAsked() {
    if (InterlockedCompareExchange(&s_parkArmed, 0, 1) != 1) return;
    SetEvent(s_parked);
    WaitForSingleObject(s_unpark, INFINITE);
    ResetEvent(s_parked);
}

// Pins a source for the block, with the copy of its feed the mix reads.
// Under the state lock.
template <class T>
void pinForMix(T* s, T*& pinned) {
    ++s->busy;
    s->mixFeed = s->feed;
    s->mixNext = pinned;
    pinned = s;
}

// Ends the pins of a list of sources; one closed meanwhile is destroyed.
template <class T>
void releaseAll(T*& pinned) {
    T* s = pinned;
    pinned = nullptr;
    while (s) {
        T* next = s->mixNext;
        fmRelease(s);
        s = next;
    }
}

// Pins a stream and the streams chained after it for the block, with the
// copies the mix works on. Under the state lock.
void pinStream(FSOUND_STREAM* s) {
    for (; s && !s->mixPinned; s = s->chainNext) {
        pinForMix(s, s_streams);
        s->mixPinned = true;
        s->mixPlayed = s->playedFrames;
        s->mixChain = s->mixChainWas = s->chainNext;
        s->mixSkip = s->rewindPending;
        s->mixEnded = false;
        s->mixFree = s->channel == -1;
        s->mixChannelWas = s->channel;
        s->mixLoop = s->loop;
    }
}

// Ends the pins of the last block; a stream or module closed meanwhile is
// destroyed here. No lock held (a file's close callback may run).
void releasePins() {
    releaseAll(s_streamsDone);
    releaseAll(s_modulesDone);
}

// Copies what the block needs: O(channels + streams + modules) under the
// state lock.
void takeCopies() {
    fmGuard g(g_fm.state);
    g_fm.mixing = true;
    s_resampler = fmResamplerFor(g_fm.mixer);
    memcpy(g_fm.mixChannels, g_fm.channels, sizeof(fmChannel) * (size_t)g_fm.channelCount);
    for (int i = 0; i < g_fm.channelCount; ++i) {
        fmChannel& c = g_fm.mixChannels[i];
        if (c.active && c.sample)
            sampleSpan(c);
        else if (c.active && c.stream)
            pinStream(c.stream);
    }
    for (FMUSIC_MODULE* m = g_fm.modules; m; m = m->next)
        if (m->playing && !m->paused && !m->restartPending) {
            pinForMix(m, s_modules);
            m->mixVolume = m->volume;
            m->mixDone = false;
        }
}

// A paused stream channel's envelope and glide move on by a block: an
// envelope that ends fading out stops the channel.
void stepPaused(fmChannel& c, unsigned frames) {
    if (!c.stream) return;
    stepGlide(c, frames);
    if (c.fadeCurve == FSOUND_FADE_NONE) return;
    const unsigned left = c.fadeLength > c.fadePos ? c.fadeLength - c.fadePos : 0;
    c.fadePos += frames < left ? frames : left;
    if (c.fadePos < c.fadeLength) return;
    const int curve = c.fadeCurve;
    c.fadeCurve = FSOUND_FADE_NONE;
    if (curve == FSOUND_FADE_OUT) mixStop(c);
}

// Mixes the copies into g_fm.block, without a lock.
void mixCopies(int frames) {
    fmChannel* channels = g_fm.mixChannels;
    const int count = g_fm.channelCount;
    // A channel paused since the last block fades out from where it stopped.
    // Its envelope and glide go on counting the frames mixed.
    for (int i = 0; i < count; ++i)
        if (channels[i].active && channels[i].paused) {
            fadeIntoTail(channels[i], true);
            stepPaused(channels[i], (unsigned)frames);
        }
    int* accum = g_fm.accum;
    memset(accum, 0, sizeof(int) * 2 * (size_t)frames);
    addTail(accum, frames);
    for (int at = 0; at < frames; at += PIECE_FRAMES) {
        int n = frames - at < PIECE_FRAMES ? frames - at : PIECE_FRAMES;
        for (int i = 0; i < count; ++i) {
            fmChannel& c = channels[i];
            if (c.active && !c.paused && c.sample) mixSample(c, accum + 2 * at, n);
        }
    }
    // Streams and modules gather their frames per call: whole blocks.
    for (int i = 0; i < count; ++i) {
        fmChannel& c = channels[i];
        if (c.active && !c.paused && c.stream) mixStream(c, accum, frames);
    }
    for (FMUSIC_MODULE* m = s_modules; m; m = m->mixNext) mixModule(m, accum, frames);
    s_kernels->clip(accum, g_fm.block, frames);
}

// The channel the game sees stops: the mix played it out, nothing to fade.
void stopPlayedOut(fmChannel& c) {
    if (c.stream && c.stream->channel == c.handle) c.stream->channel = -1;
    c.active = false;
    c.paused = false;
    c.fadeCurve = FSOUND_FADE_NONE;
    c.sample = nullptr;
    c.stream = nullptr;
}

// What the mix changed of a playback that the game still wants.
void keepMixState(fmChannel& live, const fmChannel& m) {
    live.pos = m.pos;
    live.mixSerial = m.mixSerial;
    live.gainL = m.gainL;
    live.gainR = m.gainR;
    live.rampL = m.rampL;
    live.rampR = m.rampR;
    live.rampLeft = m.rampLeft;
    live.aimL = m.aimL;
    live.aimR = m.aimR;
    live.wrapped = m.wrapped;
    memcpy(live.history, m.history, sizeof(live.history));
    if (live.fadeSeq == m.fadeSeq) {  // no envelope set meanwhile
        live.fadeCurve = m.fadeCurve;
        live.fadeLength = m.fadeLength;
        live.fadePos = m.fadePos;
    }
    if (live.glideSeq == m.glideSeq) {  // no glide set meanwhile
        live.glideVolume = m.glideVolume;
        live.glideLeft = m.glideLeft;
    }
}

// A chained stream took the channel over in the mix.
void handOver(fmChannel& live, const fmChannel& m) {
    FSOUND_STREAM* next = m.stream;
    if (next->closing || next->channel != -1 || next->rewindPending) {
        // Taken elsewhere meanwhile: what the mix heard of it fades out.
        fmChannel heard = m;
        fadeIntoTail(heard, true);
        stopPlayedOut(live);
        return;
    }
    if (live.stream && live.stream->channel == live.handle) live.stream->channel = -1;
    live.stream = next;
    next->channel = live.handle;
    live.frequency = m.frequency;
    live.loopMode = m.loopMode;
}

// Writes back what the mix changed, keeping what the game changed meanwhile.
void writeBack(int frames) {
    fmGuard g(g_fm.state);
    g_fm.mixedFrames += (unsigned)frames;
    for (FSOUND_STREAM* s = s_streams; s; s = s->mixNext) {
        if (!s->mixSkip) {
            s->feed.readPos = s->mixFeed.readPos;
            s->playedFrames = s->mixPlayed;
        }
        if (s->mixChainWas && s->mixChain != s->mixChainWas && s->chainNext == s->mixChainWas)
            s->chainNext = nullptr;  // the end of the stream used its chain
        // Its end is reported unless the game took it off its channel meanwhile.
        if (s->mixEnded && s->channel == s->mixChannelWas) queueEnd(s);
        s->mixPinned = false;
        // Loop points set while the block mixed it: decided now that the
        // frames it mixed are known.
        if (s->loopRecheck) fmStreamRecheckLoop(s);
    }
    for (int i = 0; i < g_fm.channelCount; ++i) {
        fmChannel& live = g_fm.channels[i];
        fmChannel& m = g_fm.mixChannels[i];
        if (live.serial == m.serial && live.active) {
            keepMixState(live, m);
            if (!m.active)
                stopPlayedOut(live);
            else if (m.stream != live.stream)
                handOver(live, m);
        } else {
            // Stopped or replaced by the game during the mix: what the mix
            // heard up to the end of the block fades out from there.
            if (m.active) fadeIntoTail(m, true);
            if (live.serial == m.serial) keepMixState(live, m);
        }
    }
    for (FMUSIC_MODULE* m = s_modules; m; m = m->mixNext) {
        m->feed.readPos = m->mixFeed.readPos;
        passMarks(m);
        if (m->mixDone) {
            if (m->playing && !m->restartPending) m->playing = false;
        } else if (!m->playing || m->paused || m->restartPending || m->closing) {
            fadeModuleIntoTail(*m, m->mixFeed);
        }
    }
    g_fm.underruns += s_underruns;
    s_underruns = 0;
    while (g_fm.doomed) {
        FSOUND_SAMPLE* d = g_fm.doomed;
        g_fm.doomed = d->doomedNext;
        fmMemFree(d->data);
        fmMemFree(d);
    }
    g_fm.mixing = false;
    s_streamsDone = s_streams;
    s_modulesDone = s_modules;
    s_streams = nullptr;
    s_modules = nullptr;
}

}  // namespace

int fmResamplerFor(int mixer) {
    switch (mixer) {
    case FSOUND_MIXER_QUALITY_AUTODETECT:
        // The best this processor mixes fast: the sinc's inner loops want SSE2.
        return fmMixKernelsSse2() ? e_resampleSinc : e_resampleCubic;
    case FSOUND_MIXER_QUALITY_FPU:
    case FSOUND_MIXER_QUALITY_MMXP6: return e_resampleSinc;
    case FSOUND_MIXER_QUALITY_MMXP5:
    case FSOUND_MIXER_QUALITY_MONO: return e_resampleCubic;
    default:  // the fast mixers: FSOUND_MIXER_AUTODETECT, BLENDMODE, MMXP5, MMXP6, MONO
        return e_resampleLinear;
    }
}

void fmMixReset() {
    memset(s_tail, 0, sizeof(s_tail));
    s_tailFrames = 0;
}

void fmMixFadeOut(fmChannel* c) {
    // During a mix the write-back renders it, from where the mix left it.
    if (!g_fm.mixing && c->active) fadeIntoTail(*c, false);
}

void fmMixFadeOutModule(FMUSIC_MODULE* m) {
    if (!g_fm.mixing && m->playing && !m->paused && !m->restartPending) fadeModuleIntoTail(*m, m->feed);
}

void fmMixFreeSample(FSOUND_SAMPLE* s) {
    if (g_fm.mixing) {
        s->doomedNext = g_fm.doomed;
        g_fm.doomed = s;
        return;
    }
    fmMemFree(s->data);
    fmMemFree(s);
}

void fmMixBlock(int frames) {
    if (!s_kernels || s_plain) s_kernels = s_plain || !fmMixKernelsSse2() ? &fmMixKernelsPlain() : fmMixKernelsSse2();
    if (s_streamsDone || s_modulesDone) releasePins();  // a block whose callbacks were not made
    takeCopies();
    parkIfAsked();
    mixCopies(frames);
    writeBack(frames);
}

void fmMixUnpark() {
    InterlockedExchange(&s_parkArmed, 0);
    if (s_unpark) SetEvent(s_unpark);
}

void fmFirePending() {
    releasePins();
    int dropped;
    {
        fmGuard g(g_fm.state);
        dropped = g_fm.droppedEnds - g_fm.droppedEndsLogged;
        g_fm.droppedEndsLogged = g_fm.droppedEnds;
    }
    if (dropped > 0)
        udLogger::log(1, "Sound engine: %d end-of-stream callback(s) found the queue full and were not made.\f",
                      dropped);
    for (;;) {
        fmPendingEnd due[16];
        int n = 0;
        {
            fmGuard g(g_fm.state);
            n = g_fm.pendingCount < 16 ? g_fm.pendingCount : 16;
            memcpy(due, g_fm.pending, sizeof(due[0]) * n);
            memmove(g_fm.pending, g_fm.pending + n, sizeof(due[0]) * (g_fm.pendingCount - n));
            g_fm.pendingCount -= n;
        }
        if (n == 0) return;
        for (int i = 0; i < n; ++i) {
            // A stream closed since its end was due reports nothing: its
            // owner has moved on (a late report would end the next song).
            bool closed;
            {
                fmGuard g(g_fm.state);
                closed = due[i].stream->closing;
            }
            if (!closed) due[i].callback(due[i].stream, nullptr, 0, due[i].user);
            fmRelease(due[i].stream);
        }
    }
}

extern "C" {

FMOD_API void fmTest_PlainMixer(int plain) {
    fmGuard mix(g_fm.lock);
    fmGuard g(g_fm.state);
    s_plain = plain != 0;
    s_kernels = nullptr;
}

FMOD_API void fmTest_NoRamps(int off) {
    fmGuard mix(g_fm.lock);
    fmGuard g(g_fm.state);
    s_noRamps = off != 0;
}

FMOD_API void fmTest_ParkMixer(int park) {
    if (!park) {
        fmMixUnpark();
        return;
    }
    if (!s_parked) s_parked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!s_unpark) s_unpark = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(s_unpark);
    InterlockedExchange(&s_parkArmed, 1);
}

FMOD_API int fmTest_MixerParked(int timeoutMs) {
    return s_parked && WaitForSingleObject(s_parked, (DWORD)timeoutMs) == WAIT_OBJECT_0;
}

FMOD_API int fmTest_DroppedEndCallbacks() {
    fmGuard g(g_fm.state);
    return g_fm.droppedEnds;
}

}  // extern "C"
