// Sound preferences: where the sound volumes live.
//
// The volumes stand in an INI settings file, in the sound section, under
// "EffectsVolume" and "MusicVolume" as decimal texts from 0 to 1 (defaults
// "1.0" and "0.33"). The sound subsystem writes them (setEffectsVolume,
// setMusicVolume) and the driver reads them whenever it needs them.
//
//  - Preferences is the game's object: it names the settings file and the
//    sound section. The game fills one and hands it to
//    sndSubsystem::initialize.
//  - sndPreferences is what the driver receives: the subsystem's own copy,
//    made by initialize, with the settings file turned into a full path (the
//    system's INI functions look for a bare or relative name in the Windows
//    folder, not the current one) and a value buffer for the driver's reads
//    on the game's thread. Another thread (the music thread) reads into a
//    buffer of its own.
#pragma once

#include "sndTypes.h"

/// The game's preferences, as far as sound is concerned.
class SOUND_BASE_API Preferences {
public:
    enum { PATH_SIZE = 260, SECTION_SIZE = 64 };

    /// No settings file yet; the sound section "Sound".
    Preferences();
    /// Names the settings file and, unless null, the sound section.
    explicit Preferences(const char* settingsFile, const char* soundSection = nullptr);
    virtual ~Preferences();

    /// The INI file that holds the volumes; cut to 259 characters.
    void setSettingsFile(const char* path);
    const char* getSettingsFile() const { return m_settingsFile; }
    /// The section of the volumes; cut to 63 characters.
    void setSoundSection(const char* section);
    const char* getSoundSection() const { return m_soundSection; }

private:
    char m_settingsFile[PATH_SIZE];
    char m_soundSection[SECTION_SIZE];
};

/// A volume text as atof reads it (leading blanks, a sign, digits, a point,
/// digits; the rest ignored; an empty or null text is 0), but always with a
/// point: the game's locale must not turn "0.5" into 0. Not clamped.
/// \threadsafety Safe from any thread.
SOUND_BASE_API float sndParseVolume(const char* text);

/// The two volumes of the settings file.
enum e_sndVolume {
    SND_VOLUME_EFFECTS = 0,  ///< "EffectsVolume", default "1.0"
    SND_VOLUME_MUSIC = 1,    ///< "MusicVolume", default "0.33"
};

/// A volume held to 0..1 (not a number gives 0).
/// \threadsafety Safe from any thread.
SOUND_BASE_API float sndClampVolume(float volume);

/// The one reading of a sound volume (an e_sndVolume): its key in the sound
/// section of the settings file that `prefs` names, the key's default when
/// the key is missing, the text read by sndParseVolume (an empty one is 0),
/// held to 0..1. Without preferences or a settings file, the default. The
/// text is read into `buffer` of `size` characters when one is given, else
/// into one on the caller's stack. An unknown volume gives 0.
/// Each call reads into its caller's buffer or its own stack: reads on
/// different threads share a buffer only when their callers pass the same
/// one (the driver's value buffer is the game thread's alone).
struct sndPreferences;
SOUND_BASE_API float sndReadVolume(const sndPreferences* prefs, int volume, char* buffer = nullptr,
                                   unsigned int size = 0);

/// The driver's view of the preferences (see above). Read-only for the
/// driver but for the value buffer.
struct sndPreferences {
    enum { PATH_SIZE = 260, SECTION_SIZE = 64, VALUE_SIZE = 4096 };

    char settingsFile[PATH_SIZE];  ///< full path of the INI file
    char section[SECTION_SIZE];    ///< the sound section
    char value[VALUE_SIZE];        ///< value buffer for reads on the game's thread
};
