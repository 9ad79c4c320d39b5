// Platform: the game's services from the operating system.
//
// Free functions of the namespace Platform, one source file per topic
// (platform_window.cpp, platform_settings.cpp, ...). Each section below is
// one topic; the functions of a section are implemented in the file it names.
//
// Threads: unless a function says otherwise, it belongs to the game's main
// thread; the module-level state behind these functions is not locked.
//
// Index:
//   1. Application identity and OS check      (platform_identity.cpp)
//   2. Window, application state, message pump (platform_window.cpp)
//   3. Timing, cursor and keyboard             (platform_timing.cpp, platform_input.cpp)
//   4. Settings store                          (platform_settings.cpp)
//   5. Directories, files and web browser      (platform_files.cpp)
//   6. Command line                            (platform_cmdline.cpp)
#pragma once

#include "CoreApi.h"

class CommandLine;

namespace Platform {

// ---------------------------------------------------------------------------
// 1. Application identity and OS check
// ---------------------------------------------------------------------------

/// Windows family found by SystemCheck(). OS_UNKNOWN until a check has
/// classified the system (or when it could not).
enum e_OperatingSystem {
    OS_UNKNOWN = -1,
    OS_UNSUPPORTED = 0,  ///< Win32s, Windows 95, early 98 builds, NT 3.x
    OS_WIN98 = 1,
    OS_WINME = 2,
    OS_WINNT4 = 3,
    OS_WIN2000 = 4,
    OS_WINXP = 5,        ///< XP and every later NT version
};

/// Classifies a Windows version record (GetVersionEx: platform id 0 Win32s,
/// 1 Windows 9x, 2 NT; the build number is the whole 32-bit field). Returns
/// OS_UNKNOWN for a platform id it does not know. Pure: no system call.
CORE_API e_OperatingSystem ClassifyOS(unsigned int platformId, unsigned int major, unsigned int minor,
                                      unsigned int buildNumber);

/// Classifies the running system once at start-up and stores the class.
/// Returns false only for an unsupported system; true also when the version
/// cannot be read (the class then stays OS_UNKNOWN).
CORE_API bool SystemCheck();

/// The class stored by the last SystemCheck(), OS_UNKNOWN before.
CORE_API e_OperatingSystem GetPlatformOS();

/// InternalName of the executable's version resource (string table 040904B0),
/// "game" without one. Read on the first call; valid for the process's life.
CORE_API const char* GetAppFilePrefix();

/// FileVersion, a space and SpecialBuild of the version resource (the space
/// stays when SpecialBuild is missing); "x.x.x.x" without a FileVersion.
/// Read on the first call; valid for the process's life.
CORE_API const char* GetAppVersion();

/// ProductName of the version resource, "Game" without one. Read on the
/// first call; valid for the process's life.
CORE_API const char* GetAppTitle();

/// head + GetAppFilePrefix() + tail, cut to 259 characters, in one shared
/// buffer that the next call overwrites (copy the text to keep it).
CORE_API const char* CreateAppFilename(const char* head, const char* tail);


// ---------------------------------------------------------------------------
// 2. Window, application state, message pump
// ---------------------------------------------------------------------------



// ---------------------------------------------------------------------------
// 3. Timing, cursor and keyboard
// ---------------------------------------------------------------------------



// ---------------------------------------------------------------------------
// 4. Settings store
// ---------------------------------------------------------------------------

// Named integer and text values grouped in sections, kept in the INI file
// "Ferncastle.ini" in the user's roaming application-data folder (the
// Windows directory when that folder cannot be found). Every call reads or
// writes the file directly; nothing is cached. Section and key names compare
// without regard to case. Calls never remove or rewrite sections and keys
// other than the one they set; a name or value that would break the file's
// line structure (a line break, "]" in a section, "=" in a key, a key that
// starts with "[" or ";") is refused with false.

/// Size of the result buffer of RegGetString().
enum { REG_STRING_SIZE = 4096 };

/// Makes sure the section exists. created is set to true when the call had
/// to add it (it holds no keys then), false when it was there already.
/// Returns false when the file cannot be read or written or its section
/// list is too long to read (the system error is logged).
CORE_API bool RegInit(const char* section, bool& created);

/// Writes value as decimal text; creates the file, section and key as needed.
/// Returns whether the write succeeded.
CORE_API bool RegSetInt32(const char* section, const char* key, int value);

/// Writes the text as the key's value. Returns whether the write succeeded.
CORE_API bool RegSetString(const char* section, const char* key, const char* value);

/// The key's value read as an integer, or defaultValue when the file,
/// section or key is missing.
CORE_API int RegGetInt32(const char* section, const char* key, int defaultValue);

/// Copies the key's text (or defaultValue, "" for null, when missing) into
/// result, which must hold REG_STRING_SIZE bytes: at most 4095 characters
/// and always terminated.
CORE_API void RegGetString(const char* section, const char* key, const char* defaultValue, char* result);


// ---------------------------------------------------------------------------
// 5. Directories, files and web browser
// ---------------------------------------------------------------------------

/// One record of a directory list: a path text of at most 259 characters.
typedef char DirEntry_t[260];

typedef int (*ScanDirFilter)(const char* path);
typedef int (*ScanDirCompare)(const void* a, const void* b);

/// Lists a directory into one block of bank 0 holding a record per entry,
/// each "dir/name" (dir as given) cut to 259 characters; "." and ".." and
/// subdirectories are listed like files. filter (may be null) keeps a path
/// when it returns a value above 0. compare (may be null) sorts the kept
/// records with qsort; it receives two record pointers (const char*, in
/// effect). Without it the records keep the system's order.
/// Returns the number of kept records (0 still leaves a block to free), or
/// -1 when the directory cannot be searched (*list untouched) or memory
/// runs out (*list null). Free the list with ScanDirFree().
/// \threadsafety Safe from any thread.
CORE_API int ScanDir(const char* dir, DirEntry_t** list, ScanDirFilter filter, ScanDirCompare compare);

/// Gives a list of ScanDir() back to bank 0; null is allowed.
/// \threadsafety Safe from any thread.
CORE_API void ScanDirFree(DirEntry_t* list);

/// Creates one directory (its parent must exist). Nonzero when created; 0
/// otherwise, also when it exists already.
CORE_API int CreateDir(const char* path);

/// Whether the path's read-only attribute is set; a missing path counts as
/// read-only.
CORE_API bool fileIsReadOnly(const char* path);

/// Opens an http:// or https:// URL in the user's web browser. Anything else
/// is refused (the shell would run programs and open files with the same
/// call); a refusal or failure logs "Failed to execute URL: <url>".
CORE_API void SpawnWebBrowser(const char* url);


// ---------------------------------------------------------------------------
// 6. Command line
// ---------------------------------------------------------------------------

/// Publishes the game's CommandLine process-wide (null withdraws it). The
/// object is neither copied nor freed: it must stay alive while published.
CORE_API void SetCommandLine(CommandLine* commandLine);
/// The CommandLine last published, or null.
/// \threadsafety Safe from any thread once start-up has published it.
CORE_API CommandLine* GetCommandLineA();


}  // namespace Platform
