// Sound volumes from the settings file, as engine volumes. The handles read
// the effects volume on the game's thread into the driver's value buffer;
// the music manager reads the music volume on its own thread into a buffer
// of its own, so the two reads never share one.
#pragma once

struct sndPreferences;

/// The volume (an e_sndVolume, read by sndReadVolume) as an engine volume:
/// times 255, truncated, 0..255. `buffer` as for sndReadVolume.
int sndEngineVolume(const sndPreferences* prefs, int volume, char* buffer = nullptr, unsigned int size = 0);
