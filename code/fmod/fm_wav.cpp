// The RIFF WAVE stream decoder: integer PCM, 8 or 16 bits, mono or stereo
// (also in a WAVE_FORMAT_EXTENSIBLE header). Other WAVE encodings are left
// to the other decoders. 8-bit WAV data is unsigned; it leaves here as
// signed 16-bit like everything else.
#include "fm_codec.h"

#include <cstring>

namespace {

unsigned le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned)p[3] << 24); }
unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

bool readAll(const fmFileIO_s& io, void* buf, int size) { return io.read(buf, size, io.handle) == size; }

class fmWavDecoder : public fmStreamDecoder {
public:
    fmWavDecoder(const fmFileIO_s& io, int rate, int channels, int bits, unsigned dataStart, unsigned dataBytes)
        : m_io(io), m_rate(rate), m_channels(channels), m_bits(bits), m_dataStart(dataStart),
          m_frameBytes(channels * bits / 8), m_frames(dataBytes / (channels * bits / 8))
    {}
    int rate() const override { return m_rate; }
    int channels() const override { return m_channels; }
    unsigned int lengthFrames() const override { return m_frames; }

    int read(short* out, int frames) override
    {
        if (frames <= 0)
            return 0;
        unsigned left = m_frames - m_done;
        if ((unsigned)frames > left)
            frames = (int)left;
        if (frames == 0)
            return 0;
        int samples = frames * m_channels;
        // 8-bit bytes land in the upper half of `out` and widen downwards.
        unsigned char* raw = m_bits == 16 ? (unsigned char*)out : (unsigned char*)out + samples;
        int got = m_io.read(raw, frames * m_frameBytes, m_io.handle);
        if (got < 0)
            return -1;
        int whole = got / m_frameBytes;
        if (whole < frames)
            m_frames = m_done + whole;  // the file is shorter than its header says
        if (m_bits == 8) {
            for (int i = 0; i < whole * m_channels; ++i)
                out[i] = (short)((raw[i] - 128) * 256);  // a left shift of a negative value is undefined
        }
        m_done += whole;
        return whole;
    }

    bool rewind() override
    {
        if (m_io.seek(m_io.handle, (int)m_dataStart, 0) != 0)
            return false;
        m_done = 0;
        return true;
    }

    // PCM frames sit at fixed offsets: a loop's pass starts where it starts,
    // instead of decoding the file again from its first frame.
    bool seek(unsigned int frame) override
    {
        if (frame > m_frames)
            return false;
        unsigned long long at = (unsigned long long)m_dataStart + (unsigned long long)frame * (unsigned)m_frameBytes;
        if (at > 0x7FFFFFFFu || m_io.seek(m_io.handle, (int)at, 0) != 0)
            return false;
        m_done = frame;
        return true;
    }

private:
    fmFileIO_s m_io;
    int m_rate, m_channels, m_bits;
    unsigned m_dataStart;
    int m_frameBytes;
    unsigned m_frames;
    unsigned m_done = 0;
};

// The file's length, leaving the position at `back`; 0 when it cannot tell.
unsigned fileLength(const fmFileIO_s& io, unsigned back)
{
    int end = io.seek(io.handle, 0, 2) == 0 ? io.tell(io.handle) : -1;
    if (io.seek(io.handle, (int)back, 0) != 0 || end < 0)
        return 0;
    return (unsigned)end;
}

// Chunks are walked with absolute seeks to positions that only grow, and a
// chunk must end inside the file: a damaged size can neither send the walk
// back to a chunk it has read nor past the end.
fmStreamDecoder* openWav(const fmFileIO_s& io, int* error)
{
    unsigned char riff[12];
    *error = FMCODEC_NOT_MINE;
    if (!readAll(io, riff, 12) || memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0)
        return nullptr;
    *error = FMCODEC_BAD_FILE;
    const unsigned length = fileLength(io, 12);
    unsigned pos = 12;
    bool haveFormat = false;
    int channels = 0, bits = 0;
    unsigned rate = 0;
    for (;;) {
        unsigned char chunk[8];
        if (length < 8 || pos > length - 8 || !readAll(io, chunk, 8))
            return nullptr;  // no data chunk
        unsigned size = le32(chunk + 4);
        pos += 8;
        unsigned left = length - pos;
        if (memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return nullptr;
            // Recordings cut short (or written with an unknown length) play
            // what the file holds.
            if (size > left)
                size = left;
            fmWavDecoder* d = new fmWavDecoder(io, (int)rate, channels, bits, pos, size);
            *error = d ? FMCODEC_OK : FMCODEC_NO_MEMORY;
            return d;
        }
        if (size > left)
            return nullptr;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[40];
            if (size < 16)
                return nullptr;
            unsigned take = size < sizeof(fmt) ? size : (unsigned)sizeof(fmt);
            if (!readAll(io, fmt, (int)take))
                return nullptr;
            unsigned tag = le16(fmt);
            channels = (int)le16(fmt + 2);
            rate = le32(fmt + 4);
            bits = (int)le16(fmt + 14);
            if (tag == 0xFFFE && take >= 26)
                tag = le16(fmt + 24);  // sub-format GUID starts with the format tag
            if (tag != 1 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2)) {
                *error = FMCODEC_NOT_MINE;  // a WAVE encoding for another decoder
                return nullptr;
            }
            if (rate == 0 || rate > 768000)
                return nullptr;
            haveFormat = true;
        }
        // The pad byte of an odd-sized chunk may be missing at the very end.
        pos += size + (size & 1 && size < left ? 1 : 0);
        if (io.seek(io.handle, (int)pos, 0) != 0)
            return nullptr;
    }
}

fmCodec_s s_wavCodec = {"wav", openWav, nullptr, nullptr};
fmCodecRegistrar s_wavRegistrar(&s_wavCodec);

}  // namespace
