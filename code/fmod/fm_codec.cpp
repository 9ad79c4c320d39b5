// The list of decoders: filled by static registrars while the DLL loads,
// before any thread runs, and read-only afterwards.
#include "fm_codec.h"

namespace {
fmCodec_s* s_first = nullptr;
}

void fmRegisterCodec(fmCodec_s* codec)
{
    if (!codec)
        return;
    codec->next = nullptr;
    fmCodec_s** at = &s_first;
    while (*at) {
        if (*at == codec)
            return;  // registered twice: keep the list a list
        at = &(*at)->next;
    }
    *at = codec;
}

fmCodec_s* fmFirstCodec()
{
    return s_first;
}
