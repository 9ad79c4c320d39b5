#include "FmodTest.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace fmtest {

FileCounts g_files;

int peak(const Output& o, int side, size_t from, size_t to) {
    int p = 0;
    for (size_t f = from; f < to && f < o.frames(); ++f) p = std::max(p, std::abs((int)o.pcm[2 * f + side]));
    return p;
}

double mean(const Output& o, int side, size_t from, size_t to) {
    double sum = 0;
    size_t n = 0;
    for (size_t f = from; f < to && f < o.frames(); ++f, ++n) sum += o.pcm[2 * f + side];
    return n ? sum / n : 0.0;
}

int risingCrossings(const Output& o, int side, size_t from, size_t to) {
    int n = 0;
    for (size_t f = from + 1; f < to && f < o.frames(); ++f)
        if (o.pcm[2 * (f - 1) + side] < 0 && o.pcm[2 * f + side] >= 0) ++n;
    return n;
}

std::vector<short> sine(int hz, int rate, int frames, int amp) {
    std::vector<short> v((size_t)frames);
    for (int i = 0; i < frames; ++i)
        v[(size_t)i] = (short)std::lround(amp * std::sin(2.0 * 3.14159265358979323846 * hz * i / rate));
    return v;
}

std::vector<unsigned char> bytesOf(const std::vector<short>& pcm) {
    std::vector<unsigned char> b(pcm.size() * 2);
    memcpy(b.data(), pcm.data(), b.size());
    return b;
}

std::vector<unsigned char> wavFile(int rate, int channels, int bits, const std::vector<unsigned char>& data) {
    std::vector<unsigned char> f;
    auto put = [&f](const void* p, size_t n) {
        f.insert(f.end(), (const unsigned char*)p, (const unsigned char*)p + n);
    };
    auto u32 = [&put](uint32_t v) { put(&v, 4); };
    auto u16 = [&put](uint16_t v) { put(&v, 2); };
    put("RIFF", 4);
    u32((uint32_t)(36 + data.size() + (data.size() & 1)));
    put("WAVE", 4);
    put("fmt ", 4);
    u32(16);
    u16(1);
    u16((uint16_t)channels);
    u32((uint32_t)rate);
    u32((uint32_t)(rate * channels * bits / 8));
    u16((uint16_t)(channels * bits / 8));
    u16((uint16_t)bits);
    put("data", 4);
    u32((uint32_t)data.size());
    put(data.data(), data.size());
    if (data.size() & 1) f.push_back(0);
    return f;
}

std::string writeTemp(const std::string& name, const std::vector<unsigned char>& bytes) {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    std::string path = std::string(dir) + "fmod_tests_" + std::to_string(GetCurrentProcessId()) + "_" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}

namespace {

void* FMOD_CALL countOpen(const char* name) {
    ++g_files.opens;
    FILE* f = fopen(name, "rb");
    if (f) ++g_files.openFiles;
    return f;
}

void FMOD_CALL countClose(void* h) {
    ++g_files.closes;
    --g_files.openFiles;
    fclose((FILE*)h);
}

int FMOD_CALL countRead(void* buffer, int size, void* h) {
    ++g_files.reads;
    return (int)fread(buffer, 1, (size_t)size, (FILE*)h);
}

int FMOD_CALL countSeek(void* h, int pos, signed char mode) {
    ++g_files.seeks;
    return fseek((FILE*)h, pos, mode);
}

int FMOD_CALL countTell(void* h) {
    ++g_files.tells;
    return (int)ftell((FILE*)h);
}

void collect(const short* pcm, int frames, void* user) {
    Output* o = (Output*)user;
    o->pcm.insert(o->pcm.end(), pcm, pcm + 2 * frames);
}

}  // namespace

void installCountingCallbacks() {
    g_files = FileCounts();
    FSOUND_File_SetCallbacks(countOpen, countClose, countRead, countSeek, countTell);
}

void Engine::SetUp() {
    fmTest_Reset();
    FSOUND_File_SetCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    FSOUND_SetMemorySystem(nullptr, 0, nullptr, nullptr, nullptr);
}

void Engine::TearDown() {
    FSOUND_Close();
    fmTest_Reset();
    FSOUND_File_SetCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    FSOUND_SetOutput(-1);
    FSOUND_SetBufferSize(200);
    FSOUND_SetMixer(FSOUND_MIXER_AUTODETECT);
}

bool Engine::open(int channels, int rate) {
    FSOUND_SetOutput(FSOUND_OUTPUT_NOSOUND_NONREALTIME);
    FSOUND_SetBufferSize(10);
    m_open = FSOUND_Init(rate, channels, 0) != 0;
    fmTest_SetTap(collect, &m_out);
    return m_open;
}

Output Engine::render(int blocks) {
    size_t start = m_out.pcm.size();
    for (int i = 0; i < blocks; ++i) FSOUND_Update();
    Output o;
    o.pcm.assign(m_out.pcm.begin() + (long)start, m_out.pcm.end());
    return o;
}

FSOUND_SAMPLE* Engine::sample16(const std::vector<short>& pcm, int rate, unsigned loop) {
    FSOUND_SAMPLE* s =
        FSOUND_Sample_Alloc(FSOUND_FREE, (int)pcm.size(), FSOUND_16BITS | FSOUND_MONO | loop, rate, 255, 128, 128);
    if (s) FSOUND_Sample_Upload(s, (void*)pcm.data(), FSOUND_16BITS | FSOUND_MONO | FSOUND_SIGNED);
    return s;
}

}  // namespace fmtest
