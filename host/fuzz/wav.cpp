// Fuzz target: the WAV chunk walker, opened and decoded with a bounded output
// (codec_fuzz.h).
#include "codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CodecFuzz::run("wav", data, size);
    return 0;
}
