// sndDriver: what a sound driver implements for the sound subsystem.
//
// The subsystem (sndSubsystem.h) owns one driver and reaches it only through
// these operations; the game never calls a driver directly. The operations
// are declared in slot order and must stay in it. What each one means is the
// driver's: the subsystem forwards the game's requests and adds what is its
// own (loaded sounds, the volumes in the settings file).
//
// Drivers live in memory bank 7; new and delete of this class and every
// class derived from it use that bank (null when the bank is full).
//
// Threads: the game's thread only.
#pragma once

#include "sndPreferences.h"
#include "sndTypes.h"

class sndHandle;

// The window type, without <windows.h> (the same declaration as its own).
struct HWND__;
typedef HWND__* HWND;

class SOUND_BASE_API sndDriver {
public:
    sndDriver();
    virtual ~sndDriver();  // slot 0

    /// 1 on success.
    virtual int initialize(sndPreferences* preferences, HWND window, bool flag) = 0;  // slot 1
    virtual void setCoopLevel(HWND window, bool flag) = 0;                            // slot 2
    /// Always 1.
    virtual int shutdown() = 0;                                         // slot 3
    virtual void update(float elapsed) = 0;                             // slot 4
    virtual void playSound(int instanceID, unsigned int priority) = 0;  // slot 5
    virtual void createHandle(sndHandle** handle, int instanceID) = 0;  // slot 6
    /// The volume of the type has changed in the settings file.
    virtual void changeVolume(e_SoundType type) = 0;                        // slot 7
    virtual void setPause(e_SoundType type, bool pause) = 0;                // slot 8
    virtual void setMute(bool mute) = 0;                                    // slot 9
    virtual void suspendMusic(bool suspend) = 0;                            // slot 10
    virtual void setBaseline(float factor) = 0;                             // slot 11
    virtual int createPlayList(const char* name, unsigned short mode) = 0;  // slot 12
    virtual int addEntry(char* path) = 0;                                   // slot 13
    virtual int finalizePlayList() = 0;                                     // slot 14
    virtual void startPlayList(const char* name) = 0;                       // slot 15
    virtual int createPlayListFromDirectory(const char* name, const char* directory,
                                            unsigned short mode) = 0;  // slot 16
    virtual int loadPlayListFile(const char* path) = 0;                // slot 17
    virtual void stopPlayList() = 0;                                   // slot 18

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* pointer);

private:
    sndDriver(const sndDriver&) = delete;
    sndDriver& operator=(const sndDriver&) = delete;
};
