// Modules: tracker songs rendered by a module player into a feed at the mix
// rate and mixed beside the channels.
#include "fm_internal.h"

#include <cstring>

namespace {

FMUSIC_MODULE* checked(FMUSIC_MODULE* m)
{
    return fmCheckedHandle(g_fm.modules, m);
}

fmModulePlayer* openPlayer(fmFile* file, int mixRate)
{
    int worst = FMOD_ERR_FILE_FORMAT;
    for (fmCodec_s* c = fmFirstCodec(); c; c = c->next) {
        if (!c->openModule)
            continue;
        if (file->io.seek(file, 0, 0) != 0) {
            worst = FMOD_ERR_FILE_BAD;
            break;
        }
        int err = FMCODEC_NOT_MINE;
        fmModulePlayer* p = c->openModule(file->io, mixRate, &err);
        if (p)
            return p;
        if (err == FMCODEC_NO_MEMORY)
            worst = FMOD_ERR_MEMORY;
        else if (err == FMCODEC_BAD_FILE && worst != FMOD_ERR_MEMORY)
            worst = FMOD_ERR_FILE_BAD;
    }
    fmSetError(worst);
    return nullptr;
}

template <typename T, typename Op>
T withModule(FMUSIC_MODULE* mod, T fail, Op op)
{
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    if (!checked(mod))
        return fail;
    return op(*mod);
}

}  // namespace

void fmModulesCloseAll()
{
    FMUSIC_MODULE* m;
    {
        fmGuard g(g_fm.state);
        m = g_fm.modules;
        g_fm.modules = nullptr;
    }
    fmDestroyAll(m, fmModuleDestroy);
}

extern "C" {

FMOD_API FMUSIC_MODULE* FMOD_CALL FMUSIC_LoadSong(const char* name)
{
    fmSetError(FMOD_ERR_NONE);
    fmCall call;
    if (!call.entered())
        return nullptr;
    int mixRate;
    {
        fmGuard g(g_fm.state);
        mixRate = g_fm.mixRate;
    }
    fmFile* file = fmFileOpen(name);
    if (!file)
        return nullptr;
    fmModulePlayer* p = openPlayer(file, mixRate);
    FMUSIC_MODULE* m = p ? (FMUSIC_MODULE*)fmAllocOrError(sizeof(FMUSIC_MODULE)) : nullptr;
    if (m) {
        memset((void*)m, 0, sizeof(*m));
        m->feed = fmFeed();
        if (!fmFeedAlloc(m->feed, (unsigned)mixRate / 2, 2)) {
            fmMemFree(m);
            m = nullptr;
        }
    }
    if (!m) {
        delete p;
        fmFileClose(file);
        return nullptr;
    }
    m->file = file;
    m->player = p;
    m->looping = true;
    m->volume = m->volumeSet = 256;
    m->restartPending = true;
    {
        fmGuard g(g_fm.state);
        if (g_fm.initialized) {  // FSOUND_Close may have run meanwhile
            m->next = g_fm.modules;
            g_fm.modules = m;
            return m;
        }
    }
    fmModuleDestroy(m);
    fmSetError(FMOD_ERR_UNINITIALIZED);
    return nullptr;
}

FMOD_API signed char FMOD_CALL FMUSIC_FreeSong(FMUSIC_MODULE* mod)
{
    fmSetError(FMOD_ERR_NONE);
    fmCall call;
    if (!call.entered())
        return 0;
    {
        fmGuard g(g_fm.state);
        if (!checked(mod))
            return 0;
        fmMixFadeOutModule(mod);
        fmListRemove(g_fm.modules, mod);
        mod->playing = false;
        if (mod->busy) {
            mod->closing = true;
            return 1;
        }
    }
    fmModuleDestroy(mod);
    return 1;
}

FMOD_API signed char FMOD_CALL FMUSIC_PlaySong(FMUSIC_MODULE* mod)
{
    fmSetError(FMOD_ERR_NONE);
    fmCall call;
    if (!call.entered())
        return 0;
    bool decode;
    {
        fmGuard g(g_fm.state);
        if (!checked(mod))
            return 0;
        if (mod->feed.writePos > 0 || mod->feed.ended) {
            fmMixFadeOutModule(mod);  // from where it is heard, before it starts over
            mod->restartPending = true;
        }
        mod->playing = true;
        mod->paused = false;
        fmOutputKickDecoder();
        decode = !mod->busy;  // a busy module is topped up on the decoding thread
        if (decode)
            ++mod->busy;
    }
    if (decode)
        fmDecodeModule(mod);  // the first frames before it is heard
    return 1;
}

FMOD_API signed char FMOD_CALL FMUSIC_StopSong(FMUSIC_MODULE* mod)
{
    return withModule<signed char>(mod, 0, [](FMUSIC_MODULE& m) {
        fmMixFadeOutModule(&m);
        m.playing = false;
        m.restartPending = true;
        return (signed char)1;
    });
}

FMOD_API signed char FMOD_CALL FMUSIC_SetPaused(FMUSIC_MODULE* mod, signed char pause)
{
    return withModule<signed char>(mod, 0, [pause](FMUSIC_MODULE& m) {
        if (pause)
            fmMixFadeOutModule(&m);
        m.paused = pause != 0;
        return (signed char)1;
    });
}

FMOD_API signed char FMOD_CALL FMUSIC_GetPaused(FMUSIC_MODULE* mod)
{
    return withModule<signed char>(mod, 0, [](FMUSIC_MODULE& m) { return (signed char)(m.paused ? 1 : 0); });
}

FMOD_API signed char FMOD_CALL FMUSIC_SetMasterVolume(FMUSIC_MODULE* mod, int volume)
{
    if (volume < 0 || volume > 256) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    return withModule<signed char>(mod, 0, [volume](FMUSIC_MODULE& m) {
        // Callers that scale their volume to 0-255 mean full by 255.
        m.volume = volume == 255 ? 256 : volume;
        m.volumeSet = volume;
        return (signed char)1;
    });
}

FMOD_API int FMOD_CALL FMUSIC_GetMasterVolume(FMUSIC_MODULE* mod)
{
    return withModule<int>(mod, 0, [](FMUSIC_MODULE& m) { return m.volumeSet; });
}

FMOD_API signed char FMOD_CALL FMUSIC_SetLooping(FMUSIC_MODULE* mod, signed char looping)
{
    return withModule<signed char>(mod, 0, [looping](FMUSIC_MODULE& m) {
        m.looping = looping != 0;
        return (signed char)1;
    });
}

FMOD_API signed char FMOD_CALL FMUSIC_IsPlaying(FMUSIC_MODULE* mod)
{
    return withModule<signed char>(mod, 0, [](FMUSIC_MODULE& m) { return (signed char)(m.playing ? 1 : 0); });
}

FMOD_API signed char FMOD_CALL FMUSIC_IsFinished(FMUSIC_MODULE* mod)
{
    return withModule<signed char>(mod, 1, [](FMUSIC_MODULE& m) { return (signed char)(m.playing ? 0 : 1); });
}

FMOD_API int FMOD_CALL FMUSIC_GetOrder(FMUSIC_MODULE* mod)
{
    return withModule<int>(mod, -1, [](FMUSIC_MODULE& m) { return m.order; });
}

}  // extern "C"
