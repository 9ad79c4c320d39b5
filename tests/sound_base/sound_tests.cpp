// Loading WAVE files, refusing bad ones, and the table of loaded sounds.
#include <cstring>
#include <functional>

#include "SoundBaseTest.h"

namespace {

// Frames whose bytes count up, so a misplaced byte shows.
std::string countingData(unsigned int bytes) {
    std::string data(bytes, '\0');
    for (unsigned int i = 0; i < bytes; ++i) data[i] = char(i * 7 + 1);
    return data;
}

std::string refusal(const std::string& name, const std::string& path, const std::string& why) {
    return "Could not load sound ^C00FF00" + name + "^c from ^C00FF00" + path + "^c: " + why + ".\f";
}

}  // namespace

using SoundLoading = SoundBaseTest;

TEST_F(SoundLoading, PcmOfEveryWidthAndChannelCount) {
    struct Case {
        unsigned int channels, bits, rate;
    } cases[] = {{1, 8, 11025}, {2, 8, 22050}, {1, 16, 44100}, {2, 16, 48000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits");
        WaveBuilder wave;
        wave.channels = c.channels;
        wave.bits = c.bits;
        wave.rate = c.rate;
        const unsigned int blockAlign = c.channels * c.bits / 8, frames = 441;
        wave.data = countingData(frames * blockAlign);
        std::string name = "s" + std::to_string(c.channels) + "_" + std::to_string(c.bits);
        int id = snd->loadSound(name.c_str(), writeWave(name + ".wav", wave).c_str());
        ASSERT_GT(id, 0);
        EXPECT_EQ(snd->getInstanceID(name.c_str()), id);
        sndInstance* sound = snd->getSound(id);
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->id, id);
        EXPECT_EQ(sound->info.rate, c.rate);
        EXPECT_EQ(sound->info.channels, c.channels);
        EXPECT_EQ(sound->info.length, frames);
        EXPECT_EQ(sound->info.blockAlign, blockAlign);
        EXPECT_EQ(sound->info.bitsPerSample, c.bits);
        EXPECT_EQ(sound->size, frames * blockAlign);
        EXPECT_EQ(std::string((const char*)sound->data, sound->size), wave.data);
        EXPECT_EQ((uintptr_t)sound->data % 16, 0u);
    }
    EXPECT_EQ(snd->getSoundCount(), 4);
    EXPECT_TRUE(log.texts().empty()) << log.all();
}

TEST_F(SoundLoading, LayoutsRealFilesUse) {
    struct Case {
        const char* what;
        std::function<void(WaveBuilder&)> shape;
        unsigned int frames;
    } cases[] = {
        {"extensible wrapper around PCM", [](WaveBuilder& w) { w.extensible = true; }, 50},
        {"format chunk of 18 bytes", [](WaveBuilder& w) { w.fmtSize = 18; }, 50},
        {"odd-sized chunk before the format", [](WaveBuilder& w) { w.extraChunk = "INFOa"; }, 50},
        {"data before the format", [](WaveBuilder& w) { w.dataFirst = true; }, 50},
        {"trailing partial frame", [](WaveBuilder& w) { w.data += "xyz"; }, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaveBuilder wave;
        wave.data = countingData(100);  // 50 frames of 16-bit mono
        c.shape(wave);
        std::string name = std::string("n") + std::to_string(&c - cases);
        int id = snd->loadSound(name.c_str(), writeWave(name + ".wav", wave).c_str());
        ASSERT_GT(id, 0);
        sndInstance* sound = snd->getSound(id);
        EXPECT_EQ(sound->info.length, c.frames);
        EXPECT_EQ(std::string((const char*)sound->data, sound->size), wave.data.substr(0, c.frames * 2));
    }
    EXPECT_TRUE(log.texts().empty()) << log.all();
}

TEST_F(SoundLoading, BadFilesAreRefusedWholly) {
    struct Case {
        const char* what;
        std::function<std::string(WaveBuilder&)> make;  // shapes the builder or gives raw bytes
        std::string why;
    } cases[] = {
        {"too short", [](WaveBuilder&) { return std::string("RIFF"); }, "it is not a RIFF WAVE file"},
        {"not RIFF", [](WaveBuilder& w) { return w.riff = "RIFX", ""; }, "it is not a RIFF WAVE file"},
        {"not WAVE", [](WaveBuilder& w) { return w.wave = "AVI ", ""; }, "it is not a RIFF WAVE file"},
        {"floating point", [](WaveBuilder& w) { return w.tag = 3, ""; }, "its data is not PCM (format 3)"},
        {"compressed", [](WaveBuilder& w) { return w.tag = 0x55, ""; }, "its data is not PCM (format 85)"},
        {"extensible float", [](WaveBuilder& w) { return w.extensible = true, w.tag = 3, ""; },
         "its data is not PCM (format 3)"},
        {"zero channels", [](WaveBuilder& w) { return w.channels = 0, w.blockAlign = 2, ""; },
         "it has 0 channels; only mono and stereo are played"},
        {"six channels", [](WaveBuilder& w) { return w.channels = 6, ""; },
         "it has 6 channels; only mono and stereo are played"},
        {"24 bits", [](WaveBuilder& w) { return w.bits = 24, w.data.resize(99), ""; },
         "it has 24-bit samples; only 8 and 16 bits are played"},
        {"block align off", [](WaveBuilder& w) { return w.blockAlign = 4, ""; },
         "its block align of 4 bytes does not fit 1 channels of 16 bits"},
        {"rate zero", [](WaveBuilder& w) { return w.rate = 0, ""; },
         "its sample rate of 0 Hz is out of range (1000 to 192000)"},
        {"absurd rate", [](WaveBuilder& w) { return w.rate = 4000000000u, ""; },
         "its sample rate of 4000000000 Hz is out of range (1000 to 192000)"},
        {"truncated data", [](WaveBuilder& w) { return w.dataSize = 1100, ""; },
         "the file is truncated: its data needs 1100 bytes, 100 are there"},
        {"absurd data size", [](WaveBuilder& w) { return w.dataSize = 0xFFFFFFF0u, ""; },
         "the file is truncated: its data needs 4294967280 bytes, 100 are there"},
        {"absurd format size",
         [](WaveBuilder& w) {
             std::string bytes = w.bytes();
             memcpy(&bytes[16], "\x00\xFF\xFF\xFF", 4);
             return bytes;
         },
         "the file is truncated in its format chunk"},
        {"short format", [](WaveBuilder& w) { return w.fmtSize = 12, ""; }, "its format chunk is too short (12 bytes)"},
        {"no format", [](WaveBuilder& w) { return w.withFormat = false, ""; }, "it has no format chunk"},
        {"no data", [](WaveBuilder& w) { return w.withData = false, ""; }, "it has no data chunk"},
        {"empty data", [](WaveBuilder& w) { return w.data.clear(), ""; }, "it holds no samples"},
        {"less than a frame", [](WaveBuilder& w) { return w.data = "x", ""; }, "it holds no samples"},
    };
    std::string good = writeWave("good.wav");
    ASSERT_GT(snd->loadSound("good", good.c_str()), 0);
    const unsigned int bytesBefore = soundBytesInUse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        WaveBuilder wave;
        wave.data = countingData(100);
        std::string raw = c.make(wave);
        std::string path = dir.write("bad.wav", raw.empty() ? wave.bytes() : raw);
        EXPECT_EQ(snd->loadSound("bad", path.c_str()), -1);
        EXPECT_EQ(log.texts(), std::vector<std::string>{refusal("bad", path, c.why)});
        EXPECT_EQ(log.pieces()[0].level, 2);
        EXPECT_EQ(snd->getInstanceID("bad"), -1);
        EXPECT_EQ(snd->getSoundCount(), 1);
        EXPECT_EQ(soundBytesInUse(), bytesBefore);
    }
    // A missing file is refused the same way.
    log.clear();
    std::string missing = dir.path("missing.wav");
    EXPECT_EQ(snd->loadSound("bad", missing.c_str()), -1);
    EXPECT_EQ(log.texts(), std::vector<std::string>{refusal("bad", missing, "the file could not be opened")});
}

TEST_F(SoundLoading, NamesAndIds) {
    std::string path = writeWave("a.wav");
    int a = snd->loadSound("a", path.c_str());
    int b = snd->loadSound("b", path.c_str());
    EXPECT_GT(a, 0);
    EXPECT_GT(b, a);
    EXPECT_EQ(snd->getInstanceID("A"), -1);  // names are case-sensitive

    // A name loads once; the second load keeps the first sound.
    EXPECT_EQ(snd->loadSound("a", dir.path("other.wav").c_str()), a);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Sound ^C00FF00a^c is already loaded; ^C00FF00" +
                                                     dir.path("other.wav") + "^c is not loaded again.\f"}));

    // Released ids find nothing and are not given again.
    unsigned int bytes = soundBytesInUse();
    snd->releaseSound("a");
    EXPECT_LT(soundBytesInUse(), bytes);
    EXPECT_EQ(snd->getSound(a), nullptr);
    EXPECT_EQ(snd->getInstanceID("a"), -1);
    int again = snd->loadSound("a", path.c_str());
    EXPECT_GT(again, b);
    EXPECT_EQ(snd->getSound(b)->id, b);
    EXPECT_EQ(snd->getSound(again)->id, again);
    EXPECT_EQ(snd->getSound(0), nullptr);
    EXPECT_EQ(snd->getSound(-1), nullptr);

    log.clear();
    std::string longName(64, 'n');
    EXPECT_EQ(snd->loadSound(longName.c_str(), path.c_str()), -1);
    EXPECT_EQ(snd->loadSound(nullptr, path.c_str()), -1);
    EXPECT_EQ(snd->loadSound("", path.c_str()), -1);
    EXPECT_EQ(snd->loadSound("c", nullptr), -1);
    snd->releaseSound("never");
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{
                  "Could not load sound ^C00FF00" + longName + "^c: the name is longer than 63 characters.\f",
                  "sndSubsystem::loadSound: no sound name given.\f", "sndSubsystem::loadSound: no sound name given.\f",
                  "Could not load sound ^C00FF00c^c: no path given.\f",
                  "Sound ^C00FF00never^c could not be released: it is not loaded.\f"}));
    EXPECT_EQ(snd->getSoundCount(), 2);
}

TEST_F(SoundLoading, ManySoundsStayFindable) {
    // More sounds than the table's first size; ids stay ordered through
    // releases in the middle.
    std::string path = writeWave("a.wav");
    std::vector<int> ids;
    for (int i = 0; i < 150; ++i) ids.push_back(snd->loadSound(("s" + std::to_string(i)).c_str(), path.c_str()));
    for (int i = 0; i < 150; i += 3) snd->releaseSound(("s" + std::to_string(i)).c_str());
    for (int i = 0; i < 150; ++i) {
        sndInstance* sound = snd->getSound(ids[i]);
        if (i % 3 == 0) {
            EXPECT_EQ(sound, nullptr) << i;
        } else {
            ASSERT_NE(sound, nullptr) << i;
            EXPECT_EQ(sound->id, ids[i]);
            EXPECT_EQ(snd->getInstanceID(("s" + std::to_string(i)).c_str()), ids[i]);
        }
    }
    EXPECT_EQ(snd->getSoundCount(), 100);
}

TEST_F(SoundLoading, Types) {
    int id = snd->loadSound("a", writeWave("a.wav").c_str());
    EXPECT_EQ(snd->getType(id), SOUND_EFFECTS);
    snd->setType(id, SOUND_MUSIC);
    EXPECT_EQ(snd->getType(id), SOUND_MUSIC);
    snd->setType(id, SOUND_ALL);
    snd->setType(id + 100, SOUND_EFFECTS);
    EXPECT_EQ(snd->getType(id), SOUND_MUSIC);
    EXPECT_EQ(snd->getType(id + 100), SOUND_EFFECTS);
    const std::string unknown = std::to_string(id + 100);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"sndSubsystem::setType: a sound is effects (0) or music (1), not 2.\f",
                                        "sndSubsystem::setType: no sound has the id " + unknown + ".\f",
                                        "sndSubsystem::getType: no sound has the id " + unknown + ".\f"}));
}

TEST_F(SoundLoading, ListFiles) {
    writeWave("boom.wav");
    writeWave("my click.wav");
    writeWave("quoted name.wav");
    dir.write("broken.wav", "RIFF....");
    const std::string root = dir.root();
    const std::string list =
        "// effects of the first level\r\n"
        "\r\n"
        "boom   " +
        root +
        "/boom.wav\r\n"
        "  click\t" +
        root +
        "/my click.wav   \r\n"
        "quoted \"" +
        root +
        "/quoted name.wav\"\r\n"
        "lonely\r\n"
        "broken " +
        root +
        "/broken.wav\r\n"
        "boom " +
        root + "/boom.wav";  // again, and no line end
    std::string listPath = dir.write("sounds.txt", list);
    EXPECT_EQ(snd->loadSounds(listPath.c_str()), 4);
    EXPECT_GT(snd->getInstanceID("boom"), 0);
    EXPECT_GT(snd->getInstanceID("click"), 0);
    EXPECT_GT(snd->getInstanceID("quoted"), 0);
    EXPECT_EQ(snd->getSoundCount(), 3);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{
                  "The sound list ^C00FF00" + listPath + "^c, line 6: no path for the sound ^C00FF00lonely^c.\f",
                  refusal("broken", root + "/broken.wav", "it is not a RIFF WAVE file"),
                  "Sound ^C00FF00boom^c is already loaded; ^C00FF00" + root + "/boom.wav^c is not loaded again.\f"}));

    log.clear();
    EXPECT_EQ(snd->loadSounds(dir.write("empty.txt", "").c_str()), 0);
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(snd->loadSounds(dir.path("missing.txt").c_str()), -1);
    EXPECT_EQ(snd->loadSounds(nullptr), -1);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "The sound list ^C00FF00" + dir.path("missing.txt") + "^c could not be opened.\f",
                               "sndSubsystem::loadSounds: no list file given.\f"}));
}
