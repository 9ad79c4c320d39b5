// Decoding ahead of the mixer. Streams and modules decode into their feed
// (a ring of frames) without the state lock: the object is pinned (busy)
// meanwhile, the decoder writes only the free part of the ring, and the new
// frames are published under the lock. Looping streams rewind here, so the
// mixer sees one unbroken run of frames.
#include "fm_internal.h"

#include <cstring>

namespace {

const unsigned CHUNK = 2048;  // frames decoded between two checks

// Frames to decode next at ring offset `off`: up to the ring's end, the
// space free and one chunk.
unsigned chunkAt(const fmFeed& f, unsigned off, unsigned space) {
    unsigned n = f.capacity - off;
    if (n > space) n = space;
    return n < CHUNK ? n : CHUNK;
}

void decodeStreamHeld(FSOUND_STREAM* s) {
    uint64_t wp;
    unsigned space;
    bool rewind, loop, loopPoints;
    unsigned loopStart, loopEnd, at;
    uint64_t wrapAt;
    bool seek;
    // The jumps back of this run, added to the stream's list at the end.
    FSOUND_STREAM::Jump fresh[FM_JUMPS];
    unsigned freshCount = 0;
    {
        fmGuard g(g_fm.state);
        rewind = s->rewindPending;
        if (rewind) {
            s->feed.reset();
            s->playedFrames = 0;
            s->decodePos = 0;
            s->wrapPos = 0;
            s->jumpCount = 0;
            s->seekPending = false;
        }
        if (s->feed.ended || s->failed) {
            if (!rewind) return;
        }
        s->decoding = true;
        wp = s->feed.writePos;
        space = s->feed.space();
        loop = s->loop;
        loopPoints = loop && s->loopPoints;
        loopStart = s->loopStart;
        loopEnd = s->loopEnd;
        at = s->decodePos;
        wrapAt = s->wrapPos;
        seek = s->seekPending;
        s->seekPending = false;
    }
    bool ended = false, failed = false;
    if (rewind && !s->decoder->rewind()) ended = failed = true;
    if (rewind) at = 0;
    // Frames decoded ahead were given back (new loop points): on from there.
    if (!rewind && seek && !(loopPoints && at == loopEnd) && !s->decoder->seek(at)) ended = failed = true;
    fmFeed& f = s->feed;
    bool justRewound = rewind;
    while (!ended && space > 0) {
        unsigned off = (unsigned)(wp % f.capacity);
        unsigned n = chunkAt(f, off, space);
        if (loopPoints && at == loopEnd) {
            // The loop section again: the frame after its last is its first.
            if (!s->decoder->seek(loopStart)) {
                ended = failed = true;
                break;
            }
            if (freshCount < FM_JUMPS) fresh[freshCount++] = {wp, at, loopStart};
            at = loopStart;
            wrapAt = wp;
        }
        if (loopPoints && at < loopEnd && n > loopEnd - at) n = loopEnd - at;
        int got = s->decoder->read(f.buf + (size_t)off * f.channels, (int)n);
        if (got > 0) {
            wp += (unsigned)got;
            space -= (unsigned)got;
            at += (unsigned)got;
            justRewound = false;
        } else if (got == 0 && loop && !justRewound && s->decoder->rewind()) {
            justRewound = true;  // a second empty read ends it: nothing to loop
            if (freshCount < FM_JUMPS) fresh[freshCount++] = {wp, at, 0};
            at = 0;
            wrapAt = wp;
        } else {
            ended = true;
            failed = got < 0;
        }
    }
    fmGuard g(g_fm.state);
    if (rewind) s->rewindPending = false;
    s->decodePos = at;
    s->wrapPos = wrapAt;
    fmStreamNoteJumps(s, fresh, freshCount);
    s->feed.writePos = wp;
    s->feed.ended = ended;
    s->failed = failed;
    s->decoding = false;
    if (s->loopRecheck) fmStreamRecheckLoop(s);
}

}  // namespace

void fmStreamNoteJumps(FSOUND_STREAM* s, const FSOUND_STREAM::Jump* jumps, unsigned count) {
    // Those heard already go; with the list full the oldest go first.
    unsigned keep = 0;
    for (unsigned k = 0; k < s->jumpCount; ++k)
        if (s->jumps[k].pos > s->feed.readPos) s->jumps[keep++] = s->jumps[k];
    s->jumpCount = keep;
    for (unsigned k = 0; k < count; ++k) {
        if (s->jumpCount == FM_JUMPS) {
            memmove(s->jumps, s->jumps + 1, sizeof(s->jumps) - sizeof(s->jumps[0]));
            --s->jumpCount;
        }
        s->jumps[s->jumpCount++] = jumps[k];
    }
}

void fmStreamRecheckLoop(FSOUND_STREAM* s) {
    if (s->decoding || s->mixPinned || !s->loop || !s->loopPoints || s->failed || s->rewindPending)
        return;  // decided later: by the decoding or the block under way, or once the stream loops
    s->loopRecheck = false;
    fmFeed& f = s->feed;
    // Jumps back decoded ahead for other loop points are undone: the frames
    // from the first of them on are given back, and the decoder goes on
    // from the frame before it.
    fmStreamNoteJumps(s, nullptr, 0);
    if (s->jumpCount > 0 && (s->jumps[0].from != s->loopEnd || s->jumps[0].to != s->loopStart)) {
        f.writePos = s->jumps[0].pos;
        s->decodePos = s->jumps[0].from;
        s->wrapPos = f.readPos;
        s->jumpCount = 0;
        s->seekPending = true;
    }
    // The frames since the last jump back are one unbroken run of the file,
    // ending at decodePos; the loop end among them cuts the run there.
    uint64_t from = f.readPos > s->wrapPos ? f.readPos : s->wrapPos;
    unsigned run = (unsigned)(f.writePos - from);
    unsigned first = s->decodePos >= run ? s->decodePos - run : 0;
    if (s->loopEnd >= first && s->loopEnd < s->decodePos) {
        f.writePos -= s->decodePos - s->loopEnd;
        s->decodePos = s->loopEnd;  // the next decoding goes back to loopStart
        s->seekPending = true;      // (or on from here, should the points move again first)
    }
    // A stream decoded to its end loops from here on instead of ending.
    f.ended = false;
}

namespace {

void decodeModuleHeld(FMUSIC_MODULE* m) {
    uint64_t wp;
    unsigned space;
    bool restart, looping;
    int lastOrder, room;
    {
        fmGuard g(g_fm.state);
        restart = m->restartPending;
        if (restart) {
            m->feed.reset();
            m->pos = 0;
            m->order = 0;
        }
        if (m->feed.ended && !restart) return;
        wp = m->feed.writePos;
        space = m->feed.space();
        looping = m->looping;
        lastOrder = m->feed.markCount ? m->feed.marks[m->feed.markCount - 1].order : -1;
        room = FEED_MARKS - m->feed.markCount;  // the mixer only ever frees marks meanwhile
    }
    if (restart) m->player->restart();
    m->player->setLooping(looping);
    fmOrderMark marks[FEED_MARKS];
    int markCount = 0;
    bool ended = false;
    fmFeed& f = m->feed;
    while (!ended && space > 0) {
        unsigned off = (unsigned)(wp % f.capacity);
        unsigned n = chunkAt(f, off, space);
        // The player stops where an order starts, so each mark is exact.
        int order = m->player->order();
        if (order != lastOrder) {
            if (markCount == room) break;  // on once the mixer has passed some marks
            marks[markCount++] = {wp, order};
            lastOrder = order;
        }
        int got = m->player->render(f.buf + (size_t)off * 2, (int)n);
        if (got > 0) {
            wp += (unsigned)got;
            space -= (unsigned)got;
        } else {
            ended = true;
        }
    }
    fmGuard g(g_fm.state);
    if (restart) m->restartPending = false;
    for (int i = 0; i < markCount; ++i) f.marks[f.markCount++] = marks[i];
    f.writePos = wp;
    f.ended = ended;
}

// Whether a feed is worth topping up now (a quarter of it free).
bool wantsData(const fmFeed& f) { return !f.ended && f.space() >= f.capacity / 4; }

}  // namespace

bool fmFeedAlloc(fmFeed& f, unsigned frames, int channels) {
    f.buf = (short*)fmAllocOrError((size_t)frames * channels * sizeof(short));
    f.capacity = frames;
    f.channels = channels;
    f.reset();
    return f.buf != nullptr;
}

void fmFeedFree(fmFeed& f) {
    fmMemFree(f.buf);
    f.buf = nullptr;
}

void fmSourceDestroy(FSOUND_STREAM* s) {
    delete s->decoder;
    fmFileClose(s->file);
    fmFeedFree(s->feed);
    fmMemFree(s);
}

void fmSourceDestroy(FMUSIC_MODULE* m) {
    delete m->player;
    fmFileClose(m->file);
    fmFeedFree(m->feed);
    fmMemFree(m);
}

void fmDecode(FSOUND_STREAM* s) {
    decodeStreamHeld(s);
    fmRelease(s);
}

void fmDecode(FMUSIC_MODULE* m) {
    decodeModuleHeld(m);
    fmRelease(m);
}

void fmDecodeAll() {
    for (;;) {
        FSOUND_STREAM* s = nullptr;
        FMUSIC_MODULE* m = nullptr;
        {
            fmGuard g(g_fm.state);
            // A stream that played out starts again only when it is played again.
            for (FSOUND_STREAM* it = g_fm.streams; it && !s; it = it->next)
                if (!it->busy && (it->rewindPending ? it->channel != -1 : !it->failed && wantsData(it->feed))) s = it;
            for (FMUSIC_MODULE* it = g_fm.modules; it && !s && !m; it = it->next)
                // A feed whose order marks are all taken waits for the mixer.
                if (!it->busy && it->playing &&
                    (it->restartPending || (wantsData(it->feed) && it->feed.markCount < FEED_MARKS)))
                    m = it;
            if (s)
                ++s->busy;
            else if (m)
                ++m->busy;
        }
        if (s)
            fmDecode(s);
        else if (m)
            fmDecode(m);
        else
            return;
    }
}
