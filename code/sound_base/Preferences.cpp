// The game's sound preferences.
#include "SoundBaseInternal.h"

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
