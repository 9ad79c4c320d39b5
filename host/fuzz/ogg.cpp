// Fuzz target: the Ogg Vorbis decoder (stb_vorbis), opened and decoded with a bounded output
// (codec_fuzz.h).
#include "codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CodecFuzz::run("ogg", data, size);
    return 0;
}
