// The fixture of the music manager's tests: the engine layer started on its
// real-time output with a tap that records the level of every mixed block,
// sound preferences naming a settings file in a temporary folder (music
// volume 1.0 unless a test writes another), a started manager, and short
// music files written on demand: tones as WAV, an Ogg tone, small modules.
//
// Every test ends with the manager shut down (within 1.5 s), deleted, and
// banks 0, 7 and 8 back where they started.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MemoryMgr.h"
#include "Platform.h"
#include "TempDir.h"
#include "WaveBuilder.h"
#include "fmod.h"
#include "fmod_testctl.h"
#include "sndFSound.h"
#include "sndMusicManagerFMod.h"
#include "sndPreferences.h"

#include "../fmod/codecs/codec_fixtures.h"
#include "../fmod/codecs/test_modules.h"

namespace musictest {

/// Levels of the mixed output, block by block.
class LevelRecorder {
public:
    struct Block_s {
        double start;  ///< seconds of output before the block
        int peak;      ///< largest magnitude of either side
    };
    void clear() {
        std::lock_guard<std::mutex> g(m_lock);
        m_blocks.clear();
        m_seconds = 0.0;
    }
    std::vector<Block_s> blocks() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_blocks;
    }
    static void tap(const short* pcm, int frames, void* user) {
        LevelRecorder* self = static_cast<LevelRecorder*>(user);
        int peak = 0;
        for (int i = 0; i < 2 * frames; ++i) peak = std::max(peak, std::abs((int)pcm[i]));
        std::lock_guard<std::mutex> g(self->m_lock);
        self->m_blocks.push_back({self->m_seconds, peak});
        self->m_seconds += (double)frames / FSOUND_GetOutputRate();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Block_s> m_blocks;
    double m_seconds = 0.0;
};

/// The largest block peak of the last `seconds` of output.
inline int recentLevel(const LevelRecorder& levels, double seconds) {
    std::vector<LevelRecorder::Block_s> b = levels.blocks();
    int level = 0;
    for (size_t i = b.size(); i-- > 0 && b.back().start - b[i].start < seconds;) level = std::max(level, b[i].peak);
    return level;
}

/// Polls `done` every 5 ms for up to `ms` milliseconds of the clock.
template <class F>
bool waitFor(F done, unsigned int ms) {
    const unsigned int start = Platform::GetTime();
    while (!done()) {
        if (Platform::GetTime() - start > ms) return done();
        Platform::Sleep(5);
    }
    return true;
}

/// A manager whose first setState(MUSIC_SELECT) parks, before the state
/// changes, until `release` is set: the thread's first step, or with
/// `gameOnly` the first such call from a thread other than the music thread.
class SelectParked : public sndMusicManagerFMod {
public:
    HANDLE reached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> first{true};
    std::atomic<bool> gameOnly{false};
    ~SelectParked() override {
        SetEvent(release);
        CloseHandle(reached);
        CloseHandle(release);
    }
    e_MusicState setState(e_MusicState state) override {
        if (state == MUSIC_SELECT && (!gameOnly || GetCurrentThreadId() != getMusicThreadId()) &&
            first.exchange(false)) {
            SetEvent(reached);
            WaitForSingleObject(release, INFINITE);
        }
        return sndMusicManagerFMod::setState(state);
    }
};

class MusicTest : public testing::Test {
protected:
    enum { AMPLITUDE = 12000 };

    void SetUp() override {
        fmTest_Reset();
        if (nonRealTime) fmTest_SetAutoOutput(FSOUND_OUTPUT_NOSOUND_NONREALTIME);
        sndFSound::s_mute = false;
        prefs = sndPreferences{};
        snprintf(prefs.settingsFile, sizeof prefs.settingsFile, "%s", dir.path("settings.ini").c_str());
        snprintf(prefs.section, sizeof prefs.section, "Sound");
        sndFSound::s_sndPrefs = &prefs;
        setMusicVolume("1.0");
        for (int bank : {0, 7, 8}) banks[bank] = bytesInUse(bank);
        ASSERT_EQ(sndFSound::s_initialize(nullptr), 1);
        fmTest_SetTap(&LevelRecorder::tap, &levels);
        if (startManager) {
            music = makeManager();
            ASSERT_NE(music, nullptr);
            ASSERT_EQ(music->initialize(), 1);
        }
        log.clear();
    }
    void TearDown() override {
        if (music) {
            const unsigned int start = Platform::GetTime();
            music->shutdown();
            EXPECT_TRUE(waitFor([&] { return music->getState() == MUSIC_TERMINATED; }, 1500))
                << "shut-down took " << Platform::GetTime() - start << " ms";
            delete music;
            music = nullptr;
        }
        fmTest_SetTap(nullptr, nullptr);
        if (sndFSound::s_initialized) sndFSound::s_shutdown();
        EXPECT_TRUE(sndFSound::s_releaseMemory());
        sndFSound::s_sndPrefs = nullptr;
        fmTest_Reset();
        for (int bank : {0, 7, 8}) EXPECT_EQ(bytesInUse(bank), banks[bank]) << "bank " << bank << " not back";
    }

    static unsigned int bytesInUse(int bank) { return g_MemoryPtr->getBank(bank)->bytesInUse; }
    void setMusicVolume(const char* text) {
        WritePrivateProfileStringA("Sound", "MusicVolume", text, prefs.settingsFile);
    }

    /// A WAV, mono 16-bit at `rate`, whose frame i is value(i).
    template <class F>
    std::string writeWav(const std::string& name, int frames, F value, int rate = 44100) const {
        WaveBuilder wave;
        wave.rate = rate;
        wave.data.resize((size_t)frames * 2);
        for (int i = 0; i < frames; ++i) {
            const short s = (short)value(i);
            wave.data[2 * i] = (char)(s & 0xFF);
            wave.data[2 * i + 1] = (char)((s >> 8) & 0xFF);
        }
        return dir.write(name, wave.bytes());
    }
    /// A WAV tone: `seconds` of `hz` at 22050 Hz, 16-bit mono.
    std::string writeTone(const std::string& name, double seconds, int hz = 440) const {
        const int rate = 22050;
        return writeWav(
            name, (int)(seconds * rate),
            [&](int i) { return AMPLITUDE * std::sin(2.0 * 3.14159265358979 * hz * i / rate); }, rate);
    }
    std::string writeOgg(const std::string& name) const {
        return dir.write(name, std::string((const char*)k_tone_ogg, sizeof k_tone_ogg));
    }
    /// A module that ends after 0.24 s, or (jumpTo >= 0) jumps back to that
    /// order and would play forever.
    std::string writeModule(const std::string& name, int jumpTo = -1) const {
        std::vector<unsigned char> bytes = testmod::makeMod(jumpTo);
        return dir.write(name, std::string(bytes.begin(), bytes.end()));
    }
    /// Makes and finalizes a playlist of the given files.
    void makePlayList(const char* name, const std::vector<std::string>& files, unsigned short mode = 0) {
        ASSERT_EQ(music->createPlayList(name, mode), 1) << name;
        for (const std::string& f : files) ASSERT_EQ(music->addEntry(f.c_str()), 1) << f;
        ASSERT_EQ(music->finalizePlayList(), 1);
    }
    /// The entry of a playlist at `index`.
    sndPlayListEntry* entryOf(const char* name, int index) {
        sndPlayList* list = music->findPlayList(name);
        sndPlayListEntry* e = list ? list->firstEntry : nullptr;
        while (e && index--) e = e->next;
        return e;
    }
    /// Waits until the output has been at least `fraction` of `full` for
    /// `seconds` of output; false after `ms` of the clock.
    bool waitForLevel(double fraction, int full, double seconds, unsigned int ms) {
        return waitFor(
            [&] {
                std::vector<LevelRecorder::Block_s> b = levels.blocks();
                if (b.empty()) return false;
                const double end = b.back().start;
                for (size_t i = b.size(); i-- > 0 && end - b[i].start < seconds;)
                    if (b[i].peak < fraction * full) return false;
                return end - b.front().start >= seconds;
            },
            ms);
    }

    /// The manager a test runs (a derived one may watch or hold its ticks).
    virtual sndMusicManagerFMod* makeManager() { return new sndMusicManagerFMod; }

    bool startManager = true;
    /// The engine mixes only when the test calls FSOUND_Update.
    bool nonRealTime = false;
    TempDir dir;
    sndPreferences prefs;
    sndMusicManagerFMod* music = nullptr;
    LevelRecorder levels;
    LogCapture log;
    unsigned int banks[9] = {};
};

}  // namespace musictest
