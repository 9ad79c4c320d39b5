// Small tracker modules built byte by byte, one per format (MOD, S3M, XM, IT),
// all playing the same song: three orders (patterns 0, 1, 2) of four rows at
// speed 1 (20 ms a row at the default 125 BPM), a looping square wave struck
// on channel 0 at the start of each order. Orders 0 and 1 end with a pattern
// break; order 2 breaks too, so that the song ends after 0.24 s, or jumps back
// to order `jumpTo` (Bxx), so that the song loops by itself.
#pragma once

#include <cstring>
#include <string>
#include <vector>

namespace testmod {

enum e_Format { MOD, S3M, XM, IT };

inline const char* formatName(e_Format f) { return f == MOD ? "mod" : f == S3M ? "s3m" : f == XM ? "xm" : "it"; }

const int k_orders = 3;
const int k_rowsPlayed = 4;  ///< rows of each order before its break or jump
const int k_songMs = k_orders * k_rowsPlayed * 20;

/// Little byte writer: appends, and patches at an offset.
struct Bytes {
    std::vector<unsigned char> v;
    size_t size() const { return v.size(); }
    void u8(int x) { v.push_back((unsigned char)x); }
    void u16(int x) {
        u8(x);
        u8(x >> 8);
    }
    void u32(unsigned int x) {
        u16((int)(x & 0xFFFF));
        u16((int)(x >> 16));
    }
    void u16be(int x) {
        u8(x >> 8);
        u8(x);
    }
    void text(const char* s, size_t width) {
        const size_t n = strlen(s);
        for (size_t i = 0; i < width; ++i) u8(i < n ? s[i] : 0);
    }
    void zeros(size_t n) { v.insert(v.end(), n, 0); }
    void alignTo(size_t n) {
        while (v.size() % n) u8(0);
    }
    void put16(size_t at, int x) {
        v[at] = (unsigned char)x;
        v[at + 1] = (unsigned char)(x >> 8);
    }
    void put32(size_t at, unsigned int x) {
        put16(at, (int)(x & 0xFFFF));
        put16(at + 2, (int)(x >> 16));
    }
};

const int k_wave = 64;  ///< bytes of the square wave
inline int squareSample(int i) { return (i / 8) % 2 ? -100 : 100; }

/// The effect that ends order `o`: (is a jump, target order).
inline bool endsWithJump(int o, int jumpTo) { return o == k_orders - 1 && jumpTo >= 0; }

inline std::vector<unsigned char> makeMod(int jumpTo) {
    Bytes b;
    b.text("test song", 20);
    // Sample 1, then 30 empty ones. Lengths are in 16-bit words.
    b.text("square", 22);
    b.u16be(k_wave / 2);
    b.u8(0);   // finetune
    b.u8(64);  // volume
    b.u16be(0);
    b.u16be(k_wave / 2);
    for (int s = 1; s < 31; ++s) {
        b.zeros(22 + 2 + 2 + 2);
        b.u16be(1);  // loop length 1: no loop
    }
    b.u8(k_orders);
    b.u8(127);
    for (int o = 0; o < 128; ++o) b.u8(o < k_orders ? o : 0);
    b.text("M.K.", 4);
    for (int p = 0; p < k_orders; ++p) {
        for (int row = 0; row < 64; ++row) {
            for (int ch = 0; ch < 4; ++ch) {
                int period = 0, sample = 0, fx = 0, param = 0;
                if (row == 0 && ch == 0) {
                    period = 428 - 50 * p;
                    sample = 1;
                }
                if (row == 0 && ch == 1) {
                    fx = 0xF;
                    param = 1;
                }
                if (row == k_rowsPlayed - 1 && ch == 1) {
                    fx = endsWithJump(p, jumpTo) ? 0xB : 0xD;
                    param = endsWithJump(p, jumpTo) ? jumpTo : 0;
                }
                b.u8((sample & 0xF0) | (period >> 8));
                b.u8(period);
                b.u8(((sample & 0x0F) << 4) | fx);
                b.u8(param);
            }
        }
    }
    for (int i = 0; i < k_wave; ++i) b.u8(squareSample(i) & 0xFF);
    return b.v;
}

inline std::vector<unsigned char> makeS3m(int jumpTo) {
    Bytes b;
    b.text("test song", 28);
    b.u8(0x1A);
    b.u8(16);  // module
    b.u16(0);
    b.u16(k_orders);
    b.u16(1);         // instruments
    b.u16(k_orders);  // patterns
    b.u16(0);         // flags
    b.u16(0x1320);    // made by
    b.u16(2);         // unsigned samples
    b.text("SCRM", 4);
    b.u8(64);    // global volume
    b.u8(1);     // speed
    b.u8(125);   // tempo
    b.u8(0xB0);  // stereo, master volume
    b.u8(0);
    b.u8(0);  // no default pans
    b.zeros(8);
    b.u16(0);
    for (int ch = 0; ch < 32; ++ch) b.u8(ch < 4 ? (ch % 2 ? 8 + ch / 2 : ch / 2) : 255);
    for (int o = 0; o < k_orders; ++o) b.u8(o);
    const size_t insPtr = b.size();
    b.u16(0);
    const size_t patPtr = b.size();
    for (int p = 0; p < k_orders; ++p) b.u16(0);

    b.alignTo(16);
    const size_t ins = b.size();
    b.put16(insPtr, (int)(ins / 16));
    b.u8(1);  // sample
    b.text("square.raw", 12);
    b.zeros(3);  // data pointer, patched below
    b.u32(k_wave);
    b.u32(0);
    b.u32(k_wave);
    b.u8(64);
    b.u8(0);
    b.u8(0);
    b.u8(1);  // loops
    b.u32(8363);
    b.zeros(12);
    b.text("square", 28);
    b.text("SCRS", 4);

    b.alignTo(16);
    const size_t data = b.size();
    b.v[ins + 0x0D] = (unsigned char)((data / 16) >> 16);
    b.put16(ins + 0x0E, (int)((data / 16) & 0xFFFF));
    for (int i = 0; i < k_wave; ++i) b.u8((squareSample(i) + 128) & 0xFF);

    for (int p = 0; p < k_orders; ++p) {
        b.alignTo(16);
        const size_t at = b.size();
        b.put16(patPtr + 2 * p, (int)(at / 16));
        b.u16(0);  // packed length, patched below
        for (int row = 0; row < 64; ++row) {
            if (row == 0) {
                b.u8(0x20 | 0);  // channel 0: note and instrument
                b.u8(0x40 + p * 2);
                b.u8(1);
                b.u8(0x80 | 1);  // channel 1: command A (speed)
                b.u8(1);
                b.u8(1);
            }
            if (row == k_rowsPlayed - 1) {
                b.u8(0x80 | 1);
                b.u8(endsWithJump(p, jumpTo) ? 2 : 3);  // B jump, C break
                b.u8(endsWithJump(p, jumpTo) ? jumpTo : 0);
            }
            b.u8(0);  // end of row
        }
        b.put16(at, (int)(b.size() - at));
    }
    return b.v;
}

inline std::vector<unsigned char> makeXm(int jumpTo) {
    Bytes b;
    b.text("Extended Module: ", 17);
    b.text("test song", 20);
    b.u8(0x1A);
    b.text("byte by byte", 20);
    b.u16(0x0104);
    b.u32(276);  // header size from here
    b.u16(k_orders);
    b.u16(0);         // restart
    b.u16(4);         // channels
    b.u16(k_orders);  // patterns
    b.u16(1);         // instruments
    b.u16(1);         // linear frequencies
    b.u16(1);         // speed
    b.u16(125);
    for (int o = 0; o < 256; ++o) b.u8(o < k_orders ? o : 0);
    for (int p = 0; p < k_orders; ++p) {
        b.u32(9);
        b.u8(0);
        b.u16(k_rowsPlayed);
        const size_t sizeAt = b.size();
        b.u16(0);
        const size_t start = b.size();
        for (int row = 0; row < k_rowsPlayed; ++row) {
            for (int ch = 0; ch < 4; ++ch) {
                int note = 0, ins = 0, fx = 0, param = 0;
                if (row == 0 && ch == 0) {
                    note = 49 + 2 * p;
                    ins = 1;
                }
                if (row == 0 && ch == 1) {
                    fx = 0xF;
                    param = 1;
                }
                if (row == k_rowsPlayed - 1 && ch == 1) {
                    fx = endsWithJump(p, jumpTo) ? 0xB : 0xD;
                    param = endsWithJump(p, jumpTo) ? jumpTo : 0;
                }
                b.u8(note);
                b.u8(ins);
                b.u8(0);
                b.u8(fx);
                b.u8(param);
            }
        }
        b.put16(sizeAt, (int)(b.size() - start));
    }
    // One instrument with one sample.
    const size_t ins = b.size();
    b.u32(263);
    b.text("square", 22);
    b.u8(0);
    b.u16(1);
    b.u32(40);
    b.zeros(263 - (b.size() - ins));
    b.u32(k_wave);
    b.u32(0);
    b.u32(k_wave);
    b.u8(64);
    b.u8(0);
    b.u8(1);  // forward loop, 8-bit
    b.u8(128);
    b.u8(0);
    b.u8(0);
    b.text("square", 22);
    int last = 0;  // delta coded
    for (int i = 0; i < k_wave; ++i) {
        b.u8((squareSample(i) - last) & 0xFF);
        last = squareSample(i);
    }
    return b.v;
}

inline std::vector<unsigned char> makeIt(int jumpTo) {
    Bytes b;
    b.text("IMPM", 4);
    b.text("test song", 26);
    b.u16(0x1004);
    b.u16(k_orders + 1);  // orders, with the end marker
    b.u16(0);             // instruments
    b.u16(1);             // samples
    b.u16(k_orders);      // patterns
    b.u16(0x0214);
    b.u16(0x0214);
    b.u16(1 | 8);  // stereo, linear slides
    b.u16(0);
    b.u8(128);  // global volume
    b.u8(48);   // mix volume
    b.u8(1);    // speed
    b.u8(125);  // tempo
    b.u8(128);
    b.u8(0);
    b.u16(0);
    b.u32(0);
    b.u32(0);
    for (int ch = 0; ch < 64; ++ch) b.u8(ch < 4 ? 32 : 32 | 128);  // centre; unused channels off
    for (int ch = 0; ch < 64; ++ch) b.u8(64);
    for (int o = 0; o < k_orders; ++o) b.u8(o);
    b.u8(255);
    const size_t smpPtr = b.size();
    b.u32(0);
    const size_t patPtr = b.size();
    for (int p = 0; p < k_orders; ++p) b.u32(0);

    const size_t smp = b.size();
    b.put32(smpPtr, (unsigned int)smp);
    b.text("IMPS", 4);
    b.text("square.raw", 12);
    b.u8(0);
    b.u8(64);
    b.u8(1 | 16);  // data present, looping, 8-bit
    b.u8(64);
    b.text("square", 26);
    b.u8(1);  // signed
    b.u8(0);
    b.u32(k_wave);
    b.u32(0);
    b.u32(k_wave);
    b.u32(8363);
    b.u32(0);
    b.u32(0);
    const size_t dataPtr = b.size();
    b.u32(0);
    b.u32(0);  // vibrato
    for (int p = 0; p < k_orders; ++p) {
        b.put32(patPtr + 4 * p, (unsigned int)b.size());
        const size_t at = b.size();
        b.u16(0);  // packed length, patched below
        b.u16(k_rowsPlayed);
        b.u32(0);
        for (int row = 0; row < k_rowsPlayed; ++row) {
            if (row == 0) {
                b.u8(1 | 128);  // channel 1 (0), mask follows
                b.u8(1 | 2);    // note, instrument
                b.u8(60 + 2 * p);
                b.u8(1);
                b.u8(2 | 128);  // channel 2 (1)
                b.u8(8);        // command
                b.u8(1);        // A: speed
                b.u8(1);
            }
            if (row == k_rowsPlayed - 1) {
                b.u8(2 | 128);
                b.u8(8);
                b.u8(endsWithJump(p, jumpTo) ? 2 : 3);  // B jump, C break
                b.u8(endsWithJump(p, jumpTo) ? jumpTo : 0);
            }
            b.u8(0);
        }
        b.put16(at, (int)(b.size() - at - 8));
    }
    b.put32(dataPtr, (unsigned int)b.size());
    for (int i = 0; i < k_wave; ++i) b.u8(squareSample(i) & 0xFF);
    return b.v;
}

/// The song in a format; `jumpTo` < 0: the song ends, else order 2 jumps back to it.
inline std::vector<unsigned char> make(e_Format f, int jumpTo = -1) {
    switch (f) {
    case MOD: return makeMod(jumpTo);
    case S3M: return makeS3m(jumpTo);
    case XM: return makeXm(jumpTo);
    default: return makeIt(jumpTo);
    }
}

}  // namespace testmod
