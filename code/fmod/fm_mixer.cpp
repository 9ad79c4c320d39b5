// The mixer: every active channel (a sample or a stream) and every playing
// module is resampled with linear interpolation and added into a 32-bit
// stereo accumulator, which is clipped to the 16-bit output block.
//
// Fixed point: positions are 32.32 frames, gains run 0..256 (256 = unity),
// the interpolation weight has 14 bits. Each channel's block is cut into
// runs in which every read, including the interpolation neighbour, lies
// inside the data, so the inner loops test nothing but their count.
#include "fm_internal.h"

#include <cstring>

namespace {

const int UNITY_SHIFT = 8;
const int FRAC_SHIFT = 18;  // 32-bit fraction -> 14-bit weight

void channelGains(int volume, int pan, int& gl, int& gr)
{
    // Balance law: the middle plays full on both sides; panning attenuates
    // the far side only.
    int pl = pan <= 128 ? 256 : (255 - pan) * 256 / 127;
    int pr = pan >= 128 ? 256 : pan * 2;
    gl = (volume * pl + 127) / 255;
    gr = (volume * pr + 127) / 255;
}

template <typename T>
inline int widen(T v)
{
    return sizeof(T) == 1 ? (int)v << 8 : (int)v;
}

// Mixes `n` frames from `d` (CH interleaved channels); the caller guarantees
// that frame idx+1 exists for every position reached. The position runs as a
// pointer plus a 32-bit fraction, which leaves x86's few registers to the
// arithmetic.
template <typename T, int CH>
void mixRun(const T* d, uint64_t& pos, uint64_t step, int* acc, int n, int gl, int gr)
{
    const T* src = d + (size_t)(uint32_t)(pos >> 32) * CH;
    uint32_t frac = (uint32_t)pos;
    const uint32_t stepFrac = (uint32_t)step;
    const size_t stepWhole = (size_t)(step >> 32) * CH;
    int* const end = acc + 2 * n;
    while (acc != end) {
        int w = (int)(frac >> FRAC_SHIFT);
        if (CH == 1) {
            int s0 = widen(src[0]);
            int s = s0 + (((widen(src[1]) - s0) * w) >> (32 - FRAC_SHIFT));
            acc[0] += s * gl;
            acc[1] += s * gr;
        } else {
            int l0 = widen(src[0]), r0 = widen(src[1]);
            acc[0] += (l0 + (((widen(src[2]) - l0) * w) >> (32 - FRAC_SHIFT))) * gl;
            acc[1] += (r0 + (((widen(src[3]) - r0) * w) >> (32 - FRAC_SHIFT))) * gr;
        }
        acc += 2;
        uint32_t next = frac + stepFrac;
        src += stepWhole + (next < frac ? CH : 0);
        frac = next;
    }
    pos += step * (uint64_t)n;
}

// One frame whose neighbour is given explicitly (end of data, loop seam).
template <typename T, int CH>
void mixEdge(const T* d, uint32_t idx, const T* next, uint64_t pos, int* acc, int gl, int gr)
{
    int w = (int)((uint32_t)pos >> FRAC_SHIFT);
    for (int c = 0; c < CH; ++c) {
        int s0 = widen(d[idx * CH + c]);
        int s1 = next ? widen(next[c]) : 0;
        int s = s0 + (((s1 - s0) * w) >> (32 - FRAC_SHIFT));
        if (CH == 1) {
            acc[0] += s * gl;
            acc[1] += s * gr;
        } else {
            acc[c] += s * (c ? gr : gl);
        }
    }
}

// Frames (at most `left`) before position `pos` reaches frame `last`.
int framesBefore(uint64_t pos, uint64_t step, uint32_t last, int left)
{
    uint64_t limit = (uint64_t)last << 32;
    if (pos >= limit)
        return 0;
    if (step == 0)
        return left;
    uint64_t k = (limit - pos + step - 1) / step;
    return k < (uint64_t)left ? (int)k : left;
}

// Mixes a span of `length` frames; with `loopStart` >= 0 it wraps there.
// Gives the frames mixed; fewer than `frames` means the data ended.
template <typename T, int CH>
int mixSpan(const T* d, uint32_t length, int loopStart, uint64_t& pos, uint64_t step, int* acc, int frames, int gl,
            int gr, bool silent)
{
    int done = 0;
    while (done < frames) {
        uint32_t idx = (uint32_t)(pos >> 32);
        if (idx >= length) {
            if (loopStart < 0)
                break;
            uint64_t span = (uint64_t)(length - loopStart) << 32;
            uint64_t base = (uint64_t)loopStart << 32;
            pos = base + (pos - base) % span;
            continue;
        }
        int n;
        if (idx + 1 < length) {
            n = framesBefore(pos, step, length - 1, frames - done);
            if (silent)
                pos += step * (uint64_t)n;
            else
                mixRun<T, CH>(d, pos, step, acc + 2 * done, n, gl, gr);
        } else {
            n = 1;
            if (!silent)
                mixEdge<T, CH>(d, idx, loopStart >= 0 ? d + loopStart * CH : nullptr, pos, acc + 2 * done, gl, gr);
            pos += step;
        }
        done += n;
    }
    return done;
}

uint64_t stepFor(int frequency)
{
    return ((uint64_t)(unsigned)frequency << 32) / (unsigned)g_fm.mixRate;
}

void mixSample(fmChannel& c, int* acc, int frames)
{
    FSOUND_SAMPLE* s = c.sample;
    int gl, gr;
    channelGains(c.volume, c.pan, gl, gr);
    bool loop = c.loopMode == FSOUND_LOOP_NORMAL;
    uint32_t length = loop ? s->loopEnd : (uint32_t)s->length;
    int loopStart = loop ? (int)s->loopStart : -1;
    uint64_t step = stepFor(c.frequency);
    bool silent = c.muted || (gl == 0 && gr == 0);
    int done;
    if (s->bits == 8)
        done = s->channels == 1 ? mixSpan<signed char, 1>((const signed char*)s->data, length, loopStart, c.pos, step,
                                                          acc, frames, gl, gr, silent)
                                : mixSpan<signed char, 2>((const signed char*)s->data, length, loopStart, c.pos, step,
                                                          acc, frames, gl, gr, silent);
    else
        done = s->channels == 1 ? mixSpan<short, 1>((const short*)s->data, length, loopStart, c.pos, step, acc,
                                                    frames, gl, gr, silent)
                                : mixSpan<short, 2>((const short*)s->data, length, loopStart, c.pos, step, acc,
                                                    frames, gl, gr, silent);
    if (done < frames)
        fmChannelStop(&c);
}

// Mixes from a feed; gives true when the feed has played out (ended and
// drained). Starving (no data yet, not ended) mixes silence for the rest.
bool mixFeed(fmFeed& f, uint64_t& pos, uint64_t step, int* acc, int frames, int gl, int gr, bool silent,
             uint64_t* played)
{
    int done = 0;
    while (done < frames) {
        unsigned avail = f.filled();
        // Gather what this piece needs into one straight run of frames.
        unsigned room = g_fm.scratchFrames;
        unsigned take = avail < room ? avail : room;
        unsigned rd = (unsigned)(f.readPos % f.capacity);
        unsigned first = f.capacity - rd < take ? f.capacity - rd : take;
        memcpy(g_fm.scratch, f.buf + (size_t)rd * f.channels, (size_t)first * f.channels * sizeof(short));
        memcpy(g_fm.scratch + (size_t)first * f.channels, f.buf, (size_t)(take - first) * f.channels * sizeof(short));
        bool atEnd = f.ended && take == avail;
        uint32_t length = take;
        int want = frames - done;
        int n;
        if (atEnd) {
            n = f.channels == 1 ? mixSpan<short, 1>(g_fm.scratch, length, -1, pos, step, acc + 2 * done, want, gl, gr,
                                                   silent)
                                : mixSpan<short, 2>(g_fm.scratch, length, -1, pos, step, acc + 2 * done, want, gl, gr,
                                                   silent);
        } else {
            // Without the end in sight, interpolate only where the next frame is known.
            n = length >= 2 ? framesBefore(pos, step, length - 1, want) : 0;
            if (n > 0) {
                if (silent)
                    pos += step * (uint64_t)n;
                else if (f.channels == 1)
                    mixRun<short, 1>(g_fm.scratch, pos, step, acc + 2 * done, n, gl, gr);
                else
                    mixRun<short, 2>(g_fm.scratch, pos, step, acc + 2 * done, n, gl, gr);
            }
        }
        uint64_t used = pos >> 32;
        if (used > avail)
            used = avail;
        f.readPos += used;
        pos -= used << 32;
        if (played)
            *played += used;
        done += n;
        if (atEnd && done < frames)
            return true;
        if (n == 0) {
            if (atEnd)
                return true;
            ++g_fm.underruns;  // decoding fell behind: silence for the rest
            return false;
        }
    }
    return f.ended && f.filled() == 0;
}

void queueEnd(FSOUND_STREAM* s)
{
    s->rewindPending = true;
    if (!s->endCallback || g_fm.pendingCount >= g_fm.channelCount)
        return;
    ++s->busy;
    g_fm.pending[g_fm.pendingCount++] = {s, s->endCallback, s->endUser};
}

void mixStream(fmChannel& c, int* acc, int frames)
{
    FSOUND_STREAM* s = c.stream;
    if (s->rewindPending)
        return;  // waiting for its first frames after a restart
    int gl, gr;
    channelGains(c.volume, c.pan, gl, gr);
    bool done = mixFeed(s->feed, c.pos, stepFor(c.frequency), acc, frames, gl, gr, c.muted, &s->playedFrames);
    if (done) {
        fmChannelStop(&c);
        queueEnd(s);
    }
}

void mixModule(FMUSIC_MODULE* m, int* acc, int frames)
{
    if (m->restartPending)
        return;
    bool done = mixFeed(m->feed, m->pos, (uint64_t)1 << 32, acc, frames, m->volume, m->volume, false, nullptr);
    fmFeed& f = m->feed;
    while (f.markCount > 1 && f.marks[1].frame <= f.readPos) {
        memmove(f.marks, f.marks + 1, sizeof(f.marks[0]) * (f.markCount - 1));
        --f.markCount;
    }
    if (f.markCount > 0 && f.marks[0].frame <= f.readPos)
        m->order = f.marks[0].order;
    if (done)
        m->playing = false;
}

}  // namespace

void fmMixBlock(int frames)
{
    int* acc = g_fm.accum;
    memset(acc, 0, sizeof(int) * 2 * (size_t)frames);
    for (int i = 0; i < g_fm.channelCount; ++i) {
        fmChannel& c = g_fm.channels[i];
        if (!c.active || c.paused)
            continue;
        if (c.sample)
            mixSample(c, acc, frames);
        else if (c.stream)
            mixStream(c, acc, frames);
    }
    for (FMUSIC_MODULE* m = g_fm.modules; m; m = m->next)
        if (m->playing && !m->paused)
            mixModule(m, acc, frames);
    short* out = g_fm.block;
    for (int i = 0; i < 2 * frames; ++i) {
        int v = acc[i] >> UNITY_SHIFT;
        out[i] = (short)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
}

void fmFirePending()
{
    for (;;) {
        fmPendingEnd due[16];
        int n = 0;
        {
            fmGuard g(g_fm.lock);
            n = g_fm.pendingCount < 16 ? g_fm.pendingCount : 16;
            memcpy(due, g_fm.pending, sizeof(due[0]) * n);
            memmove(g_fm.pending, g_fm.pending + n, sizeof(due[0]) * (g_fm.pendingCount - n));
            g_fm.pendingCount -= n;
        }
        if (n == 0)
            return;
        for (int i = 0; i < n; ++i) {
            // A stream closed since its end was due reports nothing: its
            // owner has moved on (a late report would end the next song).
            bool closed;
            {
                fmGuard g(g_fm.lock);
                closed = due[i].stream->closing;
            }
            if (!closed)
                due[i].callback(due[i].stream, nullptr, 0, due[i].user);
            fmStreamRelease(due[i].stream);
        }
    }
}
