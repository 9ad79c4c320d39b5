// MPEG audio streams (layers 1, 2 and 3: MP2 and MP3), decoded by libmpg123.
//
// libmpg123 reads through the game's file callbacks (its reader replaced by
// ours) and allocates from the engine's pool, on this decoder's heap list
// (codec_memory.h). It would
// decode almost any data after resynchronising, so the probe here accepts a
// file only when it starts (after an ID3v2 tag) with two consecutive valid
// frame headers. The output format is fixed at the first frame: later frames
// of another rate or channel count are converted by the library. The length
// is given only when the library knows it exactly (an Info/Xing header with
// the encoder's delay and padding), so a gapless MP3 decodes to the length of
// what was encoded.
#include "fm_codec.h"
#include "codec_memory.h"

#include <cstdio>
#include <cstring>

#include <mpg123.h>

namespace {

/// Frame length in bytes of an MPEG audio frame header, 0 if it is not one.
/// `id` receives the fields that stay the same from frame to frame.
int mpegFrameBytes(const unsigned char* h, unsigned int* id) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    static const short s_kbps[5][14] = {
        {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
        {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 layers II, III
    };
    static const int s_rates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const int bitrate = s_kbps[table][bitrateIndex - 1] * 1000;
    const int rate = s_rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    *id = ((unsigned int)h[1] << 8) | (h[2] & 0x0C) | ((h[3] & 0xC0) == 0xC0);  // mono or not
    if (layer == 3) return (12 * bitrate / rate + padding) * 4;
    if (layer == 1 && !mpeg1) return 72 * bitrate / rate + padding;
    return 144 * bitrate / rate + padding;
}

int readFully(const fmFileIO_s& io, unsigned char* buf, int size) {
    int got = 0;
    while (got < size) {
        const int n = io.read(buf + got, size - got, io.handle);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

/// True when frames chain from `offset`: each header valid, of one stream,
/// the next where the previous one's length says (or the end of the file).
bool framesChainAt(const fmFileIO_s& io, int offset, int count) {
    unsigned int first = 0;
    for (int i = 0; i < count; ++i) {
        unsigned char h[4];
        if (io.seek(io.handle, offset, 0) != 0) return false;
        const int got = readFully(io, h, 4);
        if (got == 0 && i > 0) return true;  // a file of fewer frames
        unsigned int id = 0;
        const int bytes = got == 4 ? mpegFrameBytes(h, &id) : 0;
        if (!bytes || (i > 0 && id != first)) return false;
        first = id;
        offset += bytes;
    }
    return true;
}

/// True when the file holds MPEG audio: frames from its start (past ID3v2
/// tags), or, after up to 1 KiB of junk (which libmpg123 skips as well), three
/// frames in a row. Other formats' files (RIFF, Ogg, MIDI) are never taken.
bool looksLikeMpeg(const fmFileIO_s& io) {
    unsigned char h[10];
    int offset = 0;
    for (;;) {  // tags may follow one another
        if (io.seek(io.handle, offset, 0) != 0 || readFully(io, h, 10) != 10) return false;
        if (memcmp(h, "ID3", 3) != 0) break;
        if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return false;
        const int size = (h[6] << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
        offset += 10 + size + ((h[5] & 0x10) ? 10 : 0);
    }
    if (framesChainAt(io, offset, 2)) return true;
    if (!memcmp(h, "RIFF", 4) || !memcmp(h, "OggS", 4) || !memcmp(h, "MThd", 4)) return false;
    const int junk = 1024;
    unsigned char window[junk + 4];
    if (io.seek(io.handle, offset, 0) != 0) return false;
    const int got = readFully(io, window, (int)sizeof(window));
    for (int i = 1; i + 4 <= got; ++i) {
        unsigned int id = 0;
        if (window[i] == 0xFF && mpegFrameBytes(window + i, &id) && framesChainAt(io, offset + i, 3)) return true;
    }
    return false;
}

mpg123_ssize_t readCallback(void* handle, void* buffer, size_t bytes) {
    const fmFileIO_s* io = (const fmFileIO_s*)handle;
    const int n = io->read(buffer, (int)bytes, io->handle);
    return n < 0 ? -1 : n;
}

off_t seekCallback(void* handle, off_t offset, int whence) {
    const fmFileIO_s* io = (const fmFileIO_s*)handle;
    if (io->seek(io->handle, (int)offset, (signed char)whence) != 0) return -1;
    return io->tell(io->handle);
}

class fmMpegDecoder : public fmStreamDecoder {
public:
    explicit fmMpegDecoder(const fmFileIO_s& io) : _io(io) {}
    ~fmMpegDecoder() override {
        fmThirdPartyScope scope(_heap);
        if (_handle) {
            mpg123_close(_handle);
            mpg123_delete(_handle);
        }
    }

    int open();
    int rate() const override { return (int)_rate; }
    int channels() const override { return _channels; }
    unsigned int lengthFrames() const override { return _length; }
    int read(short* out, int frames) override;
    bool rewind() override {
        fmThirdPartyScope scope(_heap);
        if (!_handle || mpg123_seek(_handle, 0, SEEK_SET) != 0) return false;
        _decoded = 0;
        return true;
    }

private:
    int _open();

    fmThirdPartyHeap _heap;  ///< first: outlives the library's handle
    fmFileIO_s _io;          ///< the reader's handle: must keep its address
    mpg123_handle* _handle = nullptr;
    long _rate = 0;
    int _channels = 0;
    unsigned int _length = 0;   ///< frames, 0 if unknown
    unsigned int _decoded = 0;  ///< frames handed out since the start
};

int fmMpegDecoder::open() {
    fmThirdPartyScope scope(_heap);
    const int result = _open();
    if (result == FMCODEC_BAD_FILE && _heap.failures()) return FMCODEC_NO_MEMORY;
    return result;
}

int fmMpegDecoder::_open() {
    // Quiet from the start: the library would print its errors to stderr.
    int err = MPG123_OK;
    mpg123_pars* pars = mpg123_new_pars(&err);
    if (!pars) return FMCODEC_BAD_FILE;
    mpg123_par(pars, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    _handle = mpg123_parnew(pars, nullptr, &err);
    mpg123_delete_pars(pars);
    if (!_handle) return FMCODEC_BAD_FILE;
    if (mpg123_replace_reader_handle(_handle, readCallback, seekCallback, nullptr) != MPG123_OK ||
        _io.seek(_io.handle, 0, 0) != 0 || mpg123_open_handle(_handle, &_io) != MPG123_OK) {
        return FMCODEC_BAD_FILE;
    }
    int encoding = 0;
    if (mpg123_getformat(_handle, &_rate, &_channels, &encoding) != MPG123_OK) return FMCODEC_BAD_FILE;
    if (_rate <= 0 || _channels < 1 || _channels > 2) return FMCODEC_BAD_FILE;
    mpg123_format_none(_handle);
    if (mpg123_format(_handle, _rate, _channels, MPG123_ENC_SIGNED_16) != MPG123_OK) return FMCODEC_BAD_FILE;
    long accurate = 0;
    double unused = 0;
    const off_t length = mpg123_length(_handle);
    // A length past 32 bits (a damaged header, where off_t is wider) is not known.
    if (length > 0 && (unsigned long long)length <= 0xFFFFFFFFull &&
        mpg123_getstate(_handle, MPG123_ACCURATE, &accurate, &unused) == MPG123_OK && accurate) {
        _length = (unsigned int)length;
    }
    return FMCODEC_OK;
}

int fmMpegDecoder::read(short* out, int frames) {
    fmThirdPartyScope scope(_heap);
    // A known length is where the stream ends, even where the file holds
    // frames past what its header counts: the length and the audio agree.
    if (_length) {
        if (_decoded >= _length) return 0;
        if ((unsigned int)frames > _length - _decoded) frames = (int)(_length - _decoded);
    }
    const size_t frameBytes = sizeof(short) * _channels;
    size_t total = 0;
    while (total < frames * frameBytes) {
        size_t done = 0;
        const int result = mpg123_read(_handle, (unsigned char*)out + total, frames * frameBytes - total, &done);
        total += done;
        if (result == MPG123_DONE) break;
        if (result == MPG123_NEW_FORMAT || result == MPG123_OK) {
            if (done == 0 && result == MPG123_OK) break;
            continue;
        }
        if (total == 0) return -1;
        break;
    }
    _decoded += (unsigned int)(total / frameBytes);
    return (int)(total / frameBytes);
}

fmStreamDecoder* openMpegStream(const fmFileIO_s& io, int* error) {
    if (!looksLikeMpeg(io)) {
        *error = FMCODEC_NOT_MINE;
        return nullptr;
    }
    return fmCodecCreate<fmMpegDecoder>(error, io);
}

fmCodec_s s_mpegCodec = {"mpeg", openMpegStream, nullptr, nullptr};
fmCodecRegistrar s_mpegRegistrar(&s_mpegCodec);

}  // namespace
