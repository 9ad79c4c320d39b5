// Samples: PCM in the engine's memory, stored signed at their own width
// (8 or 16 bits) and channel count, played by the mixer as they are.
#include "fm_internal.h"

#include <cstring>

namespace {

const int MAX_SAMPLE_INDEX = 4096;

// The file's own part of the engine's state.
fmSampleTable& s_table = g_fm.samples;

int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Index of a live sample in the table, or -1.
int findSample(const FSOUND_SAMPLE* s) {
    for (int i = 0; s && i < s_table.count; ++i)
        if (s_table.slots[i] == s) return i;
    return -1;
}

bool growTable(int slots) {
    if (slots <= s_table.count) return true;
    int n = s_table.count ? s_table.count : 32;
    while (n < slots) n *= 2;
    FSOUND_SAMPLE** t = (FSOUND_SAMPLE**)fmMemRealloc(s_table.slots, sizeof(FSOUND_SAMPLE*) * n);
    if (!t) {
        fmSetError(FMOD_ERR_MEMORY);
        return false;
    }
    for (int i = s_table.count; i < n; ++i) t[i] = nullptr;
    s_table.slots = t;
    s_table.count = n;
    return true;
}

void freeSample(int slot) {
    FSOUND_SAMPLE* s = s_table.slots[slot];
    fmChannelsStopSample(s);
    s_table.slots[slot] = nullptr;
    fmMixFreeSample(s);
}

// Validated sample under the lock, or null with the error set.
FSOUND_SAMPLE* checked(FSOUND_SAMPLE* s) {
    if (!g_fm.initialized) {
        fmSetError(FMOD_ERR_UNINITIALIZED);
        return nullptr;
    }
    if (findSample(s) < 0) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return nullptr;
    }
    return s;
}

// One source value, widened to signed 16 bits.
int readValue(const unsigned char* p, int bits, bool isSigned) {
    // Scaled by multiplying: a left shift of a negative value is undefined.
    if (bits == 8) return isSigned ? (int)(signed char)p[0] * 256 : ((int)p[0] - 128) * 256;
    unsigned u = p[0] | (p[1] << 8);
    return isSigned ? (int)(short)u : (int)u - 32768;
}

}  // namespace

bool fmSampleKnown(const FSOUND_SAMPLE* s) { return findSample(s) >= 0; }

void fmSamplesFreeAll() {
    for (int i = 0; i < s_table.count; ++i)
        if (s_table.slots[i]) freeSample(i);
    fmMemFree(s_table.slots);
    s_table.slots = nullptr;
    s_table.count = 0;
}

extern "C" {

FMOD_API FSOUND_SAMPLE* FMOD_CALL FSOUND_Sample_Alloc(int index, int length, unsigned int mode, int deffreq, int defvol,
                                                      int defpan, int defpri) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    if (!g_fm.initialized) {
        fmSetError(FMOD_ERR_UNINITIALIZED);
        return nullptr;
    }
    if (length <= 0 || length > 0x10000000 || index < FSOUND_FREE || index >= MAX_SAMPLE_INDEX || deffreq < 0) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return nullptr;
    }
    int bits = (mode & FSOUND_8BITS) ? 8 : 16;
    int channels = (mode & FSOUND_STEREO) ? 2 : 1;
    size_t bytes = (size_t)length * channels * (bits / 8);
    int slot = index;
    if (slot == FSOUND_FREE) {
        slot = 0;
        while (slot < s_table.count && s_table.slots[slot]) ++slot;
    }
    if (!growTable(slot + 1)) return nullptr;
    FSOUND_SAMPLE* s = (FSOUND_SAMPLE*)fmAllocOrError(sizeof(FSOUND_SAMPLE));
    void* data = s ? fmAllocOrError(bytes) : nullptr;
    if (!data) {
        fmMemFree(s);
        return nullptr;
    }
    if (s_table.slots[slot]) freeSample(slot);
    memset(data, 0, bytes);
    s->index = slot;
    s->mode = mode & (FSOUND_LOOP_OFF | FSOUND_LOOP_NORMAL | FSOUND_LOOP_BIDI);
    s->length = length;
    s->channels = channels;
    s->bits = bits;
    s->defFreq = deffreq;
    s->defVol = clampByte(defvol);
    s->defPan = defpan == FSOUND_STEREOPAN ? 128 : clampByte(defpan);
    s->defPri = clampByte(defpri);
    s->loopStart = 0;
    s->loopEnd = (unsigned)length;
    s->data = data;
    s_table.slots[slot] = s;
    return s;
}

FMOD_API signed char FMOD_CALL FSOUND_Sample_Upload(FSOUND_SAMPLE* sptr, void* srcdata, unsigned int mode) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    FSOUND_SAMPLE* s = checked(sptr);
    if (!s) return 0;
    if (!srcdata) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    int bits = (mode & FSOUND_8BITS) ? 8 : (mode & FSOUND_16BITS) ? 16 : s->bits;
    int channels = (mode & FSOUND_STEREO) ? 2 : (mode & FSOUND_MONO) ? 1 : s->channels;
    // 8-bit data is unsigned, as in WAV files, unless marked signed; 16-bit
    // data is signed unless marked unsigned.
    bool isSigned = bits == 8 ? (mode & FSOUND_SIGNED) != 0 : (mode & FSOUND_UNSIGNED) == 0;
    const unsigned char* src = (const unsigned char*)srcdata;
    int step = bits / 8;
    for (int f = 0; f < s->length; ++f) {
        int v[2];
        v[0] = readValue(src, bits, isSigned);
        v[1] = channels == 2 ? readValue(src + step, bits, isSigned) : v[0];
        src += step * channels;
        if (s->channels == 1 && channels == 2) v[0] = (v[0] + v[1]) / 2;
        for (int c = 0; c < s->channels; ++c) {
            if (s->bits == 8)
                ((signed char*)s->data)[f * s->channels + c] = (signed char)(v[c] >> 8);
            else
                ((short*)s->data)[f * s->channels + c] = (short)v[c];
        }
    }
    return 1;
}

FMOD_API void FMOD_CALL FSOUND_Sample_Free(FSOUND_SAMPLE* sptr) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    if (!checked(sptr)) return;
    freeSample(findSample(sptr));
}

FMOD_API signed char FMOD_CALL FSOUND_Sample_SetDefaults(FSOUND_SAMPLE* sptr, int deffreq, int defvol, int defpan,
                                                         int defpri) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    FSOUND_SAMPLE* s = checked(sptr);
    if (!s) return 0;
    if (deffreq >= 0) s->defFreq = deffreq;
    if (defvol >= 0) s->defVol = clampByte(defvol);
    if (defpan >= 0) s->defPan = clampByte(defpan);
    if (defpri >= 0) s->defPri = clampByte(defpri);
    return 1;
}

FMOD_API signed char FMOD_CALL FSOUND_Sample_GetDefaults(FSOUND_SAMPLE* sptr, int* deffreq, int* defvol, int* defpan,
                                                         int* defpri) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    FSOUND_SAMPLE* s = checked(sptr);
    if (!s) return 0;
    if (deffreq) *deffreq = s->defFreq;
    if (defvol) *defvol = s->defVol;
    if (defpan) *defpan = s->defPan;
    if (defpri) *defpri = s->defPri;
    return 1;
}

FMOD_API signed char FMOD_CALL FSOUND_Sample_SetMode(FSOUND_SAMPLE* sptr, unsigned int mode) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    FSOUND_SAMPLE* s = checked(sptr);
    if (!s) return 0;
    unsigned loop = mode & (FSOUND_LOOP_OFF | FSOUND_LOOP_NORMAL | FSOUND_LOOP_BIDI);
    if (!loop) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    s->mode = loop;
    return 1;
}

FMOD_API unsigned int FMOD_CALL FSOUND_Sample_GetMode(FSOUND_SAMPLE* sptr) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    FSOUND_SAMPLE* s = checked(sptr);
    if (!s) return 0;
    return s->mode | (s->bits == 8 ? FSOUND_8BITS : FSOUND_16BITS) | (s->channels == 2 ? FSOUND_STEREO : FSOUND_MONO) |
           FSOUND_SIGNED;
}

FMOD_API signed char FMOD_CALL FSOUND_Sample_SetLoopPoints(FSOUND_SAMPLE* sptr, int loopstart, int loopend) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    FSOUND_SAMPLE* s = checked(sptr);
    if (!s) return 0;
    if (loopstart < 0 || loopend < loopstart || loopend >= s->length) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return 0;
    }
    s->loopStart = (unsigned)loopstart;
    s->loopEnd = (unsigned)loopend + 1;
    return 1;
}

FMOD_API unsigned int FMOD_CALL FSOUND_Sample_GetLength(FSOUND_SAMPLE* sptr) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    FSOUND_SAMPLE* s = checked(sptr);
    return s ? (unsigned)s->length : 0;
}

FMOD_API FSOUND_SAMPLE* FMOD_CALL FSOUND_Sample_Get(int sampno) {
    fmSetError(FMOD_ERR_NONE);
    fmGuard g(g_fm.state);
    if (sampno < 0 || sampno >= s_table.count || !s_table.slots[sampno]) {
        fmSetError(FMOD_ERR_INVALID_PARAM);
        return nullptr;
    }
    return s_table.slots[sampno];
}

}  // extern "C"
