// Streams: a file decoded while it plays, on a channel of its own.
#include "fm_internal.h"

#include <cstring>

namespace {

FSOUND_STREAM* checked(FSOUND_STREAM* s)
{
    return fmCheckedHandle(g_fm.streams, s);
}

void stopChannelOf(FSOUND_STREAM* s)
{
    fmChannel* c = fmChannelFromHandle(s->channel);
    if (c && c->active && c->stream == s)
        fmChannelStop(c);
    s->channel = -1;
}

// Offers the file to every decoder; null with the error set.
fmStreamDecoder* openDecoder(fmFile* file)
{
    int worst = FMOD_ERR_FILE_FORMAT;
    for (fmCodec_s* c = fmFirstCodec(); c; c = c->next) {
        if (!c->openStream)
            continue;
        if (file->io.seek(file, 0, 0) != 0) {
            worst = FMOD_ERR_FILE_BAD;
            break;
        }
        int err = FMCODEC_NOT_MINE;
        fmStreamDecoder* d = c->openStream(file->io, &err);
        if (d) {
            if (d->channels() >= 1 && d->channels() <= 2 && d->rate() > 0 && d->rate() <= 768000)
                return d;
            delete d;
            err = FMCODEC_BAD_FILE;
        }
        if (err == FMCODEC_NO_MEMORY)
            worst = FMOD_ERR_MEMORY;
        else if (err == FMCODEC_BAD_FILE && worst != FMOD_ERR_MEMORY)
            worst = FMOD_ERR_FILE_BAD;
    }
    fmSetError(worst);
    return nullptr;
}

}  // namespace

void fmStreamsCloseAll()
{
    FSOUND_STREAM* s;
    {
        fmGuard g(g_fm.lock);
        s = g_fm.streams;
        g_fm.streams = nullptr;
        // End callbacks still due are not made any more. A stream the game
        // closed while its callback was due goes with the rest.
        for (int i = 0; i < g_fm.pendingCount; ++i) {
            FSOUND_STREAM* p = g_fm.pending[i].stream;
            if (--p->busy == 0 && p->closing) {
                p->closing = false;
                p->next = s;
                s = p;
            }
        }
        g_fm.pendingCount = 0;
    }
    fmDestroyAll(s, fmStreamDestroy);
}

extern "C" {

FMOD_API FSOUND_STREAM* FMOD_CALL FSOUND_Stream_Open(const char* name_or_data, unsigned int mode, int offset,
                                                     int length)
{
    fmSetError(FMOD_ERR_NONE);
    fmCall call;
    if (!call.entered())
        return nullptr;
    int mixRate;
    {
        fmGuard g(g_fm.lock);
        mixRate = g_fm.mixRate;
    }
    fmFile* file;
    if (mode & FSOUND_LOADMEMORY)
        file = offset >= 0 && name_or_data ? fmFileOpenMemory(name_or_data + offset, length) : nullptr;
    else
        file = fmFileOpen(name_or_data);
    if (!file) {
        if (!FSOUND_GetError())
            fmSetError(FMOD_ERR_INVALID_PARAM);
        return nullptr;
    }
    fmStreamDecoder* d = openDecoder(file);
    FSOUND_STREAM* s = d ? (FSOUND_STREAM*)fmAllocOrError(sizeof(FSOUND_STREAM)) : nullptr;
    if (s) {
        memset((void*)s, 0, sizeof(*s));
        s->feed = fmFeed();
        // About three quarters of a second of decoded frames, at least two blocks.
        unsigned frames = (unsigned)d->rate() * 3 / 4;
        unsigned minFrames = (unsigned)((unsigned long long)d->rate() * 2 * 8192 / mixRate);
        if (frames < minFrames)
            frames = minFrames;
        if (!fmFeedAlloc(s->feed, frames, d->channels())) {
            fmMemFree(s);
            s = nullptr;
        }
    }
    if (!s) {
        delete d;
        fmFileClose(file);
        return nullptr;
    }
    s->file = file;
    s->decoder = d;
    s->rate = d->rate();
    s->channels = d->channels();
    s->lengthFrames = d->lengthFrames();
    s->mode = mode;
    s->loop = (mode & (FSOUND_LOOP_NORMAL | FSOUND_LOOP_BIDI)) != 0;
    s->channel = -1;
    // First frames now, before anyone else can see it, so that the stream
    // starts the moment it is played.
    s->busy = 1;
    fmDecodeStream(s);
    bool open;
    {
        fmGuard g(g_fm.lock);
        open = g_fm.initialized;  // FSOUND_Close may have run meanwhile
        if (open) {
            s->next = g_fm.streams;
            g_fm.streams = s;
        }
    }
    if (!open) {
        fmStreamDestroy(s);
        fmSetError(FMOD_ERR_UNINITIALIZED);
        return nullptr;
    }
    return s;
}

FMOD_API int FMOD_CALL FSOUND_Stream_Play(int channel, FSOUND_STREAM* stream)
{
    return FSOUND_Stream_PlayEx(channel, stream, nullptr, 0);
}

FMOD_API int FMOD_CALL FSOUND_Stream_PlayEx(int channel, FSOUND_STREAM* stream, FSOUND_DSPUNIT*, signed char startpaused)
{
    fmSetError(FMOD_ERR_NONE);
    fmCall call;
    if (!call.entered())
        return -1;
    bool restart;
    {
        fmGuard g(g_fm.lock);
        if (!checked(stream))
            return -1;
        stopChannelOf(stream);
        // A busy stream rewinds on the decoding thread instead.
        restart = stream->rewindPending && !stream->busy;
        if (restart)
            ++stream->busy;
    }
    if (restart)
        fmDecodeStream(stream);
    fmGuard g(g_fm.lock);
    if (!checked(stream))
        return -1;
    fmChannel* c = fmChannelAcquire(channel, 255);
    if (!c)
        return -1;
    c->active = true;
    c->sample = nullptr;
    c->stream = stream;
    c->paused = startpaused != 0;
    c->volume = 255;
    c->pan = 128;
    c->frequency = stream->rate;
    c->priority = 255;
    c->loopMode = stream->loop ? FSOUND_LOOP_NORMAL : FSOUND_LOOP_OFF;
    stream->channel = c->handle;
    fmOutputKickDecoder();
    return c->handle;
}

FMOD_API signed char FMOD_CALL FSOUND_Stream_Stop(FSOUND_STREAM* stream)
{
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.lock);
    if (!checked(stream))
        return 0;
    stopChannelOf(stream);
    stream->rewindPending = true;
    fmOutputKickDecoder();
    return 1;
}

FMOD_API signed char FMOD_CALL FSOUND_Stream_Close(FSOUND_STREAM* stream)
{
    fmSetError(FMOD_ERR_NONE);
    fmCall call;
    if (!call.entered())
        return 0;
    {
        fmGuard g(g_fm.lock);
        if (!checked(stream))
            return 0;
        stopChannelOf(stream);
        fmListRemove(g_fm.streams, stream);
        for (FSOUND_STREAM* it = g_fm.streams; it; it = it->next)
            if (it->chainNext == stream)
                it->chainNext = nullptr;
        stream->chainNext = nullptr;
        if (stream->busy) {
            stream->closing = true;  // whoever holds it destroys it
            return 1;
        }
    }
    fmStreamDestroy(stream);
    return 1;
}

FMOD_API signed char FMOD_CALL FSOUND_Stream_SetEndCallback(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback,
                                                            void* userdata)
{
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.lock);
    if (!checked(stream))
        return 0;
    stream->endCallback = callback;
    stream->endUser = userdata;
    return 1;
}

FMOD_API signed char FMOD_CALL FSOUND_Stream_SetMode(FSOUND_STREAM* stream, unsigned int mode)
{
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.lock);
    if (!checked(stream))
        return 0;
    stream->mode = mode;
    stream->loop = (mode & (FSOUND_LOOP_NORMAL | FSOUND_LOOP_BIDI)) != 0;
    if (stream->loopRecheck)
        fmStreamRecheckLoop(stream);
    return 1;
}

FMOD_API unsigned int FMOD_CALL FSOUND_Stream_GetMode(FSOUND_STREAM* stream)
{
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.lock);
    if (!checked(stream))
        return 0;
    return stream->mode;
}

FMOD_API int FMOD_CALL FSOUND_Stream_GetLengthMs(FSOUND_STREAM* stream)
{
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.lock);
    if (!checked(stream))
        return 0;
    return (int)((unsigned long long)stream->lengthFrames * 1000 / (unsigned)stream->rate);
}

FMOD_API int FMOD_CALL FSOUND_Stream_GetTime(FSOUND_STREAM* stream)
{
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.lock);
    if (!checked(stream))
        return 0;
    return (int)(stream->playedFrames * 1000 / (unsigned)stream->rate);
}

FMOD_API int FMOD_CALL FSOUND_Stream_GetFramesLeft(FSOUND_STREAM* stream)
{
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.lock);
    if (!checked(stream))
        return -1;
    if (stream->loop || stream->lengthFrames == 0)
        return -1;
    if (stream->playedFrames >= stream->lengthFrames)
        return 0;
    uint64_t left = stream->lengthFrames - stream->playedFrames;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)left;
}

FMOD_API signed char FMOD_CALL FSOUND_Stream_SetLoopPoints(FSOUND_STREAM* stream, unsigned int loopstart,
                                                           unsigned int loopend)
{
    fmSetError(FMOD_ERR_NONE);
    fmCall call;
    if (!call.entered())
        return 0;
    bool decodeNow = false;
    {
        fmGuard g(g_fm.lock);
        if (!checked(stream))
            return 0;
        if (loopstart > loopend || loopend == 0xFFFFFFFFu ||
            (stream->lengthFrames && loopend >= stream->lengthFrames)) {
            fmSetError(FMOD_ERR_INVALID_PARAM);
            return 0;
        }
        stream->loopPoints = true;
        stream->loopStart = loopstart;
        stream->loopEnd = loopend + 1;
        // Not heard yet: decoded again from the start, so that the points
        // hold from the first frame.
        if (stream->channel == -1 && stream->playedFrames == 0 && stream->feed.readPos == 0) {
            stream->rewindPending = true;
            decodeNow = !stream->busy;
            if (decodeNow)
                ++stream->busy;
        } else {
            stream->loopRecheck = true;
            fmStreamRecheckLoop(stream);
        }
    }
    if (decodeNow)
        fmDecodeStream(stream);
    return 1;
}

FMOD_API signed char FMOD_CALL FSOUND_Stream_SetNext(FSOUND_STREAM* stream, FSOUND_STREAM* next)
{
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.lock);
    if (!checked(stream) || (next && !checked(next)))
        return 0;
    if (next && (next == stream || next->rate != stream->rate || next->channels != stream->channels ||
                 next->channel != -1)) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    stream->chainNext = next;
    return 1;
}

}  // extern "C"
