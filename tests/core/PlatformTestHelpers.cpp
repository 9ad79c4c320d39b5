#include "PlatformTestHelpers.h"

#include <cstdio>

namespace {
std::vector<UINT> s_received;
int s_classCounter = 0;
}  // namespace

std::vector<UINT>& PlatformTest::received() { return s_received; }

LRESULT CALLBACK PlatformTest::recordingWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    s_received.push_back(message);
    return ::DefWindowProcA(window, message, wParam, lParam);
}

bool PlatformTest::receivedMessage(UINT message) {
    for (UINT m : s_received)
        if (m == message) return true;
    return false;
}

std::string PlatformTest::uniqueClassName(const char* prefix) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%lu_%d", prefix, ::GetCurrentProcessId(), ++s_classCounter);
    return name;
}

int PlatformTest::runFreshProcess(const char* testName) {
    char exe[MAX_PATH];
    ::GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string command = std::string("\"") + exe + "\" --gtest_also_run_disabled_tests --gtest_filter=" + testName;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

void PlatformTest::drainQueue() {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}
