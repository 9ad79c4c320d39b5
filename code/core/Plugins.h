// Plugins: the game's graphics, sound and 3D-sound subsystems, loaded from
// plug-in libraries chosen at run time.
//
// Each of the three slots holds one loaded library and the factory it
// exports under a fixed plain name ("CreateGfxSubsystem",
// "CreateSndSubsystem", "CreateSnd3dSubsystem"). A loader publishes the
// factory in an exported pointer; the game calls it to obtain the subsystem
// object. The subsystem classes belong to the game's subsystem interfaces
// (sndSubsystem to the sound base library), not to core.
//
// Lifecycle per slot: load at start-up, call the factory, destroy the
// objects, unload at shut-down. Unloading leaves the factory pointer as it
// was, but it must not be called afterwards. Loading a slot again without
// unloading replaces the stored library; the one loaded before stays loaded
// (objects it made may still be alive).
//
// Threads: everything here belongs to the game's main thread.
#pragma once

#include "CoreApi.h"

class gfxSubsystem;
class sndSubsystem;
class snd3dSubsystem;

typedef gfxSubsystem* (*CreateGfxSubsystemFn)();
typedef sndSubsystem* (*CreateSndSubsystemFn)();
typedef snd3dSubsystem* (*CreateSnd3dSubsystemFn)();

/// Loads a graphics plug-in (Windows search rules apply to the name) and
/// publishes its "CreateGfxSubsystem" in gfxCreateGfxSubsystem (null when
/// it has none). Returns false only when the library cannot be loaded; the
/// pointer then keeps its value.
CORE_API bool LoadGraphicsAPI(const char* name);
/// As LoadGraphicsAPI, for a sound plug-in and "CreateSndSubsystem".
CORE_API bool LoadSoundAPI(const char* name);
/// As LoadGraphicsAPI, for a 3D-sound plug-in and "CreateSnd3dSubsystem",
/// but returns true only when the factory was found.
CORE_API bool Load3dSoundAPI(const char* name);

/// Releases the slot's library, if any. Always returns true.
CORE_API bool UnloadGraphicsAPI();
CORE_API bool UnloadSoundAPI();
CORE_API bool Unload3dSoundAPI();

extern "C" {
/// The factories of the loaded plug-ins; null until found.
extern CORE_API CreateGfxSubsystemFn gfxCreateGfxSubsystem;
extern CORE_API CreateSndSubsystemFn sndCreateSndSubsystem;
extern CORE_API CreateSnd3dSubsystemFn sndCreateSnd3dSubsystem;
}
