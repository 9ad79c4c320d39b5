// Parser over arbitrary bytes: every reading call, in an order the input
// chooses, on a buffer of exactly the text's size.
//
// Input: the text, then optionally a NUL and a script (one byte per call);
// without a script the calls cycle through every member. Checks after each
// call: the parser wrote nothing but NULs into the text and nothing past it;
// a value line that failed to read left the buffer as it was; every text it
// returned lies inside the buffer and ends there; cut copies stay in their
// destination.
#include "fuzz_check.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Parser.h"

namespace {

struct Checked {
    char* buffer;
    size_t size;  // text bytes; buffer[size] is the terminator
    std::vector<char> original;

    void sameOrCut() const {
        FUZZ_CHECK(!(buffer[size] != '\0'));
        for (size_t i = 0; i < size; ++i) FUZZ_CHECK(!(buffer[i] != original[i] && buffer[i] != '\0'));
    }
    void inside(const char* text) const {
        if (!text) return;
        FUZZ_CHECK(!(text < buffer || text > buffer + size));
        FUZZ_CHECK(!(strlen(text) > size_t(buffer + size - text)));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t textSize = nul ? size_t(nul - data) : size;
    const size_t scriptSize = nul ? size - textSize - 1 : 0;
    const uint8_t* script = scriptSize ? nul + 1 : nullptr;

    Checked c;
    c.size = textSize;
    c.buffer = static_cast<char*>(malloc(textSize + 1));
    memcpy(c.buffer, data, textSize);
    c.buffer[textSize] = '\0';
    c.original.assign(c.buffer, c.buffer + textSize + 1);

    Parser parser(c.buffer);
    const int kCalls = 30;
    const size_t steps = scriptSize ? scriptSize : 4 * textSize + 2 * kCalls;
    std::vector<char> before(textSize + 1);
    char word[16] = {};  // ParseChar writes one byte, no NUL: the check below needs a cleared start
    char* wide = static_cast<char*>(malloc(textSize + 1));
    for (size_t step = 0; step < steps; ++step) {
        const unsigned op = script ? script[step] : unsigned(step % kCalls);
        const bool valueLine = op % kCalls <= 10;
        if (valueLine) memcpy(before.data(), c.buffer, textSize + 1);
        bool ok = true;
        int i1 = 0, i2 = 0, i3 = 0;
        float f1 = 0, f2 = 0;
        const char* text = nullptr;
        switch (op % kCalls) {
        case 0: ok = parser.ParseString(wide); break;
        case 1: ok = parser.ParseString(word, 1 + op / kCalls % sizeof word); break;
        case 2: ok = parser.ParseChar(word); break;
        case 3: ok = parser.ParseInteger(&i1); break;
        case 4: ok = parser.ParseInteger2(&i1, &i2); break;
        case 5: ok = parser.ParseInteger2x(&i1, &i2); break;
        case 6: ok = parser.ParseInteger3(&i1, &i2, &i3); break;
        case 7: ok = parser.ParseFloat(&f1); break;
        case 8: ok = parser.ParseFloat2(&f1, &f2); break;
        case 9: ok = parser.ParseFloat2x(&f1, &f2); break;
        case 10: ok = parser.ParseString(word, 0); break;
        case 11: parser.ParseLine(); break;
        case 12: text = parser.GetToken(" "); break;
        case 13: text = parser.GetToken(" \t=,"); break;
        case 14: text = parser.GetToken(""); break;
        case 15: text = parser.GetString(); break;
        case 16: parser.GetEqualsToken(); break;
        case 17: parser.GetOpenBrace(); break;
        case 18: parser.GetCloseBrace(); break;
        case 19:
            parser.GetInt(&i1);
            parser.GetInt2(&i1, &i2);
            parser.GetInt3(&i1, &i2, &i3);
            break;
        case 20:
            parser.GetFloat(&f1);
            parser.GetFloat2(&f1, &f2);
            break;
        case 21: parser.reset(); break;
        default: {
            // «name = value»: the name is the next token, offered under its
            // own name (so that it matches) or under another one.
            const char* token = parser.GetToken(" ");
            c.inside(token);
            const char* name = (op / kCalls) & 1 ? "v" : token;
            signed char i8;
            short i16;
            unsigned int u32;
            long long i64;
            switch (op % kCalls) {
            case 22:
                parser.ParamEqualsInt8(token, name, &i8);
                parser.ParamEqualsInt16(token, name, &i16);
                break;
            case 23:
                parser.ParamEqualsInt32(token, name, &i1);
                parser.ParamEqualsUInt32(token, name, &u32);
                break;
            case 24: parser.ParamEqualsInt64(token, name, &i64); break;
            case 25: parser.ParamEqualsFloat32(token, name, &f1); break;
            case 26: parser.ParamEqualsString(token, name, word, 1 + op / kCalls % sizeof word); break;
            case 27:
                parser.ParamEqualsInt32_2(token, name, &i1, &i2);
                parser.ParamEqualsInt32_2x(token, name, &i1, &i2);
                break;
            case 28: parser.ParamEqualsFloat32_2(token, name, &f1, &f2); break;
            default: parser.ParamEqualsFloat32_2x(token, name, &f1, &f2); break;
            }
        }
        }
        c.sameOrCut();
        c.inside(text);
        FUZZ_CHECK(!(valueLine && !ok && memcmp(before.data(), c.buffer, textSize + 1) != 0));
        FUZZ_CHECK(!(memchr(word, 0, sizeof word) == nullptr));
    }
    free(wide);
    free(c.buffer);
    return 0;
}
