// Parser: lines, tokens, value lines, the current line as values, parameters,
// messages with their levels and line numbers, copies and bank-0 allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MemoryMgr.h"
#include "Parser.h"
#include "TestMemory.h"

namespace {

// A writable, NUL-terminated copy of a text, as a caller loads a file.
class Text {
public:
    explicit Text(const std::string& text) : m_bytes(text.begin(), text.end()) { m_bytes.push_back('\0'); }
    char* data() { return m_bytes.data(); }

private:
    std::vector<char> m_bytes;
};

std::string str(const char* p) { return p ? std::string(p) : std::string("<null>"); }

// Errors are logged as one piece each, at level 2.
std::vector<std::string> errors(const LogCapture& log) {
    std::vector<std::string> out;
    for (const LogCapture::Piece& p : log.pieces()) out.push_back(std::to_string(p.level) + ":" + p.text);
    return out;
}

std::vector<std::string> tokensOfLine(Parser& p, const char* delimiters) {
    std::vector<std::string> out;
    while (const char* t = p.GetToken(delimiters)) out.push_back(t);
    return out;
}

using Strings = std::vector<std::string>;

}  // namespace

// ---------------------------------------------------------------------------
// Lines and tokens
// ---------------------------------------------------------------------------

TEST(ParserLines, CrLfAndLfFilesGiveTheSameTokensAndLineNumbers) {
    for (const char* text : {"a b\r\nc\r\n", "a b\nc\n", "a b\nc"}) {
        SCOPED_TRACE(text);
        Text t(text);
        Parser p(t.data());
        EXPECT_EQ(p.GetLine(), 0u);
        ASSERT_TRUE(p.ParseLine());
        EXPECT_EQ(p.GetLine(), 1u);
        EXPECT_EQ(str(p.GetToken(" ")), "a");
        EXPECT_EQ(str(p.GetToken(" ")), "b");
        EXPECT_EQ(p.GetToken(" "), nullptr);
        EXPECT_EQ(p.GetToken(" "), nullptr);  // stays within the line: never «c»
        ASSERT_TRUE(p.ParseLine());
        EXPECT_EQ(p.GetLine(), 2u);
        EXPECT_EQ(str(p.GetToken(" ")), "c");
        EXPECT_FALSE(p.ParseLine());
        EXPECT_EQ(p.GetLine(), 2u);
        EXPECT_EQ(p.GetToken(" "), nullptr);
    }
}

TEST(ParserLines, EmptyLinesAreSkippedWithLfAndCountedWithCrLf) {
    struct Case {
        const char* text;
        Strings lines;  // first token of each current line, "<null>" for none
        unsigned int lastLine;
    };
    const Case cases[] = {
        {"a\n\n\nb\n", {"a", "b"}, 2},
        {"\n\na\n", {"a"}, 1},
        {"a\r\n\r\nb\r\n", {"a", "<null>", "b"}, 3},
        {"a\n   \t\nb", {"a", "<null>", "b"}, 3},  // a line of blanks only: no current line
        {"  // note\nx // not a comment\n", {"<null>", "x"}, 2},
        {"\r", {"<null>"}, 1},
        {"a\r\r\r\n", {"a"}, 1},  // every trailing CR is trimmed
        {"", {}, 0},
        {"\n\n", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Text t(c.text);
        Parser p(t.data());
        Strings got;
        while (p.ParseLine()) got.push_back(str(p.GetToken(" ")));
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(p.GetLine(), c.lastLine);
    }
}

TEST(ParserLines, CommentLineIsCurrentButEmptyAndFailsAValueRead) {
    {
        Text t("  // note\n");
        Parser p(t.data());
        ASSERT_TRUE(p.ParseLine());
        EXPECT_EQ(p.GetToken(" "), nullptr);
        EXPECT_EQ(p.GetString(), nullptr);
    }
    {
        LogCapture log;
        Text t("  // note\n");
        Parser p(t.data());
        int v = 99;
        EXPECT_FALSE(p.ParseInteger(&v));
        EXPECT_EQ(v, 99);
        EXPECT_EQ(errors(log), Strings{"2:Parser: expected 1 integer on line 1.\f"});
    }
}

TEST(ParserLines, TokensFollowOnlyTheDelimiterSet) {
    struct Case {
        const char* line;
        const char* delimiters;
        Strings tokens;
    };
    const Case cases[] = {
        {"  play this   song.ogg  \r\n", "\n", {"play this   song.ogg  "}},  // LF only: the whole rest
        {"a\tb c", " ", {"a\tb", "c"}},                                      // tab separates only if in the set
        {"a\tb c", " \t", {"a", "b", "c"}},
        {"a,,b, c", ",", {"a", "b", "c"}},  // blanks are skipped before delimiters
        {",,,", ",", {}},
        {"   ", " ", {}},
        {"word", "", {"word"}},
        {"x = 5", " ", {"x", "=", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Text t(c.line);
        Parser p(t.data());
        ASSERT_TRUE(p.ParseLine());
        EXPECT_EQ(tokensOfLine(p, c.delimiters), c.tokens);
    }
}

TEST(ParserLines, NoCurrentLineGivesNoTokenAndNoString) {
    Text t("   \nx");
    Parser p(t.data());
    EXPECT_EQ(p.GetToken(" "), nullptr);  // before the first line
    EXPECT_EQ(p.GetString(), nullptr);
    ASSERT_TRUE(p.ParseLine());  // blanks only
    EXPECT_EQ(p.GetToken(" "), nullptr);
    EXPECT_FALSE(p.GetOpenBrace());
    ASSERT_TRUE(p.ParseLine());
    EXPECT_FALSE(p.ParseLine());  // after the last line
    EXPECT_EQ(p.GetToken(" "), nullptr);
}

TEST(ParserLines, BracesAndEqualsAreWholeSpaceDelimitedTokens) {
    Text t("{\n=5\n=\t5\n} }\n{x\n");
    Parser p(t.data());
    ASSERT_TRUE(p.ParseLine());
    EXPECT_TRUE(p.GetOpenBrace());
    EXPECT_FALSE(p.GetCloseBrace());  // no token left
    ASSERT_TRUE(p.ParseLine());
    EXPECT_FALSE(p.GetEqualsToken());  // «=5» is one token, consumed
    EXPECT_EQ(p.GetToken(" "), nullptr);
    ASSERT_TRUE(p.ParseLine());
    EXPECT_FALSE(p.GetEqualsToken());  // a tab does not separate
    ASSERT_TRUE(p.ParseLine());
    EXPECT_TRUE(p.GetCloseBrace());
    EXPECT_TRUE(p.GetCloseBrace());
    ASSERT_TRUE(p.ParseLine());
    EXPECT_FALSE(p.GetOpenBrace());
}

TEST(ParserLines, QuotedStringsHoldBlanksAndStopAtTheLineEnd) {
    Text t("name \"hello  world\" \"\" \"open\nnext \"x\"\n");
    Parser p(t.data());
    ASSERT_TRUE(p.ParseLine());
    EXPECT_EQ(str(p.GetString()), "hello  world");
    EXPECT_EQ(str(p.GetString()), "");
    EXPECT_EQ(p.GetString(), nullptr);  // unterminated: the line is used up
    EXPECT_EQ(p.GetToken(" "), nullptr);
    ASSERT_TRUE(p.ParseLine());
    EXPECT_EQ(str(p.GetToken(" ")), "next");
    EXPECT_EQ(str(p.GetString()), "x");
    EXPECT_EQ(p.GetString(), nullptr);
}

// ---------------------------------------------------------------------------
// Value lines
// ---------------------------------------------------------------------------

TEST(ParserValues, ValueLinesReadInTurn) {
    Text t("   5\r\n-7 8\n1 2 3\n2.5\n0.5 -1e2\n  word more\n\t x\n");
    Parser p(t.data());
    int a = 0, b = 0, c = 0;
    float f = 0, g = 0;
    char word[16] = {};
    char ch = 0;
    EXPECT_TRUE(p.ParseInteger(&a));
    EXPECT_EQ(a, 5);
    EXPECT_TRUE(p.ParseInteger2(&a, &b));
    EXPECT_EQ(a, -7);
    EXPECT_EQ(b, 8);
    EXPECT_TRUE(p.ParseInteger3(&a, &b, &c));
    EXPECT_EQ(a * 100 + b * 10 + c, 123);
    EXPECT_TRUE(p.ParseFloat(&f));
    EXPECT_FLOAT_EQ(f, 2.5f);
    EXPECT_TRUE(p.ParseFloat2(&f, &g));
    EXPECT_FLOAT_EQ(f, 0.5f);
    EXPECT_FLOAT_EQ(g, -100.0f);
    EXPECT_TRUE(p.ParseString(word));
    EXPECT_STREQ(word, "word");
    EXPECT_TRUE(p.ParseChar(&ch));
    EXPECT_EQ(ch, ' ');  // tabs skipped, a space kept
    EXPECT_EQ(p.GetLine(), 7u);
    EXPECT_FALSE(p.ParseLine());
}

// Each member on one line: result, outputs and the message on failure.
TEST(ParserValues, EachMemberWithItsFormatRequiredCountAndMessage) {
    struct Case {
        const char* member;
        const char* line;
        bool ok;
        std::string values;  // outputs after the call, from -1 / "?" initial values
        const char* message;
    };
    const Case cases[] = {
        {"Integer", "42", true, "42", nullptr},
        {"Integer", "x", false, "-1", "Parser: expected 1 integer on line 1.\f"},
        {"Integer2", "7 8", true, "7 8", nullptr},
        {"Integer2", "7", false, "7 -1", "Parser: expected 2 integers on line 1.\f"},
        {"Integer2x", "3", true, "3 -1", nullptr},
        {"Integer2x", "3 4", true, "3 4", nullptr},
        {"Integer2x", "", false, "-1 -1", "Parser: expected 1 or 2 integers on line 1.\f"},
        {"Integer3", "1 2 3", true, "1 2 3", nullptr},
        {"Integer3", "1 2 z", false, "1 2 -1", "Parser: expected 3 integers on line 1.\f"},
        {"Float", "1.25", true, "1.25", nullptr},
        {"Float", "// 1.25", false, "-1", "Parser: expected 1 float on line 1.\f"},
        {"Float2", "1 2", true, "1 2", nullptr},
        {"Float2", "1", false, "1 -1", "Parser: expected 2 floats on line 1.\f"},
        {"Float2x", "0.5", true, "0.5 -1", nullptr},
        {"Float2x", "q", false, "-1 -1", "Parser: expected 1 or 2 floats on line 1.\f"},
        {"String", "  first second", true, "first", nullptr},
        {"String", "  ", false, "?", "Parser: expected string on line 1.\f"},
        {"String", "\r", false, "?", "Parser: expected string on line 1.\f"},
        {"Char", "\t\tz", true, "z", nullptr},
        {"Char", "  ", true, " ", nullptr},
        {"Char", "\t", false, "?", "Parser: expected 1 char on line 1.\f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " «" + c.line + "»");
        LogCapture log;
        Text t(std::string(c.line) + "\n");
        Parser p(t.data());
        int i[3] = {-1, -1, -1};
        float f[2] = {-1, -1};
        char s[32] = "?";
        bool ok = false;
        std::string values;
        auto ints = [&](int n) {
            for (int k = 0; k < n; ++k) values += (k ? " " : "") + std::to_string(i[k]);
        };
        auto floats = [&](int n) {
            for (int k = 0; k < n; ++k) {
                char b[32];
                snprintf(b, sizeof b, "%g", f[k]);
                values += (k ? " " : "") + std::string(b);
            }
        };
        const std::string m = c.member;
        if (m == "Integer")
            ok = p.ParseInteger(&i[0]), ints(1);
        else if (m == "Integer2")
            ok = p.ParseInteger2(&i[0], &i[1]), ints(2);
        else if (m == "Integer2x")
            ok = p.ParseInteger2x(&i[0], &i[1]), ints(2);
        else if (m == "Integer3")
            ok = p.ParseInteger3(&i[0], &i[1], &i[2]), ints(3);
        else if (m == "Float")
            ok = p.ParseFloat(&f[0]), floats(1);
        else if (m == "Float2")
            ok = p.ParseFloat2(&f[0], &f[1]), floats(2);
        else if (m == "Float2x")
            ok = p.ParseFloat2x(&f[0], &f[1]), floats(2);
        else if (m == "String")
            ok = p.ParseString(s), values = s;
        else if (m == "Char") {
            ok = p.ParseChar(&s[0]);
            values = std::string(1, s[0]);
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(errors(log), c.message ? Strings{std::string("2:") + c.message} : Strings{});
        EXPECT_EQ(p.GetLine(), 1u);
    }
}

TEST(ParserValues, AtTheEndOfTheDataEveryMemberFailsAndCountsTheLine) {
    LogCapture log;
    Text t("1\n\n");
    Parser p(t.data());
    int i = 0;
    float f = 0;
    char s[8];
    ASSERT_TRUE(p.ParseInteger(&i));
    EXPECT_FALSE(p.ParseInteger(&i));
    EXPECT_FALSE(p.ParseInteger2(&i, &i));
    EXPECT_FALSE(p.ParseInteger2x(&i, &i));
    EXPECT_FALSE(p.ParseInteger3(&i, &i, &i));
    EXPECT_FALSE(p.ParseFloat(&f));
    EXPECT_FALSE(p.ParseFloat2(&f, &f));
    EXPECT_FALSE(p.ParseFloat2x(&f, &f));
    EXPECT_FALSE(p.ParseString(s));
    EXPECT_FALSE(p.ParseChar(s));
    EXPECT_FALSE(p.ParseLine());
    EXPECT_EQ(errors(log), (Strings{
                               "2:Parser: expected 1 integer on line 2.\f",
                               "2:Parser: expected 2 integers on line 3.\f",
                               "2:Parser: expected 1 or 2 integers on line 4.\f",
                               "2:Parser: expected 3 integers on line 5.\f",
                               "2:Parser: expected 1 float on line 6.\f",
                               "2:Parser: expected 2 floats on line 7.\f",
                               "2:Parser: expected 1 or 2 floats on line 8.\f",
                               "2:Parser: expected string on line 9.\f",
                               "2:Parser: expected 1 char on line 10.\f",
                           }));
    EXPECT_EQ(p.GetLine(), 10u);
}

// A failed value read leaves the line in place: the next read meets it again,
// and the lines behind it stay readable.
TEST(ParserValues, FailedLineIsReadAgainAndTheRestOfTheDataStays) {
    struct Case {
        const char* text;
        const char* firstToken;  // of the failed line, read again with ParseLine
    };
    const Case cases[] = {
        {"abc\r\n7\r\n8", "abc"}, {"abc\n7\n8", "abc"}, {"  // note\r\n7\n8\n", "<null>"},
        {"\r\n7\n8\n", "<null>"}, {"1 x\n7\n8\n", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        Text t(c.text);
        Parser p(t.data());
        int a = -1, b = -1;
        EXPECT_FALSE(p.ParseInteger2(&a, &b));
        EXPECT_EQ(p.GetLine(), 1u);
        EXPECT_FALSE(p.ParseInteger2(&a, &b));  // the same line once more
        ASSERT_TRUE(p.ParseLine());
        EXPECT_EQ(str(p.GetToken(" ")), c.firstToken);
        EXPECT_TRUE(p.ParseInteger(&a));
        EXPECT_EQ(a, 7);
        EXPECT_TRUE(p.ParseInteger(&a));
        EXPECT_EQ(a, 8);
        EXPECT_FALSE(p.ParseLine());
        EXPECT_EQ(errors(log), (Strings{"2:Parser: expected 2 integers on line 1.\f",
                                        "2:Parser: expected 2 integers on line 2.\f"}));
    }
}

TEST(ParserValues, BoundedStringIsCut) {
    Text t("abcdefgh\nxy z\n");
    Parser p(t.data());
    char s[8];
    std::memset(s, 'Q', sizeof s);
    EXPECT_TRUE(p.ParseString(s, 4));
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(s[4], 'Q');
    EXPECT_TRUE(p.ParseString(s, sizeof s));
    EXPECT_STREQ(s, "xy");
}

// The conversions are the C runtime's own: whatever its sscanf makes of a
// text, the parser makes of it too (signs, prefixes, trailing junk, overflow).
TEST(ParserValues, ConversionsFollowTheRuntimeFormattedInput) {
    const char* texts[] = {"+12",          "-0",         "0x1A", "012", "12abc",  "99999999999999999999",
                           "-2147483649",  "4294967296", "1e3",  ".5",  "-.5e-2", "1e400",
                           "3.4028236e38", "inf",        "nan",  "  7"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        int ci = -5, pi = -5;
        float cf = -5, pf = -5;
        const int ni = __ms_sscanf(text, "%d", &ci);
        const int nf = __ms_sscanf(text, "%f", &cf);
        LogCapture log;
        Text t(std::string(text) + "\n" + text + "\n");
        Parser p(t.data());
        EXPECT_EQ(p.ParseInteger(&pi), ni == 1);
        EXPECT_EQ(pi, ci);
        if (ni != 1) {
            ASSERT_TRUE(p.ParseLine());
        }
        EXPECT_EQ(p.ParseFloat(&pf), nf == 1);
        EXPECT_EQ(std::memcmp(&pf, &cf, sizeof pf), 0);
    }
}

// ---------------------------------------------------------------------------
// The current line as values
// ---------------------------------------------------------------------------

TEST(ParserGet, GetMembersReadTheRestWithoutConsumingIt) {
    LogCapture log;
    Text t("12 13\nv 1.5 2.5 3\nnone\n");
    Parser p(t.data());
    int a = 0, b = 0, c = -1;
    float f = 0, g = 0;
    ASSERT_TRUE(p.ParseLine());
    EXPECT_TRUE(p.GetInt(&a));
    EXPECT_EQ(a, 12);
    a = 0;
    EXPECT_TRUE(p.GetInt(&a));
    EXPECT_EQ(a, 12);
    EXPECT_TRUE(p.GetInt2(&a, &b));
    EXPECT_EQ(b, 13);
    EXPECT_FALSE(p.GetInt3(&a, &b, &c));
    EXPECT_EQ(c, -1);
    EXPECT_EQ(str(p.GetToken(" ")), "12");
    EXPECT_TRUE(p.GetInt(&a));  // the unread rest
    EXPECT_EQ(a, 13);

    ASSERT_TRUE(p.ParseLine());
    EXPECT_FALSE(p.GetFloat(&f));  // «v» first
    EXPECT_EQ(str(p.GetToken(" ")), "v");
    EXPECT_TRUE(p.GetFloat2(&f, &g));
    EXPECT_FLOAT_EQ(f, 1.5f);
    EXPECT_FLOAT_EQ(g, 2.5f);
    EXPECT_FALSE(p.GetInt3(&a, &b, &c));  // "%d" stops at the point: 1, then «.5» fails
    EXPECT_EQ(p.GetLine(), 2u);

    ASSERT_TRUE(p.ParseLine());
    EXPECT_FALSE(p.ParseLine());
    EXPECT_FALSE(p.GetInt(&a));  // no current line
    EXPECT_FALSE(p.GetFloat2(&f, &g));
    EXPECT_EQ(errors(log), (Strings{
                               "2:Parser: expected 3 ints on line 1.\f",
                               "2:Parser: expected 1 floats on line 2.\f",
                               "2:Parser: expected 3 ints on line 2.\f",
                               "2:Parser: expected 1 int on line 3.\f",
                               "2:Parser: expected 2 floats on line 3.\f",
                           }));
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

namespace {

struct ParamResult {
    bool matched;
    std::string value;
    Strings log;
};

// Takes the line's first token and offers it to one member with one name.
ParamResult offer(const char* line, const std::function<bool(Parser&, const char*, std::string&)>& member) {
    LogCapture log;
    Text t(line);
    Parser p(t.data());
    EXPECT_TRUE(p.ParseLine());
    const char* token = p.GetToken(" ");
    ParamResult r;
    r.matched = member(p, token, r.value);
    r.log = errors(log);
    return r;
}

std::string msg(const char* body) { return std::string("2:...expected: \"^C00FF00") + body + "^c\"\f"; }

}  // namespace

TEST(ParserParams, Int32NameValueAndMessages) {
    auto int32 = [](Parser& p, const char* token, std::string& v) {
        int out = -1;
        bool m = p.ParamEqualsInt32(token, "width", &out);
        v = std::to_string(out);
        return m;
    };
    struct Case {
        const char* line;
        bool matched;
        const char* value;
        Strings log;
    };
    const Case cases[] = {
        {"Width = 640", true, "640", {}},
        {"WIDTH = -3 trailing", true, "-3", {}},
        {"width=640", false, "-1", {}},  // one token: no name matches
        {"height = 480", false, "-1", {}},
        {"width = abc", true, "-1", {msg("width = int32")}},
        {"width =", true, "-1", {msg("width = int32")}},
        {"width 640", true, "-1", {msg("width = int32")}},
        {"width =640", true, "-1", {msg("width = int32")}},
        {"width\t= 640", false, "-1", {}},  // «width\t=» is the token
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ParamResult r = offer(c.line, int32);
        EXPECT_EQ(r.matched, c.matched);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.log, c.log);
    }
}

TEST(ParserParams, NameInTheMessageIsSpelledAsTheCallerGaveIt) {
    ParamResult r = offer("WIDTH = x", [](Parser& p, const char* token, std::string&) {
        int v;
        return p.ParamEqualsInt32(token, "Width", &v);
    });
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.log, Strings{msg("Width = int32")});
    EXPECT_FALSE(offer("x = 1", [](Parser& p, const char*, std::string&) {
                     int v;
                     return p.ParamEqualsInt32(nullptr, "x", &v);
                 }).matched);
}

// Names of every length around a machine word, against tokens spelled the
// same, in other case, one letter longer or shorter, or off in their last
// letter: a name matches a token that is the whole of it, case ignored.
TEST(ParserParams, NamesMatchWholeTokensOfAnyLengthIgnoringCase) {
    const std::string letters = "abcdefghijklmnopqrs";
    for (size_t length = 1; length < letters.size(); ++length) {
        const std::string name = letters.substr(0, length);
        std::string upper = name, lastOff = name;
        for (char& c : upper) c = char(c - 'a' + 'A');
        lastOff.back() = '_';
        struct Case {
            std::string token;
            bool matched;
        } cases[] = {
            {name, true}, {upper, true}, {name + "t", false}, {name.substr(0, length - 1), false}, {lastOff, false}};
        for (const Case& c : cases) {
            if (c.token.empty()) continue;
            SCOPED_TRACE(name + " / " + c.token);
            // The name at each offset of a word, so that its end falls
            // everywhere in one.
            for (size_t shift = 0; shift < 8; ++shift) {
                const std::string names = std::string(shift, '#') + name;
                Text text(c.token + " = 7");
                Parser p(text.data());
                ASSERT_TRUE(p.ParseLine());
                int v = 0;
                EXPECT_EQ(p.ParamEqualsInt32(p.GetToken(" "), names.c_str() + shift, &v), c.matched);
                EXPECT_EQ(v, c.matched ? 7 : 0);
            }
        }
    }
}

TEST(ParserParams, OneValueMembersTruncateAndConvertByType) {
    struct Case {
        const char* line;
        const char* member;
        const char* value;
        Strings log;
    };
    const Case cases[] = {
        {"v = 300", "Int8", "44", {}},
        {"v = -1", "Int8", "-1", {}},
        {"v = 200", "Int8", "-56", {}},
        {"v = q", "Int8", "7", {msg("v = int8")}},
        {"v = 70000", "Int16", "4464", {}},
        {"v = -32769", "Int16", "32767", {}},
        {"v = -", "Int16", "7", {msg("v = int16")}},
        {"v = 4294967295", "UInt32", "4294967295", {}},
        {"v = x1", "UInt32", "7", {msg("v = uint32")}},
        {"v = 9000000000", "Int64", "9000000000", {}},
        {"v = -9223372036854775807", "Int64", "-9223372036854775807", {}},
        {"v = 0x10", "Int64", "0", {}},
        {"v = ", "Int64", "7", {msg("v = int64")}},
        {"v = 2.75", "Float32", "2.75", {}},
        {"v = -1e-1", "Float32", "-0.1", {}},
        {"v = .", "Float32", "7", {msg("v = float32")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " «" + c.line + "»");
        const std::string m = c.member;
        ParamResult r = offer(c.line, [&](Parser& p, const char* token, std::string& v) {
            bool matched = false;
            if (m == "Int8") {
                signed char out = 7;
                matched = p.ParamEqualsInt8(token, "v", &out);
                v = std::to_string(out);
            } else if (m == "Int16") {
                short out = 7;
                matched = p.ParamEqualsInt16(token, "v", &out);
                v = std::to_string(out);
            } else if (m == "UInt32") {
                unsigned int out = 7;
                matched = p.ParamEqualsUInt32(token, "v", &out);
                v = std::to_string(out);
            } else if (m == "Int64") {
                long long out = 7;
                matched = p.ParamEqualsInt64(token, "v", &out);
                v = std::to_string(out);
            } else if (m == "Float32") {
                float out = 7;
                matched = p.ParamEqualsFloat32(token, "v", &out);
                char b[32];
                snprintf(b, sizeof b, "%g", out);
                v = b;
            }
            return matched;
        });
        EXPECT_TRUE(r.matched);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.log, c.log);
    }
}

TEST(ParserParams, StringIsCutToItsSizeAndNulFilled) {
    struct Case {
        const char* line;
        unsigned int size;
        bool result;
        std::string bytes;  // the whole destination of 8 bytes
        Strings log;
    };
    const Case cases[] = {
        {"title = \"My Game\"", 4, true, std::string("My \0QQQQ", 8), {}},
        {"title = \"My Game\"", 8, true, std::string("My Game\0", 8), {}},
        {"title = \"Go\"", 8, true, std::string("Go\0\0\0\0\0\0", 8), {}},
        {"title = \"\"", 1, true, std::string("\0QQQQQQQ", 8), {}},
        {"title = My Game", 8, false, "QQQQQQQQ", {msg("title = string")}},
        {"title = \"My Game", 8, false, "QQQQQQQQ", {msg("title = string")}},
        {"title \"My Game\"", 8, true, "QQQQQQQQ", {msg("title = string")}},
        {"name = \"x\"", 8, false, "QQQQQQQQ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        char dest[8];
        ParamResult r = offer(c.line, [&](Parser& p, const char* token, std::string&) {
            std::memset(dest, 'Q', sizeof dest);
            return p.ParamEqualsString(token, "title", dest, c.size);
        });
        EXPECT_EQ(r.matched, c.result);
        EXPECT_EQ(std::string(dest, sizeof dest), c.bytes);
        EXPECT_EQ(r.log, c.log);
    }
}

TEST(ParserParams, PairsAndOptionalPairs) {
    struct Case {
        const char* line;
        const char* member;
        const char* values;
        Strings log;
    };
    const Case cases[] = {
        {"size = 3 4", "Int32_2", "3 4", {}},
        {"size = 3", "Int32_2", "3 -1", {msg("size = int32 int32")}},
        {"size = 3 x", "Int32_2", "3 -1", {msg("size = int32 int32")}},
        {"size = x 4", "Int32_2", "-1 -1", {msg("size = int32 int32")}},
        {"size 3 4", "Int32_2", "-1 -1", {msg("size = int32 int32")}},
        {"size = 3 4", "Int32_2x", "3 4", {}},
        {"size = 3", "Int32_2x", "3 -1", {}},
        {"size = 3 x", "Int32_2x", "3 -1", {}},
        {"size = x", "Int32_2x", "-1 -1", {msg("size = int32")}},
        {"size = 0.5 2", "Float32_2", "0.5 2", {}},
        {"size = 0.5", "Float32_2", "0.5 -1", {msg("size = float32 float32")}},
        {"size = 0.5 x", "Float32_2x", "0.5 -1", {}},
        {"size = 0.5", "Float32_2x", "0.5 -1", {}},
        {"size =", "Float32_2x", "-1 -1", {msg("size = float32")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " «" + c.line + "»");
        const std::string m = c.member;
        ParamResult r = offer(c.line, [&](Parser& p, const char* token, std::string& v) {
            bool matched = false;
            char b[64];
            if (m[0] == 'I') {
                int x = -1, y = -1;
                matched = m == "Int32_2" ? p.ParamEqualsInt32_2(token, "size", &x, &y)
                                         : p.ParamEqualsInt32_2x(token, "size", &x, &y);
                snprintf(b, sizeof b, "%d %d", x, y);
            } else {
                float x = -1, y = -1;
                matched = m == "Float32_2" ? p.ParamEqualsFloat32_2(token, "size", &x, &y)
                                           : p.ParamEqualsFloat32_2x(token, "size", &x, &y);
                snprintf(b, sizeof b, "%g %g", x, y);
            }
            v = b;
            return matched;
        });
        EXPECT_TRUE(r.matched);
        EXPECT_EQ(r.value, c.values);
        EXPECT_EQ(r.log, c.log);
    }
}

TEST(ParserParams, ABlockOfParametersAsAGameReadsIt) {
    Text t(
        "// window\r\nwindow {\r\n  Width = 800\r\n  height = 600\r\n  title = \"Fern Castle\"\r\n"
        "  scale = 1.5 2\r\n  unknown = 1\r\n}\r\n");
    Parser p(t.data());
    int w = 0, h = 0, known = 0, unknown = 0;
    float sx = 0, sy = 0;
    char title[32] = {};
    bool closed = false;
    ASSERT_TRUE(p.ParseLine());
    ASSERT_TRUE(p.ParseLine());
    EXPECT_EQ(str(p.GetToken(" ")), "window");
    EXPECT_TRUE(p.GetOpenBrace());
    while (!closed && p.ParseLine()) {
        const char* token = p.GetToken(" ");
        if (token && std::strcmp(token, "}") == 0) {
            closed = true;
            continue;
        }
        if (p.ParamEqualsInt32(token, "width", &w) || p.ParamEqualsInt32(token, "height", &h) ||
            p.ParamEqualsString(token, "title", title, sizeof title) ||
            p.ParamEqualsFloat32_2(token, "scale", &sx, &sy))
            ++known;
        else
            ++unknown;
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_STREQ(title, "Fern Castle");
    EXPECT_FLOAT_EQ(sx, 1.5f);
    EXPECT_FLOAT_EQ(sy, 2.0f);
    EXPECT_EQ(known, 4);
    EXPECT_EQ(unknown, 1);
    EXPECT_EQ(p.GetLine(), 8u);
}

// ---------------------------------------------------------------------------
// State, copies, allocation
// ---------------------------------------------------------------------------

TEST(ParserState, CopiesShareTheBufferAndContinueFromTheSamePlace) {
    Text t("1\n2\n3\n");
    Parser p(t.data());
    int v = 0;
    ASSERT_TRUE(p.ParseInteger(&v));
    Parser copy(p);
    ASSERT_TRUE(copy.ParseInteger(&v));
    EXPECT_EQ(v, 2);
    EXPECT_EQ(copy.GetLine(), 2u);
    ASSERT_TRUE(p.ParseInteger(&v));  // the original has not moved
    EXPECT_EQ(v, 2);
    Parser assigned(t.data());
    assigned = copy;
    ASSERT_TRUE(assigned.ParseInteger(&v));
    EXPECT_EQ(v, 3);
    EXPECT_EQ(assigned.GetLine(), 3u);
}

TEST(ParserState, ResetRewindsCursorAndLineNumberOverAReloadedBuffer) {
    const std::string original = "4 5\n6\n";
    Text t(original);
    Parser p(t.data());
    int a = 0, b = 0;
    ASSERT_TRUE(p.ParseLine());
    EXPECT_EQ(str(p.GetToken(" ")), "4");
    ASSERT_TRUE(p.ParseInteger(&a));
    EXPECT_EQ(p.GetLine(), 2u);
    std::memcpy(t.data(), original.c_str(), original.size() + 1);  // the caller reloads
    p.reset();
    EXPECT_EQ(p.GetLine(), 0u);
    ASSERT_TRUE(p.ParseInteger2(&a, &b));
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(p.GetLine(), 1u);
}

TEST(ParserState, NewAndDeleteUseBankZeroForObjectsAndArrays) {
    const MemoryBank_s* bank = g_MemoryPtr->getBank(0);
    const unsigned int inUse = bank->bytesInUse;
    const int allocs = bank->allocCount;
    char text[] = "1\n";
    Parser* one = new Parser(text);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(bank->allocCount, allocs + 1);
    EXPECT_GT(bank->bytesInUse, inUse);
    int v = 0;
    EXPECT_TRUE(one->ParseInteger(&v));
    delete one;
    EXPECT_EQ(bank->bytesInUse, inUse);

    Parser* many = new Parser[3]{Parser(text), Parser(text), Parser(text)};
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(bank->allocCount, allocs + 2);
    EXPECT_EQ(many[2].GetLine(), 0u);
    delete[] many;
    EXPECT_EQ(bank->bytesInUse, inUse);
}
