// Decoders behind the engine's streams and modules (internal to fmod.dll).
//
// Each decoder lives in a file of its own and registers itself at load time
// with a static fmCodecRegistrar, so the engine finds every decoder that is
// linked in without naming it. The engine opens a file through the game's
// file callbacks and offers it to the registered codecs in order until one
// accepts it (rewinding in between).
//
// Decoders allocate only through fmMemAlloc / fmMemRealloc / fmMemFree, which
// serve from the engine's memory pool once one is set.
//
// A decoder object is used by one thread at a time (the engine's decoding
// thread); it needs no lock of its own.
#pragma once

#include <cstddef>

/// Open file as the decoders see it: the game's callbacks and their handle.
struct fmFileIO_s {
    void* handle;
    int (*read)(void* buffer, int size, void* handle);     ///< bytes read
    int (*seek)(void* handle, int pos, signed char mode);  ///< 0 ok; mode 0 set, 1 cur, 2 end
    int (*tell)(void* handle);
};

/// PCM stream: interleaved signed 16-bit frames.
class fmStreamDecoder {
public:
    virtual ~fmStreamDecoder() {}
    virtual int rate() const = 0;      ///< frames per second
    virtual int channels() const = 0;  ///< 1 or 2
    /// Length in frames, or 0 when the format cannot tell without decoding.
    virtual unsigned int lengthFrames() const = 0;
    /// Decodes up to `frames` frames; returns the count, 0 at the end, <0 on error.
    virtual int read(short* out, int frames) = 0;
    /// Back to the first frame; false if the source cannot seek.
    virtual bool rewind() = 0;
    /// To frame `frame` of the file, so that the next read starts there;
    /// false if the source cannot get there. The default rewinds and decodes
    /// up to it, which is exact for every format.
    virtual bool seek(unsigned int frame);

    static void* operator new(size_t size) noexcept;  // null when out of memory
    static void operator delete(void* p);
};

/// Tracker module rendered to interleaved signed 16-bit stereo.
class fmModulePlayer {
public:
    virtual ~fmModulePlayer() {}
    /// Renders up to `frames` stereo frames; returns the count, 0 once
    /// finished. Stops early where a new order starts.
    virtual int render(short* out, int frames) = 0;
    /// Order (position in the pattern order list) of the next frame rendered.
    virtual int order() const = 0;
    /// True once the song has played out (never for a looping song).
    virtual bool finished() const = 0;
    /// Whether the song loops when it ends or jumps back.
    virtual void setLooping(bool loop) = 0;
    virtual void restart() = 0;

    static void* operator new(size_t size) noexcept;  // null when out of memory
    static void operator delete(void* p);
};

/// Error codes a codec may report (the engine maps them to its error codes).
enum e_fmCodecError { FMCODEC_OK = 0, FMCODEC_NOT_MINE = 1, FMCODEC_BAD_FILE = 2, FMCODEC_NO_MEMORY = 3 };

struct fmCodec_s {
    const char* name;  ///< "wav", "ogg", "mpeg", "module", ...
    /// Opens a stream, or returns null with *error set (NOT_MINE when the
    /// data is not this codec's format). Null when the codec has no streams.
    fmStreamDecoder* (*openStream)(const fmFileIO_s& io, int* error);
    /// Opens a module rendered at `mixRate`. Null when the codec has no modules.
    fmModulePlayer* (*openModule)(const fmFileIO_s& io, int mixRate, int* error);
    fmCodec_s* next;
};

/// Adds a codec to the engine's list (called from static registrars).
void fmRegisterCodec(fmCodec_s* codec);
/// The first registered codec; walk on through `next`.
fmCodec_s* fmFirstCodec();

struct fmCodecRegistrar {
    explicit fmCodecRegistrar(fmCodec_s* codec) { fmRegisterCodec(codec); }
};

void* fmMemAlloc(size_t size);
void* fmMemRealloc(void* p, size_t size);
void fmMemFree(void* p);
