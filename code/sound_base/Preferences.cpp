// The game's sound preferences.
#include "SoundBaseInternal.h"

#include <windows.h>

Preferences::Preferences() {
    m_settingsFile[0] = '\0';
    SoundBase::copyText(m_soundSection, sizeof(m_soundSection), "Sound");
}

Preferences::Preferences(const char* settingsFile, const char* soundSection) : Preferences() {
    setSettingsFile(settingsFile);
    if (soundSection) setSoundSection(soundSection);
}

Preferences::~Preferences() {}

void Preferences::setSettingsFile(const char* path) {
    SoundBase::copyText(m_settingsFile, sizeof(m_settingsFile), path);
}

void Preferences::setSoundSection(const char* section) {
    SoundBase::copyText(m_soundSection, sizeof(m_soundSection), section);
}

float sndClampVolume(float volume) {
    if (!(volume >= 0.0f)) return 0.0f;  // also not a number
    return volume > 1.0f ? 1.0f : volume;
}

float sndReadVolume(const sndPreferences* prefs, int volume, char* buffer, unsigned int size) {
    static const char* const keys[] = {"EffectsVolume", "MusicVolume"};
    static const char* const defaults[] = {"1.0", "0.33"};
    if (volume < 0 || volume >= (int)(sizeof(keys) / sizeof(keys[0]))) return 0.0f;
    if (!prefs || !prefs->settingsFile[0]) return sndClampVolume(sndParseVolume(defaults[volume]));
    char own[sndPreferences::VALUE_SIZE];
    if (!buffer || size == 0) {
        buffer = own;
        size = sizeof(own);
    }
    if (GetPrivateProfileStringA(prefs->section, keys[volume], defaults[volume], buffer, size, prefs->settingsFile) == 0)
        buffer[0] = '\0';
    return sndClampVolume(sndParseVolume(buffer));
}

float sndParseVolume(const char* text) {
    if (!text) return 0.0f;
    while (*text == ' ' || *text == '\t') ++text;
    double sign = 1.0;
    if (*text == '+' || *text == '-') sign = *text++ == '-' ? -1.0 : 1.0;
    double value = 0.0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10.0 + (*text - '0');
    if (*text == '.') {
        double scale = 0.1;
        for (++text; *text >= '0' && *text <= '9'; ++text, scale *= 0.1) value += (*text - '0') * scale;
    }
    return (float)(sign * value);
}
