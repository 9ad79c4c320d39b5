// Sound volumes from the settings file, as engine volumes.
#include "sndVolume_internal.h"

#include <windows.h>

#include "sndPreferences.h"

int sndReadVolume(const sndPreferences* prefs, const char* key, const char* fallback, char* buffer,
                  unsigned int size) {
    const char* text = fallback;
    if (prefs && buffer && size) {
        DWORD copied = GetPrivateProfileStringA(prefs->section, key, fallback, buffer, size, prefs->settingsFile);
        if (copied == 0) buffer[0] = '\0';
        text = buffer;
    }
    // Held to the engine's range: a volume above 1 or below 0 in the file
    // would otherwise be refused by the engine as a bad argument.
    float volume = sndParseVolume(text) * 255.0f;
    if (!(volume > 0.0f)) return 0;
    if (volume >= 255.0f) return 255;
    return (int)volume;
}
