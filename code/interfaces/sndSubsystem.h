// sndSubsystem: the game's sound subsystem, bound to one driver.
//
// A sound plug-in's factory builds a driver and wraps it in a subsystem; the
// game calls the subsystem only. The subsystem keeps what is common to every
// driver and hands the rest on:
//
//  - Loaded sounds. loadSound reads a RIFF WAVE file (PCM, 8 or 16 bits,
//    mono or stereo) through the file library into a sndInstance in memory
//    bank 7 and gives it a new instance id (1, 2, 3, ...; ids are never
//    reused, so a stale id finds nothing rather than another sound). Names
//    are case-sensitive. loadSounds reads a list file of name-and-path lines
//    (see loadSounds). A bad file is refused with one log entry and nothing
//    of it stays loaded. The driver asks for a loaded sound with getSound.
//  - The volumes, in the settings file that the game's Preferences name
//    (sndPreferences.h): the setters write them and then ask the driver to
//    changeVolume; the getters read them.
//  - Everything else goes to the driver unchanged: playing by id or by name
//    (a name is turned into its id first), handles, pause, mute, baseline,
//    music suspension and the playlist operations. Without a driver these do
//    nothing and give 0.
//
// Ownership: the subsystem owns the driver it was made with. The game calls
// initialize, then update once per frame, then shutdown, then deletes the
// subsystem, which deletes the driver and frees every loaded sound. Deleting
// a subsystem that is still initialized runs shutdown first (with a warning),
// so that the driver is never deleted while it runs.
//
// The virtual operations are declared in slot order and must stay in it.
// The subsystem lives in memory bank 7 (its new and delete use that bank).
// The constructor publishes it in g_snd; the destructor clears g_snd.
//
// Threads: the game's thread only.
#pragma once

#include "sndDriver.h"
#include "sndHandle.h"
#include "sndPreferences.h"
#include "sndTypes.h"

struct sndSoundRecord_s;

class SOUND_BASE_API sndSubsystem {
public:
    /// Takes ownership of the driver (null makes a subsystem that does
    /// nothing but load sounds).
    explicit sndSubsystem(sndDriver* driver);
    /// Shuts down if still initialized, deletes the driver, frees every
    /// loaded sound.
    virtual ~sndSubsystem();                                                   // slot 0

    /// Copies the preferences for the driver (the settings file made a full
    /// path) and initializes the driver with them; the driver's result, 1 on
    /// success. Fails with 0 and a log entry when the preferences name no
    /// settings file.
    virtual int initialize(Preferences* preferences, HWND window, bool flag);  // slot 1
    virtual void setCoopLevel(HWND window, bool flag);                         // slot 2
    /// The driver's shutdown; loaded sounds stay loaded. 1.
    virtual int shutdown();                                                    // slot 3
    virtual void suspendMusic(bool suspend);                                   // slot 4
    virtual void update(float elapsed);                                        // slot 5

    /// Loads a WAVE file under a name (at most 63 characters). Gives the
    /// sound's instance id, or -1 (logged). A name already loaded keeps its
    /// sound: its id is given and a warning logged.
    virtual int loadSound(const char* name, const char* path);                 // slot 6
    /// Loads every sound of a list file: one sound per line, its name (no
    /// blanks), blanks, then its path (the rest of the line; blanks inside
    /// allowed); "//" starts a comment line. Gives the number of lines whose
    /// sound is loaded (also when it was loaded before), or -1 when the list
    /// cannot be read. Bad lines are logged with their line number and
    /// skipped.
    virtual int loadSounds(const char* listFile);                              // slot 7
    /// Frees the sound of that name; its id finds nothing from now on.
    virtual void releaseSound(const char* name);                               // slot 8
    /// The instance id of the sound of that name, or -1.
    virtual int getInstanceID(const char* name);                               // slot 9
    virtual void playSound(int instanceID, unsigned int priority);             // slot 10
    /// Plays the sound of that name; an unknown name is logged.
    virtual void playSound(const char* name, unsigned int priority);           // slot 11
    /// A handle for the sound of that name (see the driver); an unknown name
    /// is logged and leaves *handle unchanged.
    virtual void createHandle(sndHandle** handle, const char* name);           // slot 12
    virtual void createHandle(sndHandle** handle, int instanceID);             // slot 13
    /// The loaded sound of that id, or null.
    virtual sndInstance* getSound(int instanceID);                             // slot 14

    /// The volumes as the settings file holds them, 0 to 1 (a value outside
    /// is clamped; a missing key gives 1.0 and 0.33, an empty one 0). Before
    /// initialize, the defaults.
    virtual float getEffectsVolume();                                          // slot 15
    virtual float getMusicVolume();                                            // slot 16
    virtual void setBaseline(float factor);                                    // slot 17
    /// Writes the volume, clamped to 0..1 (not a number counts as 0), as a
    /// decimal text with up to three decimals ("0.5", "1.0"), then asks the
    /// driver to changeVolume for the type. A failed write is logged and the
    /// driver is not asked. Before initialize: a warning and nothing else.
    virtual void setEffectsVolume(float volume);                               // slot 18
    virtual void setMusicVolume(float volume);                                 // slot 19
    virtual void setMute(bool mute);                                           // slot 20
    virtual void setPause(e_SoundType type, bool pause);                       // slot 21
    /// A loaded sound's type: SOUND_EFFECTS (the default) or SOUND_MUSIC.
    /// Other types and unknown ids are logged and ignored.
    virtual void setType(int instanceID, e_SoundType type);                    // slot 22
    /// SOUND_EFFECTS for an unknown id.
    virtual e_SoundType getType(int instanceID);                               // slot 23
    virtual int createPlayList(const char* name, unsigned short mode);         // slot 24
    virtual int addPlayListEntry(char* path);                                  // slot 25
    virtual int finalizePlayList();                                            // slot 26
    virtual void startPlayList(const char* name);                              // slot 27
    virtual int createPlayListFromDirectory(const char* name, const char* directory,
                                            unsigned short mode);              // slot 28
    virtual int loadPlayListFile(const char* path);                            // slot 29
    virtual void stopPlayList();                                               // slot 30

    /// Number of sounds loaded.
    int getSoundCount() const { return m_soundCount; }

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* pointer);

    enum { NAME_SIZE = 64 };

private:
    sndSubsystem(const sndSubsystem&) = delete;
    sndSubsystem& operator=(const sndSubsystem&) = delete;

    sndSoundRecord_s* _findByName(const char* name) const;
    sndSoundRecord_s* _findByID(int instanceID) const;
    bool _checkName(const char* name, const char* operation) const;
    /// The id of a loaded sound for an operation by name; -1 after a warning.
    int _loadedID(const char* name, const char* operation) const;
    int _loadWave(const char* name, const char* path);
    void _writeVolume(const char* key, float volume, e_SoundType type);

    sndDriver* m_driver;
    bool m_initialized;  ///< initialize called and shutdown not yet
    sndPreferences m_sndPrefs;

    // Loaded sounds, ordered by id (ids only grow), so getSound is a binary
    // search; names are matched by a hash first.
    sndSoundRecord_s** m_sounds;
    int m_soundCount;
    int m_soundCapacity;
    int m_nextID;
};

/// The one sound subsystem: set by its constructor, cleared by its
/// destructor.
extern SOUND_BASE_API sndSubsystem* g_snd;
