// Tracker modules (MOD, S3M, XM, IT), rendered by libxmp at the engine's mix
// rate. libxmp reads many more formats, but only the loaders of these four
// have been hardened against damaged files: every other format is refused as
// not ours (the unknown-format error), by asking libxmp which of its loaders
// would take the file before any loader reads it.
//
// The module is read once, through the game's file callbacks, when it opens;
// libxmp keeps what it needs in the engine's pool, on this player's heap list
// (codec_memory.h), which also frees what libxmp leaks when memory runs out
// while it starts a player.
//
// End of a song. libxmp notices when playback comes back to a row it has
// played (its loop counter). That happens for two reasons, which a song
// player must tell apart:
//   - a position jump (Bxx) back to an earlier order: the song's own data
//     loops it, and playing on from the earlier order is what it asks for;
//     the order then goes back, which the music thread watches for;
//   - the end of the order list: the song has played out. Without looping the
//     player stops there (finished); with looping it restarts.
// The row played just before the counter moved tells which: it holds the jump
// (to its own order or an earlier one).
//
// Formats we cannot render are refused as not ours, so that they fail to load
// with the unknown-format error: MIDI (also in RIFF "RMID"), DirectMusic
// segments ("sgt", RIFF "DMSG") and XM files with Ogg Vorbis compressed
// samples ("oxm"), whose sample data libxmp would play as noise.
#include "fm_codec.h"
#include "codec_memory.h"

#include <cstring>

#include <xmp.h>

namespace {

const int k_effectJump = 0x0b;  // libxmp's code for a position jump, in every format

unsigned long xmpRead(void* dest, unsigned long size, unsigned long count, void* priv) {
    const fmFileIO_s* io = (const fmFileIO_s*)priv;
    if (size == 0 || count == 0) return 0;
    const unsigned long want = size * count;
    unsigned long got = 0;
    while (got < want) {
        const int n = io->read((char*)dest + got, (int)(want - got), io->handle);
        if (n <= 0) break;
        got += (unsigned long)n;
    }
    return got / size;
}

int xmpSeek(void* priv, long offset, int whence) {
    const fmFileIO_s* io = (const fmFileIO_s*)priv;
    return io->seek(io->handle, (int)offset, (signed char)whence) == 0 ? 0 : -1;
}

long xmpTell(void* priv) {
    const fmFileIO_s* io = (const fmFileIO_s*)priv;
    return io->tell(io->handle);
}

/// True when an XM file carries Ogg Vorbis streams as sample data.
bool xmHasOggSamples(const fmFileIO_s& io) {
    if (io.seek(io.handle, 0, 0) != 0) return false;
    unsigned char buf[4096 + 6];
    int kept = 0;
    for (;;) {
        const int n = io.read(buf + kept, 4096, io.handle);
        if (n <= 0) return false;
        const int have = kept + n;
        for (int i = 0; i + 6 <= have; ++i) {
            // An Ogg page that begins a stream: version 0, "beginning" flag.
            if (memcmp(buf + i, "OggS", 4) == 0 && buf[i + 4] == 0 && (buf[i + 5] & 2)) return true;
        }
        kept = have < 5 ? have : 5;
        memmove(buf, buf + have - kept, kept);
    }
}

/// True for the formats we refuse (see the top of the file).
bool isUnrenderable(const fmFileIO_s& io) {
    unsigned char head[17] = {0};
    if (io.seek(io.handle, 0, 0) != 0) return false;
    const int got = io.read(head, (int)sizeof(head), io.handle);
    if (got >= 4 && memcmp(head, "MThd", 4) == 0) return true;
    if (got >= 12 && memcmp(head, "RIFF", 4) == 0 &&
        (memcmp(head + 8, "RMID", 4) == 0 || memcmp(head + 8, "DMSG", 4) == 0)) {
        return true;
    }
    if (got == 17 && memcmp(head, "Extended Module: ", 17) == 0) return xmHasOggSamples(io);
    return false;
}

class fmXmpPlayer : public fmModulePlayer {
public:
    fmXmpPlayer(int mixRate, const fmFileIO_s& io) : _io(io), _mixRate(mixRate) {}
    ~fmXmpPlayer() override {
        if (!_context) return;
        fmThirdPartyScope scope(_heap);
        if (_loaded) {
            xmp_end_player(_context);
            xmp_release_module(_context);
        }
        xmp_free_context(_context);
    }

    /// Loads the module and starts playing it; FMCODEC_OK or the error.
    int open();
    int render(short* out, int frames) override;
    int order() const override { return _order; }
    bool finished() const override { return _finished; }
    void setLooping(bool loop) override { _looping = loop; }
    void restart() override;

private:
    int _start();
    bool _nextFrame();  ///< plays one tick; false once the song has finished
    bool _rowJumps(int pos, int row) const;

    fmThirdPartyHeap _heap;  ///< first: outlives the library's context
    fmFileIO_s _io;          ///< the file while the module loads
    xmp_context _context = nullptr;
    bool _loaded = false;  ///< a failed load has released the module already
    int _mixRate;
    bool _looping = false;
    bool _finished = false;
    int _order = 0;
    int _row = 0;
    int _loops = 0;                 ///< libxmp's loop counter as last seen
    const short* _frame = nullptr;  ///< the tick's audio, not yet all handed out
    int _frameFrames = 0;
    int _framePos = 0;
};

/// True for the loaders we accept (their names as libxmp gives them).
bool acceptedLoader(const char* type) {
    static const char* const accepted[] = {"Amiga Protracker/Compatible", "Scream Tracker 3", "Fast Tracker II",
                                           "Impulse Tracker"};
    for (const char* name : accepted)
        if (strcmp(type, name) == 0) return true;
    return false;
}

int fmXmpPlayer::open() {
    fmThirdPartyScope scope(_heap);
    xmp_callbacks callbacks = {xmpRead, xmpSeek, xmpTell, nullptr};
    xmp_test_info info;
    const int tested = xmp_test_module_from_callbacks(&_io, callbacks, &info);
    if (tested != 0 || !acceptedLoader(info.type)) {
        return _heap.failures() ? FMCODEC_NO_MEMORY : FMCODEC_NOT_MINE;
    }
    if (_io.seek(_io.handle, 0, 0) != 0) return FMCODEC_BAD_FILE;
    _context = xmp_create_context();
    if (!_context) return FMCODEC_NO_MEMORY;
    const int loaded = xmp_load_module_from_callbacks(_context, &_io, callbacks);
    if (loaded != 0) {
        return _heap.failures() ? FMCODEC_NO_MEMORY : loaded == -XMP_ERROR_FORMAT ? FMCODEC_NOT_MINE : FMCODEC_BAD_FILE;
    }
    _loaded = true;
    return _start();
}

int fmXmpPlayer::_start() {
    const int failures = _heap.failures();
    if (xmp_start_player(_context, _mixRate, 0) != 0) {
        // libxmp does not undo a half-made player: end it and free its leftovers.
        xmp_release_module(_context);
        xmp_free_context(_context);
        _context = nullptr;
        _loaded = false;
        _heap.releaseAll();
        return _heap.failures() != failures ? FMCODEC_NO_MEMORY : FMCODEC_BAD_FILE;
    }
    _finished = false;
    _order = 0;
    _row = 0;
    _loops = 0;
    _frame = nullptr;
    _frameFrames = _framePos = 0;
    return FMCODEC_OK;
}

void fmXmpPlayer::restart() {
    if (!_context) return;
    // A new player state: tempo, globals and channels as at the start.
    fmThirdPartyScope scope(_heap);
    xmp_end_player(_context);
    if (_start() != FMCODEC_OK) _finished = true;
}

bool fmXmpPlayer::_rowJumps(int pos, int row) const {
    xmp_module_info info;
    xmp_get_module_info(_context, &info);
    const xmp_module* mod = info.mod;
    if (!mod || pos < 0 || pos >= mod->len) return false;
    const int pattern = mod->xxo[pos];
    if (pattern >= mod->pat) return false;
    const xmp_pattern* p = mod->xxp[pattern];
    if (row < 0 || row >= p->rows) return false;
    for (int c = 0; c < mod->chn; ++c) {
        // A jump to this order or an earlier one; a jump past the last order
        // ends the song like the end of the list.
        const xmp_event& e = mod->xxt[p->index[c]]->event[row];
        if ((e.fxt == k_effectJump && e.fxp <= pos) || (e.f2t == k_effectJump && e.f2p <= pos)) return true;
    }
    return false;
}

bool fmXmpPlayer::_nextFrame() {
    if (_finished || !_context) return false;
    const int played = xmp_play_frame(_context);
    xmp_frame_info fi;
    xmp_get_frame_info(_context, &fi);
    bool songEnded = played != 0;  // -XMP_END: an end marker
    if (!songEnded && fi.loop_count != _loops) {
        _loops = fi.loop_count;
        songEnded = !_rowJumps(_order, _row);
    }
    if (songEnded) {
        if (!_looping) {
            _finished = true;
            return false;
        }
        if (played != 0) {  // past an end marker: start over
            restart();
            if (_finished || xmp_play_frame(_context) != 0) {
                _finished = true;
                return false;
            }
            xmp_get_frame_info(_context, &fi);
        }
    }
    _order = fi.pos;
    _row = fi.row;
    _frame = (const short*)fi.buffer;
    _frameFrames = fi.buffer_size / (int)(2 * sizeof(short));
    _framePos = 0;
    return true;
}

int fmXmpPlayer::render(short* out, int frames) {
    fmThirdPartyScope scope(_heap);
    int done = 0;
    while (done < frames) {
        if (_framePos >= _frameFrames) {
            const int before = _order;
            if (!_nextFrame()) break;
            // A new order starts here: the caller notes it before the next call.
            if (_order != before && done > 0) return done;
            continue;
        }
        int n = _frameFrames - _framePos;
        if (n > frames - done) n = frames - done;
        memcpy(out + 2 * done, _frame + 2 * _framePos, n * 2 * sizeof(short));
        _framePos += n;
        done += n;
    }
    // The next tick now, so that order() names the order of the next frame.
    if (_framePos >= _frameFrames && !_finished) _nextFrame();
    return done;
}

fmModulePlayer* openModule(const fmFileIO_s& io, int mixRate, int* error) {
    if (isUnrenderable(io)) {
        *error = FMCODEC_NOT_MINE;
        return nullptr;
    }
    if (io.seek(io.handle, 0, 0) != 0) {
        *error = FMCODEC_BAD_FILE;
        return nullptr;
    }
    return fmCodecCreate<fmXmpPlayer>(error, mixRate, io);
}

fmCodec_s s_moduleCodec = {"module", nullptr, openModule, nullptr};
fmCodecRegistrar s_moduleRegistrar(&s_moduleCodec);

}  // namespace
