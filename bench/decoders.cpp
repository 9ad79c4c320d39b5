// Decoder benchmark: how far ahead of real time each decoder runs, measured
// side by side in one run on the test fixtures (tests/fmod/codecs): Ogg
// Vorbis, MP3 and MP2 streams of 22050 Hz mono, and a 4-channel module
// rendered at 44100 Hz stereo. A stream or song never starves the mix while
// its decoder runs many times faster than it plays.
#include "BenchTarget.h"
#include "fm_codec.h"

#include "codec_fixtures.h"
#include "test_modules.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

double now() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return (double)c.QuadPart / (double)f.QuadPart;
}

struct MemFile {
    const unsigned char* data;
    int size;
    int pos;
};

int memRead(void* buffer, int size, void* handle) {
    MemFile* f = (MemFile*)handle;
    int n = f->size - f->pos < size ? f->size - f->pos : size;
    memcpy(buffer, f->data + f->pos, (size_t)n);
    f->pos += n;
    return n;
}

int memSeek(void* handle, int pos, signed char mode) {
    MemFile* f = (MemFile*)handle;
    const int at = (mode == 0 ? 0 : mode == 1 ? f->pos : f->size) + pos;
    if (at < 0 || at > f->size) return -1;
    f->pos = at;
    return 0;
}

int memTell(void* handle) { return ((MemFile*)handle)->pos; }

fmCodec_s* codecNamed(const char* name) {
    for (fmCodec_s* c = fmFirstCodec(); c; c = c->next)
        if (!strcmp(c->name, name)) return c;
    return nullptr;
}

struct StreamTimes {
    double speed = 0;   ///< seconds of audio per second spent in read()
    double openMs = 0;  ///< one open and close
};

/// Repeats open, decode and close for at least `minSeconds`, timing the
/// decoding apart from the opening (which reads the headers and sets up).
StreamTimes streamTimes(const char* codec, const unsigned char* data, size_t size, double minSeconds) {
    fmCodec_s* c = codecNamed(codec);
    std::vector<short> buf(4096 * 2);
    StreamTimes t;
    double audio = 0, decoding = 0, opening = 0;
    int opens = 0;
    const double start = now();
    do {
        MemFile f = {data, (int)size, 0};
        fmFileIO_s io = {&f, memRead, memSeek, memTell};
        int error = 0;
        double t0 = now();
        fmStreamDecoder* d = c->openStream(io, &error);
        opening += now() - t0;
        if (!d) return t;
        int n;
        t0 = now();
        while ((n = d->read(buf.data(), 4096)) > 0) audio += (double)n / d->rate();
        decoding += now() - t0;
        t0 = now();
        delete d;
        opening += now() - t0;
        ++opens;
    } while (now() - start < minSeconds);
    t.speed = audio / decoding;
    t.openMs = 1000 * opening / opens;
    return t;
}

double moduleSpeed(double minSeconds) {
    const std::vector<unsigned char> song = testmod::make(testmod::XM, 0);  // loops by itself
    MemFile f = {song.data(), (int)song.size(), 0};
    fmFileIO_s io = {&f, memRead, memSeek, memTell};
    int error = 0;
    fmModulePlayer* m = codecNamed("module")->openModule(io, 44100, &error);
    if (!m) return 0;
    std::vector<short> buf(4410 * 2);
    double audio = 0;
    const double start = now();
    do {
        audio += m->render(buf.data(), 4410) / 44100.0;
    } while (now() - start < minSeconds);
    const double speed = audio / (now() - start);
    delete m;
    return speed;
}

}  // namespace

int main() {
    printBenchTarget("bench_decoders");
    printf(
        "decoding speed as a multiple of real time (seconds of audio per second of work),\n"
        "and the time to open and close a file\n");
    const struct {
        const char* label;
        const char* codec;
        const unsigned char* data;
        size_t size;
    } streams[] = {
        {"ogg vorbis (22050 Hz mono)", "ogg", k_tone_ogg, sizeof(k_tone_ogg)},
        {"mp3 (22050 Hz mono)", "mpeg", k_tone_mp3, sizeof(k_tone_mp3)},
        {"mp2 (22050 Hz mono)", "mpeg", k_tone_mp2, sizeof(k_tone_mp2)},
    };
    for (const auto& s : streams) {
        const StreamTimes t = streamTimes(s.codec, s.data, s.size, 0.5);
        printf("  %-28s %8.0fx   open %.2f ms\n", s.label, t.speed, t.openMs);
    }
    printf("  %-28s %8.0fx\n", "xm module (4 ch, 44100 Hz)", moduleSpeed(0.5));
    return 0;
}
