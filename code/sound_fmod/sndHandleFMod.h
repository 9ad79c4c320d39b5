// sndHandleFMod: one sound effect played through the engine.
//
// A handle makes (or shares, through the sample table of sndFSound) the
// engine sample of a loaded sound, starts playbacks of it on engine channels
// and shapes them: volume, pan, frequency, loop, priority, mute, pause. A
// small state machine over handleState decides which requests it obeys:
//
//   HANDLE_FREE --createBuffer--> HANDLE_READY --play--> HANDLE_PLAYING
//   HANDLE_PLAYING <-> HANDLE_PAUSED (pause / play)
//   HANDLE_PLAYING <-> HANDLE_PAUSED_GLOBAL (pauseGlobal)
//   sound ends or stop --> HANDLE_STOPPED --release--> HANDLE_FREE
//
// The handle manager owns a pool of 32 of them (bank 7). Units given to a
// handle are the game's: volume 0-1, pan -1..1, a frequency factor, priority
// 0 the most important; the handle converts them to the engine's.
//
// \threadsafety The game's thread only; no lock.
#pragma once

#include "sndFSound.h"
#include "sndHandle.h"

struct sndInstance;

class SOUND_FMOD_API sndHandleFMod : public sndHandle, public sndFSound {
public:
    sndHandleFMod();
    virtual ~sndHandleFMod();  // slot 0

    virtual void setType(e_SoundType type);  // slot 1
    /// Always SOUND_EFFECTS.
    virtual e_SoundType getType();  // slot 2
    /// Drops the buffer and frees the handle; with stop true, stops first.
    virtual void release(bool stop);  // slot 3
    /// Starts a playback at a random frequency factor in [low, high].
    virtual void play(float low, float high, bool loop);  // slot 4
    virtual void play(bool loop);                         // slot 5
    virtual void pause();                                 // slot 6
    virtual void pauseGlobal(bool on);                    // slot 7
    virtual void stop();                                  // slot 8
    virtual void mute(bool mute);                         // slot 9
    /// Re-reads the effects volume from the settings file (for the next
    /// sample this handle makes).
    virtual void setDefaultVolume();                  // slot 10
    virtual void setVolume(float volume);             // slot 11
    virtual void setPan(float pan);                   // slot 12
    virtual void setFrequency(float scale);           // slot 13
    virtual void setPriority(unsigned int priority);  // slot 14
    virtual void setLoop(bool loop);                  // slot 15
    // slots 16-23: the base's getters

protected:
    virtual void _setState(handleState state);  // slot 24

public:
    /// Makes the buffer from a loaded sound; false for a null sound or when
    /// no sample can be made.
    virtual bool createBuffer(sndInstance* instance, bool original);  // slot 25
    /// Makes the buffer for the sound that source holds.
    virtual bool duplicateBuffer(sndHandleFMod* source);  // slot 26
    /// True when the manager may give the handle back.
    virtual bool donePlaying();  // slot 27
    /// Applies the baseline and the handle's factor again.
    virtual void setFrequency();  // slot 28
    /// The engine channel of the current or last playback; -1 for none.
    virtual int getChannelId();  // slot 29

protected:
    virtual void _play();  // slot 30

public:
    /// The effects volume (engine volume 0-255) read at the last buffer
    /// making or setDefaultVolume: the default volume of the next sample.
    int getDefaultVolume() const { return m_defaultVolume; }
    /// The engine sample of the handle's buffer; null without one.
    FSOUND_SAMPLE* getSample() const { return m_sample; }

protected:
    FSOUND_SAMPLE* m_sample;
    int m_channel;
    int m_defaultVolume;  ///< effects volume as engine volume, 0-255
    int m_baseFrequency;  ///< the loaded sound's sample rate, Hz
    float m_frequencyScale;
    unsigned char m_priority;  ///< 0 the most important
};
