// Streams: WAV decoding, the end callback, seamless loops, reads through the
// file callbacks; modules of formats nobody can render.
#include "FmodTest.h"
#include "codecs/test_modules.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <thread>

using namespace fmtest;

namespace {

const int RATE = 44100;

struct EndLog {
    int calls = 0;
    DWORD thread = 0;
    FSOUND_STREAM* stream = nullptr;
};

signed char FMOD_CALL onEnd(FSOUND_STREAM* stream, void* buff, int len, void* user) {
    EndLog* log = (EndLog*)user;
    ++log->calls;
    log->thread = GetCurrentThreadId();
    log->stream = stream;
    EXPECT_EQ(buff, nullptr);
    EXPECT_EQ(len, 0);
    return 1;
}

class Streams : public Engine {};

TEST_F(Streams, WavFormatsDecodeToTheirLength) {
    struct Case {
        int channels, bits, rate, frames;
    } cases[] = {{1, 16, 44100, 22050}, {2, 16, 22050, 11025}, {1, 8, 11025, 5513}, {2, 8, 48000, 4800}};
    ASSERT_TRUE(open());
    for (const Case& c : cases) {
        std::vector<unsigned char> data((size_t)c.frames * c.channels * c.bits / 8, c.bits == 8 ? 128 + 40 : 0);
        if (c.bits == 16)
            for (size_t i = 1; i < data.size(); i += 2) data[i] = 0x10;  // 4096 + low byte 0
        std::string path = writeTemp("len.wav", wavFile(c.rate, c.channels, c.bits, data));
        FSOUND_STREAM* s = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_OFF, 0, 0);
        ASSERT_NE(s, nullptr) << FSOUND_GetError();
        EXPECT_EQ(FSOUND_Stream_GetLengthMs(s), (int)((long long)c.frames * 1000 / c.rate));
        EndLog log;
        FSOUND_Stream_SetEndCallback(s, onEnd, &log);
        int ch = FSOUND_Stream_Play(FSOUND_FREE, s);
        ASSERT_GE(ch, 0);
        EXPECT_EQ(FSOUND_GetFrequency(ch), c.rate);
        ASSERT_TRUE(FSOUND_SetFrequency(ch, RATE));  // one source frame per output frame
        Output o = render(c.frames / 441 + 3);
        size_t sounding = 0;
        while (sounding < o.frames() && o.left(sounding) != 0) ++sounding;
        EXPECT_EQ(sounding, (size_t)c.frames) << c.channels << "ch " << c.bits << "bit";
        EXPECT_EQ(o.left(300), c.bits == 8 ? 40 * 256 : 4096);  // past the fade-in
        EXPECT_EQ(log.calls, 1);
        EXPECT_FALSE(FSOUND_IsPlaying(ch));
        FSOUND_Stream_Close(s);
        DeleteFileA(path.c_str());
    }
}

TEST_F(Streams, EndCallbackFiresOnceOnTheMixingThread) {
    ASSERT_TRUE(open());
    std::string path = writeTemp("end.wav", wavFile(RATE, 1, 16, bytesOf(sine(500, RATE, RATE / 4, 5000))));
    FSOUND_STREAM* s = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_OFF, 0, 0);
    ASSERT_NE(s, nullptr);
    EndLog log;
    ASSERT_TRUE(FSOUND_Stream_SetEndCallback(s, onEnd, &log));
    int ch = FSOUND_Stream_Play(FSOUND_FREE, s);
    render(20);
    EXPECT_EQ(log.calls, 0);
    EXPECT_TRUE(FSOUND_IsPlaying(ch));
    render(100);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.stream, s);
    EXPECT_EQ(log.thread, GetCurrentThreadId());  // FSOUND_Update's caller mixes here
    EXPECT_FALSE(FSOUND_IsPlaying(ch));
    EXPECT_EQ(FSOUND_Stream_GetTime(s), 250);

    // Played again, it starts from the beginning and ends once more.
    ch = FSOUND_Stream_Play(FSOUND_FREE, s);
    Output o = render(5);
    EXPECT_GT(peak(o, 0, 0, o.frames()), 4000);
    render(100);
    EXPECT_EQ(log.calls, 2);

    // Stopped by hand: no callback.
    ch = FSOUND_Stream_Play(FSOUND_FREE, s);
    render(2);
    FSOUND_StopSound(ch);
    render(50);
    EXPECT_EQ(log.calls, 2);
    ASSERT_TRUE(FSOUND_Stream_Close(s));
    DeleteFileA(path.c_str());
}

signed char FMOD_CALL closeItself(FSOUND_STREAM* stream, void*, int, void* user) {
    ++*(int*)user;
    FSOUND_Stream_Close(stream);  // the stream stays valid until the callback returns
    return 1;
}

TEST_F(Streams, EndCallbackMayCloseItsStream) {
    ASSERT_TRUE(open());
    installCountingCallbacks();
    std::string path = writeTemp("self.wav", wavFile(RATE, 1, 16, bytesOf(std::vector<short>(2000, 99))));
    FSOUND_STREAM* s = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_OFF, 0, 0);
    ASSERT_NE(s, nullptr);
    int calls = 0;
    FSOUND_Stream_SetEndCallback(s, closeItself, &calls);
    FSOUND_Stream_Play(FSOUND_FREE, s);
    render(10);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(g_files.openFiles, 0);  // closed, file and all
    EXPECT_FALSE(FSOUND_Stream_Play(FSOUND_FREE, s) >= 0);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    DeleteFileA(path.c_str());
}

TEST_F(Streams, LoopingStreamRepeatsWithoutAGap) {
    ASSERT_TRUE(open());
    // An odd length, so that loop seams fall inside blocks and decode chunks.
    std::vector<short> ramp(12345);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = (short)(i % 20000 + 1);
    std::string path = writeTemp("loop.wav", wavFile(RATE, 1, 16, bytesOf(ramp)));
    FSOUND_STREAM* s = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_NORMAL, 0, 0);
    ASSERT_NE(s, nullptr);
    EndLog log;
    FSOUND_Stream_SetEndCallback(s, onEnd, &log);
    int underruns = fmTest_StreamUnderruns();
    int ch = FSOUND_Stream_Play(FSOUND_FREE, s);
    EXPECT_EQ(FSOUND_GetLoopMode(ch), (unsigned)FSOUND_LOOP_NORMAL);
    Output o = render(300);                    // three seconds, more than ten loops
    for (size_t f = 300; f < o.frames(); ++f)  // past the fade-in
        ASSERT_EQ(o.left(f), ramp[f % ramp.size()]) << "frame " << f;
    EXPECT_EQ(fmTest_StreamUnderruns(), underruns);
    EXPECT_EQ(log.calls, 0);
    EXPECT_TRUE(FSOUND_IsPlaying(ch));
    FSOUND_Stream_Close(s);
    EXPECT_FALSE(FSOUND_IsPlaying(ch));
    DeleteFileA(path.c_str());
}

TEST_F(Streams, EveryReadGoesThroughTheCallbacks) {
    ASSERT_TRUE(open());
    installCountingCallbacks();
    std::string path = writeTemp("cb.wav", wavFile(RATE, 2, 16, bytesOf(sine(300, RATE, 2 * RATE, 3000))));  // 1 s
    FSOUND_STREAM* s = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_OFF, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(g_files.opens, 1);
    EXPECT_GT(g_files.reads, 0);
    FSOUND_Stream_Play(FSOUND_FREE, s);
    int before = g_files.reads;
    render(120);
    EXPECT_GT(g_files.reads, before);  // decoding went on through the callbacks
    EXPECT_EQ(g_files.openFiles, 1);
    FSOUND_Stream_Close(s);
    EXPECT_EQ(g_files.closes, 1);
    EXPECT_EQ(g_files.openFiles, 0);

    // A file the callbacks cannot open: the engine never looks elsewhere.
    EXPECT_EQ(FSOUND_Stream_Open("no such file.wav", 0, 0, 0), nullptr);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_FILE_NOTFOUND);
    EXPECT_EQ(g_files.opens, 2);
    DeleteFileA(path.c_str());
}

TEST_F(Streams, BadFilesAreRefusedWithTheirError) {
    ASSERT_TRUE(open());
    std::vector<unsigned char> good = wavFile(RATE, 1, 16, bytesOf(std::vector<short>(100, 5)));
    std::vector<unsigned char> truncated(good.begin(), good.begin() + 30);  // inside the format chunk
    std::vector<unsigned char> junk(400, 'x');
    std::vector<unsigned char> midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
    // Chunk sizes that run past the end: a format chunk whose skip, taken as
    // a signed seek, led back to itself for ever; another chunk too long.
    std::vector<unsigned char> backwards = good, longChunk = good;
    const unsigned char huge[4] = {0xF8, 0xFF, 0xFF, 0xFF};
    memcpy(&backwards[16], huge, 4);
    const unsigned char list[8] = {'L', 'I', 'S', 'T', 0x00, 0x10, 0x00, 0x00};
    longChunk.insert(longChunk.begin() + 36, list, list + 8);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        int error;
    } cases[] = {{"trunc.wav", truncated, FMOD_ERR_FILE_BAD},
                 {"junk.ogg", junk, FMOD_ERR_FILE_FORMAT},
                 {"song.mid", midi, FMOD_ERR_FILE_FORMAT},
                 {"backwards.wav", backwards, FMOD_ERR_FILE_BAD},
                 {"longchunk.wav", longChunk, FMOD_ERR_FILE_BAD}};
    for (const Case& c : cases) {
        std::string path = writeTemp(c.name, c.bytes);
        EXPECT_EQ(FSOUND_Stream_Open(path.c_str(), 0, 0, 0), nullptr) << c.name;
        EXPECT_EQ(FSOUND_GetError(), c.error) << c.name;
        DeleteFileA(path.c_str());
    }
    // Modules of formats nobody renders fail the same way.
    std::string path = writeTemp("song.mid", midi);
    EXPECT_EQ(FMUSIC_LoadSong(path.c_str()), nullptr);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_FILE_FORMAT);
    EXPECT_EQ(FMUSIC_LoadSong("missing.xm"), nullptr);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_FILE_NOTFOUND);
    DeleteFileA(path.c_str());
}

// A data chunk longer than the file (a recording cut short) plays what is there.
TEST_F(Streams, DataChunkPastTheEndPlaysWhatTheFileHolds) {
    ASSERT_TRUE(open());
    std::vector<unsigned char> wav = wavFile(RATE, 1, 16, bytesOf(std::vector<short>(4410, 9)));
    const unsigned char unknown[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    memcpy(&wav[40], unknown, 4);
    FSOUND_STREAM* s = FSOUND_Stream_Open((const char*)wav.data(), FSOUND_LOADMEMORY, 0, (int)wav.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(FSOUND_Stream_GetLengthMs(s), 100);
    FSOUND_Stream_Close(s);
}

TEST_F(Streams, StreamFromMemory) {
    ASSERT_TRUE(open());
    std::vector<unsigned char> wav = wavFile(RATE, 1, 16, bytesOf(std::vector<short>(4410, 1234)));
    FSOUND_STREAM* s = FSOUND_Stream_Open((const char*)wav.data(), FSOUND_LOADMEMORY, 0, (int)wav.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(FSOUND_Stream_GetLengthMs(s), 100);
    FSOUND_Stream_Play(FSOUND_FREE, s);
    Output o = render(2);
    EXPECT_EQ(o.left(300), 1234);  // past the fade-in
    FSOUND_Stream_Close(s);
}

void closeStreamTap(const short*, int, void* user) {
    FSOUND_STREAM** s = (FSOUND_STREAM**)user;
    if (*s) FSOUND_Stream_Close(*s);
    *s = nullptr;
}

TEST_F(Streams, StreamClosedBeforeItsEndIsReportedReportsNothing) {
    ASSERT_TRUE(open());
    installCountingCallbacks();
    std::string path = writeTemp("late.wav", wavFile(RATE, 1, 16, bytesOf(std::vector<short>(100, 3))));
    FSOUND_STREAM* s = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_OFF, 0, 0);
    ASSERT_NE(s, nullptr);
    EndLog log;
    FSOUND_Stream_SetEndCallback(s, onEnd, &log);
    FSOUND_Stream_Play(FSOUND_FREE, s);
    // The stream ends in the first block; the tap runs after the mix and
    // before the report, where another thread may close the stream.
    FSOUND_STREAM* closing = s;
    fmTest_SetTap(closeStreamTap, &closing);
    FSOUND_Update();
    EXPECT_EQ(closing, nullptr);
    EXPECT_EQ(log.calls, 0);
    EXPECT_EQ(g_files.openFiles, 0);
    DeleteFileA(path.c_str());
}

// File callbacks whose reads can be held at a gate, to catch the engine
// closing a file that another thread is still reading.
struct Gate {
    HANDLE reading = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    volatile bool armed = false;
    volatile bool inRead = false;
    volatile bool closedWhileReading = false;
    volatile int openFiles = 0;
    ~Gate() {
        CloseHandle(reading);
        CloseHandle(go);
    }
};
Gate* g_gate = nullptr;

void* FMOD_CALL gateOpen(const char* name) {
    FILE* f = fopen(name, "rb");
    if (f) ++g_gate->openFiles;
    return f;
}
void FMOD_CALL gateClose(void* h) {
    if (g_gate->inRead) g_gate->closedWhileReading = true;
    --g_gate->openFiles;
    fclose((FILE*)h);
}
int FMOD_CALL gateRead(void* buffer, int size, void* h) {
    g_gate->inRead = true;
    if (g_gate->armed) {
        SetEvent(g_gate->reading);
        WaitForSingleObject(g_gate->go, 10000);
    }
    int n = (int)fread(buffer, 1, (size_t)size, (FILE*)h);
    g_gate->inRead = false;
    return n;
}
int FMOD_CALL gateSeek(void* h, int pos, signed char mode) {
    return fseek((FILE*)h, pos, mode == 1 ? SEEK_CUR : mode == 2 ? SEEK_END : SEEK_SET);
}
int FMOD_CALL gateTell(void* h) { return (int)ftell((FILE*)h); }

// A call parked inside the engine (its read held at the gate) when the
// engine closes on another thread: FSOUND_Close waits for it, the call fails
// as uninitialised, FSOUND_Init meanwhile is refused, and once Close returns
// nothing of the engine is left in the pool or runs there.
TEST_F(Streams, ClosingTheEngineWaitsForCallsUnderWay) {
    enum e_Call { OPEN_STREAM, PLAY_AGAIN, LOAD_SONG, UPDATE };
    struct Case {
        const char* name;
        e_Call call;
    } cases[] = {{"Stream_Open", OPEN_STREAM},
                 {"Stream_Play of a played-out stream", PLAY_AGAIN},
                 {"FMUSIC_LoadSong", LOAD_SONG},
                 {"FSOUND_Update decoding", UPDATE}};
    std::string wav = writeTemp("gate.wav", wavFile(RATE, 1, 16, bytesOf(std::vector<short>(441, 5))));
    std::string mod = writeTemp("gate.mod", testmod::makeMod(-1));
    std::vector<char> pool(1 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        g_gate = &gate;
        ASSERT_TRUE(FSOUND_SetMemorySystem(pool.data(), (int)pool.size(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(open());
        FSOUND_File_SetCallbacks(gateOpen, gateClose, gateRead, gateSeek, gateTell);
        FSOUND_STREAM* s = nullptr;
        if (c.call == PLAY_AGAIN || c.call == UPDATE) {
            // Looping, Update keeps decoding it; once, it plays out, and
            // playing it again decodes on the caller's thread.
            s = FSOUND_Stream_Open(wav.c_str(), c.call == UPDATE ? FSOUND_LOOP_NORMAL : FSOUND_LOOP_OFF, 0, 0);
            ASSERT_NE(s, nullptr);
            FSOUND_Stream_Play(FSOUND_FREE, s);
            if (c.call == PLAY_AGAIN) render(5);
        }
        gate.armed = true;
        HANDLE returned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        int error = 0;
        bool failed = false;
        std::thread caller([&] {
            switch (c.call) {
            case OPEN_STREAM: failed = FSOUND_Stream_Open(wav.c_str(), 0, 0, 0) == nullptr; break;
            case PLAY_AGAIN: failed = FSOUND_Stream_Play(FSOUND_FREE, s) == -1; break;
            case LOAD_SONG: failed = FMUSIC_LoadSong(mod.c_str()) == nullptr; break;
            case UPDATE:  // decodes once a quarter of the feed is free
                for (int i = 0; i < 100; ++i) FSOUND_Update();
                failed = true;
                break;
            }
            error = FSOUND_GetError();
            SetEvent(returned);
        });
        ASSERT_EQ(WaitForSingleObject(gate.reading, 10000), WAIT_OBJECT_0);
        HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::thread closer([&] {
            FSOUND_Close();
            SetEvent(closed);
        });
        while (FSOUND_GetOutputRate() != 0)  // the engine is closing
            Sleep(1);
        EXPECT_FALSE(FSOUND_Init(44100, 8, 0));
        EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_BUSY);
        EXPECT_FALSE(FSOUND_SetMemorySystem(nullptr, 0, nullptr, nullptr, nullptr));
        EXPECT_EQ(WaitForSingleObject(closed, 200), (DWORD)WAIT_TIMEOUT) << "Close returned under a call";
        SetEvent(gate.go);
        closer.join();
        // Close has returned: the call had left, and the pool is all free.
        EXPECT_EQ(WaitForSingleObject(returned, 0), WAIT_OBJECT_0);
        unsigned current = 1, peak = 0;
        FSOUND_GetMemoryStats(&current, &peak);
        EXPECT_EQ(current, 0u);
        memset(pool.data(), 0xCC, pool.size());
        caller.join();
        EXPECT_TRUE(failed);
        if (c.call != UPDATE) {
            EXPECT_EQ(error, FMOD_ERR_UNINITIALIZED);
        }
        EXPECT_FALSE(gate.closedWhileReading);
        EXPECT_EQ(gate.openFiles, 0);
        CloseHandle(returned);
        CloseHandle(closed);
        g_gate = nullptr;
        // The engine opens again once the close is done.
        ASSERT_TRUE(open());
        FSOUND_Close();
        FSOUND_SetMemorySystem(nullptr, 0, nullptr, nullptr, nullptr);
    }
    DeleteFileA(wav.c_str());
    DeleteFileA(mod.c_str());
}

int g_closeError = -1;

signed char FMOD_CALL closeEngineOnEnd(FSOUND_STREAM*, void*, int, void*) {
    FSOUND_Close();
    g_closeError = FSOUND_GetError();
    return 1;
}

// A callback made inside a call cannot close the engine: it would wait for
// itself.
TEST_F(Streams, CloseFromInsideACallIsRefused) {
    ASSERT_TRUE(open());
    std::string path = writeTemp("short.wav", wavFile(RATE, 1, 16, bytesOf(std::vector<short>(100, 3))));
    FSOUND_STREAM* s = FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_OFF, 0, 0);
    ASSERT_NE(s, nullptr);
    g_closeError = -1;
    FSOUND_Stream_SetEndCallback(s, closeEngineOnEnd, nullptr);
    FSOUND_Stream_Play(FSOUND_FREE, s);
    render(3);
    EXPECT_EQ(g_closeError, FMOD_ERR_BUSY);
    EXPECT_NE(FSOUND_GetOutputRate(), 0);  // still open
    FSOUND_Stream_Close(s);
    DeleteFileA(path.c_str());
}

TEST_F(Streams, ClosingTheEngineClosesOpenStreams) {
    ASSERT_TRUE(open());
    installCountingCallbacks();
    std::string path = writeTemp("left.wav", wavFile(RATE, 1, 16, bytesOf(std::vector<short>(44100, 7))));
    ASSERT_NE(FSOUND_Stream_Open(path.c_str(), FSOUND_LOOP_NORMAL, 0, 0), nullptr);
    FSOUND_Close();
    EXPECT_EQ(g_files.openFiles, 0);
    DeleteFileA(path.c_str());
}

}  // namespace
