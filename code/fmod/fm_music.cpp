// Modules: tracker songs rendered by a module player into a feed at the mix
// rate and mixed beside the channels.
#include "fm_internal.h"

#include <cstring>

namespace {

FMUSIC_MODULE* checked(FMUSIC_MODULE* m) { return fmCheckedHandle(g_fm.modules, m); }

fmModulePlayer* openPlayer(fmFile* file, int mixRate) {
    return fmOfferToCodecs<fmModulePlayer>(
        file, [](const fmCodec_s& c) { return c.openModule != nullptr; },
        [&](const fmCodec_s& c, int* err) { return c.openModule(file->io, mixRate, err); });
}

// The entry of the operations that work under the state lock throughout.
template <typename R, typename Op>
R withModule(FMUSIC_MODULE* mod, R fail, Op op) {
    return fmWithSource(g_fm.modules, mod, fail, op);
}

}  // namespace

void fmModulesCloseAll() { fmSourcesCloseAll(g_fm.modules); }

extern "C" {

FMOD_API FMUSIC_MODULE* FMOD_CALL FMUSIC_LoadSong(const char* name) {
    fmSetError(FMOD_ERR_NONE);
    fmCall call;
    if (!call.entered()) return nullptr;
    const int mixRate = g_fm.mixRate;  // fixed while a call is under way
    fmFile* file = fmFileOpen(name);
    if (!file) return nullptr;
    fmModulePlayer* p = openPlayer(file, mixRate);
    FMUSIC_MODULE* m = p ? fmSourceAlloc<FMUSIC_MODULE>((unsigned)mixRate / 2, 2) : nullptr;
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
    return fmSourcePublish(g_fm.modules, m) ? m : nullptr;
}

FMOD_API signed char FMOD_CALL FMUSIC_FreeSong(FMUSIC_MODULE* mod) {
    return fmCloseSource(g_fm.modules, mod, [](FMUSIC_MODULE& m) {
        fmMixFadeOutModule(&m);
        m.playing = false;
    });
}

FMOD_API signed char FMOD_CALL FMUSIC_PlaySong(FMUSIC_MODULE* mod) {
    fmSetError(FMOD_ERR_NONE);
    fmCall call;
    if (!call.entered()) return 0;
    bool decode;
    {
        fmGuard g(g_fm.state);
        if (!checked(mod)) return 0;
        if (mod->feed.writePos > 0 || mod->feed.ended) {
            fmMixFadeOutModule(mod);  // from where it is heard, before it starts over
            mod->restartPending = true;
        }
        mod->playing = true;
        mod->paused = false;
        fmOutputKickDecoder();
        decode = fmPinIfIdle(mod);  // a pinned module is topped up on the decoding thread
    }
    if (decode) fmDecode(mod);  // the first frames before it is heard
    return 1;
}

FMOD_API signed char FMOD_CALL FMUSIC_StopSong(FMUSIC_MODULE* mod) {
    return withModule<signed char>(mod, 0, [](FMUSIC_MODULE& m) {
        fmMixFadeOutModule(&m);
        m.playing = false;
        m.restartPending = true;
        return (signed char)1;
    });
}

FMOD_API signed char FMOD_CALL FMUSIC_SetPaused(FMUSIC_MODULE* mod, signed char pause) {
    return withModule<signed char>(mod, 0, [pause](FMUSIC_MODULE& m) {
        if (pause) fmMixFadeOutModule(&m);
        m.paused = pause != 0;
        return (signed char)1;
    });
}

FMOD_API signed char FMOD_CALL FMUSIC_GetPaused(FMUSIC_MODULE* mod) {
    return withModule<signed char>(mod, 0, [](FMUSIC_MODULE& m) { return (signed char)(m.paused ? 1 : 0); });
}

FMOD_API signed char FMOD_CALL FMUSIC_SetMasterVolume(FMUSIC_MODULE* mod, int volume) {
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

FMOD_API int FMOD_CALL FMUSIC_GetMasterVolume(FMUSIC_MODULE* mod) {
    return withModule<int>(mod, 0, [](FMUSIC_MODULE& m) { return m.volumeSet; });
}

FMOD_API signed char FMOD_CALL FMUSIC_SetLooping(FMUSIC_MODULE* mod, signed char looping) {
    return withModule<signed char>(mod, 0, [looping](FMUSIC_MODULE& m) {
        m.looping = looping != 0;
        return (signed char)1;
    });
}

FMOD_API signed char FMOD_CALL FMUSIC_IsPlaying(FMUSIC_MODULE* mod) {
    return withModule<signed char>(mod, 0, [](FMUSIC_MODULE& m) { return (signed char)(m.playing ? 1 : 0); });
}

FMOD_API signed char FMOD_CALL FMUSIC_IsFinished(FMUSIC_MODULE* mod) {
    return withModule<signed char>(mod, 1, [](FMUSIC_MODULE& m) { return (signed char)(m.playing ? 0 : 1); });
}

FMOD_API int FMOD_CALL FMUSIC_GetOrder(FMUSIC_MODULE* mod) {
    return withModule<int>(mod, -1, [](FMUSIC_MODULE& m) { return m.order; });
}

}  // extern "C"
