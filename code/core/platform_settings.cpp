// Settings store: sections of keys in "Ferncastle.ini", through the system's
// private-profile functions (which serialise access between processes).
#include <windows.h>
#include <shlobj.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Platform.h"
#include "udLogger.h"

namespace {

const char kSettingsFile[] = "Ferncastle.ini";
const int kPathSize = 260;
const int kSectionListSize = 4096;

// Builds the settings file's path. A path that would not fit is refused
// rather than cut: a cut path names another file.
bool settingsPath(char (&path)[kPathSize]) {
    char folder[MAX_PATH + 1] = {0};
    if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, TRUE)) {
        UINT n = GetWindowsDirectoryA(folder, sizeof folder);
        if (n == 0 || n >= sizeof folder) return false;
    }
    int n = std::snprintf(path, sizeof path, "%s\\%s", folder, kSettingsFile);
    return n > 0 && n < kPathSize;
}

bool hasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// Names and values that the INI format cannot hold would turn into other
// lines, sections or keys of the file.
bool sectionIsSafe(const char* section) { return section && !hasLineBreak(section) && !std::strchr(section, ']'); }

bool keyIsSafe(const char* key) {
    if (!key || hasLineBreak(key) || std::strchr(key, '=')) return false;
    // The system drops a key's leading blanks (Ctrl-Z counts as one) before
    // it writes the line, so the first character that stays is the one that
    // must not open a section or a comment.
    while (std::isspace(static_cast<unsigned char>(*key)) || *key == '\x1a') ++key;
    return *key != '\0' && *key != '[' && *key != ';';
}

const char* shown(const char* text) { return text ? text : "(null)"; }

bool refuse(const char* section, const char* key) {
    udLogger::log(2,
                  "Settings: ^CFF0000refused^c the value of [^C00FF00%s^c] ^C00FF00%s^c: a name or value "
                  "would break the settings file\f",
                  shown(section), shown(key));
    return false;
}

enum e_SectionLookup { SECTION_MISSING, SECTION_FOUND, SECTION_UNREADABLE };

e_SectionLookup findSection(const char* path, const char* section) {
    char names[kSectionListSize];
    DWORD n = GetPrivateProfileSectionNamesA(names, sizeof names, path);
    if (n == sizeof names - 2) {
        ReportLastError();
        return SECTION_UNREADABLE;
    }
    for (const char* name = names; name < names + n && *name; name += std::strlen(name) + 1) {
        if (lstrcmpiA(name, section) == 0) return SECTION_FOUND;
    }
    return SECTION_MISSING;
}

// Opens the file for reading, or creates it when missing. OPEN_ALWAYS never
// truncates, so a file that exists but cannot be read stays intact.
bool ensureFileExists(const char* path) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        file = CreateFileA(path, GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

}  // namespace

bool Platform::RegInit(const char* section, bool& created) {
    created = false;
    char path[kPathSize];
    if (!sectionIsSafe(section)) {
        udLogger::log(2,
                      "Settings: ^CFF0000refused^c the section name [^C00FF00%s^c]: it would break the "
                      "settings file\f",
                      shown(section));
        return false;
    }
    if (!settingsPath(path)) return false;

    switch (findSection(path, section)) {
    case SECTION_FOUND: return true;
    case SECTION_UNREADABLE: return false;
    case SECTION_MISSING: break;
    }
    created = true;
    if (!ensureFileExists(path)) return false;

    // The empty section is added by writing a key and removing it again. An
    // empty key list (WritePrivateProfileSection) adds no section line under
    // some Windows implementations, and would empty the section were another
    // process to add it meanwhile.
    static const char kPlaceholder[] = "~RegInit";
    if (!WritePrivateProfileStringA(section, kPlaceholder, "", path)) return false;
    if (!WritePrivateProfileStringA(section, kPlaceholder, nullptr, path)) return false;
    return findSection(path, section) == SECTION_FOUND;
}

bool Platform::RegSetInt32(const char* section, const char* key, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return RegSetString(section, key, text);
}

bool Platform::RegSetString(const char* section, const char* key, const char* value) {
    // A null key or value would delete the section or the key.
    if (!sectionIsSafe(section) || !keyIsSafe(key) || !value || hasLineBreak(value)) return refuse(section, key);
    char path[kPathSize];
    if (!settingsPath(path)) return false;
    return WritePrivateProfileStringA(section, key, value, path) != FALSE;
}

int Platform::RegGetInt32(const char* section, const char* key, int defaultValue) {
    char path[kPathSize];
    if (!section || !key || !settingsPath(path)) return defaultValue;
    return static_cast<int>(GetPrivateProfileIntA(section, key, defaultValue, path));
}

void Platform::RegGetString(const char* section, const char* key, const char* defaultValue, char* result) {
    if (!result) return;
    if (!defaultValue) defaultValue = "";
    char path[kPathSize];
    // A null section or key would list names instead of reading a value.
    if (!section || !key || !settingsPath(path)) {
        lstrcpynA(result, defaultValue, REG_STRING_SIZE);
        return;
    }
    GetPrivateProfileStringA(section, key, defaultValue, result, REG_STRING_SIZE, path);
    result[REG_STRING_SIZE - 1] = '\0';
}
