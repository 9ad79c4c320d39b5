// Reading RIFF WAVE files into loaded sounds.
//
// The file is walked chunk by chunk; every size it claims is checked against
// the bytes the file really holds before anything is allocated, so a damaged
// or hostile header cannot make us allocate or read beyond the file. Only
// integer PCM of 8 or 16 bits, mono or stereo, is taken (also in the
// extensible format's wrapper): that is what a driver can play without
// converting. Chunks other than "fmt " and "data" are skipped.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "File.h"
#include "SoundBase_internal.h"
#include "udLogger.h"

namespace {

enum : unsigned int {
    FORMAT_PCM = 1,
    FORMAT_EXTENSIBLE = 0xFFFE,
    MIN_RATE = 1000,    // below, no sound card plays it; above, a header is
    MAX_RATE = 192000,  // damaged rather than a real recording
    DATA_ALIGN = 16,
};

unsigned int le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned int)p[3] << 24); }
unsigned short le16(const unsigned char* p) { return (unsigned short)(p[0] | (p[1] << 8)); }

// Logs why a sound was refused: one entry per failed load.
void refuse(const char* name, const char* path, const char* why, ...) __attribute__((format(printf, 3, 4)));
void refuse(const char* name, const char* path, const char* why, ...) {
    char reason[256];
    va_list args;
    va_start(args, why);
    vsnprintf(reason, sizeof(reason), why, args);
    va_end(args);
    udLogger::log(2, "Could not load sound ^C00FF00%s^c from ^C00FF00%s^c: %s.\f", name, path, reason);
}

class OpenFile {
public:
    OpenFile(const char* path) : m_file(File::open(path, "rb")) {}
    ~OpenFile() {
        if (m_file) File::close(m_file);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    _TavFileType_s* get() const { return m_file; }

private:
    _TavFileType_s* m_file;
};

}  // namespace

sndSoundRecord_s* SoundBase::loadWaveFile(const char* name, const char* path) {
    OpenFile file(path);
    if (!file.get()) {
        refuse(name, path, "the file could not be opened");
        return nullptr;
    }
    const unsigned long long fileLength = File::getLength(file.get());

    unsigned char riff[12];
    if (File::readBytes(riff, sizeof(riff), file.get()) != sizeof(riff) || memcmp(riff, "RIFF", 4) ||
        memcmp(riff + 8, "WAVE", 4)) {
        refuse(name, path, "it is not a RIFF WAVE file");
        return nullptr;
    }

    unsigned char format[40];
    unsigned int formatSize = 0;
    unsigned long long dataStart = 0, dataSize = 0;
    bool haveFormat = false, haveData = false;
    unsigned long long pos = sizeof(riff);
    // Positions stay within what File::seek can reach.
    while (!(haveFormat && haveData) && pos + 8 <= fileLength && pos <= 0x7FFFFFFFu) {
        unsigned char header[8];
        if (File::seek(file.get(), (int)pos, 0) || File::readBytes(header, 8, file.get()) != 8) break;
        const unsigned long long size = le32(header + 4), body = pos + 8;
        if (!memcmp(header, "fmt ", 4) && !haveFormat) {
            if (size < 16) {
                refuse(name, path, "its format chunk is too short (%u bytes)", (unsigned int)size);
                return nullptr;
            }
            if (body + size > fileLength) {
                refuse(name, path, "the file is truncated in its format chunk");
                return nullptr;
            }
            formatSize = size < sizeof(format) ? (unsigned int)size : sizeof(format);
            if (File::readBytes(format, formatSize, file.get()) != formatSize) break;
            haveFormat = true;
        } else if (!memcmp(header, "data", 4) && !haveData) {
            dataStart = body;
            dataSize = size;
            haveData = true;
        }
        pos = body + size + (size & 1);  // chunks are padded to even sizes
    }
    if (!haveFormat) {
        refuse(name, path, "it has no format chunk");
        return nullptr;
    }
    if (!haveData) {
        refuse(name, path, "it has no data chunk");
        return nullptr;
    }

    unsigned int tag = le16(format);
    // The extensible format names its real format in the first two bytes of
    // its sub-format GUID.
    if (tag == FORMAT_EXTENSIBLE && formatSize >= 26) tag = le16(format + 24);
    const unsigned int channels = le16(format + 2), rate = le32(format + 4);
    const unsigned int blockAlign = le16(format + 12), bits = le16(format + 14);
    if (tag != FORMAT_PCM) {
        refuse(name, path, "its data is not PCM (format %u)", tag);
        return nullptr;
    }
    if (channels == 0 || channels > 2) {
        refuse(name, path, "it has %u channels; only mono and stereo are played", channels);
        return nullptr;
    }
    if (bits != 8 && bits != 16) {
        refuse(name, path, "it has %u-bit samples; only 8 and 16 bits are played", bits);
        return nullptr;
    }
    if (blockAlign != channels * bits / 8) {
        refuse(name, path, "its block align of %u bytes does not fit %u channels of %u bits", blockAlign, channels,
               bits);
        return nullptr;
    }
    if (rate < MIN_RATE || rate > MAX_RATE) {
        refuse(name, path, "its sample rate of %u Hz is out of range (%u to %u)", rate, (unsigned int)MIN_RATE,
               (unsigned int)MAX_RATE);
        return nullptr;
    }
    if (dataStart + dataSize > fileLength) {
        refuse(name, path, "the file is truncated: its data needs %u bytes, %u are there", (unsigned int)dataSize,
               (unsigned int)(fileLength - dataStart));
        return nullptr;
    }
    const unsigned int frames = (unsigned int)(dataSize / blockAlign);
    if (!frames) {
        refuse(name, path, "it holds no samples");
        return nullptr;
    }

    // A trailing partial frame is dropped.
    const unsigned int bytes = frames * blockAlign;
    const unsigned int header = (sizeof(sndSoundRecord_s) + DATA_ALIGN - 1) & ~(DATA_ALIGN - 1u);
    sndSoundRecord_s* record = (sndSoundRecord_s*)SoundBase::alloc(header + bytes);
    if (!record) {
        refuse(name, path, "out of memory for %u bytes", header + bytes);
        return nullptr;
    }
    memset(record, 0, sizeof(*record));
    record->instance.data = (unsigned char*)record + header;
    if (File::seek(file.get(), (int)dataStart, 0) ||
        File::readBytes(record->instance.data, bytes, file.get()) != bytes) {
        SoundBase::free(record);
        refuse(name, path, "the file could not be read");
        return nullptr;
    }
    record->instance.info.rate = rate;
    record->instance.info.channels = (unsigned short)channels;
    record->instance.info.length = frames;
    record->instance.info.blockAlign = (unsigned short)blockAlign;
    record->instance.info.bitsPerSample = (unsigned short)bits;
    record->instance.size = bytes;
    return record;
}
