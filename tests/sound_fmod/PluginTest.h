// The fixture of sound_fmod_tests: the engine layer over the real engine on
// its non-real-time output (advanced by render()), a sound subsystem without
// a driver as g_snd for the loaded sounds, sound preferences naming a
// settings file in a temporary folder, and a log capture.
//
// Every test ends with banks 7 and 8 back where they started: whatever a
// test left open is closed and the pool given back first.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "MemoryMgr.h"
#include "TempDir.h"
#include "WaveBuilder.h"
#include "fmod.h"
#include "fmod_testctl.h"
#include "sndFSound.h"
#include "sndSubsystem.h"

class PluginTest : public testing::Test {
protected:
    void SetUp() override {
        fmTest_Reset();
        fmTest_SetAutoOutput(FSOUND_OUTPUT_NOSOUND_NONREALTIME);
        sndFSound::s_mute = false;
        sndFSound::s_globalFreq = 1.0f;
        prefs = sndPreferences{};
        snprintf(prefs.settingsFile, sizeof prefs.settingsFile, "%s", dir.path("settings.ini").c_str());
        snprintf(prefs.section, sizeof prefs.section, "Sound");
        sndFSound::s_sndPrefs = &prefs;
        bank7 = bytesInUse(7);
        bank8 = bytesInUse(8);
        snd = new sndSubsystem(nullptr);
        ASSERT_NE(snd, nullptr);
    }
    void TearDown() override {
        if (sndFSound::s_initialized) sndFSound::s_shutdown();
        EXPECT_TRUE(sndFSound::s_releaseMemory());
        delete snd;
        sndFSound::s_sndPrefs = nullptr;
        sndFSound::s_mute = false;
        sndFSound::s_globalFreq = 1.0f;
        fmTest_Reset();
        EXPECT_EQ(bytesInUse(7), bank7) << "bank 7 not back where it started";
        EXPECT_EQ(bytesInUse(8), bank8) << "bank 8 not back where it started";
    }

    /// Starts the engine layer and forgets its log.
    void start() {
        ASSERT_EQ(sndFSound::s_initialize(nullptr), 1);
        log.clear();
    }
    /// Mixes `blocks` blocks of 50 ms.
    static void render(int blocks) {
        for (int i = 0; i < blocks; ++i) FSOUND_Update();
    }
    /// Loads a 16-bit sound of `frames` frames (a quiet ramp) under `name`;
    /// its instance id.
    int loadSound(const std::string& name, unsigned int frames = 2205, unsigned int rate = 22050,
                  unsigned int channels = 1, unsigned int bits = 16) {
        WaveBuilder wave;
        wave.rate = rate;
        wave.channels = channels;
        wave.bits = bits;
        wave.data.assign(frames * channels * bits / 8, '\0');
        for (size_t i = 0; i < wave.data.size(); ++i) wave.data[i] = char(i * 7);
        int id = snd->loadSound(name.c_str(), dir.write(name + ".wav", wave.bytes()).c_str());
        EXPECT_GT(id, 0) << name;
        return id;
    }
    /// Writes the effects volume text into the settings file (null: no key).
    void writeEffectsVolume(const char* text) {
        WritePrivateProfileStringA("Sound", "EffectsVolume", text, prefs.settingsFile);
    }
    static unsigned int bytesInUse(int bank) { return g_MemoryPtr->getBank(bank)->bytesInUse; }
    /// The sample's default volume and priority in the engine.
    static int sampleVolume(FSOUND_SAMPLE* sample) {
        int freq = 0, vol = -1, pan = 0, pri = 0;
        FSOUND_Sample_GetDefaults(sample, &freq, &vol, &pan, &pri);
        return vol;
    }
    static int samplePriority(FSOUND_SAMPLE* sample) {
        int freq = 0, vol = 0, pan = 0, pri = -1;
        FSOUND_Sample_GetDefaults(sample, &freq, &vol, &pan, &pri);
        return pri;
    }

    TempDir dir;
    sndPreferences prefs;
    sndSubsystem* snd = nullptr;
    LogCapture log;
    unsigned int bank7 = 0, bank8 = 0;
};
