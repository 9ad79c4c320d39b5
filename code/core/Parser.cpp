// Parser: lines, tokens, values and parameters, read in place.
//
// Sections:
//   1. Construction, allocation from bank 0
//   2. Taking and trimming lines
//   3. Token lines (ParseLine, GetToken, GetString, brace/equals checks)
//   4. Value lines and the current line as values
//   5. Parameters (ParamEquals members)
//   6. Test control
//
// Every scan below stops at the NUL that ends the data or the current line
// (the byte searches look at whole aligned words, never past the word
// holding that NUL; the fast ways below load up to 32 bytes from where they
// start, never past the page that holds their first byte); the conversions
// run on NUL-terminated text inside the current line only (their words of 8
// bytes on the 64-bit target stay inside the page as well).
//
// Fast and plain ways. Where the processor has SSE2, three things go a fast
// way: a line's end is found by one mask over its first 32 bytes and the
// line is cut and trimmed without calls; the end of a parameter's value
// token by one mask over its first 16 bytes; a string parameter's text is
// copied without a call. No branch then depends on how long a line or a
// number is: the lengths in a data file follow no pattern that a branch
// predictor could learn, and a wrong guess costs more than the compares.
// (On the 64-bit target the digits of numbers are read by words as well,
// see ParserConvert_internal.h.) The plain ways are the byte loops and
// calls they stand for, which processors without SSE2 take; both give the
// same results byte for byte, which the tests check by running every
// reading member both ways (coreTest_ParserPlainPath). The first token of a
// line, names, braces and "=" stay byte loops on every processor: their
// lengths repeat from record to record, which the branch predictor learns,
// and a wide load right after the line was cut would wait for the NULs just
// written at its end.
#include "Parser.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(__i386__)
#include <emmintrin.h>
#endif
#if !defined(__SSE2__) && defined(__i386__)
#include <cpuid.h>
#endif

#include "MemoryMgr.h"
#include "ParserConvert_internal.h"
#include "ParserTestCtl_internal.h"
#include "udLogger.h"

namespace {

const int kCoreBank = 0;

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The C locale's white space, as "%s" of formatted input sees it.
inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A delimiter set as 256 bits, NUL included, so that one test per byte ends
// a token at a delimiter or at the end of the line.
class DelimiterSet {
public:
    explicit DelimiterSet(const char* set) : m_bits() {
        m_bits[0] = 1;
        for (const unsigned char* s = reinterpret_cast<const unsigned char*>(set); *s; ++s)
            m_bits[*s >> 5] |= 1u << (*s & 31);
    }
    bool stops(char c) const {
        const unsigned char u = static_cast<unsigned char>(c);
        return (m_bits[u >> 5] >> (u & 31)) & 1u;
    }

private:
    uint32_t m_bits[8];
};

// Scans read whole aligned blocks (16 bytes with SSE2, else machine words):
// an aligned block never spans two pages, so a scan never touches a page the
// data does not reach into.
typedef uintptr_t Word;
const Word kOnes = ~Word(0) / 0xFF;  // 0x01 in every byte
const Word kHighs = kOnes * 0x80;

// High bit set in each zero byte of w. Above the first zero byte a borrow may
// mark others too, so only the lowest mark is exact, which is the one used.
inline Word zeroBytes(Word w) { return (w - kOnes) & ~w & kHighs; }

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline unsigned lowestBit(Word w) {
    return sizeof(Word) > sizeof(unsigned) ? unsigned(__builtin_ctzll(w)) : unsigned(__builtin_ctz(unsigned(w)));
}
#endif

// The first byte at or after p that is c or NUL, by 16-byte blocks where the
// processor has SSE2 (the 32-bit target is built for processors without it
// too), else by machine words.
#if defined(__SSE2__) || defined(__i386__)
#define PARSER_SSE2_SEARCH 1
__attribute__((target("sse2"))) char* findByteSse2(char* p, char c) {
    // One compare of 16 bytes finds most tokens' and lines' ends at once. The
    // first compare starts at p itself where that stays inside p's page: the
    // bytes in front of p were mostly written just now (the NUL that ended
    // the previous token or line), and a wide load over a store still on its
    // way to the cache waits for it.
    const uintptr_t kPage = 4096;  // the smallest page: larger ones are multiples of it
    const uintptr_t kBlock = sizeof(__m128i);
    const __m128i zero = _mm_setzero_si128();
    const __m128i match = _mm_set1_epi8(c);
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const char* block;
    unsigned hits;
    if ((at & (kPage - 1)) <= kPage - kBlock) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        hits = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, match))));
        if (hits) return p + __builtin_ctz(hits);
        block = reinterpret_cast<const char*>((at + kBlock) & ~(kBlock - 1));
    } else {
        // The bytes in front of p are shifted out.
        const unsigned offset = unsigned(at & (kBlock - 1));
        block = p - offset;
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        hits = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, match)))) >> offset;
        if (hits) return p + __builtin_ctz(hits);
        block += kBlock;
    }
    for (;; block += kBlock) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        hits = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, match))));
        if (hits) return const_cast<char*>(block) + __builtin_ctz(hits);
    }
}
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
char* findByteWords(char* p, char c) {
    const Word match = kOnes * static_cast<unsigned char>(c);
    const unsigned offset = unsigned(reinterpret_cast<uintptr_t>(p) & (sizeof(Word) - 1));
    char* word = p - offset;
    Word w;
    std::memcpy(&w, word, sizeof w);
    // The bytes in front of p, set to 0xFF, are neither NUL nor c.
    const Word before = (Word(1) << (8 * offset)) - 1;
    Word hits = zeroBytes(w | before) | zeroBytes((w ^ match) | before);
    while (!hits) {
        word += sizeof w;
        std::memcpy(&w, word, sizeof w);
        hits = zeroBytes(w) | zeroBytes(w ^ match);
    }
    return word + lowestBit(hits) / 8;
}
#else
char* findByteWords(char* p, char c) {
    while (*p && *p != c) ++p;
    return p;
}
#endif

bool processorHasSse2() {
#if defined(__SSE2__)
    return true;
#elif defined(PARSER_SSE2_SEARCH)
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (d & bit_SSE2) != 0;
#else
    return false;
#endif
}

// Decided when core.dll loads, before any parse; the tests switch to the
// word search to cover it on processors that have SSE2.
bool s_wordSearch = !processorHasSse2();
// The fast ways of cutting lines and value tokens and of copying texts (see
// the top of the file): where the processor has SSE2, unless the tests ask
// for the plain ways.
bool s_fastPath = processorHasSse2();

inline char* findByte(char* p, char c) {
#if defined(PARSER_SSE2_SEARCH)
    if (!s_wordSearch) return findByteSse2(p, c);
#endif
    return findByteWords(p, c);
}

// ASCII letters folded to lower case, every other byte as it is.
struct LowerTable_s {
    unsigned char lower[256];
    constexpr LowerTable_s() : lower() {
        for (int c = 0; c < 256; ++c) lower[c] = (c >= 'A' && c <= 'Z') ? (c - 'A' + 'a') : c;
    }
};
constexpr LowerTable_s kLower{};

// A name spelled exactly as the token, decided by one compare of a machine
// word where the name ends within it (its NUL and the bytes before it) and
// both words stay inside their pages; false means "not decided here". The
// bytes after the NUL may lie outside both texts: they are loaded but never
// compared (AddressSanitizer would take the load for an overflow).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
__attribute__((no_sanitize_address)) inline bool sameNameInOneWord(const unsigned char* t, const unsigned char* n) {
    const uintptr_t kPage = 4096;  // the smallest page: larger ones are multiples of it
    if ((reinterpret_cast<uintptr_t>(t) & (kPage - 1)) > kPage - sizeof(Word) ||
        (reinterpret_cast<uintptr_t>(n) & (kPage - 1)) > kPage - sizeof(Word))
        return false;
    Word tw, nw;
    std::memcpy(&tw, t, sizeof tw);
    std::memcpy(&nw, n, sizeof nw);
    const Word end = zeroBytes(nw);  // its lowest mark, the name's NUL, is exact
    // Every bit up to that mark: the name's bytes and its NUL.
    return end && ((tw ^ nw) & (end ^ (end - 1))) == 0;
}
#else
inline bool sameNameInOneWord(const unsigned char*, const unsigned char*) { return false; }
#endif

bool namesMatch(const char* token, const char* name) {
    if (!token || !name) return false;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(token);
    const unsigned char* n = reinterpret_cast<const unsigned char*>(name);
    // Case folding changes only the 0x20 bit: first bytes that differ in
    // another bit end the comparison without the table (most names tried
    // against a token fail there).
    if ((*t ^ *n) & 0xDF) return false;
    if (sameNameInOneWord(t, n)) return true;
    for (; kLower.lower[*t] == kLower.lower[*n]; ++t, ++n)
        if (!*t) return true;
    return false;
}

// The trimming behind the leading blanks: p is the first byte not skipped,
// end the line's NUL. A comment is cut to the empty text, trailing CRs are
// overwritten by NUL; the bytes overwritten are recorded so that a failed
// value read can put them back.
inline char* trimFrom(char* p, char* end, char** slash, char** trailFrom) {
    if (!*p) return nullptr;
    if (p[0] == '/' && p[1] == '/') {
        *slash = p;
        *p = '\0';
        return p;
    }
    char* last = end;
    while (last > p && (last[-1] == '\r' || last[-1] == '\n')) --last;
    if (last < end) {
        *trailFrom = last;
        if (end - last == 1)
            *last = '\0';  // the CR of a CR LF file
        else
            std::memset(last, 0, size_t(end - last));
    }
    return p;
}

// Trims line [line, end): the caller knows where it ends. Records the bytes
// it overwrites so that a failed value read can put them back.
char* trimLine(char* line, char* end, bool skipSpaces, char** slash, char** trailFrom) {
    *slash = nullptr;
    *trailFrom = nullptr;
    char* p = line;
    if (skipSpaces)
        while (isBlank(*p)) ++p;
    else
        while (*p == '\t') ++p;
    return trimFrom(p, end, slash, trailFrom);
}

// A line taken from the buffer and the bytes written into it so far.
struct LineCut_s {
    char* start;  ///< first byte of the line, null when there was none
    char* end;    ///< its LF (now NUL) or the NUL ending the data
    bool hadLF;
    char* slash;      ///< comment slash overwritten by trimming, or null
    char* trailFrom;  ///< first trailing CR overwritten by trimming, or null
};

// The line that starts at p (neither an LF nor the end of the data) is cut
// at its LF and trimmed; returns its text, null for a line of blanks only.
// The plain way: the byte search for its end, then trimLine's byte loops.
char* cutLinePlain(char* p, bool skipSpaces, LineCut_s& edit) {
    edit.start = p;
    char* const end = findByte(p, '\n');
    edit.end = end;
    edit.hadLF = *end == '\n';
    *end = '\0';
    return trimLine(p, end, skipSpaces, &edit.slash, &edit.trailFrom);
}

// GetToken(" ") on the current line at *line (not null), the plain way.
char* spaceTokenPlain(char** line) {
    char* p = *line;
    // Blanks include the delimiter: one skip does both of GetToken's.
    while (isBlank(*p)) ++p;
    char* const token = *p ? p : nullptr;
    // Tokens are short: their bytes one by one first, the wide search only
    // for a long one. (c | 0x20) == 0x20 for the space and the NUL only: one
    // test a byte.
    for (int n = 0; n < 16 && (*p | 0x20) != 0x20; ++n) ++p;
    if ((*p | 0x20) != 0x20) p = findByte(p, ' ');
    if (*p) *p++ = '\0';
    *line = p;
    return token;
}

#if defined(PARSER_SSE2_SEARCH)
// The fast ways (see the top of the file): inlined on the 64-bit target,
// called where the processor has SSE2 on the 32-bit one, which is built for
// processors without it too. The wide loads are kept apart in functions of
// their own, which AddressSanitizer leaves alone in the host build (they
// may read the bytes behind the data's NUL, inside its page).
#if defined(__SANITIZE_ADDRESS__)
#define PARSER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PARSER_ASAN 1
#endif
#endif
#if defined(PARSER_ASAN)
// The host build: the wide loads in functions of their own, uninstrumented.
#define PARSER_FAST_FN inline
#define PARSER_WIDE_FN __attribute__((noinline, no_sanitize_address))
#elif defined(__SSE2__)
#define PARSER_FAST_FN inline __attribute__((always_inline))
#define PARSER_WIDE_FN inline __attribute__((always_inline))
#else
#define PARSER_FAST_FN __attribute__((target("sse2")))
#define PARSER_WIDE_FN inline __attribute__((target("sse2")))
#endif

const uintptr_t kPageSize = 4096;  // the smallest page: larger ones are multiples of it

// Bit i set where byte i of v is a or b.
PARSER_WIDE_FN unsigned bytesEither(__m128i v, char a, char b) {
    return unsigned(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)), _mm_cmpeq_epi8(v, _mm_set1_epi8(b)))));
}

// The first LF or NUL at or after p, as findByte(p, '\n') finds it: the
// first 32 bytes in one mask, so that whether a line ends in its first 16
// bytes or in the next 16 is no branch to guess; longer lines go on with the
// byte search.
PARSER_WIDE_FN char* lineEndSse2(char* p) {
    if ((reinterpret_cast<uintptr_t>(p) & (kPageSize - 1)) > kPageSize - 32) return findByteSse2(p, '\n');
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const uint32_t hits = bytesEither(a, '\n', '\0') | uint32_t(bytesEither(b, '\n', '\0')) << 16;
    return hits ? p + __builtin_ctz(hits) : findByteSse2(p + 32, '\n');
}

// The first space or NUL at or after p, as findByte(p, ' ') finds it: the
// first 16 bytes in one mask, which hold most tokens.
PARSER_WIDE_FN char* tokenEndSse2(char* p) {
    if ((reinterpret_cast<uintptr_t>(p) & (kPageSize - 1)) > kPageSize - 16) return findByteSse2(p, ' ');
    const unsigned hits = bytesEither(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ' ', '\0');
    return hits ? p + __builtin_ctz(hits) : findByteSse2(p + 16, ' ');
}

// cutLinePlain's work in one piece, without its calls, the line's end found
// by lineEndSse2. What ParseLine does not keep of edit the compiler drops.
PARSER_FAST_FN char* cutLineFast(char* p, bool skipSpaces, LineCut_s& edit) {
    edit.start = p;
    char* const end = lineEndSse2(p);
    edit.end = end;
    edit.hadLF = *end == '\n';
    *end = '\0';
    edit.slash = edit.trailFrom = nullptr;
    if (skipSpaces)
        while (isBlank(*p)) ++p;
    else
        while (*p == '\t') ++p;
    return trimFrom(p, end, &edit.slash, &edit.trailFrom);
}

// spaceTokenPlain's work with the token's end found by tokenEndSse2.
PARSER_FAST_FN char* spaceTokenFast(char** line) {
    char* p = *line;
    while (isBlank(*p)) ++p;
    char* const token = *p ? p : nullptr;
    p = tokenEndSse2(p);
    if (*p) *p++ = '\0';
    *line = p;
    return token;
}
#endif

// The line that starts at p, cut and trimmed the fast way where the
// processor allows it, else the plain way.
inline char* cutLine(char* p, bool skipSpaces, LineCut_s& edit) {
#if defined(PARSER_SSE2_SEARCH)
    if (s_fastPath) return cutLineFast(p, skipSpaces, edit);
#endif
    return cutLinePlain(p, skipSpaces, edit);
}

// GetToken(" ") on the current line at *line (which may be null) for the
// value token of a parameter, which is as long as its number: its end found
// the fast way where the processor allows it.
inline char* valueToken(char** line) {
    if (!*line) return nullptr;
#if defined(PARSER_SSE2_SEARCH)
    if (s_fastPath) return spaceTokenFast(line);
#endif
    return spaceTokenPlain(line);
}

// GetString's work on the current line at *line (which may be null), which
// also tells the text's length.
char* cutQuoted(char** line, size_t* length) {
    char* p = *line;
    if (!p) return nullptr;
    p = findByte(p, '"');
    if (!*p) {
        *line = p;
        return nullptr;
    }
    char* const text = ++p;
    p = findByte(p, '"');
    if (!*p) {
        *line = p;
        return nullptr;
    }
    *p = '\0';
    *line = p + 1;
    *length = size_t(p - text);
    return text;
}

// memcpy of a parameter's text. The fast way copies a short one without a
// call (the runtime's memcpy goes a byte at a time through the tail of a
// short copy under Wine): two copies of one width that overlap in the
// middle cover every length from that width to twice it.
inline void copyText(char* destination, const char* source, size_t n) {
    if (!s_fastPath || n > 32) {
        std::memcpy(destination, source, n);
    } else if (n >= 16) {
        char a[16], b[16];
        std::memcpy(a, source, 16);
        std::memcpy(b, source + n - 16, 16);
        std::memcpy(destination, a, 16);
        std::memcpy(destination + n - 16, b, 16);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, source, 8);
        std::memcpy(&b, source + n - 8, 8);
        std::memcpy(destination, &a, 8);
        std::memcpy(destination + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, source, 4);
        std::memcpy(&b, source + n - 4, 4);
        std::memcpy(destination, &a, 4);
        std::memcpy(destination + n - 4, &b, 4);
    } else {
        for (size_t i = 0; i < n; ++i) destination[i] = source[i];
    }
}

// The token is exactly the one character c.
inline bool isSingle(const char* token, char c) { return token && token[0] == c && token[1] == '\0'; }

void logParamError(const char* name, const char* typeWords) {
    udLogger::log(2, "...expected: \"^C00FF00%s = %s^c\"\f", name, typeWords);
}

// pointKnown: the locale's decimal point as ParserConvert::scan learnt it,
// shared by the values of one call.
bool convertToken(const char* token, int kind, void* value, int* pointKnown) {
    return token &&
           ParserConvert::scan(token, ParserConvert::e_ScanKind(kind), 1, value, nullptr, nullptr, pointKnown) == 1;
}

const int kInt32 = ParserConvert::SCAN_INT32;
const int kUInt32 = ParserConvert::SCAN_UINT32;
const int kInt64 = ParserConvert::SCAN_INT64;
const int kFloat = ParserConvert::SCAN_FLOAT;

}  // namespace

// ---------------------------------------------------------------------------
// @section 1. Construction, allocation from bank 0
// ---------------------------------------------------------------------------

Parser::Parser(char* buffer) : m_buffer(buffer), m_cursor(buffer), m_currentLine(nullptr), m_lineNumber(0) {}

Parser::~Parser() {}

void* Parser::operator new(size_t size) noexcept { return g_MemoryPtr ? g_MemoryPtr->alloc(kCoreBank, size) : nullptr; }

void* Parser::operator new[](size_t size) noexcept { return Parser::operator new(size); }

void Parser::operator delete(void* pointer) noexcept {
    if (pointer && g_MemoryPtr) g_MemoryPtr->free(kCoreBank, pointer);
}

void Parser::operator delete[](void* pointer) noexcept { Parser::operator delete(pointer); }

void Parser::reset() {
    m_cursor = m_buffer;
    m_lineNumber = 0;
}

// ---------------------------------------------------------------------------
// @section 2. Taking and trimming lines
// ---------------------------------------------------------------------------

// A line taken from the buffer, the bytes written into it so far, and its
// trimmed text.
struct Parser::LineEdit_s : LineCut_s {
    bool skipSpaces;  ///< leading spaces are skipped as well as tabs
    char* text;       ///< the trimmed text, null for a line of blanks only
};

// Takes the next line and trims it; false at the end of the data.
bool Parser::_takeLine(LineEdit_s& edit) {
    edit.start = nullptr;
    edit.slash = edit.trailFrom = nullptr;
    char* p = m_cursor;
    while (*p == '\n') ++p;
    if (!*p) return false;
    edit.text = cutLine(p, edit.skipSpaces, edit);
    return true;
}

char* Parser::_preparseLine(char* line) {
    char *slash, *trailFrom;
    return trimLine(line, line + std::strlen(line), true, &slash, &trailFrom);
}

char* Parser::_preparseLineAllowSpaces(char* line) {
    char *slash, *trailFrom;
    return trimLine(line, line + std::strlen(line), false, &slash, &trailFrom);
}

char* Parser::_takeValueLine(LineEdit_s& edit, bool skipSpaces) {
    ++m_lineNumber;
    edit.skipSpaces = skipSpaces;
    return _takeLine(edit) ? edit.text : nullptr;
}

// A value line read well is passed; one that failed gets its bytes back, so
// the next read meets the same line and the lines behind it stay reachable.
void Parser::_endValueLine(const LineEdit_s& edit, bool ok) {
    if (!edit.start) return;
    if (ok) {
        m_cursor = edit.hadLF ? edit.end + 1 : edit.end;
        return;
    }
    if (edit.hadLF) *edit.end = '\n';
    if (edit.trailFrom) std::memset(edit.trailFrom, '\r', size_t(edit.end - edit.trailFrom));
    if (edit.slash) *edit.slash = '/';
}

// ---------------------------------------------------------------------------
// @section 3. Token lines
// ---------------------------------------------------------------------------

bool Parser::ParseLine() {
#if defined(PARSER_SSE2_SEARCH)
    if (s_fastPath) {
        // All of it inline, the line's record dropped: no value read puts
        // this line back.
        char* p = m_cursor;
        while (*p == '\n') ++p;
        if (!*p) {
            m_currentLine = nullptr;
            return false;
        }
        LineCut_s edit;
        m_currentLine = cutLineFast(p, true, edit);
        m_cursor = edit.hadLF ? edit.end + 1 : edit.end;
        ++m_lineNumber;
        return true;
    }
#endif
    LineEdit_s edit;
    edit.skipSpaces = true;
    if (!_takeLine(edit)) {
        m_currentLine = nullptr;
        return false;
    }
    m_cursor = edit.hadLF ? edit.end + 1 : edit.end;
    m_currentLine = edit.text;
    ++m_lineNumber;
    return true;
}

// GetToken(" "), the call of nearly every caller and of the members below:
// the first token of a line, a name, a brace or "=". Byte by byte (see the
// top of the file).
char* Parser::_spaceToken() { return m_currentLine ? spaceTokenPlain(&m_currentLine) : nullptr; }

char* Parser::GetToken(const char* delimiters) {
    if (delimiters && delimiters[0] == ' ' && !delimiters[1]) return _spaceToken();
    char* p = m_currentLine;
    if (!p) return nullptr;
    while (isBlank(*p)) ++p;
    char* token;
    if (!delimiters || !delimiters[0]) {
        token = *p ? p : nullptr;
        p += std::strlen(p);
    } else if (!delimiters[1]) {
        // One delimiter, as nearly every caller passes.
        const char d = delimiters[0];
        while (*p == d) ++p;
        token = *p ? p : nullptr;
        // Tokens are short: their bytes one by one first, the wide search
        // only for a long one.
        if (d == ' ') {
            // (c | 0x20) == 0x20 for the space and the NUL only: one test a byte.
            for (int n = 0; n < 16 && (*p | 0x20) != 0x20; ++n) ++p;
            if ((*p | 0x20) != 0x20) p = findByte(p, d);
        } else {
            for (int n = 0; n < 16 && *p && *p != d; ++n) ++p;
            if (*p && *p != d) p = findByte(p, d);
        }
    } else {
        const DelimiterSet set(delimiters);
        while (*p && set.stops(*p)) ++p;
        token = *p ? p : nullptr;
        while (!set.stops(*p)) ++p;
    }
    if (*p) *p++ = '\0';
    m_currentLine = p;
    return token;
}

bool Parser::GetEqualsToken() {
    const char* token = _spaceToken();
    return isSingle(token, '=');
}

bool Parser::GetOpenBrace() {
    const char* token = _spaceToken();
    return isSingle(token, '{');
}

bool Parser::GetCloseBrace() {
    const char* token = _spaceToken();
    return isSingle(token, '}');
}

char* Parser::GetString() {
    size_t length;
    return cutQuoted(&m_currentLine, &length);
}

// ---------------------------------------------------------------------------
// @section 4. Value lines and the current line as values
// ---------------------------------------------------------------------------

bool Parser::_parseValues(int kind, int count, int required, const char* message, void* a, void* b, void* c) {
    LineEdit_s edit;
    const char* text = _takeValueLine(edit, true);
    const bool ok = text && ParserConvert::scan(text, ParserConvert::e_ScanKind(kind), count, a, b, c) >= required;
    if (!ok) udLogger::log(2, message, int(m_lineNumber));
    _endValueLine(edit, ok);
    return ok;
}

bool Parser::ParseString(char* text) { return ParseString(text, ~0u); }

bool Parser::ParseString(char* text, unsigned int size) {
    LineEdit_s edit;
    const char* p = _takeValueLine(edit, true);
    // "%s": the first word after any white space, kept within size - 1 chars.
    if (p)
        while (isSpace(*p)) ++p;
    const bool ok = p && *p;
    if (ok && size > 0) {
        unsigned int n = 0;
        for (; p[n] && !isSpace(p[n]) && n < size - 1; ++n) text[n] = p[n];
        text[n] = '\0';
    }
    if (!ok) udLogger::log(2, "Parser: expected string on line %d.\f", int(m_lineNumber));
    _endValueLine(edit, ok);
    return ok;
}

bool Parser::ParseChar(char* value) {
    LineEdit_s edit;
    const char* p = _takeValueLine(edit, false);
    const bool ok = p && *p;
    if (ok) *value = *p;
    if (!ok) udLogger::log(2, "Parser: expected 1 char on line %d.\f", int(m_lineNumber));
    _endValueLine(edit, ok);
    return ok;
}

bool Parser::ParseInteger(int* value) {
    return _parseValues(kInt32, 1, 1, "Parser: expected 1 integer on line %d.\f", value, nullptr, nullptr);
}

bool Parser::ParseInteger2(int* value1, int* value2) {
    return _parseValues(kInt32, 2, 2, "Parser: expected 2 integers on line %d.\f", value1, value2, nullptr);
}

bool Parser::ParseInteger2x(int* value1, int* value2) {
    return _parseValues(kInt32, 2, 1, "Parser: expected 1 or 2 integers on line %d.\f", value1, value2, nullptr);
}

bool Parser::ParseInteger3(int* value1, int* value2, int* value3) {
    return _parseValues(kInt32, 3, 3, "Parser: expected 3 integers on line %d.\f", value1, value2, value3);
}

bool Parser::ParseFloat(float* value) {
    return _parseValues(kFloat, 1, 1, "Parser: expected 1 float on line %d.\f", value, nullptr, nullptr);
}

bool Parser::ParseFloat2(float* value1, float* value2) {
    return _parseValues(kFloat, 2, 2, "Parser: expected 2 floats on line %d.\f", value1, value2, nullptr);
}

bool Parser::ParseFloat2x(float* value1, float* value2) {
    return _parseValues(kFloat, 2, 1, "Parser: expected 1 or 2 floats on line %d.\f", value1, value2, nullptr);
}

bool Parser::_getValues(int kind, int count, const char* message, void* a, void* b, void* c) const {
    if (m_currentLine && ParserConvert::scan(m_currentLine, ParserConvert::e_ScanKind(kind), count, a, b, c) >= count)
        return true;
    udLogger::log(2, message, int(m_lineNumber));
    return false;
}

bool Parser::GetInt(int* value) const {
    return _getValues(kInt32, 1, "Parser: expected 1 int on line %d.\f", value, nullptr, nullptr);
}

bool Parser::GetInt2(int* value1, int* value2) const {
    return _getValues(kInt32, 2, "Parser: expected 2 ints on line %d.\f", value1, value2, nullptr);
}

bool Parser::GetInt3(int* value1, int* value2, int* value3) const {
    return _getValues(kInt32, 3, "Parser: expected 3 ints on line %d.\f", value1, value2, value3);
}

bool Parser::GetFloat(float* value) const {
    return _getValues(kFloat, 1, "Parser: expected 1 floats on line %d.\f", value, nullptr, nullptr);
}

bool Parser::GetFloat2(float* value1, float* value2) const {
    return _getValues(kFloat, 2, "Parser: expected 2 floats on line %d.\f", value1, value2, nullptr);
}

// ---------------------------------------------------------------------------
// @section 5. Parameters
// ---------------------------------------------------------------------------

// After a matching name: "=" and one value token. Logs and returns false when
// either is missing or the value does not convert; value is then untouched.
// pointKnown, if given, is shared with the call's other value (see
// ParserConvert::scan).
bool Parser::_paramValue(const char* name, const char* typeWords, int kind, void* value, int* pointKnown) {
    if (GetEqualsToken() && convertToken(valueToken(&m_currentLine), kind, value, pointKnown)) return true;
    logParamError(name, typeWords);
    return false;
}

bool Parser::ParamEqualsInt8(const char* token, const char* name, signed char* value) {
    if (!namesMatch(token, name)) return false;
    int v;
    if (_paramValue(name, "int8", kInt32, &v)) *value = static_cast<signed char>(v & 0xFF);
    return true;
}

bool Parser::ParamEqualsInt16(const char* token, const char* name, short* value) {
    if (!namesMatch(token, name)) return false;
    int v;
    if (_paramValue(name, "int16", kInt32, &v)) *value = static_cast<short>(v & 0xFFFF);
    return true;
}

bool Parser::ParamEqualsInt32(const char* token, const char* name, int* value) {
    if (!namesMatch(token, name)) return false;
    int v;
    if (_paramValue(name, "int32", kInt32, &v)) *value = v;
    return true;
}

bool Parser::ParamEqualsUInt32(const char* token, const char* name, unsigned int* value) {
    if (!namesMatch(token, name)) return false;
    unsigned int v;
    if (_paramValue(name, "uint32", kUInt32, &v)) *value = v;
    return true;
}

bool Parser::ParamEqualsInt64(const char* token, const char* name, long long* value) {
    if (!namesMatch(token, name)) return false;
    long long v;
    if (_paramValue(name, "int64", kInt64, &v)) *value = v;
    return true;
}

bool Parser::ParamEqualsFloat32(const char* token, const char* name, float* value) {
    if (!namesMatch(token, name)) return false;
    float v;
    if (_paramValue(name, "float32", kFloat, &v)) *value = v;
    return true;
}

bool Parser::ParamEqualsString(const char* token, const char* name, char* destination, unsigned int size) {
    if (!namesMatch(token, name)) return false;
    if (!GetEqualsToken()) {
        logParamError(name, "string");
        return true;
    }
    size_t length;
    char* const text = cutQuoted(&m_currentLine, &length);
    if (!text) {
        logParamError(name, "string");
        return false;
    }
    if (size > 0) {
        // As strncpy(destination, text, size - 1) with the last byte NUL: the
        // rest of the destination is zeroed. The text's length is known from
        // cutting it (a search for its NUL would wait for the store that
        // just wrote it), and it is copied whole: the runtime's strncpy goes
        // a byte at a time.
        const size_t n = length < size - 1 ? length : size - 1;
        copyText(destination, text, n);
        std::memset(destination + n, 0, size - n);
    }
    return true;
}

// Two values of four bytes each ("%d" into int, "%f" into float). The first
// is stored before the second is read.
bool Parser::_paramPair(const char* token, const char* name, int kind, bool secondRequired, const char* typeWords,
                        void* value1, void* value2) {
    if (!namesMatch(token, name)) return false;
    // Room for any kind the conversion knows; four bytes are kept.
    union {
        int i;
        float f;
        long long wide;
    } v1, v2;
    static_assert(sizeof(int) == 4 && sizeof(float) == 4, "four-byte values");
    int point = 0;
    if (!_paramValue(name, typeWords, kind, &v1, &point)) return true;
    std::memcpy(value1, &v1, 4);
    if (convertToken(valueToken(&m_currentLine), kind, &v2, &point))
        std::memcpy(value2, &v2, 4);
    else if (secondRequired)
        logParamError(name, typeWords);
    return true;
}

bool Parser::ParamEqualsInt32_2(const char* token, const char* name, int* value1, int* value2) {
    return _paramPair(token, name, kInt32, true, "int32 int32", value1, value2);
}

bool Parser::ParamEqualsInt32_2x(const char* token, const char* name, int* value1, int* value2) {
    return _paramPair(token, name, kInt32, false, "int32", value1, value2);
}

bool Parser::ParamEqualsFloat32_2(const char* token, const char* name, float* value1, float* value2) {
    return _paramPair(token, name, kFloat, true, "float32 float32", value1, value2);
}

bool Parser::ParamEqualsFloat32_2x(const char* token, const char* name, float* value1, float* value2) {
    return _paramPair(token, name, kFloat, false, "float32", value1, value2);
}

// ---------------------------------------------------------------------------
// @section 6. Test control
// ---------------------------------------------------------------------------

namespace {
bool s_plainRequested = false;
void choosePaths() { s_fastPath = processorHasSse2() && !s_wordSearch && !s_plainRequested; }
}  // namespace

void coreTest_ParserWordSearch(int words) {
    s_wordSearch = words != 0 || !processorHasSse2();
    choosePaths();
}

void coreTest_ParserPlainPath(int plain) {
    s_plainRequested = plain != 0;
    choosePaths();
}
