// Application identity (from the executable's version resource) and the
// operating-system check.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform.h"

namespace {

const int kTextSize = 260;

Platform::e_OperatingSystem s_os = Platform::OS_UNKNOWN;

// One identity text: its buffer keeps the default until the version
// resource supplies a value; the lookup runs at most once per process.
struct IdentityText_s {
    char text[kTextSize];
    bool loaded;
};

IdentityText_s s_prefix = {"game", false};
IdentityText_s s_version = {"x.x.x.x", false};
IdentityText_s s_title = {"Game", false};

char s_fileName[kTextSize];

// A string of the U.S. English / Unicode table of a loaded version block, or null.
const char* queryVersionString(void* block, const char* name) {
    char query[64];
    std::snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", name);
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block, query, reinterpret_cast<void**>(&value), &length) || !value) return nullptr;
    return value;
}

// Fills the text from the version resource: value, or value + " " + suffix
// when a suffix name is given (the space stays when the suffix is missing).
const char* loadIdentity(IdentityText_s& identity, const char* name, const char* suffixName) {
    if (identity.loaded) return identity.text;
    identity.loaded = true;

    char exePath[MAX_PATH + 1];
    DWORD pathLength = GetModuleFileNameA(nullptr, exePath, MAX_PATH);
    if (pathLength == 0 || pathLength >= MAX_PATH) return identity.text;
    exePath[pathLength] = '\0';

    DWORD unused = 0;
    DWORD size = GetFileVersionInfoSizeA(exePath, &unused);
    if (size == 0) return identity.text;
    void* block = std::malloc(size);
    if (!block) return identity.text;

    if (GetFileVersionInfoA(exePath, 0, size, block)) {
        if (const char* value = queryVersionString(block, name)) {
            if (suffixName) {
                const char* suffix = queryVersionString(block, suffixName);
                std::snprintf(identity.text, sizeof identity.text, "%s %s", value, suffix ? suffix : "");
            } else {
                std::snprintf(identity.text, sizeof identity.text, "%s", value);
            }
        }
    }
    std::free(block);
    return identity.text;
}

}  // namespace

Platform::e_OperatingSystem Platform::ClassifyOS(unsigned int platformId, unsigned int major, unsigned int minor,
                                                 unsigned int buildNumber) {
    switch (platformId) {
    case VER_PLATFORM_WIN32s: return OS_UNSUPPORTED;
    case VER_PLATFORM_WIN32_WINDOWS:
        if (major < 4) return OS_WINME;
        if (minor < 10) return OS_UNSUPPORTED;  // Windows 95
        if (minor >= 90) return OS_WINME;
        return buildNumber < 2183 ? OS_UNSUPPORTED : OS_WIN98;
    case VER_PLATFORM_WIN32_NT:
        if (major == 3) return OS_UNSUPPORTED;
        if (major == 4) return OS_WINNT4;
        if (major == 5 && minor == 0) return OS_WIN2000;
        return OS_WINXP;
    default: return OS_UNKNOWN;
    }
}

bool Platform::SystemCheck() {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info)) return true;
    e_OperatingSystem os = ClassifyOS(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
    if (os == OS_UNKNOWN) return true;
    s_os = os;
    return os != OS_UNSUPPORTED;
}

Platform::e_OperatingSystem Platform::GetPlatformOS() { return s_os; }

const char* Platform::GetAppFilePrefix() { return loadIdentity(s_prefix, "InternalName", nullptr); }

const char* Platform::GetAppVersion() { return loadIdentity(s_version, "FileVersion", "SpecialBuild"); }

const char* Platform::GetAppTitle() { return loadIdentity(s_title, "ProductName", nullptr); }

const char* Platform::CreateAppFilename(const char* head, const char* tail) {
    std::snprintf(s_fileName, sizeof s_fileName, "%s%s%s", head ? head : "", GetAppFilePrefix(), tail ? tail : "");
    return s_fileName;
}
