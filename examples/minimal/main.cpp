// A complete minimal game on the runtime: memory manager and banks, command
// line, window and message pump, settings, log and sound.
//
//   minimal.exe [-seconds N] [-music FOLDER] [-sound FILE.wav]
//     -seconds   ends by itself after N seconds; Escape quits
//     -music     plays every music file of the folder, one after the other
//     -sound     a WAVE effect played on the space bar (and once at start)
//
// Sound comes from the plug-in sound_fmod.dll beside the program; without it
// the game runs silently.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include <gameruntime/core.h>
#include <gameruntime/sndSubsystem.h>
#include <gameruntime/udLogger.h>

namespace {

// The memory manager comes first: core's objects (the CommandLine too) live
// in its bank 0, and `new CommandLine` gives null without it.
class GameMemory : public MemoryMgr {
public:
    void outOfMemory(int code) override { udLogger::log(2, "Out of memory (%d)\f", code); }
};

bool defineBanks(GameMemory& memory) {
    // Banks 0 to 8: the runtime keeps its objects in 0 and 7 (freed one by
    // one, so heap banks) and the sound engine's 3 MiB pool in 8.
    const e_MemoryBankType heap = MEMORY_BANK_HEAP, linear = MEMORY_BANK_LINEAR;
    const struct {
        const char* name;
        e_MemoryBankType type;
        unsigned int size;
    } banks[] = {
        {"Core", heap, 1u << 20},       {"Game", heap, 1u << 20},  {"Level", linear, 1u << 20},
        {"Frame", linear, 256u << 10},  {"Gfx", heap, 1u << 20},   {"Text", heap, 256u << 10},
        {"Scratch", linear, 64u << 10}, {"Sound", heap, 1u << 20}, {"SoundPool", heap, (3u << 20) + 4096},
    };
    for (const auto& bank : banks)
        if (memory.defineBank(MEMORY_LOCATION_0, bank.type, bank.name, bank.size) < 0) return false;
    return memory.initialize() == 0;
}

// The plug-in's playlist modes.
enum { PLAYLIST_SEQUENTIAL = 1, PLAYLIST_REPEAT = 4 };

sndSubsystem* s_sound = nullptr;
int s_effect = -1;  // the -sound effect's instance id

// The argument of a switch with one, or null.
const char* argumentOf(CommandLine* commandLine, const char* name) {
    int count = 0;
    char** args = nullptr;
    if (!commandLine->cmdExists(name) || !commandLine->getArgs(name, &count, &args) || count < 2) return nullptr;
    return args[1];
}

// Loads the plug-in and starts its subsystem; the game goes on silently when
// any step fails (each logs why).
void startSound(HWND window, const char* settingsFile, const char* music, const char* effect) {
    if (!LoadSoundAPI("sound_fmod.dll")) return;
    if (sndCreateSndSubsystem) s_sound = sndCreateSndSubsystem();
    Preferences preferences(settingsFile);  // initialize keeps a copy
    if (!s_sound || !s_sound->initialize(&preferences, window, false)) {
        delete s_sound;
        s_sound = nullptr;
        UnloadSoundAPI();
        return;
    }
    if (effect) {
        s_effect = s_sound->loadSound("effect", effect);
        if (s_effect >= 0) s_sound->playSound(s_effect, 0);
    }
    if (music && s_sound->createPlayListFromDirectory("Music", music, PLAYLIST_SEQUENTIAL | PLAYLIST_REPEAT))
        s_sound->startPlayList("Music");
}

// Shut-down fades the music out, then the plug-in is unloaded.
void stopSound() {
    if (!s_sound) return;
    s_sound->shutdown();
    delete s_sound;  // and the driver with it
    s_sound = nullptr;
    UnloadSoundAPI();
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN: {
        const int key = Platform::RawKeyToLocalKey(static_cast<int>(lParam));
        if (key == 27) Platform::SetAppState(Platform::APP_STATE_QUIT);
        if (key == ' ' && s_sound && s_effect >= 0) s_sound->playSound(s_effect, 0);
        return 0;
    }
    case WM_CLOSE: Platform::SetAppState(Platform::APP_STATE_QUIT); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    udLogger::registerClient("Minimal");
    GameMemory memory;
    if (!defineBanks(memory)) return 1;

    CommandLine* commandLine = new CommandLine;
    commandLine->addCommand("-seconds", 1, 0);
    commandLine->addCommand("-music", 1, 0);
    commandLine->addCommand("-sound", 1, 0);
    commandLine->init(argc, argv);
    Platform::SetCommandLine(commandLine);
    const char* secondsText = argumentOf(commandLine, "-seconds");
    const unsigned int seconds = secondsText ? static_cast<unsigned int>(std::atoi(secondsText)) : 0;  // 0: until quit

    // Settings live in Ferncastle.ini in the user's application-data folder.
    bool created = false;
    Platform::RegInit("Minimal", created);
    const int runs = Platform::RegGetInt32("Minimal", "Runs", 0) + 1;
    Platform::RegSetInt32("Minimal", "Runs", runs);
    udLogger::log(0, "Run number %d\f", runs);

    HINSTANCE instance = GetModuleHandleA(nullptr);
    Platform::SetApp(instance);
    HWND window = Platform::InitWindow(instance, nullptr, "Minimal", LoadIconA(nullptr, IDI_APPLICATION), 100, 100, 640,
                                       480, true, true, windowProc);
    int result = 1;
    if (window) {
        Platform::SetWindow(window);
        Platform::SetFullscreenWindow(window, false, 640, 480);
        // The sound's volumes go to a settings file of their own, beside the
        // program.
        char settings[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, settings, MAX_PATH - 16);
        char* slash = length > 0 ? strrchr(settings, '\\') : nullptr;
        strcpy(slash ? slash + 1 : settings, "sound.ini");  // else in the working folder
        startSound(window, settings, argumentOf(commandLine, "-music"), argumentOf(commandLine, "-sound"));
        const unsigned int start = Platform::GetTime();
        unsigned int frames = 0, last = start;
        while (Platform::MessagePump()) {  // 0 once the quit message arrives
            const unsigned int now = Platform::GetTime();
            if (seconds && now - start >= seconds * 1000u) Platform::SetAppState(Platform::APP_STATE_QUIT);
            if (s_sound) s_sound->update((now - last) * 0.001f);
            last = now;
            ++frames;
            Platform::Sleep(16);
        }
        udLogger::log(0, "%u frames\f", frames);
        stopSound();
        Platform::DestructWindow(window);
        Platform::SetWindow(nullptr);
        result = 0;
    }

    Platform::SetCommandLine(nullptr);
    delete commandLine;
    udLogger::log(0, "Minimal game ended\f");
    udLogger::flush();
    return result;  // the memory manager goes last, after everything in its banks
}
