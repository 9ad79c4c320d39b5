// Plug-in loading with two small test libraries: plugin_full.dll exports all
// three factories, plugin_empty.dll none.
#include <gtest/gtest.h>
#include <windows.h>

#include "Plugins.h"
#include "TempDir.h"

namespace {

typedef const char* (*MarkerFn)(int which);

// The marker a factory of plugin_full.dll returns (0 graphics, 1 sound, 2 3D sound).
const void* markerOf(int which) {
    HMODULE full = GetModuleHandleA("plugin_full.dll");
    if (!full) return nullptr;
    MarkerFn marker = reinterpret_cast<MarkerFn>(reinterpret_cast<void*>(GetProcAddress(full, "PluginMarker")));
    return marker ? marker(which) : nullptr;
}

bool isLoaded(const char* name) { return GetModuleHandleA(name) != nullptr; }

class Plugins : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        UnloadGraphicsAPI();
        UnloadSoundAPI();
        Unload3dSoundAPI();
        gfxCreateGfxSubsystem = nullptr;
        sndCreateSndSubsystem = nullptr;
        sndCreateSnd3dSubsystem = nullptr;
        ASSERT_FALSE(isLoaded("plugin_full.dll"));
        ASSERT_FALSE(isLoaded("plugin_empty.dll"));
    }
};

TEST_F(Plugins, FactoriesArePublishedAndReachTheLibrary) {
    EXPECT_TRUE(LoadGraphicsAPI("plugin_full.dll"));
    EXPECT_TRUE(LoadSoundAPI("plugin_full.dll"));
    EXPECT_TRUE(Load3dSoundAPI("plugin_full.dll"));
    ASSERT_NE(gfxCreateGfxSubsystem, nullptr);
    ASSERT_NE(sndCreateSndSubsystem, nullptr);
    ASSERT_NE(sndCreateSnd3dSubsystem, nullptr);
    EXPECT_EQ(static_cast<const void*>(gfxCreateGfxSubsystem()), markerOf(0));
    EXPECT_EQ(static_cast<const void*>(sndCreateSndSubsystem()), markerOf(1));
    EXPECT_EQ(static_cast<const void*>(sndCreateSnd3dSubsystem()), markerOf(2));

    EXPECT_TRUE(UnloadGraphicsAPI());
    EXPECT_TRUE(UnloadSoundAPI());
    EXPECT_TRUE(isLoaded("plugin_full.dll")) << "the 3D-sound slot still holds it";
    EXPECT_TRUE(Unload3dSoundAPI());
    EXPECT_FALSE(isLoaded("plugin_full.dll"));
    EXPECT_NE(sndCreateSndSubsystem, nullptr) << "unloading leaves the pointer as it was";
}

TEST_F(Plugins, LibraryWithoutFactories) {
    EXPECT_TRUE(LoadGraphicsAPI("plugin_empty.dll"));
    EXPECT_EQ(gfxCreateGfxSubsystem, nullptr);
    EXPECT_TRUE(LoadSoundAPI("plugin_empty.dll"));
    EXPECT_EQ(sndCreateSndSubsystem, nullptr);
    EXPECT_FALSE(Load3dSoundAPI("plugin_empty.dll"));
    EXPECT_EQ(sndCreateSnd3dSubsystem, nullptr);
    EXPECT_TRUE(isLoaded("plugin_empty.dll")) << "the library stays in its slot";
    reset();

    // A library without the export replaces a factory found before.
    ASSERT_TRUE(LoadSoundAPI("plugin_full.dll"));
    ASSERT_NE(sndCreateSndSubsystem, nullptr);
    EXPECT_TRUE(LoadSoundAPI("plugin_empty.dll"));
    EXPECT_EQ(sndCreateSndSubsystem, nullptr);
    // plugin_full.dll was replaced without unloading, so release it here.
    FreeLibrary(GetModuleHandleA("plugin_full.dll"));
}

TEST_F(Plugins, MissingLibraryLeavesThePointer) {
    CreateGfxSubsystemFn before = reinterpret_cast<CreateGfxSubsystemFn>(0x1234);
    gfxCreateGfxSubsystem = before;
    EXPECT_FALSE(LoadGraphicsAPI("no_such_plugin.dll"));
    EXPECT_EQ(gfxCreateGfxSubsystem, before);
    EXPECT_FALSE(LoadSoundAPI("no_such_plugin.dll"));
    EXPECT_FALSE(Load3dSoundAPI("no_such_plugin.dll"));
    EXPECT_FALSE(LoadSoundAPI(nullptr));
    TempDir dir;
    std::string notALibrary = dir.write("text.dll", "this is no library");
    EXPECT_FALSE(LoadSoundAPI(notALibrary.c_str()));
    gfxCreateGfxSubsystem = nullptr;
}

TEST_F(Plugins, UnloadWithoutLoadDoesNothing) {
    EXPECT_TRUE(UnloadGraphicsAPI());
    EXPECT_TRUE(UnloadSoundAPI());
    EXPECT_TRUE(Unload3dSoundAPI());
    EXPECT_TRUE(UnloadSoundAPI()) << "twice";
}

TEST_F(Plugins, LoadingTwiceKeepsTheFirstLoaded) {
    ASSERT_TRUE(LoadSoundAPI("plugin_full.dll"));
    ASSERT_TRUE(LoadSoundAPI("plugin_full.dll"));
    EXPECT_TRUE(UnloadSoundAPI());
    EXPECT_TRUE(isLoaded("plugin_full.dll")) << "the first load is not released by the slot";
    FreeLibrary(GetModuleHandleA("plugin_full.dll"));
    EXPECT_FALSE(isLoaded("plugin_full.dll"));

    // A failed load empties the slot: the library before it is no longer the slot's.
    ASSERT_TRUE(LoadSoundAPI("plugin_full.dll"));
    EXPECT_FALSE(LoadSoundAPI("no_such_plugin.dll"));
    EXPECT_NE(sndCreateSndSubsystem, nullptr);
    EXPECT_TRUE(UnloadSoundAPI());
    EXPECT_TRUE(isLoaded("plugin_full.dll"));
    FreeLibrary(GetModuleHandleA("plugin_full.dll"));
}

}  // namespace
