// Sound volumes from the settings file, as engine volumes.
#include "sndVolume_internal.h"

#include "sndPreferences.h"

int sndEngineVolume(const sndPreferences* prefs, int volume, char* buffer, unsigned int size) {
    // Held to the engine's range by the reading: a volume above 1 or below
    // 0 in the file would otherwise be refused by the engine.
    return (int)(sndReadVolume(prefs, volume, buffer, size) * 255.0f);
}
