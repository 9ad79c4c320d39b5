// Platform in the host build: the clock, sleeping and the process-wide
// command line (code/core/platform_cmdline.cpp includes the Windows header
// set, so its two lines are here).
#include <chrono>

#include "Platform.h"

unsigned int Platform::GetTime() {
    using namespace std::chrono;
    return unsigned(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

#include <thread>

void Platform::Sleep(unsigned int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {
CommandLine* s_commandLine = nullptr;
}  // namespace

void Platform::SetCommandLine(CommandLine* commandLine) { s_commandLine = commandLine; }

CommandLine* Platform::GetCommandLineA() { return s_commandLine; }
