// sndFSound: engine start-up and shut-down, the pool, the file callbacks
// and the error texts. Samples, channels, streams and modules are in
// sndFSound_play.cpp.
#include "sndFSound.h"

#include "File.h"
#include "MemoryMgr.h"
#include "udLogger.h"

namespace {

const float kRequiredVersion = 3.72f;
const int kMixRate = 44100;
const int kEngineChannels = 25;  // one more than the effect channels tracked
const int kBufferSizeMs = 50;

const char* const kSuccess = "^C00FF00Success!^c\f";

// Logs the failure line of a start-up step with the engine's reason.
int failStep() {
    udLogger::log(udLogger::e_Info, "^CFF0000Failed!^c\n...%s\f", sndFSound::FMOD_ErrorString(FSOUND_GetError()));
    return 0;
}

}  // namespace

bool sndFSound::s_initialized = false;
bool sndFSound::s_mute = false;
bool sndFSound::s_pause = false;
float sndFSound::s_globalFreq = 1.0f;
sndPreferences* sndFSound::s_sndPrefs = nullptr;
void* sndFSound::s_sndMemory = nullptr;
unsigned int sndFSound::s_sndMemorySize = 0;
sndChannelData_t sndFSound::s_channels[CHANNEL_COUNT];
sndSampleData_t sndFSound::s_samples[SAMPLE_COUNT];

sndFSound::~sndFSound() {}

int sndFSound::s_initialize(HWND) {
    // Started again while the engine is still open (an initialize without a
    // shutdown): close it first, or every step below would be refused and
    // the engine would stay open with s_initialized false.
    if (s_initialized) s_shutdown();

    if (FSOUND_GetVersion() < kRequiredVersion) {
        udLogger::log(udLogger::e_Error, "Invalid fmod.dll version! Please use fmod.dll version %.02f\f",
                      (double)kRequiredVersion);
        return 0;
    }

    udLogger::log(udLogger::e_Info, "...FSOUND_SetOutput(): ");
    if (!FSOUND_SetOutput(-1)) return failStep();
    udLogger::log(udLogger::e_Info, "%s", kSuccess);

    // The pool outlives the engine and is given back once, when the driver
    // goes: a second start-up reuses it rather than taking another 3 MiB.
    s_sndMemorySize = MEMORY_SIZE;
    if (!s_sndMemory && g_MemoryPtr) s_sndMemory = g_MemoryPtr->alloc(MEMORY_BANK, s_sndMemorySize);
    if (!s_sndMemory) {
        udLogger::log(udLogger::e_Error, "Failed to allocate memory for FSound\f");
        return 0;
    }

    udLogger::log(udLogger::e_Info, "...FSOUND_SetMemorySystem( %d ): ", (int)s_sndMemorySize);
    if (!FSOUND_SetMemorySystem(s_sndMemory, (int)s_sndMemorySize, nullptr, nullptr, nullptr)) return failStep();
    udLogger::log(udLogger::e_Info, "%s", kSuccess);

    udLogger::log(udLogger::e_Info, "...FSOUND_SetDriver( 0 ): ");
    if (!FSOUND_SetDriver(0)) return failStep();
    udLogger::log(udLogger::e_Info, "%s", kSuccess);

    udLogger::log(udLogger::e_Info, "...FSOUND_SetBufferSize( %i ): ", kBufferSizeMs);
    if (!FSOUND_SetBufferSize(kBufferSizeMs)) return failStep();
    udLogger::log(udLogger::e_Info, "%s", kSuccess);

    FSOUND_SetMixer(FSOUND_MIXER_QUALITY_AUTODETECT);  // band-limited resampling where the processor runs it fast
    udLogger::log(udLogger::e_Info, "...FSOUND_Init( %d, %d ): ", kMixRate, (int)CHANNEL_COUNT);
    if (!FSOUND_Init(kMixRate, kEngineChannels, 1)) return failStep();
    udLogger::log(udLogger::e_Info, "%s", kSuccess);

    FSOUND_File_SetCallbacks(s_fileOpen, s_fileClose, s_fileRead, s_fileSeek, s_fileTell);

    s_initialized = true;
    for (sndSampleData_t& entry : s_samples) entry = sndSampleData_t{nullptr, nullptr, 0};
    for (sndChannelData_t& entry : s_channels) entry = sndChannelData_t{-1, nullptr};
    return 1;
}

void sndFSound::s_shutdown() {
    udLogger::log(udLogger::e_Info, "...FSOUND_Close(): ");
    FSOUND_Close();
    udLogger::log(udLogger::e_Info, "%s", kSuccess);
    s_initialized = false;
}

bool sndFSound::s_releaseMemory() {
    if (s_initialized) return false;
    if (s_sndMemory && g_MemoryPtr) g_MemoryPtr->free(MEMORY_BANK, s_sndMemory);
    s_sndMemory = nullptr;
    return true;
}

void sndFSound::s_memoryStats() {
    unsigned int current = 0, peak = 0;
    FSOUND_GetMemoryStats(&current, &peak);
    udLogger::log(udLogger::e_Info, "...Allocated Memory: %d\f", (int)s_sndMemorySize);
    udLogger::log(udLogger::e_Info, "...Current Memory Usage: %d\f", (int)current);
    udLogger::log(udLogger::e_Info, "...Peak Memory Usage: %d\f", (int)peak);
}

const char* sndFSound::FMOD_ErrorString(int code) {
    static const char* const texts[] = {
        "No errors",
        "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
        "This command failed because FSOUND_Init was not called or called properly",
        "Error initializing output device.",
        "The output device is already in use and cannot be reused.",
        "Playing the sound failed.",
        "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
        "Error setting cooperative level for hardware.",
        "Error creating hardware sound buffer.",
        "File not found",
        "Unknown file format",
        "Error loading file",
        "Not enough memory ",
        "The version number of this file format is not supported",
        "An invalid parameter was passed to this function",
        "Tried to use an EAX command on a non EAX enabled channel or output.",
        "Failed to allocate a new channel",
        "Recording not supported on this device",
        "Required Mediaplayer codec is not installed",
    };
    if (code < 0 || code >= (int)(sizeof texts / sizeof texts[0])) return "Unknown error";
    return texts[code];
}

// --- File callbacks ---------------------------------------------------------

void* FMOD_CALL sndFSound::s_fileOpen(const char* name) { return File::open(name, "rb"); }

void FMOD_CALL sndFSound::s_fileClose(void* handle) { File::close(static_cast<_TavFileType_s*>(handle)); }

int FMOD_CALL sndFSound::s_fileRead(void* buffer, int size, void* handle) {
    return (int)File::readBytes(buffer, (unsigned int)size, static_cast<_TavFileType_s*>(handle));
}

int FMOD_CALL sndFSound::s_fileSeek(void* handle, int position, signed char mode) {
    // The engine's mode is a signed byte; widened with its sign, it is the origin.
    return File::seek(static_cast<_TavFileType_s*>(handle), position, (int)mode);
}

int FMOD_CALL sndFSound::s_fileTell(void* handle) { return File::tell(static_cast<_TavFileType_s*>(handle)); }
