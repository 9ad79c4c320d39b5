// What the decoder fuzz targets share: the file as the decoders see it (the
// game's callbacks over the input's bytes) and the open-and-decode run of a
// codec, with a bounded output.
//
// Each run opens the input with one codec; an opened stream or module is
// read to its end or to a bound (in calls of changing sizes into buffers of
// exactly the size asked for), rewound and read a little again, and closed.
// Then the same input is opened once more with one allocation failing (the
// pool exhausted half-way through opening). Checks: results in range, no
// call outside its contract, and every block of the decoders' pool given
// back once the decoder is closed.
#pragma once

#include "fuzz_check.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec_test_memory.h"
#include "fm_codec.h"

namespace CodecFuzz {

struct MemFile {
    const uint8_t* data;
    int size;
    int pos;
};

inline int memRead(void* buffer, int size, void* handle) {
    MemFile* f = static_cast<MemFile*>(handle);
    if (size < 0) abort();
    int n = f->size - f->pos;
    if (n > size) n = size;
    if (n <= 0) return 0;
    memcpy(buffer, f->data + f->pos, size_t(n));
    f->pos += n;
    return n;
}

inline int memSeek(void* handle, int pos, signed char mode) {
    MemFile* f = static_cast<MemFile*>(handle);
    const long long base = mode == 0 ? 0 : mode == 1 ? f->pos : f->size;
    if (base + pos < 0 || base + pos > f->size) return -1;
    f->pos = int(base + pos);
    return 0;
}

inline int memTell(void* handle) { return static_cast<MemFile*>(handle)->pos; }

inline fmCodec_s* codecNamed(const char* name) {
    for (fmCodec_s* c = fmFirstCodec(); c; c = c->next)
        if (strcmp(c->name, name) == 0) return c;
    abort();
}

// Frames asked for per call, in turn: odd sizes find edges of buffering.
const int kChunks[] = {1, 7, 256, 1151, 4096, 333};
const int kMaxFrames = 1 << 17;

inline void readStream(fmStreamDecoder* d, int maxFrames) {
    const int channels = d->channels();
    FUZZ_CHECK(channels == 1 || channels == 2);
    FUZZ_CHECK(d->rate() > 0);
    int total = 0;
    for (int call = 0; total < maxFrames; ++call) {
        const int frames = kChunks[call % (sizeof kChunks / sizeof kChunks[0])];
        std::vector<short> out(size_t(frames * channels));
        const int got = d->read(out.data(), frames);
        FUZZ_CHECK(got <= frames);
        if (got <= 0) break;
        total += got;
    }
    if (d->lengthFrames() && total < maxFrames) FUZZ_CHECK(unsigned(total) <= d->lengthFrames());
}

inline void renderModule(fmModulePlayer* m, int maxFrames) {
    m->setLooping(false);
    int total = 0;
    for (int call = 0; total < maxFrames && !m->finished(); ++call) {
        const int frames = kChunks[call % (sizeof kChunks / sizeof kChunks[0])];
        std::vector<short> out(size_t(frames * 2));
        const int got = m->render(out.data(), frames);
        FUZZ_CHECK(got >= 0 && got <= frames);
        (void)m->order();
        if (got == 0) break;
        total += got;
    }
}

/// Opens `data` with the codec named `name` and decodes it as described above.
inline void run(const char* name, const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return;
    fmCodec_s* codec = codecNamed(name);
    for (int pass = 0; pass < 2; ++pass) {
        MemFile file{data, int(size), 0};
        const fmFileIO_s io{&file, memRead, memSeek, memTell};
        // The second pass fails one allocation of the opening.
        if (pass == 1) codecTestFailAllocation(1 + (size ? data[size / 2] % 8 : 0));
        int error = -1;
        if (codec->openStream) {
            fmStreamDecoder* d = codec->openStream(io, &error);
            codecTestFailAllocation(0);
            FUZZ_CHECK((d != nullptr) == (error == FMCODEC_OK));
            FUZZ_CHECK(error >= FMCODEC_OK && error <= FMCODEC_NO_MEMORY);
            if (d) {
                readStream(d, pass ? 4096 : kMaxFrames);
                if (d->rewind()) readStream(d, 2048);
                delete d;
            }
        } else {
            fmModulePlayer* m = codec->openModule(io, 44100, &error);
            codecTestFailAllocation(0);
            FUZZ_CHECK((m != nullptr) == (error == FMCODEC_OK));
            FUZZ_CHECK(error >= FMCODEC_OK && error <= FMCODEC_NO_MEMORY);
            if (m) {
                renderModule(m, pass ? 4096 : kMaxFrames);
                m->restart();
                renderModule(m, 2048);
                delete m;
            }
        }
        FUZZ_CHECK(codecTestLiveBlocks() == 0);
    }
}

}  // namespace CodecFuzz
