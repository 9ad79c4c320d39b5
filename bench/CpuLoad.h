// A busy machine for the benchmarks that measure sound under load, made by
// the benchmark itself: threads of its own at normal priority, three per
// core, spinning until stopped. Also a probe of whether a thread's higher
// priority (the mixer's) wins it anything on this system while the load runs,
// and plain work of a fixed length: timed on the game's thread beside its
// calls into the sound, it shows what the machine alone does to a short call
// (under load the thread itself waits for a core).
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

/// The threads of this process now.
inline std::vector<DWORD> threadsOfProcess() {
    std::vector<DWORD> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(te.th32ThreadID);
    CloseHandle(snap);
    return ids;
}

/// Work of a fixed length that waits on nothing.
struct PlainWork {
    static void run(unsigned rounds) {
        static volatile unsigned sink = 0;
        unsigned x = 2166136261u;
        for (unsigned i = 0; i < rounds; ++i) x = (x ^ i) * 16777619u;
        sink = x;
        (void)sink;
    }
    /// Rounds that take `ms` milliseconds on the calling thread now (the
    /// best of several timings, so that a busy moment does not shorten it).
    static unsigned roundsFor(double ms) {
        LARGE_INTEGER frequency, a, b;
        QueryPerformanceFrequency(&frequency);
        const unsigned rounds = 100000;
        double best = 1e9;
        for (int i = 0; i < 20; ++i) {
            QueryPerformanceCounter(&a);
            run(rounds);
            QueryPerformanceCounter(&b);
            best = std::min(best, double(b.QuadPart - a.QuadPart) * 1000.0 / double(frequency.QuadPart));
        }
        return unsigned(std::max(1.0, rounds * ms / best));
    }
};

/// Spinning threads that keep every core busy while they run.
class CpuLoad {
public:
    static const int kPerCore = 3;

    CpuLoad() = default;
    ~CpuLoad() { stop(); }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    static int cores() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwNumberOfProcessors > 0 ? int(info.dwNumberOfProcessors) : 1;
    }
    static int threadCount() { return kPerCore * cores(); }

    void start() {
        m_run = true;
        for (int i = 0; i < threadCount(); ++i)
            m_threads.emplace_back([this, i] {
                // Work the optimiser cannot drop: a running hash the thread publishes.
                unsigned long long x = 0x9E3779B97F4A7C15ull + unsigned(i);
                while (m_run.load(std::memory_order_relaxed))
                    for (int k = 0; k < 4096; ++k) x = x * 6364136223846793005ull + 1442695040888963407ull;
                m_sink += x;
            });
    }
    void stop() {
        m_run = false;
        for (std::thread& t : m_threads) t.join();
        m_threads.clear();
    }

private:
    std::atomic<bool> m_run{false};
    std::atomic<unsigned long long> m_sink{0};
    std::vector<std::thread> m_threads;
};

/// Two threads that wake every 5 ms and note how late each wake-up comes:
/// one asking for what the engine's mixer thread asks (the highest normal
/// priority and the "Pro Audio" scheduling class), one at normal priority.
/// If the request takes effect, the first comes in time under load while
/// the second does not.
class SchedulingProbe {
public:
    struct Lateness {
        double p99Ms = 0, worstMs = 0;
    };

    void start() {
        m_run = true;
        m_high = std::thread([this] { probe(true, m_highLate); });
        m_normal = std::thread([this] { probe(false, m_normalLate); });
    }
    void stop() {
        m_run = false;
        m_high.join();
        m_normal.join();
    }
    Lateness high() const { return summary(m_highLate); }
    Lateness normal() const { return summary(m_normalLate); }
    bool audioClassGranted() const { return m_granted; }

private:
    static double now() {
        LARGE_INTEGER f, t;
        QueryPerformanceFrequency(&f);
        QueryPerformanceCounter(&t);
        return double(t.QuadPart) / double(f.QuadPart);
    }
    static Lateness summary(std::vector<double> late) {
        Lateness l;
        if (late.empty()) return l;
        std::sort(late.begin(), late.end());
        l.p99Ms = late[std::min(late.size() - 1, size_t(0.99 * double(late.size() - 1) + 0.5))] * 1000.0;
        l.worstMs = late.back() * 1000.0;
        return l;
    }
    void probe(bool high, std::vector<double>& late) {
        HMODULE avrt = nullptr;
        HANDLE task = nullptr;
        typedef HANDLE(WINAPI * Join)(LPCWSTR, LPDWORD);
        typedef BOOL(WINAPI * Leave)(HANDLE);
        Leave leave = nullptr;
        if (high) {
            SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
            if ((avrt = LoadLibraryA("avrt.dll")) != nullptr) {
                Join join = (Join)(void*)GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW");
                leave = (Leave)(void*)GetProcAddress(avrt, "AvRevertMmThreadCharacteristics");
                DWORD index = 0;
                if (join && leave) task = join(L"Pro Audio", &index);
                m_granted = task != nullptr;
            }
        }
        late.reserve(4096);
        while (m_run) {
            const double due = now() + 0.005;
            Sleep(5);
            late.push_back(std::max(0.0, now() - due));
        }
        if (task) leave(task);
        if (avrt) FreeLibrary(avrt);
    }

    std::atomic<bool> m_run{false};
    std::atomic<bool> m_granted{false};
    std::thread m_high, m_normal;
    std::vector<double> m_highLate, m_normalLate;
};
