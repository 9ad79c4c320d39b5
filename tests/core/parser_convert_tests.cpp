// The parser's own value conversions against the C runtime's sscanf, which
// they stand in for: the same return value, the same values written and the
// same outputs left alone, on millions of random texts, in the C and a German
// locale, with the x87 unit at every precision a game may leave it in, and on
// decimals whose float the runtime rounds twice (text to double to float).
// The random texts run through core.dll's Parser as well. The digits read
// eight at a time agree with the digits read byte by byte.
#include <float.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Parser.h"
#include "ParserConvert_internal.h"

using ParserConvert::e_ScanKind;

namespace {

struct Format_s {
    const char* text;
    e_ScanKind kind;
    int count;
};

const Format_s kFormats[] = {
    {"%d", ParserConvert::SCAN_INT32, 1},  {"%d %d %d", ParserConvert::SCAN_INT32, 3},
    {"%u", ParserConvert::SCAN_UINT32, 1}, {"%I64d", ParserConvert::SCAN_INT64, 1},
    {"%f", ParserConvert::SCAN_FLOAT, 1},  {"%f %f", ParserConvert::SCAN_FLOAT, 2},
};

// One number as data files and careless editors write them.
std::string randomNumber(std::mt19937& rng) {
    static const char* const kOdd[] = {"-0",
                                       ".5",
                                       "-.5",
                                       "+.5",
                                       "inf",
                                       "-inf",
                                       "nan",
                                       "INF",
                                       "0x1A",
                                       "1e400",
                                       ".",
                                       "-",
                                       "+",
                                       "5.",
                                       "-5.",
                                       "1,5",
                                       "1.5.2",
                                       "1e",
                                       "1e+",
                                       "2147483648",
                                       "-2147483649",
                                       "4294967296",
                                       "18446744073709551617",
                                       "0.000000000000000000000001",
                                       "9007199254740993",
                                       "1d5",
                                       "\xa0"
                                       "5"};
    std::string s;
    const unsigned pick = rng() % 16;
    if (pick == 0) return kOdd[rng() % (sizeof kOdd / sizeof *kOdd)];
    switch (rng() % 8) {
    case 0: s += '-'; break;
    case 1: s += '+'; break;
    case 2:
        if (rng() % 8 == 0) s += "--";
        break;
    default: break;
    }
    if (rng() % 6 == 0) s.append(1 + rng() % 12, '0');
    // Mostly short digit runs, some at and beyond the types' limits.
    const int digits = (rng() % 5 == 0) ? int(rng() % 22) : 1 + int(rng() % 6);
    for (int i = 0; i < digits; ++i) s += char('0' + rng() % 10);
    if (rng() % 2) {
        s += '.';
        const int fraction = (rng() % 6 == 0) ? int(rng() % 26) : int(rng() % 5);
        if (rng() % 6 == 0) s.append(rng() % 10, '0');
        for (int i = 0; i < fraction; ++i) s += char('0' + rng() % 10);
    }
    if (rng() % 12 == 0) {
        static const char* const kExponents[] = {"e5", "E-3", "e+2", "e", "e-", "E40", "e-50"};
        s += kExponents[rng() % 7];
    }
    return s;
}

std::string randomText(std::mt19937& rng) {
    static const char* const kGaps[] = {" ", " ", " ", "  ", "\t", " \t ", ",", "", "\v", "\r"};
    static const char* const kTails[] = {"", "", "", " ", "abc", ",", "x", "#", "\xa0", " 7", "\t", "}", "\"", "%"};
    std::string s;
    if (rng() % 8 == 0) s += kGaps[rng() % 10];
    const int numbers = 1 + int(rng() % 3);
    for (int i = 0; i < numbers; ++i) {
        if (i) s += kGaps[rng() % 10];
        s += randomNumber(rng);
    }
    s += kTails[rng() % (sizeof kTails / sizeof *kTails)];
    return s;
}

// Outputs start as a pattern no conversion writes, so that a value the
// runtime leaves alone must be left alone too.
struct Outputs_s {
    unsigned char bytes[3][8];
    Outputs_s() { std::memset(bytes, 0xA5, sizeof bytes); }
    bool operator==(const Outputs_s& o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }
};

struct Mismatch_s {
    std::string text;
    int fast, runtime;
};

// Runs count texts of the generator through both readers for one format.
std::vector<Mismatch_s> compare(const Format_s& format, std::mt19937& rng, int count,
                                const std::vector<std::string>& extra = {}) {
    std::vector<Mismatch_s> out;
    for (int n = 0; n < count + int(extra.size()); ++n) {
        const std::string text = n < count ? randomText(rng) : extra[size_t(n - count)];
        Outputs_s fast, runtime;
        const int a =
            ParserConvert::scan(text.c_str(), format.kind, format.count, fast.bytes[0], fast.bytes[1], fast.bytes[2]);
        const int b = crtScanf(text.c_str(), format.text, runtime.bytes[0], runtime.bytes[1], runtime.bytes[2]);
        if (a != b || !(fast == runtime)) out.push_back({text, a, b});
        if (out.size() >= 10) break;
    }
    return out;
}

std::string describe(const std::vector<Mismatch_s>& mismatches) {
    std::string s;
    for (const Mismatch_s& m : mismatches)
        s += "«" + m.text + "» fast " + std::to_string(m.fast) + " runtime " + std::to_string(m.runtime) + "\n";
    return s;
}

// Restores the locale and the x87 control word whatever a test set.
class RuntimeState {
public:
    RuntimeState() : m_control(_controlfp(0, 0)) {}
    ~RuntimeState() {
        std::setlocale(LC_ALL, "C");
        _controlfp(m_control, _MCW_PC | _MCW_RC);
    }

private:
    unsigned m_control;
};

}  // namespace

TEST(ParserConvert, MatchesTheRuntimeOnAMillionRandomTextsPerFormat) {
    std::mt19937 rng(20261213);
    for (const Format_s& format : kFormats) {
        SCOPED_TRACE(format.text);
        const std::vector<Mismatch_s> mismatches = compare(format, rng, 1000000);
        EXPECT_TRUE(mismatches.empty()) << describe(mismatches);
    }
}

// Where ',' is the decimal point, "1.5" is 1 followed by junk and "1,5" one
// and a half; only the runtime knows, so such texts take its reading.
TEST(ParserConvert, FollowsAGermanLocalesDecimalPoint) {
    RuntimeState restore;
    const char* const names[] = {"German_Germany.1252", "German", "deu", "de-DE", "de_DE"};
    const char* accepted = nullptr;
    for (const char* name : names)
        if (std::setlocale(LC_ALL, name)) {
            accepted = name;
            break;
        }
    ASSERT_NE(accepted, nullptr) << "no German locale name is accepted";
    SCOPED_TRACE(accepted);
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    std::mt19937 rng(7);
    for (const Format_s& format : kFormats) {
        SCOPED_TRACE(format.text);
        const std::vector<Mismatch_s> mismatches =
            compare(format, rng, 100000, {"1,5", "1.5", "-0,25 3", "2,5,5", ".5", ",5", "1 2,5", "7,"});
        EXPECT_TRUE(mismatches.empty()) << describe(mismatches);
    }
    float f = 0;
    EXPECT_EQ(ParserConvert::scan("1,5", ParserConvert::SCAN_FLOAT, 1, &f), 1);
    EXPECT_EQ(f, 1.5f);
}

// Direct3D and others set the x87 unit to 24-bit precision or change its
// rounding; the decimals must still come out as the runtime makes them.
TEST(ParserConvert, MatchesTheRuntimeAtEveryX87PrecisionAndRounding) {
    RuntimeState restore;
    const unsigned modes[][2] = {{_PC_24, _RC_NEAR}, {_PC_53, _RC_NEAR}, {_PC_64, _RC_NEAR},
                                 {_PC_53, _RC_DOWN}, {_PC_64, _RC_CHOP}, {_PC_64, _RC_UP}};
    std::mt19937 rng(11);
    for (const auto& mode : modes) {
        SCOPED_TRACE(std::to_string(mode[0]) + "/" + std::to_string(mode[1]));
        _controlfp(mode[0] | mode[1], _MCW_PC | _MCW_RC);
        const std::vector<Mismatch_s> mismatches = compare(kFormats[5], rng, 100000);
        EXPECT_TRUE(mismatches.empty()) << describe(mismatches);
    }
}

// Decimals of 15 digits whose nearest double is exactly halfway between two
// floats: rounding that double again gives another float than rounding the
// decimal once would. The runtime's float is the twice-rounded one.
TEST(ParserConvert, DecimalsRoundedTwiceAsTheRuntimeDoes) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> range(-1000.0f, 1000.0f);
    std::vector<std::string> texts;
    for (int n = 0; n < 2000000 && texts.size() < 200; ++n) {
        const float f = range(rng);
        const double half = (double(f) + double(std::nextafter(f, 2000.0f))) / 2;
        char text[40];
        snprintf(text, sizeof text, "%.15g", half);
        double back = 0;
        if (std::strchr(text, 'e') == nullptr && crtScanf(text, "%lf", &back) == 1 && back == half)
            texts.push_back(text);
    }
    ASSERT_GE(texts.size(), 50u) << "too few decimals found on a float midpoint";
    std::mt19937 unused(1);
    for (const Format_s* format : {&kFormats[4], &kFormats[5]}) {
        const std::vector<Mismatch_s> mismatches = compare(*format, unused, 0, texts);
        EXPECT_TRUE(mismatches.empty()) << describe(mismatches);
    }
}

// The common texts are read without the runtime, the unusual ones by it.
TEST(ParserConvert, PlainNumbersTakeTheFastWayAndOddOnesTheRuntime) {
    using namespace ParserConvert::detail;
    struct Case_s {
        const char* text;
        bool isFloat;
        e_Field expected;
    };
    const Case_s cases[] = {
        {"42", false, FIELD_OK},         {"-0007", false, FIELD_OK},
        {"2147483647", false, FIELD_OK}, {"-2147483648", false, FIELD_OK},
        {"12abc", false, FIELD_OK},      {"x", false, FIELD_FAIL},
        {"-x", false, FIELD_FAIL},       {"2147483648", false, FIELD_UNSURE},
        {"\xa0", false, FIELD_UNSURE},   {"1.25", true, FIELD_OK},
        {"-0", true, FIELD_OK},          {".5", true, FIELD_OK},
        {"5.,", true, FIELD_OK},         {"123456789012345", true, FIELD_OK},
        {"#", true, FIELD_FAIL},         {"1234567890123456", true, FIELD_UNSURE},
        {"1e5", true, FIELD_UNSURE},     {"0x10", true, FIELD_UNSURE},
        {"inf", true, FIELD_UNSURE},     {"-.", true, FIELD_UNSURE},
        {"1.5.2", true, FIELD_UNSURE},
    };
    for (const Case_s& c : cases) {
        SCOPED_TRACE(c.text);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(c.text);
        int value = 0, pointKnown = 0;
        float f = 0;
        const e_Field got =
            c.isFloat ? floatField(p, &pointKnown, &f) : integerField(p, ParserConvert::SCAN_INT32, &value);
        EXPECT_EQ(got, c.expected);
    }
}

// scan reads digits eight at a time where a word of 8 bytes stays inside the
// page, scanPlain byte by byte: the same results on random texts and on runs
// of digits of every length placed at every distance from the end of a page
// that may not be read, with every byte that may follow them.
TEST(ParserConvert, DigitsByWordsAndByBytesAgree) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t page = si.dwPageSize;
    char* base = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
    char* const pageEnd = base + page;
    std::vector<std::string> texts;
    std::mt19937 rng(17);
    for (int n = 0; n < 200000; ++n) texts.push_back(randomText(rng));
    const char* const kAfter[] = {"",
                                  " ",
                                  ".",
                                  ".5",
                                  "e",
                                  "x",
                                  "\xa0",
                                  "/",
                                  ":",
                                  "\xfa"
                                  "1",
                                  "0"};
    for (int digits = 1; digits <= 20; ++digits)
        for (const char* sign : {"", "-", "+", "-."})
            for (const char* after : kAfter) {
                std::string t = sign;
                for (int i = 0; i < digits; ++i) t += char('0' + (i * 7 + digits) % 10);
                texts.push_back(t + after);
                texts.push_back(t + "." + t.substr(t.find_first_of("0123456789")) + after);
            }
    int mismatches = 0;
    for (size_t n = 0; n < texts.size() && mismatches < 10; ++n) {
        const std::string& text = texts[n];
        // Random texts at one distance from the page's end, the digit runs at
        // every distance up to 12 bytes behind their end.
        const size_t slack = n < 200000 ? n % 12 : 0;
        const size_t last = n < 200000 ? slack : 12;
        for (size_t gap = slack; gap <= last; ++gap) {
            char* const at = pageEnd - text.size() - 1 - gap;
            std::memcpy(at, text.c_str(), text.size() + 1);
            std::memset(at + text.size() + 1, 0x37, gap);  // digits behind the NUL, where a word may see them
            for (const Format_s& format : kFormats) {
                Outputs_s words, bytes;
                const int a =
                    ParserConvert::scan(at, format.kind, format.count, words.bytes[0], words.bytes[1], words.bytes[2]);
                const int b = ParserConvert::scanPlain(at, format.kind, format.count, bytes.bytes[0], bytes.bytes[1],
                                                       bytes.bytes[2]);
                if (a != b || !(words == bytes)) {
                    ++mismatches;
                    ADD_FAILURE() << "«" << text << "» " << format.text << " by words " << a << ", by bytes " << b;
                }
            }
        }
    }
    VirtualFree(base, 0, MEM_RELEASE);
}

// The same texts as whole lines through core.dll: value lines, the current
// line and parameters agree with the runtime on success and values.
TEST(ParserConvert, ParserMembersAgreeWithTheRuntime) {
    LogCapture quiet;
    std::mt19937 rng(3);
    int disagreements = 0;
    for (int n = 0; n < 5000 && disagreements < 10; ++n) {
        std::string text = randomText(rng);
        if (text.find_first_of("\r\n") != std::string::npos || text.empty()) continue;
        std::string trimmed = text.substr(
            text.find_first_not_of(" \t") == std::string::npos ? text.size() : text.find_first_not_of(" \t"));
        int ri[3] = {-9, -9, -9}, pi[3] = {-9, -9, -9};
        float rf[2] = {-9, -9}, pf[2] = {-9, -9};
        unsigned ru = 9, pu = 9;
        const int ni = crtScanf(trimmed.c_str(), "%d %d %d", ri, ri + 1, ri + 2);
        const int nf = crtScanf(trimmed.c_str(), "%f %f", rf, rf + 1);
        std::string line = text + "\n" + text + "\n";
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        Parser p(buffer.data());
        const bool okI = p.ParseInteger3(pi, pi + 1, pi + 2);
        if (!okI) p.ParseLine();
        const bool okF = p.ParseFloat2x(pf, pf + 1);
        // A single token offered as a parameter value.
        const std::string token = trimmed.substr(0, trimmed.find(' '));
        crtScanf(token.c_str(), "%u", &ru);
        std::string param = "v = " + token + "\n";
        std::vector<char> paramBuffer(param.begin(), param.end());
        paramBuffer.push_back('\0');
        Parser q(paramBuffer.data());
        q.ParseLine();
        q.ParamEqualsUInt32(q.GetToken(" "), "v", &pu);
        const bool same = okI == (ni == 3) && std::memcmp(ri, pi, sizeof ri) == 0 && okF == (nf >= 1) &&
                          std::memcmp(rf, pf, sizeof rf) == 0 && ru == pu;
        if (!same) {
            ++disagreements;
            ADD_FAILURE() << "«" << text << "»";
        }
    }
}
