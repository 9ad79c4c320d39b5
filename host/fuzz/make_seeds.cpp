// Writes the generated seed files of the decoder corpora into
// host/corpus/<target>/ (run once; the files are kept in the repository):
// the decoder tests' tone in Ogg Vorbis, MP3 and MP2, the test modules in
// every format (ending, and looping by a jump), and WAV files of every kind
// the walker takes or refuses.
// usage: host_make_seeds <corpus-dir>
#include <cstdio>
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "test_modules.h"

namespace {

std::string g_dir;

void put(const std::string& path, const std::vector<unsigned char>& bytes) {
    const std::string full = g_dir + "/" + path;
    FILE* f = std::fopen(full.c_str(), "wb");
    if (!f) {
        std::perror(full.c_str());
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

template <size_t N>
std::vector<unsigned char> bytesOf(const unsigned char (&a)[N]) {
    return std::vector<unsigned char>(a, a + N);
}

// A RIFF WAVE file: `fmt` as given (its size from its bytes), `data` of
// `frames` frames of a ramp; `extra` chunks before the data.
std::vector<unsigned char> wav(int tag, int channels, int rate, int bits, int frames, bool extensible,
                               const std::vector<unsigned char>& extra, bool oddChunk) {
    testmod::Bytes b;
    b.text("RIFF", 4);
    b.u32(0);
    b.text("WAVE", 4);
    if (oddChunk) {
        b.text("LIST", 4);
        b.u32(5);
        b.text("abcde", 5);
        b.u8(0);
    }
    b.text("fmt ", 4);
    b.u32(extensible ? 40 : 16);
    b.u16(extensible ? 0xFFFE : tag);
    b.u16(channels);
    b.u32((unsigned)rate);
    b.u32((unsigned)(rate * channels * bits / 8));
    b.u16(channels * bits / 8);
    b.u16(bits);
    if (extensible) {
        b.u16(22);
        b.u16(bits);
        b.u32(channels == 2 ? 3 : 4);
        b.u16(tag);
        b.text("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    b.v.insert(b.v.end(), extra.begin(), extra.end());
    b.text("data", 4);
    const int bytes = frames * channels * bits / 8;
    b.u32((unsigned)bytes);
    for (int i = 0; i < bytes; ++i) b.u8(i * 7);
    b.put32(4, (unsigned)(b.size() - 8));
    return b.v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus-dir>\n", argv[0]);
        return 2;
    }
    g_dir = argv[1];
    put("ogg/tone.ogg", bytesOf(k_tone_ogg));
    put("mpeg/tone.mp3", bytesOf(k_tone_mp3));
    put("mpeg/tone.mp2", bytesOf(k_tone_mp2));
    for (testmod::e_Format f : {testmod::MOD, testmod::S3M, testmod::XM, testmod::IT}) {
        put(std::string("module/song.") + testmod::formatName(f), testmod::make(f));
        put(std::string("module/loop.") + testmod::formatName(f), testmod::make(f, 1));
    }
    const std::vector<unsigned char> none;
    put("wav/mono16.wav", wav(1, 1, 22050, 16, 300, false, none, false));
    put("wav/stereo8.wav", wav(1, 2, 11025, 8, 300, false, none, false));
    put("wav/extensible.wav", wav(1, 2, 44100, 16, 200, true, none, false));
    put("wav/odd-chunk.wav", wav(1, 1, 8000, 8, 101, false, none, true));
    put("wav/float.wav", wav(3, 1, 44100, 32, 50, false, none, false));
    std::vector<unsigned char> cut = wav(1, 1, 22050, 16, 300, false, none, false);
    cut.resize(cut.size() - 201);
    put("wav/cut-short.wav", cut);
    return 0;
}
