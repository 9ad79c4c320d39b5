// Fuzz target: the MPEG audio decoder (libmpg123), opened and decoded with a bounded output
// (codec_fuzz.h).
#include "codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CodecFuzz::run("mpeg", data, size);
    return 0;
}
