// Reading a sound volume from the settings file that the sound preferences
// name. The handles read "EffectsVolume" on the game's thread, the music
// manager "MusicVolume" on its own thread: each passes a value buffer of its
// own, so the two reads never share one.
#pragma once

struct sndPreferences;

/// The volume under `key` of the sound section as an engine volume 0-255:
/// the decimal text (read as atof reads it, but with a point whatever the
/// locale; an empty text is 0) times 255, truncated, held to 0..255. The text
/// is read into `buffer` of `size` characters. Without preferences (no
/// driver started) the fallback text is used.
int sndReadVolume(const sndPreferences* prefs, const char* key, const char* fallback, char* buffer,
                  unsigned int size);
