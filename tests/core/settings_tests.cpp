// Settings store. Every test points the user's application-data folder at a
// fresh folder of its own (through the per-user shell folder setting, put
// back afterwards), so no two tests share a settings file.
#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "AppDataFolder.h"
#include "LogCapture.h"
#include "Platform.h"
#include "TempDir.h"

namespace {

std::string readFile(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, got);
    std::fclose(f);
    return out;
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder that does not exist yet: the store has it created.
        m_appData = m_folder.path("AppData");
        setAppData(m_appData);
    }
    void setAppData(const std::string& folder) { ASSERT_TRUE(m_appDataFolder.pointTo(folder)); }
    std::string iniPath() const { return m_appData + "\\Ferncastle.ini"; }
    std::string iniText() const { return readFile(iniPath()); }
    void writeIni(const std::string& text) {
        CreateDirectoryA(m_appData.c_str(), nullptr);
        FILE* f = std::fopen(iniPath().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string getString(const char* section, const char* key, const char* def = "<default>") {
        char result[Platform::REG_STRING_SIZE];
        Platform::RegGetString(section, key, def, result);
        return result;
    }

    TempDir m_folder;
    AppDataFolder m_appDataFolder;
    std::string m_appData;
};

TEST_F(Settings, FirstInitCreatesFileAndSectionSecondFindsIt) {
    ASSERT_FALSE(exists(iniPath()));
    bool created = false;
    EXPECT_TRUE(Platform::RegInit("Game", created));
    EXPECT_TRUE(created);
    EXPECT_EQ(iniText().find("[Game]"), 0u) << iniText();

    created = true;
    EXPECT_TRUE(Platform::RegInit("Game", created));
    EXPECT_FALSE(created);

    // A second section is added next to the first.
    EXPECT_TRUE(Platform::RegInit("Sound", created));
    EXPECT_TRUE(created);
    EXPECT_NE(iniText().find("[Game]"), std::string::npos);
    EXPECT_NE(iniText().find("[Sound]"), std::string::npos);
    EXPECT_EQ(iniText().find("~"), std::string::npos) << "no helper key stays behind: " << iniText();
}

TEST_F(Settings, EmptyExistingFileGetsTheSection) {
    writeIni("");
    bool created = false;
    EXPECT_TRUE(Platform::RegInit("Game", created));
    EXPECT_TRUE(created);
    EXPECT_TRUE(Platform::RegInit("Game", created));
    EXPECT_FALSE(created);
}

TEST_F(Settings, IntegersRoundTrip) {
    EXPECT_EQ(Platform::RegGetInt32("Game", "Level", 7), 7) << "missing file";
    ASSERT_TRUE(Platform::RegSetInt32("Game", "Level", 42));
    EXPECT_EQ(getString("Game", "Level"), "42");
    EXPECT_EQ(Platform::RegGetInt32("Game", "Level", 7), 42);
    EXPECT_EQ(Platform::RegGetInt32("Game", "Other", -3), -3) << "missing key";
    EXPECT_EQ(Platform::RegGetInt32("Nowhere", "Level", 9), 9) << "missing section";

    for (int value : {0, -1, 123456789, INT_MAX, INT_MIN}) {
        ASSERT_TRUE(Platform::RegSetInt32("Game", "Value", value));
        EXPECT_EQ(Platform::RegGetInt32("Game", "Value", 5), value);
    }
}

TEST_F(Settings, StringsRoundTripAndDefaults) {
    EXPECT_EQ(getString("Game", "Name", "Player"), "Player");
    EXPECT_EQ(getString("Game", "Name", nullptr), "");
    ASSERT_TRUE(Platform::RegSetString("Game", "Name", "Ada Lovelace"));
    EXPECT_EQ(getString("Game", "Name"), "Ada Lovelace");
    ASSERT_TRUE(Platform::RegSetString("Game", "Name", ""));
    EXPECT_EQ(getString("Game", "Name"), "");
    // Text that reads as no number gives 0 from the integer reader.
    ASSERT_TRUE(Platform::RegSetString("Game", "Word", "abc"));
    EXPECT_EQ(Platform::RegGetInt32("Game", "Word", 5), 0);
}

TEST_F(Settings, SectionAndKeyNamesIgnoreCase) {
    bool created = false;
    ASSERT_TRUE(Platform::RegInit("Sound", created));
    EXPECT_TRUE(created);
    ASSERT_TRUE(Platform::RegInit("SOUND", created));
    EXPECT_FALSE(created);
    ASSERT_TRUE(Platform::RegSetInt32("sound", "Volume", 3));
    EXPECT_EQ(Platform::RegGetInt32("SoUnD", "VOLUME", 0), 3);
    ASSERT_TRUE(Platform::RegSetInt32("SOUND", "volume", 4));
    EXPECT_EQ(Platform::RegGetInt32("Sound", "Volume", 0), 4);
    EXPECT_EQ(iniText().find("[SOUND]"), std::string::npos) << iniText();
}

TEST_F(Settings, LongValueIsCutAndTerminated) {
    std::string value(5000, 'v');
    value[4094] = 'E';  // last character kept
    ASSERT_TRUE(Platform::RegSetString("Game", "Long", value.c_str()));
    std::vector<char> result(Platform::REG_STRING_SIZE + 16, '#');
    Platform::RegGetString("Game", "Long", "", result.data());
    EXPECT_EQ(std::strlen(result.data()), 4095u);
    EXPECT_EQ(result[4094], 'E');
    for (size_t i = Platform::REG_STRING_SIZE; i < result.size(); ++i) ASSERT_EQ(result[i], '#') << "overrun";

    // A default as long is cut the same way.
    std::fill(result.begin(), result.end(), '#');
    Platform::RegGetString("Game", "Missing", value.c_str(), result.data());
    EXPECT_EQ(std::strlen(result.data()), 4095u);
    EXPECT_EQ(result[Platform::REG_STRING_SIZE], '#');
}

const char kHandWritten[] =
    "; settings written by hand\r\n"
    "[Video]\r\n"
    "Width=1024\r\n"
    "Height = 768\r\n"
    "\r\n"
    "[Sound]\r\n"
    "EffectsVolume=0.5\r\n"
    "MusicVolume=0.25\r\n"
    "; a comment inside a section\r\n"
    "[Player]\r\n"
    "Name=Grace\r\n"
    "Empty=\r\n";

TEST_F(Settings, HandWrittenContentsSurviveEveryWrite) {
    writeIni(kHandWritten);
    bool created = false;
    ASSERT_TRUE(Platform::RegInit("Sound", created));
    EXPECT_FALSE(created);
    ASSERT_TRUE(Platform::RegInit("player", created));
    EXPECT_FALSE(created);
    ASSERT_TRUE(Platform::RegInit("Progress", created));
    EXPECT_TRUE(created);
    ASSERT_TRUE(Platform::RegSetInt32("Progress", "Stage", 3));
    ASSERT_TRUE(Platform::RegSetInt32("Video", "Depth", 32));
    ASSERT_TRUE(Platform::RegSetString("Player", "Title", "Admiral"));
    ASSERT_TRUE(Platform::RegSetInt32("Video", "Width", 800));

    EXPECT_EQ(Platform::RegGetInt32("Video", "Width", 0), 800);
    EXPECT_EQ(Platform::RegGetInt32("Video", "Height", 0), 768);
    EXPECT_EQ(getString("Sound", "EffectsVolume"), "0.5");
    EXPECT_EQ(getString("Sound", "MusicVolume"), "0.25");
    EXPECT_EQ(getString("Player", "Name"), "Grace");
    EXPECT_EQ(getString("Player", "Empty"), "");
    EXPECT_EQ(getString("Player", "Title"), "Admiral");
    EXPECT_EQ(Platform::RegGetInt32("Progress", "Stage", 0), 3);
    EXPECT_EQ(Platform::RegGetInt32("Video", "Depth", 0), 32);
    std::string text = iniText();
    EXPECT_NE(text.find("; settings written by hand"), std::string::npos) << text;
    EXPECT_NE(text.find("; a comment inside a section"), std::string::npos) << text;
}

TEST_F(Settings, InputThatWouldBreakTheFileIsRefused) {
    writeIni(kHandWritten);
    LogCapture log;
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } bad[] = {
        {"Player", "Name", "x\r\n[Sound]\r\nEffectsVolume=0"},
        {"Player", "Name", "x\n[Video]"},
        {"Player", "Name=Evil", "x"},
        {"Player", "Bad\nKey", "x"},
        {"Player", "[Video]", "x"},
        {"Player", "; comment", "x"},
        {"Player", " [Video]", "x"},  // the system drops the leading blanks
        {"Player", "\t; comment", "x"},
        {"Player", "", "x"},
        {"Player", nullptr, "x"},     // would delete the whole section
        {"Player", "Name", nullptr},  // would delete the key
        {"Play]er", "Name", "x"},
        {"Player\r\n", "Name", "x"},
        {nullptr, "Name", "x"},
    };
    for (const auto& b : bad) EXPECT_FALSE(Platform::RegSetString(b.section, b.key, b.value));
    EXPECT_FALSE(Platform::RegSetInt32("Player", nullptr, 1));
    bool created = true;
    EXPECT_FALSE(Platform::RegInit("New]\r\n[Section", created));
    EXPECT_FALSE(created);
    EXPECT_EQ(log.texts().back(),
              "Settings: ^CFF0000refused^c the section name [^C00FF00New]\r\n[Section^c]: it would break the "
              "settings file\f");
    EXPECT_EQ(iniText(), kHandWritten);
    ASSERT_FALSE(log.pieces().empty());
    EXPECT_EQ(log.pieces()[0].level, 2);
    EXPECT_EQ(log.pieces()[0].text,
              "Settings: ^CFF0000refused^c the value of [^C00FF00Player^c] ^C00FF00Name^c: a name or value would "
              "break the settings file\f");

    // Reading with a missing name gives the default rather than a name list.
    EXPECT_EQ(getString("Player", nullptr, "d"), "d");
    EXPECT_EQ(getString(nullptr, "Name", "d"), "d");
    EXPECT_EQ(Platform::RegGetInt32("Player", nullptr, 6), 6);
}

TEST_F(Settings, OverflowingSectionListFailsAndLogsTheSystemError) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "[A_section_with_a_long_name_" + std::to_string(i) + "]\r\nk=v\r\n";
    writeIni(text);
    LogCapture log;
    bool created = true;
    EXPECT_FALSE(Platform::RegInit("Game", created));
    EXPECT_FALSE(created);
    auto pieces = log.pieces();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].level, 2);
    EXPECT_EQ(pieces[0].text.rfind("Windows error ", 0), 0u) << pieces[0].text;
    EXPECT_EQ(iniText(), text);
    // Keys of such a file are still read and written.
    EXPECT_TRUE(Platform::RegSetInt32("A_section_with_a_long_name_7", "k", 8));
    EXPECT_EQ(Platform::RegGetInt32("A_section_with_a_long_name_7", "k", 0), 8);
}

TEST_F(Settings, FileThatCannotBeOpenedOrCreatedFails) {
    // A folder where the file should be: it can be neither read nor written.
    CreateDirectoryA(m_appData.c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryA(iniPath().c_str(), nullptr));
    LogCapture log;
    bool created = false;
    EXPECT_FALSE(Platform::RegInit("Game", created));
    EXPECT_TRUE(created);
    EXPECT_FALSE(Platform::RegSetInt32("Game", "Level", 1));
    EXPECT_TRUE(log.pieces().empty()) << "failed writes log nothing";
    EXPECT_FALSE(Platform::RegSetString("Game", "Name", "x"));
    EXPECT_EQ(Platform::RegGetInt32("Game", "Level", 11), 11);
    EXPECT_EQ(getString("Game", "Name", "d"), "d");
}

TEST_F(Settings, WindowsDirectoryServesWhenTheFolderCannotBeMade) {
    char windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
    std::string fallback = std::string(windows) + "\\Ferncastle.ini";
    if (exists(fallback)) GTEST_SKIP() << "the Windows directory has a settings file already";
    // A folder below a plain file can never be created.
    std::string blocker = m_folder.write("plain.txt", "x");
    setAppData(blocker + "/AppData");
    bool created = false;
    EXPECT_TRUE(Platform::RegInit("Game", created));
    EXPECT_TRUE(created);
    EXPECT_TRUE(Platform::RegSetInt32("Game", "Level", 5));
    EXPECT_EQ(Platform::RegGetInt32("Game", "Level", 0), 5);
    EXPECT_NE(readFile(fallback).find("Level=5"), std::string::npos);
    DeleteFileA(fallback.c_str());
}

TEST_F(Settings, FolderTooLongForAPathIsNotCutIntoAnotherFile) {
    // A folder of 248 characters (the longest a folder may be) leaves no room
    // for "\Ferncastle.ini" within 259 characters.
    std::string folder = m_folder.root() + "/" + std::string(247 - m_folder.root().size(), 'f');
    ASSERT_EQ(folder.size(), 248u);
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    setAppData(folder);
    bool created = false;
    EXPECT_FALSE(Platform::RegInit("Game", created));
    EXPECT_FALSE(Platform::RegSetInt32("Game", "Level", 1));
    EXPECT_EQ(Platform::RegGetInt32("Game", "Level", 4), 4);

    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    int files = 0;
    do {
        if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0) ++files;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    EXPECT_EQ(files, 0) << "no file under a cut name";
}

}  // namespace
