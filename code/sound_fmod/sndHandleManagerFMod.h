// sndHandleManagerFMod: the pool of 32 sound handles through which every
// sound effect reaches the engine.
//
// playSound plays a loaded sound once on a free handle; createHandle prepares
// a free handle with a sound and gives it to the caller to keep. A second
// playback of a sound that a handle already plays shares that handle's
// engine sample (duplicateBuffer). The group operations (effects volume,
// pause, mute, the frequency baseline) reach every handle in use, and update
// gives back, once per frame, the handles whose sound has finished.
//
// The pool and its handles live in memory bank 7 and are made once, by
// initialize; playing a sound allocates nothing. A handle given out by
// createHandle stays in the pool: once it is free again (finished and
// reclaimed by update) it may serve another sound.
//
// \threadsafety The game's thread only; no lock.
#pragma once

#include "sndFSound.h"
#include "sndTypes.h"

class sndHandle;
class sndHandleFMod;

class SOUND_FMOD_API sndHandleManagerFMod : public sndFSound {
public:
    enum { HANDLE_COUNT = 32 };

    /// One pool entry: the handle and an owner reference, kept null (the
    /// caller's pointer is not tracked).
    struct entry_t {
        sndHandleFMod* handle;
        sndHandle** owner;
    };

    /// No pool until initialize.
    sndHandleManagerFMod();
    /// Runs shutdown.
    virtual ~sndHandleManagerFMod();

    /// Builds the pool of 32 handles (replacing an old one); 1, or 0 with
    /// "Could Not Allocate Sound Handles..." logged.
    virtual int initialize();
    /// Releases and deletes every handle and frees the pool.
    virtual void shutdown();
    /// Gives back every handle in use whose sound has finished or that was
    /// stopped.
    virtual void update();
    /// The index of a free handle, already reset; runs update once when all
    /// are in use. -1 when none is free.
    virtual int getInactive();
    /// The first handle in use that holds the sound of that id, or null.
    virtual sndHandle* getHandle(int instanceID);
    /// Plays the loaded sound of that id once. Priority 0 is the most
    /// important.
    virtual void playSound(int instanceID, unsigned int priority);
    /// Prepares a handle with the sound of that id (and plays it when `play`
    /// is true) and stores it through `handle`; leaves *handle unchanged when
    /// no handle is free or no such sound is loaded. A null `handle` is
    /// refused with a warning before any handle is taken.
    virtual void createHandle(sndHandle** handle, int instanceID, bool play, unsigned int priority);
    /// Not supported: always null.
    virtual sndHandle* duplicateHandle(sndHandle* handle);
    /// Every handle in use whose type is exactly `type` re-reads the effects
    /// volume (for the samples it makes next).
    virtual void changeVolume(e_SoundType type);
    /// Every handle in use is paused or resumed together (the type is not
    /// consulted).
    virtual void pauseHandles(e_SoundType type, bool pause);
    /// Every handle in use is muted or unmuted; unmuting also unmutes every
    /// engine channel.
    virtual void setMute(bool mute);
    /// Every handle in use applies the frequency baseline s_globalFreq again.
    virtual void globalFreqChange();

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* pointer);

private:
    sndHandleManagerFMod(const sndHandleManagerFMod&) = delete;
    sndHandleManagerFMod& operator=(const sndHandleManagerFMod&) = delete;

    /// A free handle with the sound of that id as its buffer, or -1 (nothing
    /// taken): the first steps shared by playSound and createHandle.
    int _prepare(int instanceID);
    /// Makes the samples of handles whose sound is no longer loaded stop
    /// matching that sound's address (see sndFSound::s_forgetSampleData).
    void _forgetReleasedSounds();
    /// True when all 32 handles exist.
    bool _complete() const;

    entry_t* m_pool;
};
