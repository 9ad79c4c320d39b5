// The guard added to our copy of the Vorbis decoder at set-up: a damaged
// setup can leave a sparse codebook with no code in use, and so with no
// value table. A read through it finds no code (-1); without the guard the
// decoder then looked up the value of entry -1 in the missing table, a read
// at a wild address (CVE-2023-45682). The decoder is built here on its own,
// as the engine builds it, so that its reading step can be driven directly.
#include <gtest/gtest.h>

#include <cassert>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_VORBIS_NO_PULLDATA_API
#include <stb/stb_vorbis_guarded.h>
#pragma GCC diagnostic pop

namespace {

TEST(VorbisGuard, NoCodeInASparseCodebookWithoutCodesReadsNoValue) {
    static stb_vorbis f;
    static Codebook c;
    memset(&f, 0, sizeof f);
    memset(&c, 0, sizeof c);
    c.entries = 16;
    c.sparse = 1;
    c.sorted_entries = 0;  // nothing in use: no codewords, no value table
    for (int i = 0; i < FAST_HUFFMAN_TABLE_SIZE; ++i) c.fast_huffman[i] = -1;
    f.last_seg = 1;  // the packet holds no more bits
    f.bytes_in_seg = 0;
    stb_vorbis* decoder = &f;
    Codebook* book = &c;
    int value = 0;
    DECODE(value, decoder, book);
    EXPECT_EQ(value, -1);
}

}  // namespace
