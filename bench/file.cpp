// The file library's reads against a plain ReadFile per request and the C
// runtime's buffered fread, side by side in one run, on what a sound
// decoder does with a file: many small reads (frame headers, packets) of 4
// to 2048 bytes with a short seek forward now and then, over a 4 MB file.
// All three readers follow the same request list and must agree on a
// checksum of the bytes they read.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BenchTarget.h"
#include "File.h"

namespace {

const unsigned int kFileSize = 4u << 20;
const int kRuns = 5;

struct Request {
    unsigned int size;  // bytes to read
    int skip;           // bytes to seek forward first (0: none)
};

double seconds() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return (double)c.QuadPart / (double)f.QuadPart;
}

std::vector<Request> makeRequests() {
    std::mt19937 rng(7);
    std::vector<Request> list;
    unsigned long long pos = 0;
    while (pos < kFileSize) {
        Request r;
        r.size = 4 + rng() % 128;
        if (rng() % 8 == 0) r.size = 512 + rng() % 1537;  // a packet now and then
        r.skip = rng() % 16 == 0 ? (int)(rng() % 256) : 0;
        pos += r.size + r.skip;
        list.push_back(r);
    }
    return list;
}

// Light on purpose (ends and length of each piece): the readers' own cost is
// what is measured, not a loop over every byte.
unsigned int checksum(const unsigned char* p, unsigned int n, unsigned int sum) {
    return n ? sum * 31 + p[0] * 7 + p[n - 1] * 3 + n : sum;
}

unsigned int runFileLibrary(const char* path, const std::vector<Request>& requests, std::vector<unsigned char>& buf) {
    _TavFileType_s* file = File::open(path, "rb");
    unsigned int sum = 0;
    for (const Request& r : requests) {
        if (r.skip) File::seek(file, r.skip, 1);
        sum = checksum(buf.data(), File::readBytes(buf.data(), r.size, file), sum);
    }
    File::close(file);
    return sum;
}

unsigned int runReadFile(const char* path, const std::vector<Request>& requests, std::vector<unsigned char>& buf) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    unsigned int sum = 0;
    for (const Request& r : requests) {
        if (r.skip) SetFilePointer(file, r.skip, nullptr, FILE_CURRENT);
        DWORD got = 0;
        ReadFile(file, buf.data(), r.size, &got, nullptr);
        sum = checksum(buf.data(), got, sum);
    }
    CloseHandle(file);
    return sum;
}

unsigned int runStdio(const char* path, const std::vector<Request>& requests, std::vector<unsigned char>& buf) {
    FILE* file = fopen(path, "rb");
    unsigned int sum = 0;
    for (const Request& r : requests) {
        if (r.skip) fseek(file, r.skip, SEEK_CUR);
        sum = checksum(buf.data(), (unsigned int)fread(buf.data(), 1, r.size, file), sum);
    }
    fclose(file);
    return sum;
}

}  // namespace

int main() {
    printBenchTarget("bench_file");
    char folder[MAX_PATH];
    GetTempPathA(sizeof(folder), folder);
    std::string path = std::string(folder) + "bench_file.bin";
    {
        std::vector<unsigned char> data(kFileSize);
        std::mt19937 rng(1);
        for (unsigned char& b : data) b = (unsigned char)rng();
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return 1;
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
    const std::vector<Request> requests = makeRequests();
    std::vector<unsigned char> buf(4096);

    struct Reader {
        const char* name;
        unsigned int (*run)(const char*, const std::vector<Request>&, std::vector<unsigned char>&);
        double best;
        unsigned int sum;
    } readers[] = {{"ReadFile per request", runReadFile, 1e9, 0},
                   {"File::readBytes", runFileLibrary, 1e9, 0},
                   {"fread (C runtime)", runStdio, 1e9, 0}};
    // Interleaved runs, best of each, so that the system's file cache and
    // the machine's load treat all three alike.
    for (int run = 0; run < kRuns; ++run) {
        for (Reader& r : readers) {
            double start = seconds();
            r.sum = r.run(path.c_str(), requests, buf);
            double took = seconds() - start;
            if (took < r.best) r.best = took;
        }
    }
    DeleteFileA(path.c_str());

    std::printf("workload: %u requests of 4..2048 bytes with short forward seeks over a %u MB file\n",
                (unsigned int)requests.size(), kFileSize >> 20);
    std::printf("%-22s %12s %16s\n", "reader", "ns/request", "vs ReadFile");
    for (const Reader& r : readers)
        std::printf("%-22s %12.1f %15.2fx\n", r.name, r.best * 1e9 / requests.size(), r.best / readers[0].best);
    std::printf("(ratio = time / a plain ReadFile per request; below 1 is faster)\n");
    bool agree = readers[1].sum == readers[0].sum && readers[2].sum == readers[0].sum;
    std::printf("checksums %s\n", agree ? "agree" : "DIFFER");
    return agree ? 0 : 1;
}
