// The sound plug-in as core loads it: a bare name comes from the program's
// own folder (or the system's), never from the current folder; a name with
// a folder in it is loaded as given; the file loaded is logged.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "LogCapture.h"
#include "Plugins.h"
#include "TempDir.h"

namespace {

std::string programFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string text(path, length);
    return text.substr(0, text.find_last_of('\\') + 1);
}

std::string currentFolder() {
    char path[MAX_PATH];
    const DWORD length = GetCurrentDirectoryA(sizeof(path), path);
    return std::string(path, length);
}

class PluginLoading : public testing::Test {
protected:
    void SetUp() override {
        before = currentFolder();
        UnloadSoundAPI();
        sndCreateSndSubsystem = nullptr;
    }
    void TearDown() override {
        UnloadSoundAPI();
        sndCreateSndSubsystem = nullptr;
        SetCurrentDirectoryA(before.c_str());
    }
    std::string before;
    TempDir dir;
    LogCapture log;
};

TEST_F(PluginLoading, ABareNameNeverComesFromTheCurrentFolder) {
    // A library planted in the current folder under a name the program's
    // folder does not hold.
    const std::string planted = dir.path("planted_sound.dll");
    ASSERT_TRUE(CopyFileA((programFolder() + "plugin_full.dll").c_str(), planted.c_str(), FALSE));
    ASSERT_TRUE(SetCurrentDirectoryA(dir.root().c_str()));
    log.clear();
    EXPECT_FALSE(LoadSoundAPI("planted_sound.dll"));
    EXPECT_EQ(sndCreateSndSubsystem, nullptr);
    EXPECT_EQ(GetModuleHandleA("planted_sound.dll"), nullptr);

    // Named with its folder, it is loaded as given, and the log says which.
    EXPECT_TRUE(LoadSoundAPI(planted.c_str()));
    EXPECT_NE(sndCreateSndSubsystem, nullptr);
    char loaded[MAX_PATH];
    const DWORD length = GetModuleFileNameA(GetModuleHandleA("planted_sound.dll"), loaded, sizeof loaded);
    ASSERT_GT(length, 0u);
    EXPECT_TRUE(log.contains("Loaded plug-in ^C00FF00" + std::string(loaded, length) + "^c.\f")) << log.all();
    UnloadSoundAPI();

    // The sound plug-in itself, by its bare name, from the program's folder.
    log.clear();
    sndCreateSndSubsystem = nullptr;
    EXPECT_TRUE(LoadSoundAPI("sound_fmod.dll"));
    EXPECT_NE(sndCreateSndSubsystem, nullptr);
    EXPECT_TRUE(log.contains("Loaded plug-in ^C00FF00")) << log.all();
    EXPECT_TRUE(log.contains("sound_fmod.dll^c.\f")) << log.all();
}

}  // namespace
