// The engine's readers on the host, under the sanitizers: the decoders'
// fixtures decode to their known lengths, 8-bit WAV data widens exactly, and
// every test module plays to its end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "codec_test_memory.h"
#include "fm_codec.h"
#include "test_modules.h"

namespace {

struct MemFile {
    std::vector<unsigned char> data;
    int pos = 0;
};

int memRead(void* buffer, int size, void* handle) {
    MemFile* f = static_cast<MemFile*>(handle);
    int n = int(f->data.size()) - f->pos;
    if (n > size) n = size;
    if (n <= 0) return 0;
    std::memcpy(buffer, f->data.data() + f->pos, size_t(n));
    f->pos += n;
    return n;
}

int memSeek(void* handle, int pos, signed char mode) {
    MemFile* f = static_cast<MemFile*>(handle);
    const int base = mode == 0 ? 0 : mode == 1 ? f->pos : int(f->data.size());
    if (base + pos < 0 || base + pos > int(f->data.size())) return -1;
    f->pos = base + pos;
    return 0;
}

int memTell(void* handle) { return static_cast<MemFile*>(handle)->pos; }

fmCodec_s* codecNamed(const char* name) {
    for (fmCodec_s* c = fmFirstCodec(); c; c = c->next)
        if (std::strcmp(c->name, name) == 0) return c;
    return nullptr;
}

// Every frame of a stream, decoded in calls of 1000 frames.
std::vector<short> decodeAll(const char* codec, const std::vector<unsigned char>& bytes, int* channels) {
    MemFile file{bytes};
    const fmFileIO_s io{&file, memRead, memSeek, memTell};
    int error = -1;
    fmStreamDecoder* d = codecNamed(codec)->openStream(io, &error);
    EXPECT_EQ(error, FMCODEC_OK);
    std::vector<short> all;
    if (!d) return all;
    *channels = d->channels();
    std::vector<short> chunk(size_t(1000 * d->channels()));
    for (int got; (got = d->read(chunk.data(), 1000)) > 0;)
        all.insert(all.end(), chunk.begin(), chunk.begin() + got * d->channels());
    delete d;
    return all;
}

template <size_t N>
std::vector<unsigned char> bytesOf(const unsigned char (&a)[N]) {
    return std::vector<unsigned char>(a, a + N);
}

TEST(CodecHost, FixturesDecodeToTheirLengths) {
    const struct {
        const char* codec;
        std::vector<unsigned char> bytes;
        size_t frames;  // 0: only some
    } cases[] = {
        {"ogg", bytesOf(k_tone_ogg), 11025},
        {"mpeg", bytesOf(k_tone_mp3), 11025},
        {"mpeg", bytesOf(k_tone_mp2), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        int channels = 0;
        const std::vector<short> pcm = decodeAll(c.codec, c.bytes, &channels);
        EXPECT_EQ(channels, 1);
        if (c.frames)
            EXPECT_EQ(pcm.size(), c.frames);
        else
            EXPECT_GT(pcm.size(), 10000u);
        EXPECT_EQ(codecTestLiveBlocks(), 0);
    }
}

TEST(CodecHost, EightBitWavWidensExactly) {
    testmod::Bytes b;
    b.text("RIFF", 4);
    b.u32(0);
    b.text("WAVEfmt ", 8);
    b.u32(16);
    b.u16(1);
    b.u16(1);
    b.u32(8000);
    b.u32(8000);
    b.u16(1);
    b.u16(8);
    b.text("data", 4);
    b.u32(4);
    for (int v : {0, 1, 128, 255}) b.u8(v);
    b.put32(4, unsigned(b.size() - 8));
    int channels = 0;
    EXPECT_EQ(decodeAll("wav", b.v, &channels), (std::vector<short>{-32768, -32512, 0, 32512}));
}

TEST(CodecHost, TestModulesPlayToTheirEnd) {
    for (testmod::e_Format f : {testmod::MOD, testmod::S3M, testmod::XM, testmod::IT}) {
        SCOPED_TRACE(testmod::formatName(f));
        MemFile file{testmod::make(f)};
        const fmFileIO_s io{&file, memRead, memSeek, memTell};
        int error = -1;
        fmModulePlayer* m = codecNamed("module")->openModule(io, 44100, &error);
        ASSERT_NE(m, nullptr);
        std::vector<short> out(2 * 1024);
        int frames = 0;
        for (int got; frames < 44100 && (got = m->render(out.data(), 1024)) > 0;) frames += got;
        EXPECT_TRUE(m->finished());
        // 0.24 s of song, within one tick.
        EXPECT_NEAR(frames, testmod::k_songMs * 441 / 10, 44100 / 50);
        delete m;
    }
}

}  // namespace
