// Ogg Vorbis streams, decoded by stb_vorbis.
//
// stb_vorbis reads whole files or memory blocks; its "pushdata" interface is
// the one that takes data piece by piece, so the file is read through the
// game's callbacks into a small input buffer that grows only when one Ogg page
// does not fit. The length comes from the granule position of the stream's
// last page, so the decoded stream is cut there exactly (the last packet of a
// Vorbis stream holds more samples than the stream has).
//
// Memory: stb_vorbis works inside one arena block from the engine's pool (its
// alloc-buffer option), sized to what the stream's setup needs: it grows from
// a first guess while the headers are read, then shrinks to the measured need.
// Everything the decoder holds, scratch memory included, is in the arena, so
// closing it is one free, a failed open leaks nothing, and rewinding (a fresh
// decoder in the same arena) allocates nothing. Its heap calls are routed to
// the pool as well, should any path reach them.
//
// Sections:
//   packets   an Ogg packet walked across pages; the comment header checked
//   decoder   fmOggDecoder, its input buffer and its arena
//   opening   the decoder opened in an arena sized to the stream, the
//               length from the last page, rewinding
//   decoding  decoded frames handed out as 16-bit samples, cut at the length
//   probing   an Ogg page holding a Vorbis header; the codec registered
#include "fm_codec.h"
#include "codec_memory.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <cassert>
#include <malloc.h>

#define STB_VORBIS_NO_PULLDATA_API  // no FILE* and whole-file readers
#define malloc(size) fmMemAlloc(size)
#define realloc(p, size) fmMemRealloc(p, size)
#define free(p) fmMemFree(p)
#include <stb/stb_vorbis_guarded.h>
#undef malloc
#undef realloc
#undef free
#ifndef STB_VORBIS_SPARSE_NO_CODE_GUARDED
#error "stb_vorbis_guarded.h lacks its guard: run tools/setup.sh"
#endif

namespace {

const int k_inputStart = 16 * 1024;   // input buffer at first
const int k_arenaStart = 128 * 1024;  // decoder arena at first
const int k_arenaMax = 4 * 1024 * 1024;
const int k_inputMax = 1024 * 1024;       // no Ogg page is larger than 64 KiB + headers;
                                          // the setup headers may span several pages
const int k_tailScan = 65536 + 27 + 255;  // how far back from the end the last page may start

// @section packets

unsigned int readLE32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned int)p[3] << 24); }

/// Walks the bytes of one Ogg packet held in a buffer, segment after segment
/// and page after page, as the decoder reads it. `result` tells why a step
/// failed: 0 when the buffer holds too little yet, -1 when the data is bad.
struct OggPacketWalk {
    const unsigned char* data;
    int size;
    int page = 0;      ///< offset of the current page
    int segments = 0;  ///< in its lacing table
    int nextSeg = 0;
    int bodyPos = 0;  ///< offset of the next segment's bytes
    int pos = 0;      ///< next byte of the current segment
    int left = 0;     ///< bytes left in it
    bool lastSeg = false;
    int result = 1;

    bool fail(int why) {
        result = why;
        return false;
    }
    bool loadPage(int at) {
        if (at + 27 > size) return fail(0);
        if (memcmp(data + at, "OggS", 4) != 0 || data[at + 4] != 0) return fail(-1);  // what the decoder takes
        if (at + 27 + data[at + 26] > size) return fail(0);
        page = at;
        segments = data[at + 26];
        nextSeg = 0;
        bodyPos = at + 27 + segments;
        return segments > 0 || fail(-1);
    }
    int pageEnd() const {
        int end = page + 27 + segments;
        for (int i = 0; i < segments; ++i) end += data[page + 27 + i];
        return end;
    }
    bool nextSegment() {
        if (lastSeg) return fail(-1);  // the packet ended before what was asked of it
        if (nextSeg == segments) {     // it goes on in the next page, which must say so
            if (!loadPage(bodyPos)) return false;
            if (!(data[page + 5] & 1)) return fail(-1);
        }
        const int len = data[page + 27 + nextSeg++];
        pos = bodyPos;
        left = len;
        bodyPos += len;
        lastSeg = len < 255;
        return true;
    }
    /// Moves past `n` bytes of the packet, copying them to `out` if given.
    bool take(unsigned int n, unsigned char* out) {
        while (n > 0) {
            if (left == 0) {
                if (!nextSegment()) return false;
                continue;
            }
            const int k = n < (unsigned int)left ? (int)n : left;
            if (pos + k > size) return fail(0);
            if (out) {
                memcpy(out, data + pos, k);
                out += k;
            }
            pos += k;
            left -= k;
            n -= (unsigned int)k;
        }
        return true;
    }
};

/// Checks that the lengths in the comment header (the stream's second packet,
/// at the start of its second page) stay within the packet: the decoder trusts
/// them when it sizes and fills its copies of the texts, and a damaged length
/// would have it write outside its memory. 1 when they do, 0 when `data` holds
/// too little yet, -1 when they do not.
int checkCommentHeader(const unsigned char* data, int size) {
    OggPacketWalk walk{data, size};
    if (!walk.loadPage(0) || !walk.loadPage(walk.pageEnd())) return walk.result;
    unsigned char field[7];
    if (!walk.take(7, field)) return walk.result;
    if (memcmp(field, "\x03vorbis", 7) != 0) return 1;  // not a comment header: the decoder refuses it
    if (!walk.take(4, field) || !walk.take(readLE32(field), nullptr) || !walk.take(4, field)) return walk.result;
    const unsigned int count = readLE32(field);
    for (unsigned int i = 0; i < count; ++i) {  // each takes 4 bytes at least, so this ends
        if (!walk.take(4, field) || !walk.take(readLE32(field), nullptr)) return walk.result;
    }
    return 1;
}

// @section decoder

class fmOggDecoder : public fmStreamDecoder {
public:
    fmOggDecoder(const fmFileIO_s& io, unsigned int serial) : _io(io), _serial(serial) {}
    ~fmOggDecoder() override {
        if (_vorbis) stb_vorbis_close(_vorbis);
        fmMemFree(_arena);
        fmMemFree(_input);
    }

    /// Reads the headers; FMCODEC_OK or the error.
    int open();

    int rate() const override { return _rate; }
    int channels() const override { return _channels; }
    unsigned int lengthFrames() const override { return _length; }
    int read(short* out, int frames) override;
    bool rewind() override;

private:
    int _openDecoder();
    bool _fill();  ///< more input at the end of the buffer; false at the end of the file
    void _findLength();

    bool _setArena(int size);

    fmFileIO_s _io;
    unsigned int _serial;  ///< of the Vorbis stream (its first page)
    stb_vorbis* _vorbis = nullptr;
    char* _arena = nullptr;  ///< all of the decoder's memory
    int _arenaSize = 0;
    unsigned char* _input = nullptr;
    int _inputSize = 0;  ///< allocated
    int _inputUsed = 0;  ///< bytes held
    int _inputPos = 0;   ///< first byte not yet consumed
    bool _eof = false;
    int _rate = 0;
    int _channels = 0;
    unsigned int _length = 0;    ///< frames, 0 if unknown
    unsigned int _decoded = 0;   ///< frames handed out since the start
    float** _pending = nullptr;  ///< decoded frames not yet handed out
    int _pendingCount = 0;
    int _pendingPos = 0;
};

bool fmOggDecoder::_fill() {
    if (_eof) return false;
    if (_inputPos > 0) {  // keep the unconsumed bytes at the front
        memmove(_input, _input + _inputPos, _inputUsed - _inputPos);
        _inputUsed -= _inputPos;
        _inputPos = 0;
    }
    if (_inputUsed == _inputSize) {
        if (_inputSize >= k_inputMax) return false;
        void* grown = fmMemRealloc(_input, _inputSize * 2);
        if (!grown) return false;
        _input = (unsigned char*)grown;
        _inputSize *= 2;
    }
    const int got = _io.read(_input + _inputUsed, _inputSize - _inputUsed, _io.handle);
    if (got <= 0) {
        _eof = true;
        return false;
    }
    _inputUsed += got;
    return true;
}

bool fmOggDecoder::_setArena(int size) {
    fmMemFree(_arena);
    _arena = (char*)fmMemAlloc(size);
    _arenaSize = _arena ? size : 0;
    return _arena != nullptr;
}

// @section opening

int fmOggDecoder::_openDecoder() {
    _inputUsed = _inputPos = 0;
    _eof = false;
    _decoded = 0;
    _pendingCount = _pendingPos = 0;
    if (_io.seek(_io.handle, 0, 0) != 0) return FMCODEC_BAD_FILE;
    for (;;) {
        const int check = checkCommentHeader(_input, _inputUsed);
        if (check < 0) return FMCODEC_BAD_FILE;
        if (check > 0) {
            int consumed = 0, error = 0;
            const stb_vorbis_alloc arena = {_arena, _arenaSize};
            _vorbis = stb_vorbis_open_pushdata(_input, _inputUsed, &consumed, &error, &arena);
            if (_vorbis) {
                _inputPos = consumed;
                return FMCODEC_OK;
            }
            if (error == VORBIS_outofmem) {
                // The arena is too small for this stream's setup: a larger one.
                // Past the limit, the stream asks for more than any sound needs.
                if (_arenaSize >= k_arenaMax) return FMCODEC_BAD_FILE;
                if (!_setArena(_arenaSize * 2)) return FMCODEC_NO_MEMORY;
                continue;
            }
            if (error != VORBIS_need_more_data) return FMCODEC_BAD_FILE;
        }
        if (!_fill()) return _inputSize >= k_inputMax || _eof ? FMCODEC_BAD_FILE : FMCODEC_NO_MEMORY;
    }
}

void fmOggDecoder::_findLength() {
    // Backwards from the end of the file in small steps: the last page of a
    // stream starts at most one page (64 KiB and its header) before the end.
    if (_io.seek(_io.handle, 0, 2) != 0) return;
    const int size = _io.tell(_io.handle);
    if (size <= 0) return;
    const int step = 4096, header = 27;
    unsigned char buf[step + header];
    int end = size;  // the window is [end - got, end)
    while (end > 0 && size - end < k_tailScan) {
        const int start = end > step ? end - step : 0;
        const int want = (end - start) + (end < size ? header : 0);  // overlap the previous window
        if (_io.seek(_io.handle, start, 0) != 0) return;
        int got = 0;
        while (got < want) {
            const int n = _io.read(buf + got, want - got, _io.handle);
            if (n <= 0) break;
            got += n;
        }
        // The last page header of our stream that has a granule position.
        for (int i = got - header; i >= 0; --i) {
            if (memcmp(buf + i, "OggS", 4) != 0 || buf[i + 4] != 0) continue;
            if (readLE32(buf + i + 14) != _serial) continue;
            const unsigned int lo = readLE32(buf + i + 6), hi = readLE32(buf + i + 10);
            if (lo == 0xFFFFFFFFu && hi == 0xFFFFFFFFu) continue;  // no packet ends on the page
            if (hi == 0) _length = lo;
            return;
        }
        end = start;
    }
}

int fmOggDecoder::open() {
    _input = (unsigned char*)fmMemAlloc(k_inputStart);
    if (!_input) return FMCODEC_NO_MEMORY;
    _inputSize = k_inputStart;
    _findLength();
    if (!_setArena(k_arenaStart)) return FMCODEC_NO_MEMORY;
    int result = _openDecoder();
    if (result != FMCODEC_OK) return result;
    stb_vorbis_info info = stb_vorbis_get_info(_vorbis);
    // What the decoder needs: its setup, plus scratch memory for the larger of
    // reading the setup and decoding a frame; a little slack for rounding.
    const unsigned int scratch = info.setup_temp_memory_required > info.temp_memory_required
                                     ? info.setup_temp_memory_required
                                     : info.temp_memory_required;
    const int need = (int)((info.setup_memory_required + scratch + 1024 + 4095) & ~4095u);
    if (need < _arenaSize) {
        stb_vorbis_close(_vorbis);
        _vorbis = nullptr;
        if (!_setArena(need)) return FMCODEC_NO_MEMORY;
        result = _openDecoder();
        if (result != FMCODEC_OK) return result;
        info = stb_vorbis_get_info(_vorbis);
    }
    _rate = (int)info.sample_rate;
    _channels = info.channels;
    if (_channels < 1 || _channels > 2 || _rate <= 0) return FMCODEC_BAD_FILE;
    return FMCODEC_OK;
}

bool fmOggDecoder::rewind() {
    // A fresh decoder: the first packets after the headers then decode exactly
    // as they did the first time, which keeps a looping stream seamless.
    if (_vorbis) stb_vorbis_close(_vorbis);
    _vorbis = nullptr;
    return _openDecoder() == FMCODEC_OK;
}

// @section decoding

inline short toSample(float v) {
    int s = (int)lrintf(v * 32768.0f);
    return (short)(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
}

int fmOggDecoder::read(short* out, int frames) {
    if (!_vorbis) return -1;
    int done = 0;
    while (done < frames) {
        if (_length && _decoded >= _length) break;
        if (_pendingPos < _pendingCount) {
            int n = _pendingCount - _pendingPos;
            if (n > frames - done) n = frames - done;
            if (_length && n > (int)(_length - _decoded)) n = (int)(_length - _decoded);
            for (int i = 0; i < n; ++i) {
                for (int c = 0; c < _channels; ++c) *out++ = toSample(_pending[c][_pendingPos + i]);
            }
            _pendingPos += n;
            _decoded += n;
            done += n;
            continue;
        }
        int channels = 0, samples = 0;
        float** output = nullptr;
        const int used = stb_vorbis_decode_frame_pushdata(_vorbis, _input + _inputPos, _inputUsed - _inputPos,
                                                          &channels, &output, &samples);
        _inputPos += used;
        if (samples > 0) {
            _pending = output;
            _pendingCount = samples;
            _pendingPos = 0;
        } else if (used == 0) {
            if (!_fill()) break;  // the end of the data (or a page too large to hold)
        }
    }
    return done;
}

// @section probing

fmStreamDecoder* openOggStream(const fmFileIO_s& io, int* error) {
    // An Ogg page whose first packet is a Vorbis identification header.
    unsigned char head[27 + 255 + 7];
    if (io.seek(io.handle, 0, 0) != 0) {
        *error = FMCODEC_BAD_FILE;
        return nullptr;
    }
    int got = 0;
    while (got < (int)sizeof(head)) {
        const int n = io.read(head + got, (int)sizeof(head) - got, io.handle);
        if (n <= 0) break;
        got += n;
    }
    if (got < 27 || memcmp(head, "OggS", 4) != 0 || head[4] != 0) {
        *error = FMCODEC_NOT_MINE;
        return nullptr;
    }
    const int segments = head[26];
    if (got < 27 + segments + 7 || memcmp(head + 27 + segments, "\x01vorbis", 7) != 0) {
        *error = FMCODEC_NOT_MINE;  // Ogg, but not Vorbis
        return nullptr;
    }
    return fmCodecCreate<fmOggDecoder>(error, io, readLE32(head + 14));
}

fmCodec_s s_oggCodec = {"ogg", openOggStream, nullptr, nullptr};
fmCodecRegistrar s_oggRegistrar(&s_oggCodec);

}  // namespace
