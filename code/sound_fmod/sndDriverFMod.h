// sndDriverFMod: the sound driver over the engine, and the plug-in's one
// entry point, the factory CreateSndSubsystem.
//
// The driver starts and closes the engine through the sndFSound layer, owns
// the handle manager (sound effects) and the music manager (playlists on the
// music thread), and routes each request of the sound subsystem to them by
// sound type:
//
//   update, playSound, createHandle    the handle manager
//   changeVolume(type)                 handles; the music too for MUSIC, ALL
//   setPause(type, pause)              handles for EFFECTS, ALL; music for
//                                      MUSIC, ALL
//   setMute, setBaseline               s_mute / s_globalFreq, then both
//                                      managers (the baseline: handles only)
//   suspendMusic, playlists            the music manager
//
// A manager call needs the manager: before initialize these do nothing and
// give 0. Every object here lives in memory bank 7; the engine's 3 MiB pool
// (bank 8) is given back when the driver is deleted, never while the engine
// is open: a driver deleted while the engine is still open shuts down first.
//
// \threadsafety The game's thread only; shutdown blocks it until the music
// thread has ended, checking every 7 ms.
#pragma once

#include "SoundFmodApi.h"
#include "sndDriver.h"
#include "sndFSound.h"

class sndHandleManagerFMod;
class sndMusicManagerFMod;
class sndSubsystem;

class SOUND_FMOD_API sndDriverFMod : public sndDriver, public sndFSound {
public:
    /// No managers; the engine closed.
    sndDriverFMod();
    /// Deletes both managers and gives the engine's pool back to bank 8
    /// (after an orderly shutdown when the engine is still open).
    virtual ~sndDriverFMod();  // slot 0

    /// Starts the engine, the handle pool and the music thread; 1, or 0 when
    /// a step fails (the step has logged why).
    virtual int initialize(sndPreferences* preferences, HWND window, bool flag);  // slot 1
    /// Nothing.
    virtual void setCoopLevel(HWND window, bool flag);  // slot 2
    /// Releases every handle, ends the music (waiting for its fade-out) and
    /// closes the engine. 1.
    virtual int shutdown();                                         // slot 3
    virtual void update(float elapsed);                             // slot 4
    virtual void playSound(int instanceID, unsigned int priority);  // slot 5
    /// A handle with the sound, not started; *handle unchanged on failure.
    virtual void createHandle(sndHandle** handle, int instanceID);  // slot 6
    virtual void changeVolume(e_SoundType type);                    // slot 7
    virtual void setPause(e_SoundType type, bool pause);            // slot 8
    virtual void setMute(bool mute);                                // slot 9
    virtual void suspendMusic(bool suspend);                        // slot 10
    /// The factor every playback's frequency is multiplied by, also of the
    /// handles playing now.
    virtual void setBaseline(float factor);  // slot 11
    /// A mode of 0 makes a sequential playlist.
    virtual int createPlayList(const char* name, unsigned short mode);  // slot 12
    virtual int addEntry(char* path);                                   // slot 13
    virtual int finalizePlayList();                                     // slot 14
    virtual void startPlayList(const char* name);                       // slot 15
    virtual int createPlayListFromDirectory(const char* name, const char* directory,
                                            unsigned short mode);  // slot 16
    virtual int loadPlayListFile(const char* path);                // slot 17
    virtual void stopPlayList();                                   // slot 18

    sndHandleManagerFMod* getHandleManager() const { return m_handleManager; }
    sndMusicManagerFMod* getMusicManager() const { return m_musicManager; }

private:
    sndHandleManagerFMod* m_handleManager;
    sndMusicManagerFMod* m_musicManager;
};

/// The plug-in's factory, found by the plain name "CreateSndSubsystem": a
/// new sound subsystem bound to a new sndDriverFMod (both in bank 7), or
/// null after a log entry naming what could not be made.
extern "C" SOUND_FMOD_API sndSubsystem* CreateSndSubsystem();
