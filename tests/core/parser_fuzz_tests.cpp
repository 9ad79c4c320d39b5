// Parser robustness: thousands of random and mutated buffers run through
// every reading member. Each buffer ends right before a page that may not be
// read or written, so a read past the end of the data faults the program.
// Checks after every step that whatever the parser hands out lies inside the
// data and that token reads leave everything behind the current line alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Parser.h"
#include "ParserTestCtl_internal.h"

namespace {

// Committed pages followed by one PAGE_NOACCESS page; text is placed so that
// its terminating NUL is the last readable byte.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t capacity) {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        m_page = si.dwPageSize;
        m_size = (capacity + m_page - 1) / m_page * m_page;
        m_base = static_cast<char*>(VirtualAlloc(nullptr, m_size + m_page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        m_guarded = m_base && VirtualProtect(m_base + m_size, m_page, PAGE_NOACCESS, &old);
    }
    ~GuardedBuffer() {
        if (m_base) VirtualFree(m_base, 0, MEM_RELEASE);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool guarded() const {
        MEMORY_BASIC_INFORMATION mbi;
        return m_guarded && VirtualQuery(m_base + m_size, &mbi, sizeof mbi) && mbi.Protect == PAGE_NOACCESS;
    }
    size_t capacity() const { return m_size - 1; }
    /// The text and its NUL, ending at the guard page. Returns its first byte.
    char* place(const std::string& text) {
        char* start = m_base + m_size - text.size() - 1;
        std::memcpy(start, text.data(), text.size());
        start[text.size()] = '\0';
        return start;
    }
    const char* end() const { return m_base + m_size; }

private:
    char* m_base = nullptr;
    size_t m_size = 0;
    size_t m_page = 4096;
    bool m_guarded = false;
};

const char kSample[] =
    "// level data\r\n"
    "level {\r\n"
    "  name = \"Fern Castle\"\r\n"
    "  width = 640\r\n"
    "  speed = 1.5 -2.25\r\n"
    "  seed = 9000000000\r\n"
    "  flags = 300\r\n"
    "}\r\n"
    "12 13 14\n"
    "0.5 0.25\n"
    "\tx\n"
    "word another\n"
    "\n\n"
    "   \t\n"
    "music/intro song.ogg\n";

// Bytes that matter to the parser, plus a few that do not.
const char kAlphabet[] = "\n\n\n\r\r  \t\t\"\"==={}//0123456789--++..eExX,;abcZ#\x01\x0b\x0c\x7f\x80\xff";

std::string randomText(std::mt19937& rng, size_t length) {
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::string s(length, ' ');
    for (char& c : s) c = kAlphabet[pick(rng)];
    return s;
}

std::string mutate(std::mt19937& rng, std::string s) {
    const int edits = 1 + int(rng() % 8);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const size_t at = rng() % s.size();
        switch (rng() % 6) {
        case 0: s[at] = kAlphabet[rng() % (sizeof kAlphabet - 1)]; break;
        case 1: s.erase(at, 1 + rng() % 8); break;
        case 2: s.insert(at, 1, "\r\n\"= "[rng() % 5]); break;
        case 3: s.resize(at); break;  // a tail without its line end
        case 4: s.insert(at, s.substr(rng() % s.size(), rng() % 40)); break;
        default: s[at] = char(rng() % 255 + 1); break;
        }
    }
    return s;
}

// Lines much longer than any fixed buffer: numbers with thousands of digits,
// long words and quoted texts, blanks without end, a lone CR run.
std::string longLine(std::mt19937& rng) {
    const size_t n = 1000 + rng() % 70000;
    switch (rng() % 6) {
    case 0: return std::string(n, '9');
    case 1: return "-" + std::string(n, '1') + "." + std::string(n / 2, '5') + "e99999";
    case 2: return "title = \"" + std::string(n, 'a');
    case 3: return "w = " + std::string(n, ' ');
    case 4: return std::string(n, '\r');
    default: return std::string(n, 'x') + " = " + std::string(n, '7');
    }
}

class Checker {
public:
    Checker(const char* start, const char* end) : m_start(start), m_end(end) {}

    void inside(const char* p) {
        if (!p) return;
        ASSERT_GE(p, m_start);
        ASSERT_LT(p, m_end);
        ASSERT_LT(p + std::strlen(p), m_end);
    }

private:
    const char* m_start;
    const char* m_end;
};

void runOperations(std::mt19937& rng, char* data, const char* end, std::vector<char>& bigWord) {
    Parser p(data);
    Checker check(data, end);
    const char* lineEnd = nullptr;  // NUL ending the current line
    std::string behind;             // bytes after it, which token reads must not touch
    int i[3];
    unsigned int u;
    long long ll;
    short sh;
    signed char sc;
    float f[2];
    char word[16];
    char dest[8];
    const char* delimiters[] = {" ", "\n", " \t", ",=", ""};
    const char* names[] = {"width", "name", "speed", "x", "title", "w"};

    for (int step = 0; step < 120; ++step) {
        const char* token = nullptr;
        const int op = int(rng() % 22);
        switch (op) {
        case 0:
        case 1:
        case 2:
            if (!p.ParseLine()) return;
            {
                // The current line's bytes end at its first NUL; remember what follows.
                const char* cur = nullptr;
                Parser peek(p);
                cur = peek.GetToken("");  // the whole rest, without cutting anything
                lineEnd = cur ? cur + std::strlen(cur) : nullptr;
                behind = lineEnd ? std::string(lineEnd, size_t(end - lineEnd)) : std::string();
            }
            break;
        case 3: token = p.GetToken(delimiters[rng() % 5]); break;
        case 4: token = p.GetString(); break;
        case 5: p.GetEqualsToken(), p.GetOpenBrace(), p.GetCloseBrace(); break;
        case 6: p.GetInt(i), p.GetInt2(i, i + 1), p.GetInt3(i, i + 1, i + 2); break;
        case 7: p.GetFloat(f), p.GetFloat2(f, f + 1); break;
        case 8: p.ParseInteger(i), p.ParseInteger2(i, i + 1); break;
        case 9: p.ParseInteger2x(i, i + 1), p.ParseInteger3(i, i + 1, i + 2); break;
        case 10: p.ParseFloat(f), p.ParseFloat2(f, f + 1), p.ParseFloat2x(f, f + 1); break;
        case 11: p.ParseString(word, sizeof word); break;
        case 12: p.ParseString(bigWord.data()); break;
        case 13: p.ParseChar(word); break;
        default: {
            const char* name = names[rng() % 6];
            token = p.GetToken(" ");
            check.inside(token);
            switch (op) {
            case 14: p.ParamEqualsInt8(token, name, &sc), p.ParamEqualsInt16(token, name, &sh); break;
            case 15: p.ParamEqualsInt32(token, name, i), p.ParamEqualsUInt32(token, name, &u); break;
            case 16: p.ParamEqualsInt64(token, name, &ll); break;
            case 17: p.ParamEqualsFloat32(token, name, f); break;
            case 18: p.ParamEqualsString(token, name, dest, 1 + rng() % sizeof dest); break;
            case 19: p.ParamEqualsInt32_2(token, name, i, i + 1), p.ParamEqualsInt32_2x(token, name, i, i + 1); break;
            default:
                p.ParamEqualsFloat32_2(token, name, f, f + 1), p.ParamEqualsFloat32_2x(token, name, f, f + 1);
                break;
            }
            token = nullptr;
        }
        }
        check.inside(token);
        if (token && lineEnd) {
            ASSERT_LE(token + std::strlen(token), lineEnd);
        }
        // Token, string, Get and parameter reads never touch the lines behind
        // the current one (value reads take those lines themselves).
        if (lineEnd && !(op >= 8 && op <= 13)) {
            ASSERT_EQ(std::string(lineEnd, size_t(end - lineEnd)), behind);
        }
        if (op >= 8 && op <= 13) lineEnd = nullptr;
    }
    // Whatever is left reads to the end.
    while (p.ParseLine())
        while (const char* t = p.GetToken(" ")) check.inside(t);
}

void randomAndMutatedBuffers() {
    GuardedBuffer guarded(256 * 1024);
    ASSERT_TRUE(guarded.guarded());
    LogCapture quiet;  // thousands of expected messages; only their absence of faults matters here
    std::mt19937 rng(20261213);
    std::vector<char> bigWord(guarded.capacity() + 1);  // the unbounded ParseString's destination
    const int kBuffers = 4000;
    for (int n = 0; n < kBuffers; ++n) {
        std::string text;
        switch (n % 5) {
        case 0: text = randomText(rng, rng() % 400); break;
        case 1:
        case 2: text = mutate(rng, kSample); break;
        case 3: text = mutate(rng, randomText(rng, rng() % 200) + kSample); break;
        default: text = (n % 25 == 4) ? longLine(rng) : mutate(rng, kSample + longLine(rng).substr(0, 300)); break;
        }
        // The data ends at the first NUL; keep the NUL where the guard expects it.
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        ASSERT_LT(text.size(), guarded.capacity());
        SCOPED_TRACE("buffer " + std::to_string(n));
        runOperations(rng, guarded.place(text), guarded.end(), bigWord);
        if (::testing::Test::HasFatalFailure()) return;
        if (n % 500 == 0) quiet.clear();
    }
}

// The same guard, with the one-line texts that end a file without a line end.
void tailsWithoutLineEnd() {
    GuardedBuffer guarded(4096);
    ASSERT_TRUE(guarded.guarded());
    LogCapture quiet;
    const char* tails[] = {"",   "x", "\r", "\"", "\"open",        "w =", "w = \"", "//",   "/",    " ", "\t", "{", "=",
                           "12", "-", "1e", "0x", "title = \"t\"", "a b", "a\tb",   "\r\r", "1 2 ", "+"};
    for (const char* tail : tails) {
        SCOPED_TRACE(tail);
        for (int op = 0; op < 6; ++op) {
            Parser p(guarded.place(tail));
            int a, b, c;
            float f, g;
            char s[4];
            switch (op) {
            case 0:
                while (p.ParseLine()) {
                    while (p.GetToken(" ")) {
                    }
                    p.GetString();
                    p.GetInt3(&a, &b, &c);
                    p.GetFloat2(&f, &g);
                }
                break;
            case 1: p.ParseInteger3(&a, &b, &c), p.ParseInteger3(&a, &b, &c); break;
            case 2: p.ParseFloat2(&f, &g), p.ParseChar(s); break;
            case 3: p.ParseString(s, sizeof s), p.ParseString(s, sizeof s); break;
            case 4:
                if (p.ParseLine()) p.ParamEqualsString(p.GetToken(" "), "w", s, sizeof s);
                break;
            default:
                if (p.ParseLine()) p.ParamEqualsFloat32_2(p.GetToken(" "), "w", &f, &g);
                break;
            }
        }
    }
}

// Everything a token walk hands out, with line numbers: the same whichever
// byte search the parser uses.
std::vector<std::string> walk(std::string text) {
    std::vector<std::string> out;
    Parser p(&text[0]);
    while (p.ParseLine()) {
        out.push_back("#" + std::to_string(p.GetLine()));
        while (const char* t = p.GetToken(" ")) out.push_back(t);
        if (const char* s = p.GetString()) out.push_back("\"" + std::string(s));
    }
    return out;
}

// Runs body with each byte search: the one this processor allows, then the
// word search of processors without SSE2.
template <typename Body>
void withEachSearch(Body body) {
    for (int words : {0, 1}) {
        SCOPED_TRACE(words ? "word search" : "this processor's search");
        coreTest_ParserWordSearch(words);
        body();
        if (::testing::Test::HasFatalFailure()) break;
    }
    coreTest_ParserWordSearch(0);
}

}  // namespace

TEST(ParserFuzz, RandomAndMutatedBuffersNeverReadPastTheData) { withEachSearch(randomAndMutatedBuffers); }

TEST(ParserFuzz, TailsWithoutLineEndAtTheGuardPage) { withEachSearch(tailsWithoutLineEnd); }

TEST(ParserFuzz, BothByteSearchesFindTheSameLinesTokensAndStrings) {
    LogCapture quiet;
    std::mt19937 rng(7);
    for (int n = 0; n < 2000; ++n) {
        std::string text = (n % 3 == 0) ? randomText(rng, rng() % 300) : mutate(rng, kSample);
        if (n % 50 == 0) text += longLine(rng).substr(0, 5000);
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        coreTest_ParserWordSearch(0);
        const std::vector<std::string> wide = walk(text);
        coreTest_ParserWordSearch(1);
        const std::vector<std::string> words = walk(text);
        coreTest_ParserWordSearch(0);
        ASSERT_EQ(wide, words) << "buffer " << n;
    }
}
