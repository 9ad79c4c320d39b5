// Decoders through the engine's operations: Ogg Vorbis, MP3 and MP2 streams
// play their length and end once; MOD, S3M, XM and IT songs render through
// FMUSIC, report their order and end, or jump back; formats we cannot render
// are refused with the unknown-format error. Files are read only through the
// game's file callbacks, and the decoders' memory comes from the pool.
// (The decoders on their own: tests/fmod/codecs/.)
#include "FmodTest.h"

#include "codecs/codec_fixtures.h"
#include "codecs/test_modules.h"

#include <windows.h>

#include <cstring>
#include <vector>

using namespace fmtest;

namespace {

const int k_poolBytes = 3 * 1024 * 1024;

signed char FMOD_CALL countEnd(FSOUND_STREAM*, void*, int, void* user) {
    ++*(int*)user;
    return 1;
}

class Codecs : public Engine {
protected:
    void TearDown() override {
        Engine::TearDown();
        for (const std::string& p : m_paths) DeleteFileA(p.c_str());
    }
    /// Opens the engine on a pool of its own, reading through counting callbacks.
    bool openWithPool() {
        m_pool.assign(k_poolBytes, 0);
        FSOUND_SetMemorySystem(m_pool.data(), k_poolBytes, nullptr, nullptr, nullptr);
        installCountingCallbacks();
        return open();
    }
    std::string file(const std::string& name, const std::vector<unsigned char>& bytes) {
        m_paths.push_back(writeTemp(name, bytes));
        return m_paths.back();
    }
    static unsigned current() {
        unsigned cur = 0, peak = 0;
        FSOUND_GetMemoryStats(&cur, &peak);
        return cur;
    }

    std::vector<char> m_pool;
    std::vector<std::string> m_paths;
};

struct StreamCase {
    const char* name;
    const unsigned char* data;
    size_t size;
    int lengthMs;
};

TEST_F(Codecs, CompressedStreamsPlayTheirLengthAndEndOnce) {
    // 0.5 s of 440 Hz at 22050 Hz mono; MP2 rounds up to whole frames (11520).
    const StreamCase cases[] = {
        {"tone.ogg", k_tone_ogg, sizeof(k_tone_ogg), 500},
        {"tone.mp3", k_tone_mp3, sizeof(k_tone_mp3), 500},
        {"tone.mp2", k_tone_mp2, sizeof(k_tone_mp2), 522},
    };
    ASSERT_TRUE(openWithPool());
    const unsigned before = current();
    for (const StreamCase& c : cases) {
        const std::string path = file(c.name, std::vector<unsigned char>(c.data, c.data + c.size));
        g_files = FileCounts();
        FSOUND_STREAM* s = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_OFF, 0, 0);
        ASSERT_NE(s, nullptr) << c.name << ": error " << FSOUND_GetError();
        EXPECT_EQ(FSOUND_Stream_GetLengthMs(s), c.lengthMs) << c.name;
        int ends = 0;
        FSOUND_Stream_SetEndCallback(s, countEnd, &ends);
        const int ch = FSOUND_Stream_Play(FSOUND_FREE, s);
        ASSERT_GE(ch, 0) << c.name;
        EXPECT_EQ(FSOUND_GetFrequency(ch), 22050) << c.name;

        Output o = render(c.lengthMs / 10 + 5);
        // The tone plays at its pitch (440 Hz: 176 periods in 0.4 s, before
        // the quiet tail that encoders leave) and ends.
        EXPECT_GT(peak(o, 0, 0, o.frames()), 8000) << c.name;
        EXPECT_NEAR(risingCrossings(o, 0, 0, 44100 * 4 / 10), 176, 3) << c.name;
        size_t last = o.frames();
        while (last > 0 && o.left(last - 1) == 0) --last;
        EXPECT_NEAR((double)last, 44100.0 * c.lengthMs / 1000, 441) << c.name;
        EXPECT_EQ(ends, 1) << c.name;
        render(20);
        EXPECT_EQ(ends, 1) << c.name;
        EXPECT_FALSE(FSOUND_IsPlaying(ch));

        EXPECT_TRUE(FSOUND_Stream_Close(s));
        EXPECT_GT(g_files.reads, 0) << c.name;
        EXPECT_EQ(g_files.opens, 1) << c.name;
        EXPECT_EQ(g_files.openFiles, 0) << c.name;
        EXPECT_EQ(current(), before) << c.name << ": the decoder left memory in the pool";
    }
}

TEST_F(Codecs, OggStreamLoopsWithoutEnding) {
    ASSERT_TRUE(openWithPool());
    const std::string path = file("loop.ogg", std::vector<unsigned char>(k_tone_ogg, k_tone_ogg + sizeof(k_tone_ogg)));
    FSOUND_STREAM* s = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_NORMAL, 0, 0);
    ASSERT_NE(s, nullptr);
    int ends = 0;
    FSOUND_Stream_SetEndCallback(s, countEnd, &ends);
    const int underruns = fmTest_StreamUnderruns();
    const int ch = FSOUND_Stream_Play(FSOUND_FREE, s);
    Output o = render(200);  // two seconds: four passes
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(FSOUND_IsPlaying(ch));
    EXPECT_EQ(fmTest_StreamUnderruns(), underruns);
    EXPECT_NEAR(risingCrossings(o, 0, 0, o.frames()), 4 * 220, 16);
    // No silent gap at the seams: every 10 ms stretch sounds.
    for (size_t at = 0; at + 441 <= o.frames(); at += 441)
        ASSERT_GT(peak(o, 0, at, at + 441), 4000) << "at frame " << at;
    FSOUND_Stream_Close(s);
}

class CodecModules : public Codecs, public ::testing::WithParamInterface<testmod::e_Format> {
protected:
    /// Loads the song (a jump back to `jumpTo`, or none) and plays it without looping.
    FMUSIC_MODULE* play(int jumpTo) {
        const std::string name = std::string("song.") + testmod::formatName(GetParam());
        FMUSIC_MODULE* m = FMUSIC_LoadSong(file(name, testmod::make(GetParam(), jumpTo)).c_str());
        EXPECT_NE(m, nullptr) << name << ": error " << FSOUND_GetError();
        if (m) {
            EXPECT_TRUE(FMUSIC_SetLooping(m, 0));
            EXPECT_TRUE(FMUSIC_PlaySong(m));
        }
        return m;
    }
    /// Renders 10 ms blocks, noting each order heard, until the song finishes.
    std::vector<int> follow(FMUSIC_MODULE* m, int blocks, Output* out, int* finishedAt) {
        std::vector<int> orders;
        *finishedAt = -1;
        for (int b = 0; b < blocks; ++b) {
            Output o = render(1);
            out->pcm.insert(out->pcm.end(), o.pcm.begin(), o.pcm.end());
            const int order = FMUSIC_GetOrder(m);
            if (orders.empty() || orders.back() != order) orders.push_back(order);
            if (FMUSIC_IsFinished(m)) {
                *finishedAt = b;
                break;
            }
        }
        return orders;
    }
};

TEST_P(CodecModules, SongRendersReportsItsOrdersAndFinishes) {
    ASSERT_TRUE(openWithPool());
    const unsigned before = current();
    g_files = FileCounts();
    FMUSIC_MODULE* m = play(-1);
    ASSERT_NE(m, nullptr);
    EXPECT_GT(g_files.reads, 0);
    EXPECT_GT(current(), before);  // the song lives in the pool
    Output o;
    int finishedAt = -1;
    const std::vector<int> orders = follow(m, 100, &o, &finishedAt);
    EXPECT_EQ(orders, (std::vector<int>{0, 1, 2}));
    // 0.24 s of song, heard through the mixer's buffering.
    EXPECT_GE(finishedAt, testmod::k_songMs / 10 - 2);
    EXPECT_LE(finishedAt, testmod::k_songMs / 10 + 10);
    EXPECT_GT(peak(o, 0, 0, o.frames()), 1000);
    EXPECT_TRUE(FMUSIC_FreeSong(m));
    EXPECT_EQ(g_files.openFiles, 0);
    EXPECT_EQ(current(), before);
}

TEST_P(CodecModules, SongThatJumpsBackReportsTheEarlierOrder) {
    ASSERT_TRUE(openWithPool());
    FMUSIC_MODULE* m = play(1);
    ASSERT_NE(m, nullptr);
    Output o;
    int finishedAt = -1;
    const std::vector<int> orders = follow(m, 100, &o, &finishedAt);  // a second
    ASSERT_GE(orders.size(), 5u);
    EXPECT_EQ(std::vector<int>(orders.begin(), orders.begin() + 5), (std::vector<int>{0, 1, 2, 1, 2}));
    EXPECT_EQ(finishedAt, -1);
    EXPECT_GT(peak(o, 0, o.frames() - 4410, o.frames()), 1000);  // still playing
    FMUSIC_FreeSong(m);
}

// A MOD song of `orders` orders of one row each, at speed 1 and 200 BPM
// (about 551 frames an order at 44100 Hz, so some 40 in one feed's worth of
// decoding), the last jumping back to order 0.
std::vector<unsigned char> makeShortOrdersMod(int orders) {
    testmod::Bytes b;
    b.text("short orders", 20);
    for (int s = 0; s < 31; ++s) {
        b.zeros(22);
        b.u16be(0);
        b.u8(0);
        b.u8(64);
        b.u16be(0);
        b.u16be(1);
    }
    b.u8(orders);
    b.u8(127);
    for (int o = 0; o < 128; ++o) b.u8(o == orders - 1 ? 1 : 0);  // pattern 1 holds the jump back
    b.text("M.K.", 4);
    for (int p = 0; p < 2; ++p)
        for (int row = 0; row < 64; ++row)
            for (int ch = 0; ch < 4; ++ch) {
                const int fx[3] = {0xF, 0xF, p ? 0xB : 0xD};
                const int param[3] = {1, 200, 0};
                b.u8(0);
                b.u8(0);
                b.u8(row == 0 && ch < 3 ? fx[ch] : 0);
                b.u8(row == 0 && ch < 3 ? param[ch] : 0);
            }
    return b.v;
}

// Every order is reported, however many pass in one stretch of decoding, so
// the jump back at the end is seen.
TEST_F(Codecs, EveryOrderOfASongOfShortOrdersIsReported) {
    const int orders = 60;
    ASSERT_TRUE(openWithPool());
    FMUSIC_MODULE* m = FMUSIC_LoadSong(file("short.mod", makeShortOrdersMod(orders)).c_str());
    ASSERT_NE(m, nullptr) << "error " << FSOUND_GetError();
    ASSERT_TRUE(FMUSIC_PlaySong(m));
    std::vector<int> heard;
    for (int b = 0; b < 140; ++b) {  // about one and a half times through
        render(1);
        const int order = FMUSIC_GetOrder(m);
        if (heard.empty() || heard.back() != order) heard.push_back(order);
    }
    std::vector<int> expected;
    for (int i = 0; i < 100; ++i) expected.push_back(i % orders);
    ASSERT_GE(heard.size(), expected.size());
    EXPECT_EQ(std::vector<int>(heard.begin(), heard.begin() + (long)expected.size()), expected);
    FMUSIC_FreeSong(m);
}

// A caller that scales music volume to 0-255 gets full volume at 255.
TEST_F(Codecs, MasterVolume255IsFullVolume) {
    ASSERT_TRUE(openWithPool());
    FMUSIC_MODULE* m = FMUSIC_LoadSong(file("song.mod", testmod::makeMod(1)).c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(FMUSIC_GetMasterVolume(m), 256);
    std::vector<short> heard[3];
    const int volumes[3] = {256, 255, 128};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(FMUSIC_SetMasterVolume(m, volumes[i]));
        EXPECT_EQ(FMUSIC_GetMasterVolume(m), volumes[i]);
        ASSERT_TRUE(FMUSIC_PlaySong(m));  // from the start each time
        heard[i] = render(10).pcm;
        ASSERT_TRUE(FMUSIC_StopSong(m));
        render(1);  // the stop's fade, so that each run starts from silence
    }
    EXPECT_EQ(heard[1], heard[0]);
    const Output full{heard[0]}, half{heard[2]};
    EXPECT_NEAR(peak(half, 0, 0, half.frames()), peak(full, 0, 0, full.frames()) / 2, 2);
    EXPECT_FALSE(FMUSIC_SetMasterVolume(m, 257));
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    FMUSIC_FreeSong(m);
}

// A module's level glides as a channel's does (over 3 ms, 132 frames): it
// rises from silence when it starts or resumes, and falls when it stops,
// pauses, starts over or its volume drops, instead of jumping within one
// frame, which is heard as a click.
TEST_F(Codecs, ModuleLevelChangesGlideInsteadOfClicking) {
    const size_t glide = 132;
    ASSERT_TRUE(openWithPool());
    FMUSIC_MODULE* m = FMUSIC_LoadSong(file("song.mod", testmod::makeMod(0)).c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(FMUSIC_PlaySong(m));
    const Output start = render(1);
    const Output steady = render(5);
    const int full = peak(steady, 0, 0, steady.frames());
    ASSERT_GT(full, 1000);
    EXPECT_LT(peak(start, 0, 0, 10), full / 4) << "the start rises from silence";

    // The song's wave is square: at any moment it stands at its full level,
    // so the first frames after an event show whether the level fell at once.
    struct Case {
        const char* what;
        signed char (*act)(FMUSIC_MODULE*);
        signed char (*undo)(FMUSIC_MODULE*);
    } cases[] = {
        {"volume to 0", [](FMUSIC_MODULE* s) { return FMUSIC_SetMasterVolume(s, 0); },
         [](FMUSIC_MODULE* s) { return FMUSIC_SetMasterVolume(s, 256); }},
        {"pause", [](FMUSIC_MODULE* s) { return FMUSIC_SetPaused(s, 1); },
         [](FMUSIC_MODULE* s) { return FMUSIC_SetPaused(s, 0); }},
        {"stop", [](FMUSIC_MODULE* s) { return FMUSIC_StopSong(s); },
         [](FMUSIC_MODULE* s) { return FMUSIC_PlaySong(s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.act(m));
        const Output after = render(1);
        EXPECT_GT(peak(after, 0, 0, 20), full * 3 / 4) << "fell at once";
        EXPECT_EQ(peak(after, 0, glide + 1, after.frames()), 0) << "still sounds after the glide";
        render(2);
        ASSERT_TRUE(c.undo(m));
        const Output back = render(3);
        EXPECT_LT(peak(back, 0, 0, 10), full / 4) << "came back at once";
        EXPECT_GT(peak(back, 0, glide, back.frames()), full * 3 / 4);
    }
    // Started over while heard: the old sound falls while the new one begins.
    ASSERT_TRUE(FMUSIC_PlaySong(m));
    const Output over = render(1);
    EXPECT_GT(peak(over, 0, 0, 20), full * 3 / 4) << "cut at once";
    FMUSIC_FreeSong(m);
}

INSTANTIATE_TEST_SUITE_P(Formats, CodecModules, ::testing::Values(testmod::MOD, testmod::S3M, testmod::XM, testmod::IT),
                         [](const ::testing::TestParamInfo<testmod::e_Format>& i) {
                             return std::string(testmod::formatName(i.param));
                         });

TEST_F(Codecs, FormatsWeCannotRenderAreAnUnknownFormat) {
    ASSERT_TRUE(openWithPool());
    const unsigned before = current();
    std::vector<unsigned char> midi = {'M', 'T', 'h', 'd', 0,   0, 0, 6, 0, 0, 0,    1,    0,
                                       96,  'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
    std::vector<unsigned char> sgt = {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'D', 'M', 'S', 'G', 's', 'e', 'g', 'h'};
    std::vector<unsigned char> oxm = testmod::make(testmod::XM);
    const unsigned char ogg[] = {'O', 'g', 'g', 'S', 0, 2};  // a sample compressed to Ogg Vorbis
    oxm.insert(oxm.end() - testmod::k_wave, ogg, ogg + sizeof(ogg));
    struct Case {
        const char* name;
        const std::vector<unsigned char>* data;
    } cases[] = {{"song.mid", &midi}, {"song.sgt", &sgt}, {"song.oxm", &oxm}};
    for (const Case& c : cases) {
        const std::string path = file(c.name, *c.data);
        EXPECT_EQ(FMUSIC_LoadSong(path.c_str()), nullptr) << c.name;
        EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_FILE_FORMAT) << c.name;
        EXPECT_EQ(FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_OFF, 0, 0), nullptr) << c.name;
        EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_FILE_FORMAT) << c.name;
    }
    EXPECT_EQ(g_files.openFiles, 0);
    EXPECT_EQ(current(), before);
}

TEST_F(Codecs, DamagedOggFilesAreABadFileAndLeaveNothingBehind) {
    ASSERT_TRUE(openWithPool());
    const unsigned before = current();
    const std::vector<unsigned char> ogg(k_tone_ogg, k_tone_ogg + sizeof(k_tone_ogg));
    // The comment header's count of comments, raised past what its packet holds.
    std::vector<unsigned char> comments = ogg;
    size_t at = 0;
    while (at + 7 < comments.size() && memcmp(&comments[at], "\x03vorbis", 7) != 0) ++at;
    ASSERT_LT(at + 7, comments.size());
    const size_t count = at + 7 + 4 + (comments[at + 7] | comments[at + 8] << 8);
    comments[count] = 100;
    struct Case {
        const char* name;
        std::vector<unsigned char> data;
    } cases[] = {
        {"comments.ogg", comments},
        {"headers.ogg", std::vector<unsigned char>(ogg.begin(), ogg.begin() + 200)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FSOUND_Stream_Open(file(c.name, c.data).c_str(), FSOUND_LOOP_OFF, 0, 0), nullptr) << c.name;
        EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_FILE_BAD) << c.name;
    }
    EXPECT_EQ(g_files.openFiles, 0);
    EXPECT_EQ(current(), before);
}

TEST_F(Codecs, APoolTooSmallForTheDecoderGivesTheMemoryError) {
    // Room for the engine itself, not for a Vorbis decoder or a song.
    m_pool.assign(96 * 1024, 0);
    FSOUND_SetMemorySystem(m_pool.data(), (int)m_pool.size(), nullptr, nullptr, nullptr);
    installCountingCallbacks();
    ASSERT_TRUE(open(8));
    const unsigned before = current();
    std::vector<unsigned char> big = testmod::make(testmod::XM);
    std::vector<unsigned char> ogg(k_tone_ogg, k_tone_ogg + sizeof(k_tone_ogg));
    EXPECT_EQ(FSOUND_Stream_Open(file("tone.ogg", ogg).c_str(), FSOUND_LOOP_OFF, 0, 0), nullptr);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_MEMORY);
    EXPECT_EQ(FMUSIC_LoadSong(file("song.xm", big).c_str()), nullptr);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_MEMORY);
    EXPECT_EQ(g_files.openFiles, 0);
    EXPECT_EQ(current(), before);
}

}  // namespace
