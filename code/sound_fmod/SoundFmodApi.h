// Export macro of sound_fmod.dll: dllexport while building the plug-in,
// dllimport for its users (tests, tools).
#pragma once

#ifdef SOUND_FMOD_BUILD
#define SOUND_FMOD_API __declspec(dllexport)
#else
#define SOUND_FMOD_API __declspec(dllimport)
#endif
