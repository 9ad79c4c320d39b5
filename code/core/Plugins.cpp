// Plug-in loading: three slots of a library handle and a factory pointer.
#include "Plugins.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "udLogger.h"

#ifndef LOAD_LIBRARY_SEARCH_APPLICATION_DIR
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

CreateGfxSubsystemFn gfxCreateGfxSubsystem = nullptr;
CreateSndSubsystemFn sndCreateSndSubsystem = nullptr;
CreateSnd3dSubsystemFn sndCreateSnd3dSubsystem = nullptr;

namespace {

HMODULE s_gfxLibrary = nullptr;
HMODULE s_sndLibrary = nullptr;
HMODULE s_snd3dLibrary = nullptr;

// A bare file name is looked for in the game's own folder and the system
// folders only: never in the current folder, which a shortcut or a file
// dialog can point anywhere. A name with a folder in it is loaded as given.
HMODULE loadLibrary(const char* name) {
    if (strpbrk(name, "\\/:")) return LoadLibraryA(name);
    HMODULE library = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library || GetLastError() != ERROR_INVALID_PARAMETER) return library;
    // A system without those search flags: the program's folder joined to
    // the name.
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    if (length == 0 || length >= sizeof(path)) return nullptr;
    char* slash = strrchr(path, '\\');
    if (!slash) return nullptr;
    const size_t folder = (size_t)(slash + 1 - path);
    if (folder + strlen(name) >= sizeof(path)) return nullptr;
    strcpy(path + folder, name);
    return LoadLibraryA(path);
}

// Loads the library into the slot (a failed load empties it) and looks up
// the factory; the factory pointer is replaced only when the library loaded.
template <typename Factory>
bool loadPlugin(const char* name, HMODULE& library, Factory& factory, const char* factoryName) {
    library = name ? loadLibrary(name) : nullptr;
    if (!library) return false;
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(library, path, sizeof(path));
    if (length > 0 && length < sizeof(path)) udLogger::log(udLogger::e_Info, "Loaded plug-in ^C00FF00%s^c.\f", path);
    factory = reinterpret_cast<Factory>(reinterpret_cast<void*>(GetProcAddress(library, factoryName)));
    return true;
}

bool unloadPlugin(HMODULE& library) {
    if (library) FreeLibrary(library);
    library = nullptr;
    return true;
}

}  // namespace

bool LoadGraphicsAPI(const char* name) {
    return loadPlugin(name, s_gfxLibrary, gfxCreateGfxSubsystem, "CreateGfxSubsystem");
}

bool LoadSoundAPI(const char* name) {
    return loadPlugin(name, s_sndLibrary, sndCreateSndSubsystem, "CreateSndSubsystem");
}

bool Load3dSoundAPI(const char* name) {
    return loadPlugin(name, s_snd3dLibrary, sndCreateSnd3dSubsystem, "CreateSnd3dSubsystem") &&
           sndCreateSnd3dSubsystem != nullptr;
}

bool UnloadGraphicsAPI() { return unloadPlugin(s_gfxLibrary); }

bool UnloadSoundAPI() { return unloadPlugin(s_sndLibrary); }

bool Unload3dSoundAPI() { return unloadPlugin(s_snd3dLibrary); }
