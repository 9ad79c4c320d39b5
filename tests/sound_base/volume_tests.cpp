// The volumes in the settings file, as the subsystem writes them and as a
// driver reads them.
#include <windows.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "SoundBaseTest.h"

namespace {

// What a driver reads: the key in the section of the file it was given.
std::string driverReads(const sndPreferences* prefs, const char* key) {
    char value[4096];
    GetPrivateProfileStringA(prefs->section, key, "missing", value, sizeof(value), prefs->settingsFile);
    return value;
}

}  // namespace

using Volumes = SoundBaseTest;

TEST_F(Volumes, WrittenClampedThenTheDriverIsTold) {
    initialize();
    struct Case {
        float volume;
        const char* text;
        float readBack;
    } cases[] = {
        {0.5f, "0.5", 0.5f},      {1.0f, "1.0", 1.0f},    {0.0f, "0.0", 0.0f},      {0.333f, "0.333", 0.333f},
        {0.25f, "0.25", 0.25f},   {0.33333f, "0.333", 0.333f}, {0.9996f, "1.0", 1.0f}, {0.0004f, "0.0", 0.0f},
        {2.0f, "1.0", 1.0f},      {-1.0f, "0.0", 0.0f},   {NAN, "0.0", 0.0f},       {INFINITY, "1.0", 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        calls.clear();
        snd->setEffectsVolume(c.volume);
        snd->setMusicVolume(c.volume);
        EXPECT_EQ(driverReads(driver->preferences, "EffectsVolume"), c.text);
        EXPECT_EQ(driverReads(driver->preferences, "MusicVolume"), c.text);
        EXPECT_EQ(calls, (std::vector<std::string>{"changeVolume(0)", "changeVolume(1)"}));
        EXPECT_FLOAT_EQ(snd->getEffectsVolume(), c.readBack);
        EXPECT_FLOAT_EQ(snd->getMusicVolume(), c.readBack);
    }
    EXPECT_TRUE(log.texts().empty()) << log.all();
    // The text is a plain INI entry of the sound section.
    EXPECT_NE(dir.read("settings.ini").find("[Sound]\r\nEffectsVolume=1.0\r\nMusicVolume=1.0"), std::string::npos)
        << dir.read("settings.ini");
}

TEST_F(Volumes, ReadFromTheFileAsItStands) {
    initialize("Audio");
    // Missing keys give the defaults that a driver also uses.
    EXPECT_FLOAT_EQ(snd->getEffectsVolume(), 1.0f);
    EXPECT_FLOAT_EQ(snd->getMusicVolume(), 0.33f);
    struct Case {
        const char* text;
        float volume;
    } cases[] = {{"0.75", 0.75f}, {"7", 1.0f}, {"-3", 0.0f}, {"", 0.0f}, {"loud", 0.0f}, {" 0.2", 0.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dir.write("settings.ini", std::string("[Sound]\r\nEffectsVolume=0.1\r\n[Audio]\r\nEffectsVolume=") + c.text +
                                      "\r\nMusicVolume=" + c.text + "\r\n");
        EXPECT_FLOAT_EQ(snd->getEffectsVolume(), c.volume);
        EXPECT_FLOAT_EQ(snd->getMusicVolume(), c.volume);
        // The driver's reading is the same function, into its own buffer or
        // the one it passes.
        char buffer[16];
        EXPECT_FLOAT_EQ(sndReadVolume(driver->preferences, SND_VOLUME_EFFECTS), c.volume);
        EXPECT_FLOAT_EQ(sndReadVolume(driver->preferences, SND_VOLUME_MUSIC, buffer, sizeof buffer), c.volume);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_FLOAT_EQ(sndReadVolume(nullptr, SND_VOLUME_MUSIC), 0.33f) << "no preferences: the default";
    EXPECT_FLOAT_EQ(sndReadVolume(driver->preferences, 2), 0.0f) << "no such volume";
}

TEST_F(Volumes, ReadTheSameUnderALocaleWithDecimalCommas) {
    initialize("Sound");
    const char* german = setlocale(LC_NUMERIC, "German_Germany.1252");
    if (!german) GTEST_SKIP() << "no German locale in this runtime";
    char probe[16];
    snprintf(probe, sizeof probe, "%.1f", 0.5);
    snd->setMusicVolume(0.5f);
    float read = snd->getMusicVolume();
    setlocale(LC_NUMERIC, "C");
    EXPECT_STREQ(probe, "0,5") << "the locale should write a decimal comma";
    EXPECT_FLOAT_EQ(read, 0.5f);
    EXPECT_EQ(driverReads(driver->preferences, "MusicVolume"), "0.5");
}

TEST_F(Volumes, NeedsTheSettingsFile) {
    // Before initialize: defaults, and setting is refused.
    EXPECT_FLOAT_EQ(snd->getEffectsVolume(), 1.0f);
    EXPECT_FLOAT_EQ(snd->getMusicVolume(), 0.33f);
    snd->setEffectsVolume(0.5f);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "Sound volume ^C00FF00EffectsVolume^c not set: the sound subsystem is not initialized.\f"}));

    // A file that cannot be written: logged, and the driver is not told.
    log.clear();
    Preferences prefs(dir.path("missing folder/settings.ini").c_str());
    ASSERT_EQ(snd->initialize(&prefs, nullptr, false), 1);
    calls.clear();
    snd->setMusicVolume(0.5f);
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.pieces()[0].level, 2);
    EXPECT_EQ(log.texts()[0], std::string("Sound volume ^C00FF00MusicVolume^c could not be written to ^C00FF00") +
                                  driver->preferences->settingsFile + "^c.\f");
    snd->shutdown();
}
