// WaveBuilder: the bytes of a RIFF WAVE file, well-formed by default, with
// switches to damage it the ways real files are damaged.
#pragma once

#include <cstring>
#include <string>

struct WaveBuilder {
    unsigned int tag = 1;  // PCM
    unsigned int channels = 1;
    unsigned int rate = 22050;
    unsigned int bits = 16;
    int blockAlign = -1;      // -1: channels * bits / 8
    std::string data;         // PCM bytes
    long long dataSize = -1;  // -1: data.size(); otherwise what the header claims
    unsigned int fmtSize = 16;
    bool extensible = false;  // wrap the tag in the extensible format
    bool withFormat = true;
    bool withData = true;
    bool dataFirst = false;  // data chunk before the format chunk
    std::string extraChunk;  // an odd-sized chunk before everything ("LIST")
    const char* riff = "RIFF";
    const char* wave = "WAVE";

    static std::string u32(unsigned int v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
    static std::string u16(unsigned int v) { return std::string{char(v), char(v >> 8)}; }

    std::string bytes() const {
        unsigned int align = blockAlign >= 0 ? (unsigned int)blockAlign : channels * bits / 8;
        std::string fmt =
            u16(extensible ? 0xFFFE : tag) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) + u16(bits);
        if (extensible) {
            // cbSize, valid bits, channel mask, then the sub-format GUID
            // whose first two bytes are the real tag.
            fmt += u16(22) + u16(bits) + u32(channels == 2 ? 3 : 4) + u16(tag) +
                   std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
        }
        fmt.resize(extensible ? 40 : fmtSize, '\0');
        std::string body;
        if (!extraChunk.empty()) {
            body += "LIST" + u32((unsigned int)extraChunk.size()) + extraChunk;
            if (extraChunk.size() & 1) body += '\0';
        }
        std::string fmtChunk = "fmt " + u32((unsigned int)fmt.size()) + fmt;
        std::string dataChunk = "data" + u32(dataSize >= 0 ? (unsigned int)dataSize : (unsigned int)data.size()) + data;
        if (data.size() & 1) dataChunk += '\0';
        if (dataFirst)
            body += (withData ? dataChunk : "") + (withFormat ? fmtChunk : "");
        else
            body += (withFormat ? fmtChunk : "") + (withData ? dataChunk : "");
        return std::string(riff) + u32((unsigned int)body.size() + 4) + wave + body;
    }
};
