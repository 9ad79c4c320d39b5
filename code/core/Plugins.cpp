// Plug-in loading: three slots of a library handle and a factory pointer.
#include "Plugins.h"

#include <windows.h>

CreateGfxSubsystemFn gfxCreateGfxSubsystem = nullptr;
CreateSndSubsystemFn sndCreateSndSubsystem = nullptr;
CreateSnd3dSubsystemFn sndCreateSnd3dSubsystem = nullptr;

namespace {

HMODULE s_gfxLibrary = nullptr;
HMODULE s_sndLibrary = nullptr;
HMODULE s_snd3dLibrary = nullptr;

// Loads the library into the slot (a failed load empties it) and looks up
// the factory; the factory pointer is replaced only when the library loaded.
template <typename Factory>
bool loadPlugin(const char* name, HMODULE& library, Factory& factory, const char* factoryName) {
    library = name ? LoadLibraryA(name) : nullptr;
    if (!library) return false;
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
