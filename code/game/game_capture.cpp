// A WAV capture of everything the sound engine mixes ("-capture PATH").
//
// The engine loaded by the sound plug-in offers a tap on its mixed output
// (its test controls); the game finds it by name in the loaded engine, so
// that game.exe does not depend on the engine's library and runs silently
// without it. The tap runs on the engine's mixing thread: it only appends
// to the open file and counts frames, which the game's thread reads for
// the log's marks.
#include <windows.h>

#include <cstdio>

#include "fmod_testctl.h"
#include "game.h"
#include "udLogger.h"

namespace {

const char kEngineDll[] = "fmod.dll";

FILE* s_file = nullptr;
volatile LONG s_frames = 0;  // written on the mixing thread
int s_rate = 0;
typedef void (*SetTapFn)(fmTestTap_t, void*);
SetTapFn s_setTap = nullptr;

void put32(unsigned char* p, unsigned int v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The 44-byte header of 16-bit stereo PCM for `frames` frames.
void writeHeader(unsigned int frames) {
    unsigned char h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0,   0,
                           1,   0,   2,   0,   0, 0, 0, 0, 0,   0,   0,   0,   4,   0,   16,  0,   'd', 'a', 't', 'a'};
    put32(h + 4, 36 + frames * 4);
    put32(h + 24, unsigned(s_rate));
    put32(h + 28, unsigned(s_rate) * 4);
    put32(h + 40, frames * 4);
    std::fseek(s_file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, s_file);
}

void tap(const short* pcm, int frames, void*) {
    if (!s_file || frames <= 0) return;
    const size_t written = std::fwrite(pcm, 4, size_t(frames), s_file);
    InterlockedExchangeAdd(&s_frames, LONG(written));
}

}  // namespace

void* Game_EngineProc(const char* name, int argumentBytes) {
    HMODULE engine = GetModuleHandleA(kEngineDll);
    if (!engine) return nullptr;
    // The engine's functions are __stdcall: exported plain or decorated.
    void* proc = reinterpret_cast<void*>(GetProcAddress(engine, name));
    if (!proc && argumentBytes >= 0) {
        char decorated[96];
        std::snprintf(decorated, sizeof decorated, "%s@%d", name, argumentBytes);
        proc = reinterpret_cast<void*>(GetProcAddress(engine, decorated));
    }
    return proc;
}

bool Game_StartCapture(const char* path) {
    udLogger::log(0, "...Capture to ^C00FF00%s^c: ", path);
    s_setTap = reinterpret_cast<SetTapFn>(Game_EngineProc("fmTest_SetTap", -1));
    typedef int(__stdcall * RateFn)();
    RateFn rate = reinterpret_cast<RateFn>(Game_EngineProc("FSOUND_GetOutputRate", 0));
    s_rate = rate ? rate() : 0;
    if (!s_setTap || s_rate <= 0) {
        udLogger::log(1, "^CFF0000Failed!^c (the sound engine offers no tap)\f");
        return false;
    }
    s_file = std::fopen(path, "wb");
    if (!s_file) {
        udLogger::log(1, "^CFF0000Failed!^c (the file cannot be made)\f");
        return false;
    }
    s_frames = 0;
    writeHeader(0);
    s_setTap(tap, nullptr);
    udLogger::log(0, "^C00FF00Success!^c (%d Hz, 16-bit stereo)\f", s_rate);
    return true;
}

double Game_CaptureSeconds() { return s_rate > 0 ? double(s_frames) / s_rate : 0.0; }

void Game_StopCapture() {
    if (!s_file) return;
    // Waits for a call of the tap still under way.
    if (s_setTap) s_setTap(nullptr, nullptr);
    writeHeader(unsigned(s_frames));
    std::fclose(s_file);
    s_file = nullptr;
    s_setTap = nullptr;
    udLogger::log(0, "...Capture complete: ^C00FF00%.2f^c s (%ld frames at %d Hz)\f", double(s_frames) / s_rate,
                  long(s_frames), s_rate);
}
