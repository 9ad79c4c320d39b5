// The fixture of sound_base_tests: a subsystem with a TestDriver, a
// temporary folder for sound files and the settings file, a log capture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "MemoryMgr.h"
#include "TempDir.h"
#include "TestDriver.h"
#include "WaveBuilder.h"
#include "sndSubsystem.h"

class SoundBaseTest : public testing::Test {
protected:
    void SetUp() override {
        driver = new TestDriver(&calls);
        ASSERT_NE(driver, nullptr);
        snd = new sndSubsystem(driver);
        ASSERT_NE(snd, nullptr);
    }
    void TearDown() override { delete snd; }

    /// Initializes with the settings file "<dir>/settings.ini" and forgets
    /// the calls and log so far.
    void initialize(const char* section = nullptr) {
        Preferences prefs(settingsPath().c_str(), section);
        ASSERT_EQ(snd->initialize(&prefs, nullptr, false), 1);
        calls.clear();
        log.clear();
    }
    std::string settingsPath() const { return dir.path("settings.ini"); }
    /// A sound file of the given form, written to the folder.
    std::string writeWave(const std::string& file, const WaveBuilder& wave) const {
        return dir.write(file, wave.bytes());
    }
    /// A small valid sound: 16-bit mono, 50 frames.
    std::string writeWave(const std::string& file) const {
        WaveBuilder wave;
        wave.data.assign(100, '\x11');
        return writeWave(file, wave);
    }
    static unsigned int soundBytesInUse() { return g_MemoryPtr->getBank(SND_MEMORY_BANK)->bytesInUse; }

    TempDir dir;
    std::vector<std::string> calls;
    TestDriver* driver = nullptr;
    sndSubsystem* snd = nullptr;
    LogCapture log;
};
