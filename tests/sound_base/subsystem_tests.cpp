// The subsystem's life cycle and its routing to the driver.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "SoundBaseTest.h"

namespace {

// Slot of a virtual member in its class's table (the destructor is slot 0
// and takes two entries of the table).
template <class F>
int slotOf(F member) {
    struct {
        uintptr_t pointer;
        ptrdiff_t adjust;
    } raw;
    static_assert(sizeof(raw) == sizeof(member), "member pointer layout");
    memcpy(&raw, &member, sizeof(raw));
    return (int)((raw.pointer - 1) / sizeof(void*)) - 1;
}

}  // namespace

using Subsystem = SoundBaseTest;

TEST_F(Subsystem, EveryOperationReachesTheDriver) {
    std::string boom = writeWave("boom.wav");
    int boomID = snd->loadSound("boom", boom.c_str());
    ASSERT_GT(boomID, 0);
    driver->result = 7;  // int results must come back unchanged
    sndHandle* handle = nullptr;
    sndHandle** out = &handle;
    HWND window = reinterpret_cast<HWND>(0x1234);
    char entry[] = "music/a.ogg";
    Preferences prefs(settingsPath().c_str());
    std::string full = settingsPath();
    for (char& c : full)
        if (c == '/') c = '\\';
    const int NONE = -999;

    struct Case {
        const char* what;
        std::function<int()> call;
        std::string reaches;
        int result;
    } cases[] = {
        {"initialize", [&] { return snd->initialize(&prefs, window, true); },
         "initialize(" + full + "|Sound," + TestDriver::ptr(window) + ",true)", 7},
        {"setCoopLevel", [&] { return snd->setCoopLevel(window, false), NONE; },
         "setCoopLevel(" + TestDriver::ptr(window) + ",false)", NONE},
        {"suspendMusic", [&] { return snd->suspendMusic(true), NONE; }, "suspendMusic(true)", NONE},
        {"update", [&] { return snd->update(0.25f), NONE; }, "update(0.25)", NONE},
        {"playSound by id", [&] { return snd->playSound(5, 3u), NONE; }, "playSound(5,3)", NONE},
        {"playSound by name", [&] { return snd->playSound("boom", 2u), NONE; },
         "playSound(" + std::to_string(boomID) + ",2)", NONE},
        {"createHandle by name", [&] { return snd->createHandle(out, "boom"), NONE; },
         "createHandle(" + TestDriver::ptr(out) + "," + std::to_string(boomID) + ")", NONE},
        {"createHandle by id", [&] { return snd->createHandle(out, 9), NONE; },
         "createHandle(" + TestDriver::ptr(out) + ",9)", NONE},
        {"setBaseline", [&] { return snd->setBaseline(2.0f), NONE; }, "setBaseline(2)", NONE},
        {"setEffectsVolume", [&] { return snd->setEffectsVolume(0.5f), NONE; }, "changeVolume(0)", NONE},
        {"setMusicVolume", [&] { return snd->setMusicVolume(0.25f), NONE; }, "changeVolume(1)", NONE},
        {"setMute", [&] { return snd->setMute(true), NONE; }, "setMute(true)", NONE},
        {"setPause", [&] { return snd->setPause(SOUND_MUSIC, true), NONE; }, "setPause(1,true)", NONE},
        {"createPlayList", [&] { return snd->createPlayList("menu", 0); }, "createPlayList(menu,0)", 7},
        {"addPlayListEntry", [&] { return snd->addPlayListEntry(entry); }, "addEntry(music/a.ogg)", 7},
        {"finalizePlayList", [&] { return snd->finalizePlayList(); }, "finalizePlayList()", 7},
        {"startPlayList", [&] { return snd->startPlayList("menu"), NONE; }, "startPlayList(menu)", NONE},
        {"createPlayListFromDirectory", [&] { return snd->createPlayListFromDirectory("all", "music", 2); },
         "createPlayListFromDirectory(all,music,2)", 7},
        {"loadPlayListFile", [&] { return snd->loadPlayListFile("menu.plf"); }, "loadPlayListFile(menu.plf)", 7},
        {"stopPlayList", [&] { return snd->stopPlayList(), NONE; }, "stopPlayList()", NONE},
        {"shutdown", [&] { return snd->shutdown(); }, "shutdown()", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(calls, std::vector<std::string>{c.reaches});
    }
    EXPECT_EQ(handle, nullptr);  // the driver is the one to store a handle
    EXPECT_TRUE(log.texts().empty()) << log.all();

    // What the subsystem answers itself never reaches the driver.
    calls.clear();
    snd->getInstanceID("boom");
    snd->getSound(boomID);
    snd->getEffectsVolume();
    snd->getMusicVolume();
    snd->setType(boomID, SOUND_MUSIC);
    snd->getType(boomID);
    snd->releaseSound("boom");
    EXPECT_TRUE(calls.empty());
}

TEST_F(Subsystem, UnknownNamesStayWithTheSubsystem) {
    initialize();
    sndHandle* handle = reinterpret_cast<sndHandle*>(0x42);
    snd->playSound("nothing", 0u);
    snd->createHandle(&handle, "nothing");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(handle, reinterpret_cast<sndHandle*>(0x42));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"sndSubsystem::playSound: the sound ^C00FF00nothing^c is not loaded.\f",
                                        "sndSubsystem::createHandle: the sound ^C00FF00nothing^c is not loaded.\f"}));
}

TEST_F(Subsystem, PublishesItselfAndOwnsItsDriver) {
    EXPECT_EQ(g_snd, snd);
    initialize();
    snd->shutdown();
    delete snd;
    snd = nullptr;
    EXPECT_EQ(g_snd, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"shutdown()", "~TestDriver"}));
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(Subsystem, DeletedWhileRunningShutsDownFirst) {
    initialize();
    delete snd;
    snd = nullptr;
    EXPECT_EQ(calls, (std::vector<std::string>{"shutdown()", "~TestDriver"}));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"The sound subsystem is deleted without shutdown; shutting down first.\f"}));
    EXPECT_EQ(log.pieces()[0].level, 1);
}

TEST_F(Subsystem, NeverInitializedIsDeletedQuietly) {
    delete snd;
    snd = nullptr;
    EXPECT_EQ(calls, (std::vector<std::string>{"~TestDriver"}));
}

TEST_F(Subsystem, ObjectsLiveInTheSoundBank) {
    unsigned int before = soundBytesInUse();
    std::vector<std::string> moreCalls;
    sndSubsystem* other = new sndSubsystem(new TestDriver(&moreCalls));
    EXPECT_GT(soundBytesInUse(), before + sizeof(sndSubsystem));
    EXPECT_EQ(g_snd, other);
    delete other;
    EXPECT_EQ(soundBytesInUse(), before);
    g_snd = snd;
}

TEST_F(Subsystem, WithoutDriverOnlySoundsWork) {
    std::string boom = writeWave("boom.wav");
    sndSubsystem* bare = new sndSubsystem(nullptr);
    Preferences prefs(settingsPath().c_str());
    char entry[] = "a.ogg";
    sndHandle* handle = nullptr;
    EXPECT_EQ(bare->initialize(&prefs, nullptr, false), 0);
    int id = bare->loadSound("boom", boom.c_str());
    EXPECT_GT(id, 0);
    bare->playSound(id, 0u);
    bare->playSound("boom", 0u);
    bare->createHandle(&handle, id);
    bare->setEffectsVolume(0.5f);
    EXPECT_EQ(bare->createPlayList("x", 0), 0);
    EXPECT_EQ(bare->addPlayListEntry(entry), 0);
    EXPECT_EQ(bare->finalizePlayList(), 0);
    EXPECT_EQ(bare->createPlayListFromDirectory("x", "y", 0), 0);
    EXPECT_EQ(bare->loadPlayListFile("x.plf"), 0);
    EXPECT_EQ(bare->shutdown(), 0);
    EXPECT_EQ(handle, nullptr);
    delete bare;
    g_snd = snd;
}

TEST_F(Subsystem, InitializeNeedsASettingsFile) {
    Preferences none;
    Preferences noSection(settingsPath().c_str(), "");
    EXPECT_EQ(snd->initialize(nullptr, nullptr, false), 0);
    EXPECT_EQ(snd->initialize(&none, nullptr, false), 0);
    EXPECT_EQ(snd->initialize(&noSection, nullptr, false), 0);
    EXPECT_TRUE(calls.empty());
    const std::string message = "Sound subsystem: the preferences name no settings file or no sound section.\f";
    EXPECT_EQ(log.texts(), (std::vector<std::string>{message, message, message}));
}

TEST_F(Subsystem, DriverGetsTheFullPathOfARelativeSettingsFile) {
    // The INI functions would look for a bare name in the Windows folder.
    char previous[MAX_PATH];
    GetCurrentDirectoryA(sizeof(previous), previous);
    ASSERT_TRUE(SetCurrentDirectoryA(dir.root().c_str()));
    Preferences prefs("game.ini", "Audio");
    int result = snd->initialize(&prefs, nullptr, false);
    char expected[MAX_PATH];
    GetFullPathNameA("game.ini", sizeof(expected), expected, nullptr);
    SetCurrentDirectoryA(previous);
    EXPECT_EQ(result, 1);
    ASSERT_NE(driver->preferences, nullptr);
    EXPECT_STREQ(driver->preferences->settingsFile, expected);
    EXPECT_STREQ(driver->preferences->section, "Audio");
    EXPECT_EQ(sizeof(driver->preferences->value), 4096u);
}

TEST(SoundBaseLayout, VirtualSlotsKeepTheirOrder) {
    // A driver built against these headers calls through the tables by slot.
    using S = sndSubsystem;
    const int subsystem[] = {slotOf(&S::initialize),
                             slotOf(&S::setCoopLevel),
                             slotOf(&S::shutdown),
                             slotOf(&S::suspendMusic),
                             slotOf(&S::update),
                             slotOf(&S::loadSound),
                             slotOf(&S::loadSounds),
                             slotOf(&S::releaseSound),
                             slotOf(&S::getInstanceID),
                             slotOf(static_cast<void (S::*)(int, unsigned int)>(&S::playSound)),
                             slotOf(static_cast<void (S::*)(const char*, unsigned int)>(&S::playSound)),
                             slotOf(static_cast<void (S::*)(sndHandle**, const char*)>(&S::createHandle)),
                             slotOf(static_cast<void (S::*)(sndHandle**, int)>(&S::createHandle)),
                             slotOf(&S::getSound),
                             slotOf(&S::getEffectsVolume),
                             slotOf(&S::getMusicVolume),
                             slotOf(&S::setBaseline),
                             slotOf(&S::setEffectsVolume),
                             slotOf(&S::setMusicVolume),
                             slotOf(&S::setMute),
                             slotOf(&S::setPause),
                             slotOf(&S::setType),
                             slotOf(&S::getType),
                             slotOf(&S::createPlayList),
                             slotOf(&S::addPlayListEntry),
                             slotOf(&S::finalizePlayList),
                             slotOf(&S::startPlayList),
                             slotOf(&S::createPlayListFromDirectory),
                             slotOf(&S::loadPlayListFile),
                             slotOf(&S::stopPlayList)};
    for (int i = 0; i < 30; ++i) EXPECT_EQ(subsystem[i], i + 1) << "subsystem slot " << i + 1;

    using D = sndDriver;
    const int driverSlots[] = {slotOf(&D::initialize),       slotOf(&D::setCoopLevel),
                               slotOf(&D::shutdown),         slotOf(&D::update),
                               slotOf(&D::playSound),        slotOf(&D::createHandle),
                               slotOf(&D::changeVolume),     slotOf(&D::setPause),
                               slotOf(&D::setMute),          slotOf(&D::suspendMusic),
                               slotOf(&D::setBaseline),      slotOf(&D::createPlayList),
                               slotOf(&D::addEntry),         slotOf(&D::finalizePlayList),
                               slotOf(&D::startPlayList),    slotOf(&D::createPlayListFromDirectory),
                               slotOf(&D::loadPlayListFile), slotOf(&D::stopPlayList)};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(driverSlots[i], i + 1) << "driver slot " << i + 1;

    using H = sndHandle;
    const int handleSlots[] = {slotOf(&H::setType),
                               slotOf(&H::getType),
                               slotOf(&H::release),
                               slotOf(static_cast<void (H::*)(float, float, bool)>(&H::play)),
                               slotOf(static_cast<void (H::*)(bool)>(&H::play)),
                               slotOf(&H::pause),
                               slotOf(&H::pauseGlobal),
                               slotOf(&H::stop),
                               slotOf(&H::mute),
                               slotOf(&H::setDefaultVolume),
                               slotOf(&H::setVolume),
                               slotOf(&H::setPan),
                               slotOf(&H::setFrequency),
                               slotOf(&H::setPriority),
                               slotOf(&H::setLoop),
                               slotOf(&H::getLoop),
                               slotOf(&H::getState),
                               slotOf(&H::getActive),
                               slotOf(&H::getPlaying),
                               slotOf(&H::getPaused),
                               slotOf(&H::getOriginal),
                               slotOf(&H::getInstanceID),
                               slotOf(&H::getDuration)};
    for (int i = 0; i < 23; ++i) EXPECT_EQ(handleSlots[i], i + 1) << "handle slot " << i + 1;
}
