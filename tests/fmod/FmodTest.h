// Helpers of the engine's tests: a non-real-time engine whose mixed output
// is collected, test tones, WAV files in memory and on disk, and file
// callbacks that count what the engine reads.
#pragma once

#include "fmod.h"
#include "fmod_testctl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace fmtest {

/// Interleaved stereo output collected from the tap.
struct Output {
    std::vector<short> pcm;
    size_t frames() const { return pcm.size() / 2; }
    short left(size_t f) const { return pcm[2 * f]; }
    short right(size_t f) const { return pcm[2 * f + 1]; }
};

/// Peak of one side (0 left, 1 right) over frames [from, to).
int peak(const Output& o, int side, size_t from, size_t to);
/// Mean of one side over frames [from, to).
double mean(const Output& o, int side, size_t from, size_t to);
/// Rising zero crossings of one side over frames [from, to).
int risingCrossings(const Output& o, int side, size_t from, size_t to);

/// A sine of `hz` at `rate`, `frames` long, amplitude `amp`, 16-bit mono.
std::vector<short> sine(int hz, int rate, int frames, int amp);

/// A RIFF WAVE file image of the given PCM bytes.
std::vector<unsigned char> wavFile(int rate, int channels, int bits, const std::vector<unsigned char>& data);
std::vector<unsigned char> bytesOf(const std::vector<short>& pcm);
/// Writes bytes to a new file in the temporary folder; gives its path.
std::string writeTemp(const std::string& name, const std::vector<unsigned char>& bytes);

/// File callbacks that read files from disk and count every call.
struct FileCounts {
    int opens = 0, closes = 0, reads = 0, seeks = 0, tells = 0;
    int openFiles = 0;
};
extern FileCounts g_files;
void installCountingCallbacks();

/// Fixture: the engine opened with the non-real-time output, 44100 Hz,
/// blocks of 10 ms (441 frames), and a tap collecting every block.
class Engine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /// Opens the engine; false on failure.
    bool open(int channels = 32, int rate = 44100);
    /// Mixes `blocks` blocks (10 ms each) and returns what was mixed in them.
    Output render(int blocks);
    /// A 16-bit mono sample from PCM.
    FSOUND_SAMPLE* sample16(const std::vector<short>& pcm, int rate, unsigned loop = FSOUND_LOOP_OFF);

    Output m_out;
    bool m_open = false;
};

}  // namespace fmtest
