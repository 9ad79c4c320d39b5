// The list of decoders: filled by static registrars while the DLL loads,
// before any thread runs, and read-only afterwards.
#include "fm_codec.h"

namespace {
fmCodec_s* s_first = nullptr;
}

void fmRegisterCodec(fmCodec_s* codec) {
    if (!codec) return;
    codec->next = nullptr;
    fmCodec_s** at = &s_first;
    while (*at) {
        if (*at == codec) return;  // registered twice: keep the list a list
        at = &(*at)->next;
    }
    *at = codec;
}

bool fmStreamDecoder::seek(unsigned int frame) {
    if (!rewind()) return false;
    short skip[2 * 1024];
    while (frame > 0) {
        int n = frame < 1024 ? (int)frame : 1024;
        int got = read(skip, n);
        if (got <= 0) return false;
        frame -= (unsigned)got;
    }
    return true;
}

fmCodec_s* fmFirstCodec() { return s_first; }
