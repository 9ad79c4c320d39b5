// Application identity and OS check. The identity texts come from the
// executable of the process, so the variants run as helper programs built
// with and without a version resource; the OS check runs them under Wine's
// per-program Windows version setting.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Platform.h"
#include "RunProgram.h"

namespace {

using Platform::ClassifyOS;

// The probe's "name=value" lines, from a probe that ran to its end.
std::map<std::string, std::string> probeValues(const std::string& exe, const ProgramResult_s& run) {
    EXPECT_TRUE(run.started) << exe;
    EXPECT_EQ(run.exitCode, 0u) << exe;
    std::map<std::string, std::string> values;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// The nospecial program also holds a German table, which must not be read.
TEST(Identity, FromTheVersionResourceOrTheDefaults) {
    const struct {
        const char* program;
        const char* prefix;
        const char* version;
        const char* title;
        const char* file;
    } rows[] = {
        {"identity_probe_full.exe", "[probe]", "[1.0.0.1 beta]", "[Identity Probe]", "[save/probe.dat]"},
        {"identity_probe_nospecial.exe", "[plain]", "[1.0.0.1 ]", "[Plain Probe]", "[save/plain.dat]"},
        {"identity_probe_none.exe", "[game]", "[x.x.x.x]", "[Game]", "[save/game.dat]"},
    };
    // All three at once: starting a program is the slow part.
    std::vector<StartedProgram_s> probes;
    for (const auto& r : rows) probes.push_back(startProgram(r.program));
    size_t i = 0;
    for (const auto& r : rows) {
        auto v = probeValues(r.program, finishProgram(probes[i++]));
        EXPECT_EQ(v["prefix"], r.prefix) << r.program;
        EXPECT_EQ(v["version"], r.version) << r.program;
        EXPECT_EQ(v["title"], r.title) << r.program;
        EXPECT_EQ(v["file"], r.file) << r.program;
        // A 300-character head is cut together with the rest to 259 characters.
        EXPECT_EQ(v["long_file"], "[" + std::string(259, 'h') + "]") << r.program;
    }
}

// The test program itself has no version resource.
TEST(Identity, InProcessTextsAreStableAndFileNamesAreCut) {
    const char* prefix = Platform::GetAppFilePrefix();
    EXPECT_STREQ(prefix, "game");
    EXPECT_EQ(Platform::GetAppFilePrefix(), prefix) << "one buffer for the life of the process";
    EXPECT_STREQ(Platform::GetAppVersion(), "x.x.x.x");
    EXPECT_STREQ(Platform::GetAppTitle(), "Game");
    EXPECT_STREQ(Platform::CreateAppFilename("save/", ".dat"), "save/game.dat");

    std::string head(200, 'a'), tail(200, 'b');
    std::string expected = (head + "game" + tail).substr(0, 259);
    EXPECT_EQ(std::string(Platform::CreateAppFilename(head.c_str(), tail.c_str())), expected);
    std::string exact(255, 'c');  // 255 + "game" = 259: nothing cut
    EXPECT_EQ(std::string(Platform::CreateAppFilename(exact.c_str(), "")), exact + "game");
    EXPECT_STREQ(Platform::CreateAppFilename(nullptr, nullptr), "game");
}

TEST(OSCheck, EveryRowOfTheClassification) {
    const unsigned W32S = VER_PLATFORM_WIN32s, W9X = VER_PLATFORM_WIN32_WINDOWS, NT = VER_PLATFORM_WIN32_NT;
    const struct {
        unsigned platform, major, minor, build;
        int expected;
        const char* what;
    } rows[] = {
        {W32S, 3, 10, 0, 0, "Win32s"},
        {W9X, 4, 0, 950, 0, "Windows 95"},
        {W9X, 4, 9, 0x04090000, 0, "9x 4.9"},
        {W9X, 4, 10, 2182, 0, "98 build field below 2183"},
        {W9X, 4, 10, 2183, 1, "98 build field 2183"},
        {W9X, 4, 10, 2222, 1, "98 SE"},
        {W9X, 4, 10, 0x040A07CE, 1, "98 with major and minor in the build field"},
        {W9X, 4, 89, 2500, 1, "9x 4.89"},
        {W9X, 4, 89, 100, 0, "9x 4.89 small build"},
        {W9X, 4, 90, 0, 2, "Me"},
        {W9X, 4, 95, 3000, 2, "9x above 4.90"},
        {W9X, 5, 0, 0, 0, "9x 5.0: minor below 10"},
        {W9X, 5, 90, 0, 2, "9x 5.90"},
        {W9X, 3, 0, 0, 2, "9x major below 4"},
        {NT, 3, 51, 1057, 0, "NT 3.51"},
        {NT, 3, 10, 0, 0, "NT 3.1"},
        {NT, 4, 0, 1381, 3, "NT 4"},
        {NT, 4, 90, 0, 3, "NT 4.x"},
        {NT, 5, 0, 2195, 4, "2000"},
        {NT, 5, 1, 2600, 5, "XP"},
        {NT, 5, 2, 3790, 5, "2003"},
        {NT, 6, 0, 6002, 5, "NT 6.0"},
        {NT, 10, 0, 19045, 5, "NT 10"},
        {NT, 2, 0, 0, 5, "NT major 2"},
        {3, 10, 0, 0, -1, "CE platform"},
        {99, 5, 1, 0, -1, "unknown platform"},
    };
    for (const auto& r : rows) EXPECT_EQ(ClassifyOS(r.platform, r.major, r.minor, r.build), r.expected) << r.what;
}

// Wine's Windows version setting for one program, by its file name; gone
// again with the object.
class WineVersion {
public:
    WineVersion(const std::string& program, const char* version) : m_key("Software\\Wine\\AppDefaults\\" + program) {
        HKEY key;
        m_ok = RegCreateKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                               nullptr) == ERROR_SUCCESS;
        if (!m_ok) return;
        m_ok = RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                              (DWORD)strlen(version) + 1) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    ~WineVersion() { RegDeleteKeyA(HKEY_CURRENT_USER, m_key.c_str()); }
    WineVersion(const WineVersion&) = delete;
    WineVersion& operator=(const WineVersion&) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_key;
    bool m_ok;
};

// The folder of the test program, where the helper programs are ("...\\").
std::string programFolder() {
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string path(exe, n);
    return path.substr(0, path.find_last_of("\\/") + 1);
}

// A copy of a helper program under another name beside it (so that it
// finds the same DLLs), removed again with the object.
class ProgramCopy {
public:
    ProgramCopy(const char* program, std::string name) : m_name(std::move(name)) {
        m_ok = CopyFileA((programFolder() + program).c_str(), (programFolder() + m_name).c_str(), FALSE) != FALSE;
    }
    ~ProgramCopy() {
        if (m_ok) DeleteFileA((programFolder() + m_name).c_str());
    }
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;
    bool ok() const { return m_ok; }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    bool m_ok;
};

bool runningUnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

TEST(OSCheck, RealCheckUnderOtherWindowsVersions) {
    if (!runningUnderWine()) GTEST_SKIP() << "needs Wine's per-program version setting";
    const struct {
        const char* version;
        const char* os;
        const char* supported;
    } rows[] = {
        {"win31", "0", "0"}, {"win95", "0", "0"}, {"win98", "1", "1"}, {"winme", "2", "1"},
        {"nt351", "0", "0"}, {"nt40", "3", "1"},  {"win2k", "4", "1"}, {"winxp", "5", "1"},
        {"vista", "5", "1"}, {"win7", "5", "1"},  {"win10", "5", "1"},
    };
    // Wine takes the setting by program name: each version gets a copy of
    // the probe of its own, and all of them run at once (starting a program
    // is slow under Wine, in the emulated machine very slow).
    const size_t count = sizeof rows / sizeof rows[0];
    std::vector<std::unique_ptr<ProgramCopy>> copies;
    std::vector<std::unique_ptr<WineVersion>> settings;
    std::vector<StartedProgram_s> probes;
    for (const auto& r : rows) {
        copies.push_back(std::make_unique<ProgramCopy>("identity_probe_none.exe",
                                                       std::string("identity_probe_os_") + r.version + ".exe"));
        ASSERT_TRUE(copies.back()->ok()) << r.version << ": " << GetLastError();
        settings.push_back(std::make_unique<WineVersion>(copies.back()->name(), r.version));
        ASSERT_TRUE(settings.back()->ok()) << r.version;
    }
    for (size_t i = 0; i < count; ++i) probes.push_back(startProgram(copies[i]->name()));
    for (size_t i = 0; i < count; ++i) {
        auto v = probeValues(copies[i]->name(), finishProgram(probes[i]));
        EXPECT_EQ(v["os_before"], "-1") << rows[i].version;
        EXPECT_EQ(v["os"], rows[i].os) << rows[i].version;
        EXPECT_EQ(v["supported"], rows[i].supported) << rows[i].version;
    }
}

TEST(OSCheck, InProcess) {
    // The class before the first check is asserted by the probes above.
    bool supported = Platform::SystemCheck();
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    Platform::e_OperatingSystem expected =
        ClassifyOS(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
    EXPECT_EQ(Platform::GetPlatformOS(), expected);
    EXPECT_EQ(supported, expected != Platform::OS_UNSUPPORTED);
}

}  // namespace
