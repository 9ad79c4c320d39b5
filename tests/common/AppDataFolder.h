// AppDataFolder: points the user's application-data folder (the per-user
// shell folder setting) somewhere else for one test, and puts the old
// setting back when it goes, so that tests never share a settings file.
//
//   AppDataFolder appData;
//   ASSERT_TRUE(appData.pointTo(dir.path("AppData")));
#pragma once

#include <windows.h>

#include <string>

class AppDataFolder {
public:
    AppDataFolder() {
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kShellFolders, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &m_key) !=
            ERROR_SUCCESS) {
            m_key = nullptr;
            return;
        }
        m_oldSize = sizeof m_old;
        m_hadOld = RegQueryValueExA(m_key, "AppData", nullptr, &m_oldType, reinterpret_cast<BYTE*>(m_old),
                                    &m_oldSize) == ERROR_SUCCESS;
    }
    ~AppDataFolder() {
        if (!m_key) return;
        if (m_hadOld)
            RegSetValueExA(m_key, "AppData", 0, m_oldType, reinterpret_cast<BYTE*>(m_old), m_oldSize);
        else
            RegDeleteValueA(m_key, "AppData");
        RegCloseKey(m_key);
    }
    AppDataFolder(const AppDataFolder&) = delete;
    AppDataFolder& operator=(const AppDataFolder&) = delete;

    /// Makes `folder` the application-data folder; false if the setting
    /// cannot be changed.
    bool pointTo(const std::string& folder) {
        return m_key && RegSetValueExA(m_key, "AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                       DWORD(folder.size() + 1)) == ERROR_SUCCESS;
    }

private:
    static constexpr const char* kShellFolders =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    HKEY m_key = nullptr;
    bool m_hadOld = false;
    DWORD m_oldType = REG_SZ;
    char m_old[1024] = {0};
    DWORD m_oldSize = 0;
};
