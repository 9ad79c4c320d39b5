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



// ---------------------------------------------------------------------------
// 2. Window, application state, message pump
// ---------------------------------------------------------------------------



// ---------------------------------------------------------------------------
// 3. Timing, cursor and keyboard
// ---------------------------------------------------------------------------



// ---------------------------------------------------------------------------
// 4. Settings store
// ---------------------------------------------------------------------------



// ---------------------------------------------------------------------------
// 5. Directories, files and web browser
// ---------------------------------------------------------------------------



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
