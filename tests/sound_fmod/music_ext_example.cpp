// The README's example of the music extension, compiled as it stands there
// (between the markers) and run against the plug-in.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "sndMusicExt.h"
#include "sndSubsystem.h"

namespace {

std::string g_title;

void showTitle(void*, const char* path) { g_title = path; }

// ---- the README's example ----
static void onMusic(const sndMusicEvent_t* event, void* game) {
    if (event->type == SND_MUSIC_SONG_STARTED) showTitle(game, event->path);
}

// After LoadSoundAPI("sound_fmod.dll"). Null from an older plug-in: play on without.
const sndMusicExt_t* startMusicExt(sndSubsystem* snd, void* game) {
    HMODULE plugin = GetModuleHandleA("sound_fmod.dll");
    sndGetMusicExt_t get = plugin ? (sndGetMusicExt_t)(void*)GetProcAddress(plugin, SND_MUSIC_EXT_ENTRY) : nullptr;
    const sndMusicExt_t* music = get ? get(SND_MUSIC_EXT_VERSION) : nullptr;
    if (music) {
        music->setCrossfade(2000);
        music->setDucking(-8.0f, 50, 400);  // while the voice plays
        music->setDuckingSound(snd->getInstanceID("voice"), 1);
        music->setEventCallback(onMusic, game);
    }
    return music;
}

// Each frame, on the game's thread.
void frameSound(sndSubsystem* snd, const sndMusicExt_t* music, float dt) {
    snd->update(dt);
    if (music) music->update();
}
// ---- end of the example ----

TEST(MusicExtExample, SetsTheExtensionUpAndRunsAFrame) {
    sndSubsystem* snd = new sndSubsystem(nullptr);
    ASSERT_NE(snd, nullptr);
    const sndMusicExt_t* music = startMusicExt(snd, nullptr);
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->getCrossfade(), 2000u);
    frameSound(snd, music, 0.016f);
    music->setCrossfade(0);
    music->setDucking(0.0f, 0, 0);
    music->setEventCallback(nullptr, nullptr);
    delete snd;
}

}  // namespace
