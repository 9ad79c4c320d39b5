// sndHandle: one playback of a sound effect, as the game holds it.
//
// A driver derives its handle from this base, writes the base fields itself
// and fills the other slots; the base implements the getters. The virtual
// operations are declared in slot order and must stay in it: a driver built
// against this header calls them through the table.
//
// getActive is false exactly in HANDLE_FREE: a driver reuses precisely the
// inactive handles. getPaused is true in both paused states.
//
// Handles live in memory bank 7; new and delete of this class and every
// class derived from it use that bank.
//
// Threads: the game's thread only.
#pragma once

#include "sndTypes.h"

class SOUND_BASE_API sndHandle {
public:
    /// Instance id -1 (no sound), duration 0, flags false, both states
    /// HANDLE_FREE.
    sndHandle();
    virtual ~sndHandle();  // slot 0

    virtual void setType(e_SoundType type) = 0;               // slot 1
    virtual e_SoundType getType() = 0;                        // slot 2
    virtual void release(bool stop) = 0;                      // slot 3
    virtual void play(float low, float high, bool loop) = 0;  // slot 4
    virtual void play(bool loop) = 0;                         // slot 5
    virtual void pause() = 0;                                 // slot 6
    virtual void pauseGlobal(bool on) = 0;                    // slot 7
    virtual void stop() = 0;                                  // slot 8
    virtual void mute(bool mute) = 0;                         // slot 9
    virtual void setDefaultVolume() = 0;                      // slot 10
    virtual void setVolume(float volume) = 0;                 // slot 11
    virtual void setPan(float pan) = 0;                       // slot 12
    virtual void setFrequency(float scale) = 0;               // slot 13
    virtual void setPriority(unsigned int priority) = 0;      // slot 14
    virtual void setLoop(bool loop) = 0;                      // slot 15

    virtual bool getLoop();          // slot 16
    virtual handleState getState();  // slot 17
    /// False exactly in HANDLE_FREE.
    virtual bool getActive();  // slot 18
    /// True in HANDLE_PLAYING.
    virtual bool getPlaying();  // slot 19
    /// True in HANDLE_PAUSED and HANDLE_PAUSED_GLOBAL.
    virtual bool getPaused();  // slot 20
    /// True when the buffer was made straight from the loaded sound.
    virtual bool getOriginal();   // slot 21
    virtual int getInstanceID();  // slot 22
    /// Milliseconds.
    virtual unsigned int getDuration();  // slot 23

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* pointer);

protected:
    // Written by the derived handle, in this order.
    int m_instanceID;
    unsigned int m_duration;  ///< milliseconds
    bool m_original;
    bool m_loop;
    handleState m_state;
    handleState m_prevState;

private:
    sndHandle(const sndHandle&) = delete;
    sndHandle& operator=(const sndHandle&) = delete;
};
