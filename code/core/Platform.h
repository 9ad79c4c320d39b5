// Platform: the game's services from the operating system.
//
// Free functions of the namespace Platform, one source file per topic
// (platform_window.cpp, platform_settings.cpp, ...). Each section below is
// one topic; the functions of a section are implemented in the file it names.
//
// Threads: unless a function says otherwise, it belongs to the game's main
// thread; the module-level state behind these functions is not locked.
//
// Sections:
//   1. Application identity and OS check      (platform_identity.cpp)
//   2. Window, application state, message pump (platform_window.cpp)
//   3. Timing, cursor and keyboard             (platform_timing.cpp, platform_input.cpp)
//   4. Settings store                          (platform_settings.cpp)
//   5. Directories, files and web browser      (platform_files.cpp)
//   6. Command line                            (platform_cmdline.cpp)
#pragma once

#include <windows.h>

#include "CoreApi.h"

class CommandLine;

namespace Platform {

// ---------------------------------------------------------------------------
// @section 1. Application identity and OS check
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
    OS_WINXP = 5,  ///< XP and every later NT version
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
// @section 2. Window, application state, message pump
// ---------------------------------------------------------------------------
//
// The game's one main window. Platform keeps the application instance, the
// main window handle, the active and minimized flags, the window position and
// client size given to InitWindow, the frame style of the current display
// mode and the application state. The window procedure is the game's own;
// nothing here handles window messages. Start-up order: SetApp, InitWindow,
// SetWindow with its result, SetFullscreenWindow; then MessagePump once per
// frame until it returns 0; then DestructWindow.
//
// \threadsafety Main thread only (the thread that creates the window and owns
// its message queue).

/// Application state recorded by the game. APP_STATE_QUIT is set by the
/// message pump once the quit message arrives; the other two carry no effect
/// inside core.
enum e_AppState {
    APP_STATE_RUNNING = 0,
    APP_STATE_PAUSED = 1,
    APP_STATE_QUIT = 2,
};

/// Remembers the application instance (the one passed to InitWindow; used
/// by DestructWindow and LoadIconA).
CORE_API void SetApp(HINSTANCE instance);
CORE_API HINSTANCE GetApp();

/// Remembers the main window (InitWindow's result); the cursor functions and
/// SetWindowPos() work on it.
CORE_API void SetWindow(HWND window);
CORE_API HWND GetWindow();

/// Flags the game keeps from its window procedure; nothing else sets them.
CORE_API void SetActive(bool active);
CORE_API bool GetActive();
CORE_API void SetMinimized(bool minimized);
CORE_API bool GetMinimized();

/// The outer window position and the client size last given to InitWindow.
CORE_API void GetWindowPos(int& x, int& y);
CORE_API int GetWindowWidth();
CORE_API int GetWindowHeight();

/// Registers a window class and creates the game's window.
/// \param instance   the application instance
/// \param parent     parent window, or null for a top-level window
/// \param name       class name and title (the system refuses class names
///                   over 256 characters)
/// \param icon       large and small icon of the class (may be null)
/// \param x, y       outer window position in screen pixels (not centred)
/// \param width, height  wanted client-area size
/// \param show       show the window; it is activated and raised either way
/// \param sysMenu    give a top-level window the system menu
/// \param wndProc    the game's window procedure
/// \return the window, or null if registration or creation failed (logged).
/// The position and size are remembered even if creation failed; the window
/// is not stored: pass it to SetWindow. Sets the application state to 0.
CORE_API HWND InitWindow(HINSTANCE instance, HWND parent, const char* name, HICON icon, int x, int y, int width,
                         int height, bool show, bool sysMenu, WNDPROC wndProc);

/// Destroys the window and unregisters the class InitWindow registered, for
/// the instance of SetApp. Both steps are logged; a failed destroy does not
/// skip the unregistering.
CORE_API void DestructWindow(HWND window);

/// Switches the window between full screen (no frame, topmost, client area
/// at the screen's top-left corner) and windowed (caption, system menu and
/// minimize box, at the remembered position). width and height are the
/// client size of the new mode; the remembered client size is not changed.
/// The window keeps its visibility.
CORE_API void SetFullscreenWindow(HWND window, bool fullscreen, int width, int height);

/// Moves the main window to the remembered position and client size, framed
/// for the current display mode (no frame before SetFullscreenWindow).
CORE_API void SetWindowPos();

/// Desktop width, height and bits per pixel (also logged).
CORE_API void GetDesktopInfo(int& width, int& height, int& bitsPerPixel);

/// APP_STATE_RUNNING and APP_STATE_PAUSED are stored; APP_STATE_QUIT posts
/// the quit message (the next MessagePump returns 0 once the messages before
/// it are handled) and leaves the stored state alone; other values are
/// ignored.
CORE_API void SetAppState(e_AppState state);
/// The stored application state.
CORE_API e_AppState GetAppState();

/// Handles every message queued for the calling thread without waiting.
/// \return 1 when the queue is drained, 0 when the quit message was met: the
/// state is then APP_STATE_QUIT and the messages behind it stay queued.
CORE_API int MessagePump();

/// Loads the icon resource with this identifier (low 16 bits) from the
/// application instance. Null if there is none.
CORE_API HICON LoadIconA(int resourceId);

/// Shows a modal box with an OK button and the formatted text (cut to 4095
/// characters); returns when the user closes it.
CORE_API void MessageBoxA(const char* caption, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------------------
// @section 3. Timing, cursor and keyboard
// ---------------------------------------------------------------------------
//
// The clock and timer period (platform_timing.cpp) and the mouse cursor and
// key translation (platform_input.cpp). Cursor positions are in client
// coordinates of the main window (SetWindow), measured from the frame insets
// that the last CaptureMouse(true) took; before any capture the outer
// top-left corner of the window is the origin.

/// Milliseconds of the system's multimedia clock; wraps after 2^32 ms.
/// \threadsafety Any thread.
CORE_API unsigned int GetTime();

/// Asks for the finest system timer period, trying 1 ms, 2 ms, ... up to
/// the timer's coarsest supported period (and never beyond 1000 ms).
/// \return the period obtained in ms, or 0 if every request was refused.
/// Pair it with EndTimePeriod().
CORE_API unsigned int BeginTimePeriod();
/// Ends the period BeginTimePeriod() obtained (once; a second call or a call
/// without a begin does nothing).
CORE_API void EndTimePeriod();

/// Suspends the calling thread for that many milliseconds.
/// \threadsafety Any thread.
CORE_API void Sleep(unsigned int milliseconds);

/// Shows (true) or hides (false) the mouse cursor: steps the system's
/// display counter until the cursor is shown or hidden; always one step at
/// least.
CORE_API void ShowCursor(bool show);

/// true: captures the mouse to the main window and confines the cursor to
/// its client area, remembering the frame insets; false: releases both (the
/// insets stay).
CORE_API void CaptureMouse(bool capture);

/// Moves the cursor to / reads it at a position in client coordinates of
/// the main window.
CORE_API void SetCursorPos(int x, int y);
CORE_API void GetCursorPos(int& x, int& y);

/// Translates a key message's parameter word (the LPARAM of WM_KEYDOWN /
/// WM_KEYUP: scan code in bits 16-23, extended flag in bit 24) into the
/// game's key code: ASCII of the unshifted US legend for printable keys,
/// 13 Enter, 9 Tab, 27 Escape, 127 Backspace, codes from 129 up for the
/// others (keypad keys distinct from the navigation keys), 0 for no key.
CORE_API int RawKeyToLocalKey(int keyParam);

// ---------------------------------------------------------------------------
// @section 4. Settings store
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
// @section 5. Directories, files and web browser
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
// @section 6. Command line
// ---------------------------------------------------------------------------

/// Publishes the game's CommandLine process-wide (null withdraws it). The
/// object is neither copied nor freed: it must stay alive while published.
CORE_API void SetCommandLine(CommandLine* commandLine);
/// The CommandLine last published, or null.
/// \threadsafety Safe from any thread once start-up has published it.
CORE_API CommandLine* GetCommandLineA();

}  // namespace Platform
