// Decoders behind streams and modules, driven directly through the codec list:
// streams decode to their exact length, modules render and report their order,
// a song that jumps back goes on from the earlier order, and formats we cannot
// render are refused as not ours. Files are served from memory through the
// callbacks, so every byte a decoder reads passes through them.
#include "fm_codec.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec_fixtures.h"
#include "codec_test_memory.h"
#include "test_modules.h"

namespace {

// --- a file in memory, read only through the callbacks ------------------------

struct MemFile {
    std::vector<unsigned char> data;
    int pos = 0;
    int reads = 0;
};

int memRead(void* buffer, int size, void* handle) {
    MemFile* f = (MemFile*)handle;
    ++f->reads;
    int n = (int)f->data.size() - f->pos;
    if (n > size) n = size;
    if (n <= 0) return 0;
    memcpy(buffer, f->data.data() + f->pos, n);
    f->pos += n;
    return n;
}

int memSeek(void* handle, int pos, signed char mode) {
    MemFile* f = (MemFile*)handle;
    const int base = mode == 0 ? 0 : mode == 1 ? f->pos : (int)f->data.size();
    if (base + pos < 0 || base + pos > (int)f->data.size()) return -1;
    f->pos = base + pos;
    return 0;
}

int memTell(void* handle) { return ((MemFile*)handle)->pos; }

fmFileIO_s ioOf(MemFile& f) { return fmFileIO_s{&f, memRead, memSeek, memTell}; }

MemFile fileOf(const unsigned char* data, size_t size) {
    MemFile f;
    f.data.assign(data, data + size);
    return f;
}

/// Offers a file to every codec in turn, as the engine does.
fmStreamDecoder* openStream(MemFile& f, int* error, std::string* codec = nullptr) {
    const fmFileIO_s io = ioOf(f);
    *error = FMCODEC_NOT_MINE;
    for (fmCodec_s* c = fmFirstCodec(); c; c = c->next) {
        if (!c->openStream) continue;
        memSeek(&f, 0, 0);
        fmStreamDecoder* d = c->openStream(io, error);
        if (d) {
            if (codec) *codec = c->name;
            return d;
        }
        if (*error != FMCODEC_NOT_MINE) return nullptr;
    }
    return nullptr;
}

fmModulePlayer* openModule(MemFile& f, int* error) {
    const fmFileIO_s io = ioOf(f);
    *error = FMCODEC_NOT_MINE;
    for (fmCodec_s* c = fmFirstCodec(); c; c = c->next) {
        if (!c->openModule) continue;
        memSeek(&f, 0, 0);
        fmModulePlayer* m = c->openModule(io, 44100, error);
        if (m) return m;
        if (*error != FMCODEC_NOT_MINE) return nullptr;
    }
    return nullptr;
}

struct Decoded {
    unsigned int frames = 0;
    double rms = 0;
    int crossings = 0;  ///< sign changes of the first channel, beyond a noise floor
};

Decoded decodeAll(fmStreamDecoder* d) {
    Decoded r;
    std::vector<short> buf(4096 * 2);
    double sum = 0;
    int sign = 0;
    for (;;) {
        const int n = d->read(buf.data(), 4096);
        if (n <= 0) break;
        for (int i = 0; i < n * d->channels(); ++i) sum += (double)buf[i] * buf[i];
        for (int i = 0; i < n; ++i) {
            const short s = buf[i * d->channels()];
            const int now = s > 1000 ? 1 : s < -1000 ? -1 : sign;
            if (sign && now != sign) ++r.crossings;
            sign = now;
        }
        r.frames += n;
    }
    r.rms = r.frames ? std::sqrt(sum / (r.frames * d->channels())) : 0;
    return r;
}

// --- streams --------------------------------------------------------------------

struct StreamCase {
    const char* name;
    const unsigned char* data;
    size_t size;
    const char* codec;
    unsigned int frames;       ///< exact decoded length
    unsigned int knownLength;  ///< what lengthFrames() tells before decoding
};

// 11025 frames of 440 Hz at 22050 Hz mono (tools/make-codec-fixtures.sh). The
// MP3 carries its encoder delay and padding (gapless); MP2 has no such header
// and decodes to whole frames of 1152 samples, which the file's size tells.
const StreamCase k_streams[] = {
    {"ogg", k_tone_ogg, sizeof(k_tone_ogg), "ogg", 11025, 11025},
    {"mp3", k_tone_mp3, sizeof(k_tone_mp3), "mpeg", 11025, 11025},
    {"mp2", k_tone_mp2, sizeof(k_tone_mp2), "mpeg", 10 * 1152, 10 * 1152},
};

class StreamDecode : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamDecode, DecodesToItsLengthAndAgainAfterRewind) {
    const StreamCase& c = GetParam();
    MemFile f = fileOf(c.data, c.size);
    int error = -1;
    std::string codec;
    fmStreamDecoder* d = openStream(f, &error, &codec);
    ASSERT_NE(d, nullptr) << "error " << error;
    EXPECT_EQ(codec, c.codec);
    EXPECT_EQ(d->rate(), 22050);
    EXPECT_EQ(d->channels(), 1);
    EXPECT_EQ(d->lengthFrames(), c.knownLength);

    const Decoded first = decodeAll(d);
    EXPECT_EQ(first.frames, c.frames);
    EXPECT_GT(first.rms, 3000.0);  // the tone, 12000 peak
    // 440 Hz for half a second: about 440 sign changes.
    EXPECT_NEAR(first.crossings, 440, 12);
    EXPECT_EQ(d->read(nullptr, 0), 0);

    ASSERT_TRUE(d->rewind());
    const Decoded again = decodeAll(d);
    EXPECT_EQ(again.frames, first.frames);
    EXPECT_NEAR(again.rms, first.rms, first.rms * 1e-4);
    delete d;
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamDecode, ::testing::ValuesIn(k_streams),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

TEST(StreamDecode, RefusesWhatIsNotItsFormat) {
    const std::vector<std::vector<unsigned char>> others = {
        {},                                      // empty
        std::vector<unsigned char>(5000, 0x00),  // silence without a header
        std::vector<unsigned char>(5000, 0xFF),  // sync bits, no valid frame header
        {'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0,  0,   0,   0,   0,   1,   0,   0,   0,
         0,   0,   0,   0,   0, 0, 0, 0, 1, 19, 'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'},  // Ogg, but Opus
        {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96},                              // MIDI
    };
    for (size_t i = 0; i < others.size(); ++i) {
        MemFile f;
        f.data = others[i];
        int error = -1;
        EXPECT_EQ(openStream(f, &error), nullptr) << "case " << i;
        EXPECT_EQ(error, FMCODEC_NOT_MINE) << "case " << i;
    }
}

TEST(StreamDecode, MpegAfterJunkIsFoundWithinItsLimit) {
    // libmpg123 skips up to 1 KiB of junk before the first frame; so do we.
    for (int junk : {1, 100, 1000, 2000}) {
        MemFile f;
        f.data.assign(junk, 0x00);
        f.data.insert(f.data.end(), k_tone_mp3, k_tone_mp3 + sizeof(k_tone_mp3));
        int error = -1;
        fmStreamDecoder* d = openStream(f, &error);
        if (junk <= 1000) {
            ASSERT_NE(d, nullptr) << junk << " bytes of junk";
            EXPECT_EQ(decodeAll(d).frames, 11025u) << junk << " bytes of junk";
            delete d;
        } else {
            EXPECT_EQ(d, nullptr) << junk << " bytes of junk";
            EXPECT_EQ(error, FMCODEC_NOT_MINE);
        }
    }
}

TEST(StreamDecode, TruncatedFilesFailOrEndEarlyWithoutHarm) {
    const StreamCase* cases[] = {&k_streams[0], &k_streams[1]};
    for (const StreamCase* c : cases) {
        for (size_t cut : {c->size / 3, c->size / 2, c->size - 7}) {
            MemFile f = fileOf(c->data, cut);
            int error = -1;
            fmStreamDecoder* d = openStream(f, &error);
            if (!d) continue;  // the headers were cut
            const Decoded r = decodeAll(d);
            EXPECT_LT(r.frames, c->frames + 1) << c->name << " cut at " << cut;
            delete d;
        }
    }
}

// --- modules ---------------------------------------------------------------------

struct Rendered {
    std::vector<int> orders;  ///< each order as it changed
    int frames = 0;
    double rms = 0;
};

/// Renders up to `maxFrames` in 441-frame blocks (10 ms), noting order changes.
Rendered renderSong(fmModulePlayer* m, int maxFrames) {
    Rendered r;
    std::vector<short> buf(441 * 2);
    double sum = 0;
    while (r.frames < maxFrames) {
        const int n = m->render(buf.data(), 441);
        for (int i = 0; i < n * 2; ++i) sum += (double)buf[i] * buf[i];
        r.frames += n;
        if (r.orders.empty() || r.orders.back() != m->order()) r.orders.push_back(m->order());
        if (n == 0) break;
    }
    r.rms = r.frames ? std::sqrt(sum / (r.frames * 2.0)) : 0;
    return r;
}

class ModulePlayer : public ::testing::TestWithParam<testmod::e_Format> {
protected:
    fmModulePlayer* open(int jumpTo) {
        _file.data = testmod::make(GetParam(), jumpTo);
        int error = -1;
        fmModulePlayer* m = openModule(_file, &error);
        EXPECT_NE(m, nullptr) << "error " << error;
        return m;
    }
    MemFile _file;
};

TEST_P(ModulePlayer, RendersASongThatEndsAndReportsItsOrders) {
    fmModulePlayer* m = open(-1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->order(), 0);
    EXPECT_FALSE(m->finished());

    const Rendered r = renderSong(m, 44100 * 5);
    EXPECT_EQ(r.orders, (std::vector<int>{0, 1, 2}));
    EXPECT_GT(r.rms, 300.0);
    EXPECT_NEAR(r.frames, 44100 * testmod::k_songMs / 1000, 441);
    EXPECT_TRUE(m->finished());
    EXPECT_EQ(m->order(), 2);  // where it ended
    short tail[8];
    EXPECT_EQ(m->render(tail, 4), 0);

    m->restart();
    EXPECT_FALSE(m->finished());
    const Rendered again = renderSong(m, 44100 * 5);
    EXPECT_EQ(again.orders, r.orders);
    EXPECT_EQ(again.frames, r.frames);
    delete m;
}

TEST_P(ModulePlayer, ASongThatJumpsBackGoesOnFromTheEarlierOrder) {
    fmModulePlayer* m = open(1);
    ASSERT_NE(m, nullptr);
    const Rendered r = renderSong(m, 44100);  // a second: more than four passes
    EXPECT_EQ(r.frames, 44100);
    ASSERT_GE(r.orders.size(), 5u);
    EXPECT_EQ(std::vector<int>(r.orders.begin(), r.orders.begin() + 5), (std::vector<int>{0, 1, 2, 1, 2}));
    EXPECT_FALSE(m->finished());
    delete m;
}

TEST_P(ModulePlayer, ASongThatJumpsPastItsLastOrderFinishes) {
    fmModulePlayer* m = open(7);  // order 2 jumps to order 7 of 3
    ASSERT_NE(m, nullptr);
    const Rendered r = renderSong(m, 44100 * 5);
    EXPECT_EQ(r.orders, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(m->finished());
    delete m;
}

TEST_P(ModulePlayer, ALoopingSongStartsOverInsteadOfFinishing) {
    fmModulePlayer* m = open(-1);
    ASSERT_NE(m, nullptr);
    m->setLooping(true);
    const Rendered r = renderSong(m, 44100 / 2);
    EXPECT_EQ(r.frames, 44100 / 2);
    ASSERT_GE(r.orders.size(), 4u);
    EXPECT_EQ(std::vector<int>(r.orders.begin(), r.orders.begin() + 4), (std::vector<int>{0, 1, 2, 0}));
    EXPECT_FALSE(m->finished());
    delete m;
}

INSTANTIATE_TEST_SUITE_P(Formats, ModulePlayer, ::testing::Values(testmod::MOD, testmod::S3M, testmod::XM, testmod::IT),
                         [](const ::testing::TestParamInfo<testmod::e_Format>& i) {
                             return std::string(testmod::formatName(i.param));
                         });

TEST(ModuleRefusal, FormatsWeCannotRenderAreNotOurs) {
    std::vector<unsigned char> midi = {'M', 'T', 'h', 'd', 0,   0, 0, 6, 0, 0, 0,    1,    0,
                                       96,  'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
    std::vector<unsigned char> rmid = {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'};
    std::vector<unsigned char> sgt = {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'D', 'M', 'S', 'G', 's', 'e', 'g', 'h'};
    // An XM whose sample data is an Ogg Vorbis stream ("oxm").
    std::vector<unsigned char> oxm(400, 0);
    memcpy(oxm.data(), "Extended Module: ", 17);
    memcpy(&oxm[300], "OggS\0\x02", 6);
    std::vector<unsigned char> text(3000, 'x');
    const std::vector<unsigned char>* cases[] = {&midi, &rmid, &sgt, &oxm, &text};
    for (const auto* data : cases) {
        MemFile f;
        f.data = *data;
        int error = -1;
        EXPECT_EQ(openModule(f, &error), nullptr);
        EXPECT_EQ(error, FMCODEC_NOT_MINE) << std::string(data->begin(), data->begin() + 4);
    }
}

// --- memory ---------------------------------------------------------------------

struct MemoryCase {
    std::string name;
    std::vector<unsigned char> data;
    bool module;
};

/// A small good file of every format the engine takes: the streams, and each
/// module format with a jump back (and, when asked, also one that just ends).
std::vector<MemoryCase> everyTakenFormat(bool alsoWithoutJump) {
    std::vector<MemoryCase> cases = {
        {"ogg", std::vector<unsigned char>(k_tone_ogg, k_tone_ogg + sizeof(k_tone_ogg)), false},
        {"mp3", std::vector<unsigned char>(k_tone_mp3, k_tone_mp3 + sizeof(k_tone_mp3)), false},
        {"mp2", std::vector<unsigned char>(k_tone_mp2, k_tone_mp2 + sizeof(k_tone_mp2)), false},
    };
    for (testmod::e_Format f : {testmod::MOD, testmod::S3M, testmod::XM, testmod::IT}) {
        cases.push_back({testmod::formatName(f), testmod::make(f, 1), true});
        if (alsoWithoutJump)
            cases.push_back({std::string(testmod::formatName(f)) + " without jump", testmod::make(f, -1), true});
    }
    return cases;
}

/// Opens, plays a little and closes; the open's error (FMCODEC_OK if it opened).
int openPlayClose(const MemoryCase& c) {
    MemFile f;
    f.data = c.data;
    int error = -1;
    std::vector<short> buf(2048 * 2);
    if (c.module) {
        fmModulePlayer* m = openModule(f, &error);
        if (!m) return error;
        for (int i = 0; i < 4; ++i) m->render(buf.data(), 2048);
        delete m;
    } else {
        fmStreamDecoder* d = openStream(f, &error);
        if (!d) return error;
        while (d->read(buf.data(), 2048) > 0) {
        }
        d->rewind();
        d->read(buf.data(), 2048);
        delete d;
    }
    return FMCODEC_OK;
}

TEST(CodecMemory, EachFailedAllocationIsReportedAsNoMemoryAndLeaksNothing) {
    std::vector<MemoryCase> cases = {
        {"ogg", std::vector<unsigned char>(k_tone_ogg, k_tone_ogg + sizeof(k_tone_ogg)), false},
        {"mp3", std::vector<unsigned char>(k_tone_mp3, k_tone_mp3 + sizeof(k_tone_mp3)), false},
    };
    for (testmod::e_Format f : {testmod::MOD, testmod::S3M, testmod::XM, testmod::IT}) {
        cases.push_back({testmod::formatName(f), testmod::make(f), true});
    }
    for (const MemoryCase& c : cases) {
        const int live = codecTestLiveBlocks();
        const int before = codecTestAllocations();
        ASSERT_EQ(openPlayClose(c), FMCODEC_OK) << c.name;
        ASSERT_EQ(codecTestLiveBlocks(), live) << c.name;
        const int allocations = codecTestAllocations() - before;
        ASSERT_GT(allocations, 0) << c.name;
        for (int n = 1; n <= allocations; ++n) {
            codecTestFailAllocation(n);
            const int error = openPlayClose(c);
            codecTestFailAllocation(0);
            EXPECT_TRUE(error == FMCODEC_OK || error == FMCODEC_NO_MEMORY)
                << c.name << ": allocation " << n << " gave error " << error;
            EXPECT_EQ(codecTestLiveBlocks(), live) << c.name << ": allocation " << n;
        }
    }
}

TEST(CodecMemory, DecodersOnTwoThreadsKeepTheirBlocksApart) {
    // As in the engine: songs load on the music thread while streams decode
    // on the engine's own. Each decoder's blocks stay on its own list.
    const int live = codecTestLiveBlocks();
    const MemoryCase streams[] = {
        {"ogg", std::vector<unsigned char>(k_tone_ogg, k_tone_ogg + sizeof(k_tone_ogg)), false},
        {"mp3", std::vector<unsigned char>(k_tone_mp3, k_tone_mp3 + sizeof(k_tone_mp3)), false},
    };
    const MemoryCase songs[] = {
        {"xm", testmod::make(testmod::XM, 1), true},
        {"it", testmod::make(testmod::IT), true},
    };
    int streamErrors = 0, songErrors = 0;
    std::thread a([&] {
        for (int i = 0; i < 40; ++i) streamErrors += openPlayClose(streams[i % 2]) != FMCODEC_OK;
    });
    std::thread b([&] {
        for (int i = 0; i < 40; ++i) songErrors += openPlayClose(songs[i % 2]) != FMCODEC_OK;
    });
    a.join();
    b.join();
    EXPECT_EQ(streamErrors, 0);
    EXPECT_EQ(songErrors, 0);
    EXPECT_EQ(codecTestLiveBlocks(), live);
}

// --- damaged files ----------------------------------------------------------------

/// Opens, decodes or renders a bounded amount, rewinds, closes: a damaged file
/// must give an error or some audio, and every block must come back.
void survive(const std::vector<unsigned char>& data, bool module, const std::string& what) {
    const int live = codecTestLiveBlocks();
    MemFile f;
    f.data = data;
    int error = -1;
    std::vector<short> buf(4096 * 2);
    if (module) {
        fmModulePlayer* m = openModule(f, &error);
        if (m) {
            for (int i = 0; i < 64 && m->render(buf.data(), 4096) > 0; ++i) {
            }
            m->restart();
            m->render(buf.data(), 4096);
            delete m;
        }
    } else {
        fmStreamDecoder* d = openStream(f, &error);
        if (d) {
            EXPECT_TRUE(d->channels() == 1 || d->channels() == 2) << what;
            EXPECT_GT(d->rate(), 0) << what;
            for (int i = 0; i < 64; ++i) {
                const int n = d->read(buf.data(), 4096);
                ASSERT_LE(n, 4096) << what;
                if (n <= 0) break;
            }
            if (d->rewind()) d->read(buf.data(), 4096);
            delete d;
        }
    }
    EXPECT_TRUE(error == FMCODEC_OK || error == FMCODEC_NOT_MINE || error == FMCODEC_BAD_FILE) << what << ": " << error;
    EXPECT_EQ(codecTestLiveBlocks(), live) << what;
}

TEST(DamagedFiles, TruncatedOrMutatedFilesGiveAnErrorOrAudioAndLeakNothing) {
    const std::vector<MemoryCase> cases = everyTakenFormat(false);
    unsigned int seed = 12345;
    auto random = [&seed](unsigned int below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    for (const MemoryCase& c : cases) {
        const size_t size = c.data.size();
        for (size_t cut = 0; cut < size; cut += cut < 64 ? 7 : size / 40 + 1) {
            survive(std::vector<unsigned char>(c.data.begin(), c.data.begin() + cut), c.module,
                    c.name + " cut at " + std::to_string(cut));
        }
        for (int trial = 0; trial < 150; ++trial) {
            std::vector<unsigned char> data = c.data;
            // Most damage where the headers are: the first few hundred bytes.
            const unsigned int span = trial % 2 ? (unsigned int)size : (size < 600 ? (unsigned int)size : 600u);
            const int flips = 1 + (int)random(8);
            for (int i = 0; i < flips; ++i) {
                const unsigned int at = random(span);
                data[at] = random(4) == 0 ? 0xFF : random(3) == 0 ? 0 : (unsigned char)random(256);
            }
            survive(data, c.module, c.name + " mutation " + std::to_string(trial));
        }
    }
}

// Module formats beyond MOD, S3M, XM and IT are refused as not ours before
// any loader reads them, however well formed: their loaders are not hardened.
TEST(ModuleFormats, OnlyTheFourHardenedFormatsAreTaken) {
    std::vector<unsigned char> startrekker = testmod::makeMod(-1);
    memcpy(&startrekker[1080], "FLT4", 4);
    std::vector<unsigned char> multitracker = {'M', 'T', 'M', 0x10};
    multitracker.resize(400, 0);
    std::vector<unsigned char> oktalyzer = {'O', 'K', 'T', 'A', 'S', 'O', 'N', 'G'};
    oktalyzer.resize(400, 0);
    const MemoryCase refused[] = {
        {"Startrekker (a MOD with FLT4)", startrekker, true},
        {"Multitracker", multitracker, true},
        {"Oktalyzer", oktalyzer, true},
    };
    for (const MemoryCase& c : refused) {
        MemFile f;
        f.data = c.data;
        int error = -1;
        const int live = codecTestLiveBlocks();
        fmModulePlayer* m = openModule(f, &error);
        EXPECT_EQ(m, nullptr) << c.name;
        EXPECT_EQ(error, FMCODEC_NOT_MINE) << c.name;
        delete m;
        EXPECT_EQ(codecTestLiveBlocks(), live) << c.name;
    }
    for (testmod::e_Format format : {testmod::MOD, testmod::S3M, testmod::XM, testmod::IT}) {
        MemFile f;
        f.data = testmod::make(format, -1);
        int error = -1;
        fmModulePlayer* m = openModule(f, &error);
        EXPECT_NE(m, nullptr) << testmod::formatName(format) << ": error " << error;
        delete m;
    }
}

// Damaged files of every format the engine takes, for a bounded time:
// FM_FUZZ_SECONDS (default 10) spread over the formats. Run it longer by hand
// with a larger value and another FM_FUZZ_SEED.
TEST(DamagedFiles, FuzzEveryTakenFormatForABoundedTime) {
    char text[32];
    DWORD n = GetEnvironmentVariableA("FM_FUZZ_SECONDS", text, sizeof text);
    const double seconds = n > 0 && n < sizeof text ? atof(text) : 10.0;
    n = GetEnvironmentVariableA("FM_FUZZ_SEED", text, sizeof text);
    unsigned int seed = n > 0 && n < sizeof text ? (unsigned int)strtoul(text, nullptr, 10) : 2024u;
    const std::vector<MemoryCase> cases = everyTakenFormat(true);
    auto random = [&seed](unsigned int below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    LARGE_INTEGER freq, start, now;
    QueryPerformanceFrequency(&freq);
    for (const MemoryCase& c : cases) {
        QueryPerformanceCounter(&start);
        int trial = 0;
        do {
            std::vector<unsigned char> data = c.data;
            const unsigned int size = (unsigned int)data.size();
            switch (random(4)) {
            case 0:  // bytes changed, mostly in the headers
                for (int i = 1 + (int)random(16); i > 0; --i)
                    data[random(size < 1200 ? size : 1200)] = (unsigned char)random(256);
                break;
            case 1:  // 16- and 32-bit fields set to extremes
                for (int i = 1 + (int)random(4); i > 0; --i) {
                    const unsigned int at = random(size - 4);
                    const unsigned int v = random(2) ? 0xFFFFFFFFu : random(3) ? 0x80000000u : 0x7FFFu;
                    memcpy(&data[at], &v, random(2) ? 4 : 2);
                }
                break;
            case 2:  // cut short
                data.resize(random(size));
                break;
            default:  // a stretch copied over another
            {
                const unsigned int from = random(size), to = random(size), len = random(64);
                for (unsigned int i = 0; i < len && from + i < size && to + i < size; ++i)
                    data[to + i] = data[from + i];
            } break;
            }
            survive(data, c.module, c.name + " trial " + std::to_string(trial) + " seed " + std::to_string(seed));
            ++trial;
            QueryPerformanceCounter(&now);
        } while ((double)(now.QuadPart - start.QuadPart) / (double)freq.QuadPart < seconds / (double)cases.size());
    }
}

/// Offset of the Vorbis comment header's vendor length in the Ogg fixture.
size_t oggVendorLengthAt(const std::vector<unsigned char>& ogg) {
    for (size_t i = 0; i + 7 < ogg.size(); ++i) {
        if (memcmp(&ogg[i], "\x03vorbis", 7) == 0) return i + 7;
    }
    return 0;
}

void putLE32(std::vector<unsigned char>& data, size_t at, unsigned int v) {
    for (int i = 0; i < 4; ++i) data[at + i] = (unsigned char)(v >> (8 * i));
}

TEST(DamagedFiles, OggCommentLengthsBeyondTheirPacketAreRefused) {
    const std::vector<unsigned char> ogg(k_tone_ogg, k_tone_ogg + sizeof(k_tone_ogg));
    const size_t vendor = oggVendorLengthAt(ogg);
    ASSERT_GT(vendor, 0u);
    const unsigned int vendorLength =
        ogg[vendor] | ogg[vendor + 1] << 8 | ogg[vendor + 2] << 16 | ogg[vendor + 3] << 24;
    const size_t count = vendor + 4 + vendorLength;
    struct Case {
        const char* name;
        size_t at;
        unsigned int value;
    };
    const Case damaged[] = {
        {"vendor length 2^31-1", vendor, 0x7FFFFFFFu}, {"vendor length 2^31-7", vendor, 0x7FFFFFF9u},
        {"vendor length -1", vendor, 0xFFFFFFFFu},     {"vendor length past the packet", vendor, 5000},
        {"comment count 2^30", count, 0x40000000u},    {"comment count past the packet", count, 100},
        {"comment count -1", count, 0xFFFFFFFFu},      {"first comment length 2^31-1", count + 4, 0x7FFFFFFFu},
    };
    for (const Case& c : damaged) {
        std::vector<unsigned char> data = ogg;
        putLE32(data, c.at, c.value);
        const int live = codecTestLiveBlocks();
        MemFile f;
        f.data = data;
        int error = -1;
        fmStreamDecoder* d = openStream(f, &error);
        EXPECT_EQ(d, nullptr) << c.name;
        EXPECT_EQ(error, FMCODEC_BAD_FILE) << c.name;
        delete d;
        EXPECT_EQ(codecTestLiveBlocks(), live) << c.name;
    }
}

TEST(DamagedFiles, OggCommentHeaderGoesOnOnlyInAPageMarkedAsItsContinuation) {
    // The comment header fills one 255-byte segment up to its count of
    // comments; the comments follow on a page that does not say it continues
    // the packet. The decoder then reads the first of their bytes as the
    // packet's end and the rest shifted by one: a 255-byte comment and empty
    // ones become one long comment and lengths that have it write far outside
    // its memory. Bytes past such a page must not count as the header's, nor
    // bytes of a page of another version, which the decoder does not read.
    const std::vector<unsigned char> ogg(k_tone_ogg, k_tone_ogg + sizeof(k_tone_ogg));
    const size_t firstPage = 27 + ogg[26] + 30;  // the identification header alone
    const int comments = 300;
    std::vector<unsigned char> packet = {0x03, 'v', 'o', 'r', 'b', 'i', 's', 240, 0, 0, 0};
    packet.insert(packet.end(), 240, 'x');
    packet.insert(packet.end(), {comments & 0xFF, comments >> 8, 0, 0});
    ASSERT_EQ(packet.size(), 255u);
    std::vector<unsigned char> rest = {255, 0, 0, 0};
    rest.insert(rest.end(), 255, 'y');
    rest.insert(rest.end(), 4 * (comments - 1), 0);  // the others empty
    rest.push_back(1);                               // the framing bit
    auto page = [&ogg](unsigned char version, unsigned char flags, unsigned char sequence,
                       const std::vector<unsigned char>& body) {
        std::vector<unsigned char> p(ogg.begin(), ogg.begin() + 26);  // serial
        p[4] = version;
        p[5] = flags;
        memset(&p[6], 0, 8);  // granule position
        p[18] = sequence;
        memset(&p[22], 0, 4);  // checksum (not checked by the decoder)
        std::vector<unsigned char> lacing(body.size() / 255, 255);
        lacing.push_back((unsigned char)(body.size() % 255));
        if (body.size() == 255) lacing.pop_back();  // a packet that goes on
        p.push_back((unsigned char)lacing.size());
        p.insert(p.end(), lacing.begin(), lacing.end());
        p.insert(p.end(), body.begin(), body.end());
        return p;
    };
    struct Third {
        unsigned char version, flags;
    };
    for (const Third& t : {Third{0, 0}, Third{1, 1}, Third{0, 1}}) {  // the last one well made
        std::vector<unsigned char> data(ogg.begin(), ogg.begin() + firstPage);
        const std::vector<unsigned char> second = page(0, 0, 1, packet);
        const std::vector<unsigned char> third = page(t.version, t.flags, 2, rest);
        data.insert(data.end(), second.begin(), second.end());
        data.insert(data.end(), third.begin(), third.end());
        const int live = codecTestLiveBlocks();
        MemFile f;
        f.data = data;
        int error = -1;
        fmStreamDecoder* d = openStream(f, &error);
        EXPECT_EQ(d, nullptr) << "version " << (int)t.version << ", flags " << (int)t.flags;
        EXPECT_EQ(error, FMCODEC_BAD_FILE) << "version " << (int)t.version;  // no setup header follows
        delete d;
        EXPECT_EQ(codecTestLiveBlocks(), live);
    }
}

}  // namespace
