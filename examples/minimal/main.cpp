// A complete minimal game on the runtime: memory manager and banks, command
// line, window and message pump, settings and log.
//
//   minimal.exe [-seconds N]     ends by itself after N seconds; Escape quits
#include <windows.h>

#include <cstdlib>

#include <gameruntime/core.h>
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
        {"Core", heap, 1u << 20},       {"Game", heap, 1u << 20},    {"Level", linear, 1u << 20},
        {"Frame", linear, 256u << 10},  {"Gfx", heap, 1u << 20},     {"Text", heap, 256u << 10},
        {"Scratch", linear, 64u << 10}, {"Sound", heap, 1u << 20},   {"SoundPool", heap, (3u << 20) + 4096},
    };
    for (const auto& bank : banks)
        if (memory.defineBank(MEMORY_LOCATION_0, bank.type, bank.name, bank.size) < 0) return false;
    return memory.initialize() == 0;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
        if (Platform::RawKeyToLocalKey(static_cast<int>(lParam)) == 27) Platform::SetAppState(Platform::APP_STATE_QUIT);
        return 0;
    case WM_CLOSE:
        Platform::SetAppState(Platform::APP_STATE_QUIT);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    udLogger::registerClient("Minimal");
    GameMemory memory;
    if (!defineBanks(memory)) return 1;

    CommandLine* commandLine = new CommandLine;
    commandLine->addCommand("-seconds", 1, 0);
    commandLine->init(argc, argv);
    Platform::SetCommandLine(commandLine);
    unsigned int seconds = 0;  // 0: until the player quits
    int count = 0;
    char** args = nullptr;
    if (commandLine->cmdExists("-seconds") && commandLine->getArgs("-seconds", &count, &args))
        seconds = static_cast<unsigned int>(std::atoi(args[1]));

    // Settings live in Ferncastle.ini in the user's application-data folder.
    bool created = false;
    Platform::RegInit("Minimal", created);
    const int runs = Platform::RegGetInt32("Minimal", "Runs", 0) + 1;
    Platform::RegSetInt32("Minimal", "Runs", runs);
    udLogger::log(0, "Run number %d\f", runs);

    HINSTANCE instance = GetModuleHandleA(nullptr);
    Platform::SetApp(instance);
    HWND window = Platform::InitWindow(instance, nullptr, "Minimal", LoadIconA(nullptr, IDI_APPLICATION), 100, 100,
                                       640, 480, true, true, windowProc);
    int result = 1;
    if (window) {
        Platform::SetWindow(window);
        Platform::SetFullscreenWindow(window, false, 640, 480);
        const unsigned int start = Platform::GetTime();
        unsigned int frames = 0;
        while (Platform::MessagePump()) {  // 0 once the quit message arrives
            if (seconds && Platform::GetTime() - start >= seconds * 1000u) Platform::SetAppState(Platform::APP_STATE_QUIT);
            ++frames;
            Platform::Sleep(16);
        }
        udLogger::log(0, "%u frames\f", frames);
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
