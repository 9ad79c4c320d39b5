// Start-up step 3, after the command line: the operating-system check, the
// CPU detection and the game's identity from its version resource.
#include <windows.h>

#include "core.h"
#include "game.h"
#include "udLogger.h"

namespace {

const char* osName(Platform::e_OperatingSystem os) {
    switch (os) {
    case Platform::OS_UNSUPPORTED: return "unsupported";
    case Platform::OS_WIN98: return "Windows 98";
    case Platform::OS_WINME: return "Windows Me";
    case Platform::OS_WINNT4: return "Windows NT 4";
    case Platform::OS_WIN2000: return "Windows 2000";
    case Platform::OS_WINXP: return "Windows XP or later";
    default: return "not classified";
    }
}

}  // namespace

bool Game_CheckSystem() {
    udLogger::log(0, "^CFFFFFF%s^c version ^C00FF00%s^c (file prefix ^C00FF00%s^c)\f", Platform::GetAppTitle(),
                  Platform::GetAppVersion(), Platform::GetAppFilePrefix());

    udLogger::log(0, "...Platform::SystemCheck(): ");
    bool supported = Platform::SystemCheck();
    const char* os = osName(Platform::GetPlatformOS());
    if (!supported) {
        udLogger::log(2, "^CFF0000Failed!^c (^C00FF00%s^c)\f", os);
        udLogger::flush();
        MessageBoxA(nullptr,
                    "This version of Windows is not supported.\n\n"
                    "The game needs Windows 98, Windows Me, Windows NT 4, Windows 2000, Windows XP or later.",
                    Platform::GetAppTitle(), MB_OK | MB_ICONERROR);
        return false;
    }
    udLogger::log(0, "^C00FF00Success!^c (^C00FF00%s^c)\f", os);

    if (!GetCPUInfo()) udLogger::log(1, "...GetCPUInfo(): the processor has no CPUID instruction\f");
    ReportCPUInfo();
    return true;
}
