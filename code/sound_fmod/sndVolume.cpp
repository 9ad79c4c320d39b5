// Sound volumes from the settings file, as engine volumes.
#include "sndVolume_internal.h"

#include <windows.h>

#include "sndPreferences.h"

namespace {

// The decimal text as atof reads it (leading blanks, a sign, digits, a
// point, digits; the rest ignored), always with a point: the game's locale
// must not turn "0.5" into 0.
double parseDecimal(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    double sign = 1.0;
    if (*text == '+' || *text == '-') sign = *text++ == '-' ? -1.0 : 1.0;
    double value = 0.0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10.0 + (*text - '0');
    if (*text == '.') {
        double scale = 0.1;
        for (++text; *text >= '0' && *text <= '9'; ++text, scale *= 0.1) value += (*text - '0') * scale;
    }
    return sign * value;
}

}  // namespace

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
    double volume = parseDecimal(text) * 255.0;
    if (!(volume > 0.0)) return 0;
    if (volume >= 255.0) return 255;
    return (int)volume;
}
