// Parser robustness: thousands of random and mutated buffers run through
// every reading member. Each buffer ends right before a page that may not be
// read or written, so a read past the end of the data faults the program.
// Checks after every step that whatever the parser hands out lies inside the
// data and that token reads leave everything behind the current line alone.
// Every run goes each of the parser's ways: the fast ways where the
// processor has SSE2, the plain ways with the same byte search, and the
// plain ways with the word search of processors without SSE2.
//
// The differential tests at the end run the same script of reading calls
// each way over a table of tricky texts, placed so that their lines start at
// every distance from the end of a page, and over random and mutated texts:
// every result, value written, token, line number, message and byte of the
// buffer must be the same each way.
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

// The parser's ways of reading (see Parser.cpp).
enum e_Path { PATH_FAST, PATH_PLAIN, PATH_WORDS };
const e_Path kPaths[] = {PATH_FAST, PATH_PLAIN, PATH_WORDS};
const char* const kPathNames[] = {"the processor's own (fast where it has SSE2)", "the plain ways",
                                  "the plain ways with the word search"};

void choosePath(e_Path path) {
    coreTest_ParserWordSearch(path == PATH_WORDS);
    coreTest_ParserPlainPath(path == PATH_PLAIN);
}

// Runs body each way, then gives back the processor's own.
template <typename Body>
void withEachSearch(Body body) {
    for (e_Path path : kPaths) {
        SCOPED_TRACE(kPathNames[path]);
        choosePath(path);
        body();
        if (::testing::Test::HasFatalFailure()) break;
    }
    choosePath(PATH_FAST);
}

}  // namespace

TEST(ParserFuzz, RandomAndMutatedBuffersNeverReadPastTheData) { withEachSearch(randomAndMutatedBuffers); }

TEST(ParserFuzz, TailsWithoutLineEndAtTheGuardPage) { withEachSearch(tailsWithoutLineEnd); }

TEST(ParserFuzz, EveryWayFindsTheSameLinesTokensAndStrings) {
    LogCapture quiet;
    std::mt19937 rng(7);
    for (int n = 0; n < 2000; ++n) {
        std::string text = (n % 3 == 0) ? randomText(rng, rng() % 300) : mutate(rng, kSample);
        if (n % 50 == 0) text += longLine(rng).substr(0, 5000);
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        choosePath(PATH_FAST);
        const std::vector<std::string> fast = walk(text);
        for (e_Path path : {PATH_PLAIN, PATH_WORDS}) {
            choosePath(path);
            const std::vector<std::string> plain = walk(text);
            choosePath(PATH_FAST);
            ASSERT_EQ(fast, plain) << "buffer " << n << ", " << kPathNames[path];
        }
    }
}

// --- Every way reads alike ---------------------------------------------------

namespace {

std::string hexOf(const void* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

// Everything a script of reading calls gives, in one text: each call with
// its result, the values it wrote into outputs set to a pattern first, the
// texts it handed out (as offsets into the data and their bytes), the line
// number; then the rest of the data read token by token, every message
// logged and every byte of the data as the parser left it. The script comes
// from the seed alone, so that it is the same each way. Parameters are
// offered under names from a list and under the token's own spelling in
// another case, so that their values are read.
std::string script(char* data, const char* end, unsigned seed, LogCapture& log, std::vector<char>& bigWord) {
    log.clear();
    std::fill(bigWord.begin(), bigWord.end(), '\0');
    std::mt19937 rng(seed);
    Parser p(data);
    std::string out;
    auto text = [&](const char* t) {
        return t ? std::to_string(t - data) + "«" + std::string(t) + "»" : std::string("null");
    };
    const char* delimiters[] = {" ", " ", "\n", " \t", ",=", "", "=", "\""};
    const char* names[] = {"width", "name", "speed", "x", "title", "w", "seed", "v"};
    for (int step = 0; step < 160; ++step) {
        int i[3] = {-7, -7, -7};
        unsigned int u = 7;
        long long ll = -7;
        short sh = -7;
        signed char sc = -7;
        float f[2] = {-7.5f, -7.5f};
        char word[16], dest[24];
        std::memset(word, 0x5A, sizeof word);
        std::memset(dest, 0x5A, sizeof dest);
        const unsigned op = rng() % 26;
        const unsigned pick = rng();
        std::string r = std::to_string(op) + ":";
        switch (op) {
        case 0:
        case 1:
        case 2:
        case 3: {
            r += std::to_string(p.ParseLine());
            Parser peek(p);  // the current line, nothing cut
            r += " " + text(peek.GetToken(""));
            break;
        }
        case 4: r += text(p.GetToken(" ")); break;
        case 5: r += text(p.GetToken(delimiters[pick % 8])); break;
        case 6: r += text(p.GetString()); break;
        case 7:
            r += std::to_string(pick % 3 == 0   ? p.GetEqualsToken()
                                : pick % 3 == 1 ? p.GetOpenBrace()
                                                : p.GetCloseBrace());
            break;
        case 8:
            r += std::to_string(pick % 3 == 0   ? p.GetInt(i)
                                : pick % 3 == 1 ? p.GetInt2(i, i + 1)
                                                : p.GetInt3(i, i + 1, i + 2));
            break;
        case 9: r += std::to_string(pick % 2 ? p.GetFloat(f) : p.GetFloat2(f, f + 1)); break;
        case 10:
            switch (pick % 4) {
            case 0: r += std::to_string(p.ParseInteger(i)); break;
            case 1: r += std::to_string(p.ParseInteger2(i, i + 1)); break;
            case 2: r += std::to_string(p.ParseInteger2x(i, i + 1)); break;
            default: r += std::to_string(p.ParseInteger3(i, i + 1, i + 2)); break;
            }
            break;
        case 11:
            switch (pick % 3) {
            case 0: r += std::to_string(p.ParseFloat(f)); break;
            case 1: r += std::to_string(p.ParseFloat2(f, f + 1)); break;
            default: r += std::to_string(p.ParseFloat2x(f, f + 1)); break;
            }
            break;
        case 12:
            r += std::to_string(p.ParseString(word, pick % (sizeof word + 1)));
            r += hexOf(word, sizeof word);
            break;
        case 13:
            r += std::to_string(p.ParseString(bigWord.data()));
            r += "«" + std::string(bigWord.data()) + "»";
            break;
        case 14: r += std::to_string(p.ParseChar(word)) + hexOf(word, 1); break;
        case 15:
            if (pick % 16 == 0) {
                p.reset();
                r += "reset";
                break;
            }
            [[fallthrough]];
        default: {
            const char* token = p.GetToken(" ");
            r += text(token);
            // The token's own spelling in upper case, or a name from the list.
            std::string own = token ? token : "";
            for (char& c : own)
                if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            const char* name = (pick & 1) && token ? own.c_str() : names[(pick >> 1) % 8];
            bool ok = false;
            switch (op) {
            case 15:
            case 16: ok = p.ParamEqualsInt32(token, name, i); break;
            case 17: ok = p.ParamEqualsFloat32(token, name, f); break;
            case 18: ok = p.ParamEqualsInt64(token, name, &ll); break;
            case 19: ok = p.ParamEqualsUInt32(token, name, &u); break;
            case 20:
                ok = (pick & 2) ? p.ParamEqualsInt8(token, name, &sc) : p.ParamEqualsInt16(token, name, &sh);
                break;
            case 21:
                ok = p.ParamEqualsString(token, name, dest, (pick >> 4) % (sizeof dest + 1));
                r += hexOf(dest, sizeof dest);
                break;
            case 22: ok = p.ParamEqualsInt32_2(token, name, i, i + 1); break;
            case 23: ok = p.ParamEqualsInt32_2x(token, name, i, i + 1); break;
            case 24: ok = p.ParamEqualsFloat32_2(token, name, f, f + 1); break;
            default: ok = p.ParamEqualsFloat32_2x(token, name, f, f + 1); break;
            }
            r += " " + std::to_string(ok);
        }
        }
        r += " #" + std::to_string(p.GetLine()) + " " + hexOf(i, sizeof i) + hexOf(&u, sizeof u) +
             hexOf(&ll, sizeof ll) + hexOf(&sh, sizeof sh) + hexOf(&sc, sizeof sc) + hexOf(f, sizeof f);
        out += r + "\n";
    }
    while (p.ParseLine()) {
        out += "#" + std::to_string(p.GetLine());
        while (const char* t = p.GetToken(" ")) out += " " + text(t);
        out += "\n";
    }
    out += "data " + hexOf(data, size_t(end - data)) + "\n";
    for (const std::string& message : log.texts()) out += "log " + message + "\n";
    return out;
}

// The first line where two scripts' results part, for the message.
std::string firstDifference(const std::string& a, const std::string& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const size_t from = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
    return "\n  " + a.substr(from, a.find('\n', at) - from) + "\n  " + b.substr(from, b.find('\n', at) - from);
}

// Texts that take every turn of the fast and the plain ways: lines that end
// at the end of the data with and without their line end, CR LF, tabs,
// comments, empty lines, signs, exponents and points, long tokens and long
// numbers, bytes from 0x80 up, other white space, strings.
std::vector<std::string> trickyTexts() {
    std::vector<std::string> texts = {
        "width = 640\r\nheight = 480\nflags = -3",
        "x = 1",
        "x = 1\r",
        "x = 1\n",
        "\n\n\r\n  \t \n\r\r\n\t\r\n",
        "\tspeed = -1.5e3 +2.25\r\n  speed =\t1.5  -2.75 \r\n speed = .5 5.\n",
        "// comment\r\n  // indented comment\nx//y = 3\n\t//\n/ = 1\n",
        "a = 9999999999\nb = -2147483648\nc = 2147483648\nd = 4294967295\ne = -0\nf = +12\ng = 00000000000000000007\n",
        "f = .5 -.5 5. -0 0.000001 123456789012345 1234567890123456\nf = 12345678.5 1.12345678 -.\n",
        "f = 1,5 1.5.5 0x1A inf nan -inf 1e400 1e-400 12abc 1d5\n",
        "name = \"quoted text\" \"second\"\nname = \"\"\nname = \"unterminated\n name=\"x\"\n",
        "long = " + std::string(300, 'a') + " " + std::string(40, 'b') + "\n",
        "num = " + std::string(40, '7') + " -" + std::string(17, '1') + "." + std::string(30, '2') + "\n",
        "high = \xe9t\xe9 \x80\xff 5\xa0 \xa0"
        "5 -\xb5\n\xc3\xa9 = 7\n",
        "1 2 3\n-1 -2 -3\n1.5 2.5\n  7 \n1 x\n\t8\t9\t10\r\n-.5 +.5\n",
        "{ } = \"\"\n{\n}\n=\n",
        "a\x0b b\x0c c = \x0b"
        "5\nv = \r5\nv =\x0b 5\n",
        "\r\r\r\nk =   12   \r\r\nk = 12\r \r\n",
        "v = \t5\nv = 1 \t2\nv = 1.5\t 2.5 \t\nv =  \t \n\tv\t=\t5\nv = \t\"t\"\n",
        "object 12 {\r\n  name = \"crate of the door 12\"\r\n  width = 1234\r\n  speed = 12.345 -67.890\r\n"
        "  seed = 9000012345\r\n}\r\n1234 -567 890\r\n-12.3456 45.6789\r\n\r\n",
        "W = 1\nWIDTH = 2\nWidth = 3 4\nwidthx = 5\nwidt = 6\n",
        std::string(31, ' ') + "x = 1\n" + std::string(33, 'y') + " = 2\n" + std::string(15, 'z') + " = " +
            std::string(16, '3') + "\n",
    };
    // Lines of every length around the fast ways' 16 and 32 bytes.
    std::string lengths;
    for (int n = 0; n < 40; ++n) lengths += "v = " + std::string(size_t(n), '1') + (n % 2 ? "\r\n" : "\n");
    texts.push_back(lengths);
    return texts;
}

}  // namespace

// The tricky texts, each placed so that it ends at a page that may not be
// read and shifted by empty lines, so that every line starts at every
// distance from the end of its page, and again across a page that may be;
// the same script each way.
TEST(ParserFuzz, EveryWayGivesTheSameResultsOnTrickyTexts) {
    GuardedBuffer guarded(16 * 1024);
    ASSERT_TRUE(guarded.guarded());
    std::vector<char> open(3 * 4096);
    char* const page = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(open.data()) + 4095) & ~uintptr_t(4095));
    std::vector<char> bigWord(guarded.capacity() + 1);
    LogCapture log;
    const std::vector<std::string> texts = trickyTexts();
    for (size_t n = 0; n < texts.size(); ++n) {
        for (int shift = 0; shift < 48; ++shift) {
            const std::string text = std::string(size_t(shift), '\n') + texts[n];
            for (int across = 0; across < 2; ++across) {
                SCOPED_TRACE("text " + std::to_string(n) + " shifted by " + std::to_string(shift) +
                             (across ? " across a page" : " at the guard page"));
                std::string results[3];
                for (e_Path path : kPaths) {
                    choosePath(path);
                    char* data;
                    const char* end;
                    if (across) {
                        data = page + 4096 - 48 + shift;
                        std::memcpy(data, text.c_str(), text.size() + 1);
                        end = data + text.size() + 1;
                    } else {
                        data = guarded.place(text);
                        end = guarded.end();
                    }
                    results[path] = script(data, end, unsigned(n * 100 + shift), log, bigWord);
                }
                choosePath(PATH_FAST);
                for (e_Path path : {PATH_PLAIN, PATH_WORDS})
                    ASSERT_TRUE(results[PATH_FAST] == results[path])
                        << kPathNames[path]
                        << " differ from the fast ways:" << firstDifference(results[PATH_FAST], results[path]);
            }
        }
    }
}

// Random and mutated texts at the guard page, the same script each way.
TEST(ParserFuzz, EveryWayGivesTheSameResultsOnRandomTexts) {
    GuardedBuffer guarded(256 * 1024);
    ASSERT_TRUE(guarded.guarded());
    std::vector<char> bigWord(guarded.capacity() + 1);
    LogCapture log;
    std::mt19937 rng(20261214);
    const std::vector<std::string> tricky = trickyTexts();
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        switch (n % 4) {
        case 0: text = randomText(rng, rng() % 400); break;
        case 1: text = mutate(rng, kSample); break;
        case 2: text = mutate(rng, tricky[rng() % tricky.size()]); break;
        default: text = (n % 40 == 3) ? longLine(rng) : mutate(rng, kSample + longLine(rng).substr(0, 300)); break;
        }
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        ASSERT_LT(text.size(), guarded.capacity());
        SCOPED_TRACE("text " + std::to_string(n));
        std::string results[3];
        for (e_Path path : kPaths) {
            choosePath(path);
            results[path] = script(guarded.place(text), guarded.end(), unsigned(n), log, bigWord);
        }
        choosePath(PATH_FAST);
        for (e_Path path : {PATH_PLAIN, PATH_WORDS})
            ASSERT_TRUE(results[PATH_FAST] == results[path])
                << kPathNames[path]
                << " differ from the fast ways:" << firstDifference(results[PATH_FAST], results[path]);
    }
}

// String parameters of every length into destinations of every size, and
// number parameters of every length and kind, at the end of a line or before
// another value, at the guard page: the same each way.
TEST(ParserFuzz, EveryWayReadsParametersOfEveryLength) {
    GuardedBuffer guarded(4096);
    ASSERT_TRUE(guarded.guarded());
    LogCapture log;
    auto each = [&](const std::string& text, auto read) {
        std::string results[3];
        for (e_Path path : kPaths) {
            choosePath(path);
            log.clear();
            char* data = guarded.place(text);
            Parser p(data);
            p.ParseLine();
            results[path] = read(p, p.GetToken(" ")) + hexOf(data, text.size() + 1);
            for (const std::string& message : log.texts()) results[path] += "|" + message;
        }
        choosePath(PATH_FAST);
        for (e_Path path : {PATH_PLAIN, PATH_WORDS})
            ASSERT_TRUE(results[PATH_FAST] == results[path])
                << "«" << text << "» " << kPathNames[path] << ":\n  " << results[PATH_FAST] << "\n  " << results[path];
    };
    for (size_t length = 0; length <= 70; ++length) {
        std::string quoted;
        for (size_t i = 0; i < length; ++i) quoted += char('a' + i % 26);
        for (unsigned size = 0; size <= 80; size += (size < 40 ? 1 : 7)) {
            SCOPED_TRACE("string of " + std::to_string(length) + " into " + std::to_string(size));
            each("s = \"" + quoted + "\"\r\n", [&](Parser& p, const char* token) {
                char dest[96];
                std::memset(dest, 0x5A, sizeof dest);
                const bool ok = p.ParamEqualsString(token, "S", dest, size);
                return std::to_string(ok) + hexOf(dest, sizeof dest);
            });
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    std::vector<std::string> numbers;
    for (int digits = 1; digits <= 20; ++digits) {
        std::string run;
        for (int i = 0; i < digits; ++i) run += char('0' + (i * 3 + digits) % 10);
        for (const char* sign : {"", "-", "+"}) {
            numbers.push_back(sign + run);
            numbers.push_back(sign + run.substr(0, size_t(digits + 1) / 2) + "." + run.substr(size_t(digits + 1) / 2));
            numbers.push_back(sign + std::string(".") + run);
        }
    }
    for (const std::string& number : numbers)
        for (const char* tail : {"", "\n", "\r\n", " 12\r\n", " -3.5", "x", " ", "\t7", " \t7\n", "  \t-.5"}) {
            SCOPED_TRACE(number + tail);
            each(std::string(number.size() % 3 ? "v = " : "v = \t") + number + tail, [&](Parser& p, const char* token) {
                Parser q(p);  // each kind from the same place
                int i[2] = {-7, -7};
                unsigned u = 7;
                long long ll = -7;
                float f[2] = {-7.5f, -7.5f};
                std::string r;
                r += std::to_string(q.ParamEqualsInt32(token, "v", i)) + hexOf(i, sizeof i);
                q = p;
                r += std::to_string(q.ParamEqualsUInt32(token, "v", &u)) + hexOf(&u, sizeof u);
                q = p;
                r += std::to_string(q.ParamEqualsInt64(token, "v", &ll)) + hexOf(&ll, sizeof ll);
                q = p;
                r += std::to_string(q.ParamEqualsFloat32(token, "v", f)) + hexOf(f, sizeof f);
                q = p;
                r += std::to_string(q.ParamEqualsInt32_2(token, "v", i, i + 1)) + hexOf(i, sizeof i);
                q = p;
                r += std::to_string(q.ParamEqualsFloat32_2x(token, "v", f, f + 1)) + hexOf(f, sizeof f);
                r += " " + std::to_string(q.GetToken(" ") != nullptr);
                return r;
            });
            if (::testing::Test::HasFatalFailure()) return;
        }
}
