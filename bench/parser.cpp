// Parser against a straightforward std::istringstream reader of the same
// generated data file (over 10 MB, CR LF line ends), side by side in one run.
//
// The file is a realistic mix: comment lines, blocks of «name = value»
// parameters (integers, 64-bit integers, floats, pairs, quoted strings),
// value lines of two or three numbers and empty lines. Both readers extract
// the same values and must agree on their checksum. The Parser works in place
// on a fresh copy of the file each run (the copy is not timed); the stream
// reader gets the text as a std::string, as one would load it. A bare byte
// scan of the same text, in the same run, gives the machine's own pace.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchTarget.h"
#include "MemoryMgr.h"
#include "Parser.h"

namespace {

class BenchMemoryMgr : public MemoryMgr {
public:
    void outOfMemory(int) override { std::fprintf(stderr, "out of memory\n"); }
};

const size_t kTargetBytes = 12u << 20;
// The Parser takes a few tens of milliseconds per pass and the stream reader
// twenty times that: more passes of the short one, so that its best pass is
// as sure to have run undisturbed on a busy machine. The passes alternate.
const int kRuns = 5;
const int kParserRunsPerRun = 4;

// One record of the file; the structure every reader knows.
//   // object <n>: <words>
//   object <n> {
//     name = "<text>"
//     width = <int>
//     height = <int>
//     speed = <float> <float>
//     seed = <int64>
//     flags = <int>
//   }
//   <int> <int> <int>
//   <float> <float>
//   <empty line>
std::string makeFile() {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> small(0, 2000);
    std::uniform_real_distribution<float> real(-100.0f, 100.0f);
    const char* words[] = {"crate", "door", "torch", "fern", "castle", "guard", "chest", "key"};
    std::string s;
    s.reserve(kTargetBytes + 4096);
    char line[256];
    for (int n = 0; s.size() < kTargetBytes; ++n) {
        const char* a = words[rng() % 8];
        const char* b = words[rng() % 8];
        snprintf(line, sizeof line,
                 "// object %d: %s near the %s\r\n"
                 "object %d {\r\n"
                 "  name = \"%s of the %s %d\"\r\n"
                 "  width = %d\r\n"
                 "  height = %d\r\n"
                 "  speed = %.3f %.3f\r\n"
                 "  seed = %lld\r\n"
                 "  flags = %d\r\n"
                 "}\r\n"
                 "%d %d %d\r\n"
                 "%.4f %.4f\r\n"
                 "\r\n",
                 n, a, b, n, a, b, n, small(rng), small(rng), real(rng), real(rng),
                 9000000000LL + (long long)(rng() % 100000), small(rng), small(rng) - 1000, small(rng), small(rng),
                 real(rng), real(rng));
        s += line;
    }
    return s;
}

struct Sums {
    long long ints = 0;
    long long seeds = 0;
    double floats = 0;
    long long chars = 0;
    int records = 0;
    bool operator==(const Sums& o) const {
        return ints == o.ints && seeds == o.seeds && floats == o.floats && chars == o.chars && records == o.records;
    }
};

// --- The Parser reader -------------------------------------------------------

Sums readWithParser(char* data) {
    Sums sum;
    Parser p(data);
    int i[3];
    float f[2];
    long long seed;
    char name[64];
    while (p.ParseLine()) {         // the comment line
        if (!p.ParseLine()) break;  // «object <n> {»
        const char* word = p.GetToken(" ");
        if (!word || std::strcmp(word, "object") != 0) break;
        if (!p.GetInt(&i[0]) || (p.GetToken(" "), !p.GetOpenBrace())) break;
        while (p.ParseLine()) {
            const char* token = p.GetToken(" ");
            if (token && std::strcmp(token, "}") == 0) break;
            if (p.ParamEqualsString(token, "name", name, sizeof name)) {
                sum.chars += (long long)std::strlen(name);
            } else if (p.ParamEqualsInt32(token, "width", &i[0]) || p.ParamEqualsInt32(token, "height", &i[0]) ||
                       p.ParamEqualsInt32(token, "flags", &i[0])) {
                sum.ints += i[0];
            } else if (p.ParamEqualsFloat32_2(token, "speed", &f[0], &f[1])) {
                sum.floats += double(f[0]) + double(f[1]);
            } else if (p.ParamEqualsInt64(token, "seed", &seed)) {
                sum.seeds += seed;
            }
        }
        if (!p.ParseInteger3(&i[0], &i[1], &i[2]) || !p.ParseFloat2(&f[0], &f[1])) break;
        sum.ints += i[0] + i[1] + i[2];
        sum.floats += double(f[0]) + double(f[1]);
        p.ParseLine();  // the empty line
        ++sum.records;
    }
    return sum;
}

// --- The stream reader -------------------------------------------------------

bool nextLine(std::istringstream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

Sums readWithStreams(const std::string& text) {
    Sums sum;
    std::istringstream in(text);
    std::string line, word, eq;
    while (nextLine(in, line)) {  // the comment line
        if (!nextLine(in, line)) break;
        std::istringstream head(line);
        int n;
        std::string brace;
        if (!(head >> word >> n >> brace) || word != "object" || brace != "{") break;
        while (nextLine(in, line)) {
            std::istringstream ls(line);
            if (!(ls >> word) || word == "}") break;
            if (!(ls >> eq) || eq != "=") continue;
            if (word == "name") {
                const size_t open = line.find('"'), close = line.find('"', open + 1);
                if (open != std::string::npos && close != std::string::npos) sum.chars += (long long)(close - open - 1);
            } else if (word == "width" || word == "height" || word == "flags") {
                int v;
                if (ls >> v) sum.ints += v;
            } else if (word == "speed") {
                float a, b;
                if (ls >> a >> b) sum.floats += double(a) + double(b);
            } else if (word == "seed") {
                long long v;
                if (ls >> v) sum.seeds += v;
            }
        }
        int a, b, c;
        float x, y;
        if (!nextLine(in, line)) break;
        std::istringstream ints(line);
        if (!(ints >> a >> b >> c)) break;
        if (!nextLine(in, line)) break;
        std::istringstream floats(line);
        if (!(floats >> x >> y)) break;
        sum.ints += a + b + c;
        sum.floats += double(x) + double(y);
        nextLine(in, line);
        ++sum.records;
    }
    return sum;
}

// The machine's bare byte-scan rate: one pass over the same text that looks
// at every byte and counts the line feeds, a byte at a time (not vectorised).
// Printed beside the Parser's figure so that it can be read on another
// machine: the Parser's rate over this one stays much the same.
__attribute__((noinline, optimize("no-tree-vectorize"))) size_t countLineFeeds(const char* p, size_t n) {
    size_t lines = 0;
    for (size_t i = 0; i < n; ++i) lines += p[i] == '\n';
    return lines;
}

double now() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return double(c.QuadPart) / double(f.QuadPart);
}

}  // namespace

int main() {
    printBenchTarget("bench_parser");
    BenchMemoryMgr memory;
    memory.defineBank(MEMORY_LOCATION_0, MEMORY_BANK_HEAP, "Core", 1u << 20);
    memory.initialize();

    const std::string text = makeFile();
    const double mb = double(text.size()) / (1024.0 * 1024.0);
    std::vector<char> work(text.size() + 1);

    double bestParser = 1e30, bestStream = 1e30, bestScan = 1e30;
    size_t lineFeeds = 0;
    // Each Parser pass follows a scan pass at once, so that the pair meets
    // the same load on a busy machine; the median of the pairs' ratios is
    // the figure to carry to another machine.
    std::vector<double> pairRatios;
    Sums parserSums, streamSums;
    for (int run = 0; run < kRuns; ++run) {
        for (int k = 0; k < kParserRunsPerRun; ++k) {
            std::memcpy(work.data(), text.c_str(), text.size() + 1);
            const double t0 = now();
            lineFeeds = countLineFeeds(text.data(), text.size());
            const double t1 = now();
            parserSums = readWithParser(work.data());
            const double t2 = now();
            if (t1 - t0 < bestScan) bestScan = t1 - t0;
            if (t2 - t1 < bestParser) bestParser = t2 - t1;
            pairRatios.push_back((t1 - t0) / (t2 - t1));
        }
        const double t1 = now();
        streamSums = readWithStreams(text);
        const double t2 = now();
        if (t2 - t1 < bestStream) bestStream = t2 - t1;
    }

    std::printf("data file: %.1f MB, %d records (best of %d passes of the Parser, %d of the stream reader)\n", mb,
                parserSums.records, kRuns * kParserRunsPerRun, kRuns);
    std::printf("  Parser (in place)          %8.1f MB/s\n", mb / bestParser);
    std::printf("  std::istringstream reader  %8.1f MB/s\n", mb / bestStream);
    std::printf("  bare byte scan (%zu LFs)  %8.1f MB/s: this machine's rate of looking at bytes one by one\n",
                lineFeeds, mb / bestScan);
    std::sort(pairRatios.begin(), pairRatios.end());
    std::printf(
        "  Parser / bare byte scan: %.3f, median of the passes side by side (best %.3f); the Parser's rate\n"
        "  on another machine is about this times its scan rate\n",
        pairRatios[pairRatios.size() / 2], bestScan / bestParser);
    std::printf("  ratio Parser / istringstream: %.2fx\n", bestStream / bestParser);
    printBenchGoal("Parser at least 500 MB/s", mb / bestParser >= 500.0);
    if (!(parserSums == streamSums)) {
        std::printf("!! the readers disagree: records %d/%d ints %lld/%lld seeds %lld/%lld chars %lld/%lld\n",
                    parserSums.records, streamSums.records, parserSums.ints, streamSums.ints, parserSums.seeds,
                    streamSums.seeds, parserSums.chars, streamSums.chars);
        return 1;
    }
    return 0;
}
