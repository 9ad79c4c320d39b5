// Value conversions of the parser: the C runtime's formatted input, fast.
//
// The parser converts by the runtime's own sscanf rules ("%d", "%u",
// "%I64d", "%f" and the lists "%d %d", "%f %f", ...). Nearly every number in
// a data file is plain: blanks, a sign, a few digits, perhaps a fraction.
// ParserConvert::scan reads those itself with exactly the runtime's result
// (return value, values written, outputs left alone after a failure) and
// hands everything else to the runtime's sscanf, so that unusual texts keep
// the runtime's meaning whatever it is:
//   - exponents, hex, inf and nan, letters or bytes above 0x7F next to a number;
//   - values that do not fit the target type, more than 15 significant digits
//     or more than 22 fraction digits in a decimal;
//   - a decimal point of the current locale that is not '.' where it matters;
//   - an x87 unit not set to round to nearest with 53- or 64-bit precision, and
//     a quotient that lands exactly between two doubles; an SSE unit (the
//     64-bit target's) not set to round to nearest;
//   - a text that ends before its first value (the runtimes differ there).
// A decimal converts as the runtime does: to the correctly rounded double,
// then to float. Digits up to 15 and powers of ten up to 1e22 are exact in a
// double, so one division gives the correctly rounded quotient.
//
// On the 64-bit target digits are read eight at a time from one word (see
// section 2); scanPlain reads them byte by byte, the plain way the tests
// compare with.
//
// Header-only, so that the tests compare exactly this code with the runtime.
//
// Sections:
//   1. Character classes and powers of ten
//   2. Digits by words
//   3. Rounding and the locale's decimal point
//   4. Fields
//   5. scan and scanPlain
#pragma once

#include <cfloat>
#include <clocale>
#include <cstdint>
#include <cstring>

// The C runtime's own formatted input (the system's sscanf, with "%I64d"),
// not the MinGW replacement that C++ code gets by default.
#ifdef __MINGW32__
#include <stdio.h>
#define crtScanf __ms_sscanf
#define CRT_INT64 "%I64d"
#else
#include <cstdio>
#define crtScanf std::sscanf
#define CRT_INT64 "%lld"  // other runtimes know no "%I64d"
#endif

namespace ParserConvert {

enum e_ScanKind { SCAN_INT32 = 0, SCAN_UINT32 = 1, SCAN_INT64 = 2, SCAN_FLOAT = 3 };

namespace detail {

// ---------------------------------------------------------------------------
// @section 1. Character classes and powers of ten
// ---------------------------------------------------------------------------

enum e_CharClass : unsigned char {
    CHAR_DIGIT = 1,
    CHAR_SPACE = 2,  ///< white space of formatted input in every locale (ASCII)
    CHAR_SIGN = 4,
    CHAR_WORD = 8,   ///< letters, digits, '.', '_' and every byte above 0x7F
    CHAR_HIGH = 16,  ///< above 0x7F: its meaning depends on the locale
};

struct CharTable_s {
    unsigned char cls[256];
    constexpr CharTable_s() : cls() {
        for (int c = 0; c < 256; ++c) {
            unsigned char k = 0;
            if (c >= '0' && c <= '9') k |= CHAR_DIGIT | CHAR_WORD;
            if (c == ' ' || (c >= '\t' && c <= '\r')) k |= CHAR_SPACE;
            if (c == '+' || c == '-') k |= CHAR_SIGN;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_') k |= CHAR_WORD;
            if (c >= 0x80) k |= CHAR_HIGH | CHAR_WORD;
            cls[c] = k;
        }
    }
};

constexpr CharTable_s kChars{};

inline unsigned char cls(unsigned char c) { return kChars.cls[c]; }

// Exact in a double (10^22 < 2^53 * 2^22 and its factor 5^22 < 2^53).
constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

enum e_Field { FIELD_OK, FIELD_FAIL, FIELD_UNSURE };

// ---------------------------------------------------------------------------
// @section 2. Digits by words
// ---------------------------------------------------------------------------

// Digits are gathered eight at a time where the processor has 64-bit
// registers: the run of digits at q and its value come from one word of 8
// bytes, with no branch on the run's length (the lengths of numbers in a
// data file follow no pattern a branch predictor could learn, and a wrong
// guess costs more than the word's arithmetic). The word is read only where
// it stays inside q's page (the bytes behind the text's NUL are loaded but
// never used; AddressSanitizer would take the load for an overflow);
// elsewhere, on 32-bit processors and in scanPlain, byte by byte.
#if defined(__x86_64__) || defined(_M_X64)
#define PARSER_DIGIT_WORDS 1
constexpr uint64_t kPow10u[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The value of the n digits (1 to 8) at the start of word w, its lowest
// bytes: their digit values moved to the top bytes (the first digit the
// highest), the bytes behind them shifted out; then pairs, quadruples and
// the whole by three multiplications. Nothing for n = 0.
inline uint32_t digitsValue(uint64_t w, unsigned n) {
    uint64_t x = (w & 0x0F0F0F0F0F0F0F0Full) << ((64 - 8 * n) & 63);
    x = ((x * (1 + (10 << 8))) >> 8) & 0x00FF00FF00FF00FFull;
    x = ((x * (1 + (100 << 16))) >> 16) & 0x0000FFFF0000FFFFull;
    x = (x * (1 + (10000ull << 32))) >> 32;
    return n ? uint32_t(x) : 0;
}

// Nonzero in each byte of w that is no digit: a byte is a digit when its
// high half is 3 and stays 3 with 6 added. A carry out of a byte of 0xFA and
// up (no digit) may mark a digit behind it too; up to the first byte that is
// no digit, and behind a point up to the next, every mark is exact.
inline uint64_t notDigits(uint64_t w) {
    return ((w & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull) |
           (((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull);
}

// False where the word would leave q's page. Else *n: how many of its bytes
// are digits before the first that is not (8 when all are: the run may go
// on), *value: their value.
__attribute__((no_sanitize_address)) inline bool digitRun8(const unsigned char* q, unsigned* n, uint32_t* value) {
    if ((reinterpret_cast<uintptr_t>(q) & 4095) > 4096 - 8) return false;
    uint64_t w;
    std::memcpy(&w, q, sizeof w);
    const uint64_t other = notDigits(w);
    const unsigned count = other ? unsigned(__builtin_ctzll(other)) >> 3 : 8;
    *n = count;
    *value = digitsValue(w, count);
    return true;
}

// A decimal as most data files write one, read from the one word of 8 bytes
// at q: whole digits (at least one), perhaps a point and fraction digits,
// ending inside the word, with no branch on where the point is. False where
// the word would leave q's page or the decimal does not end inside it. Else
// *length: its bytes, *m: the value of its digits, *fraction: how many
// follow the point, *point: whether it has one, *next: the byte behind it.
__attribute__((no_sanitize_address)) inline bool shortDecimal(const unsigned char* q, unsigned* length, uint64_t* m,
                                                              int* fraction, bool* point, unsigned char* next) {
    if ((reinterpret_cast<uintptr_t>(q) & 4095) > 4096 - 8) return false;
    uint64_t w;
    std::memcpy(&w, q, sizeof w);
    const uint64_t other = notDigits(w);
    const unsigned whole = other ? unsigned(__builtin_ctzll(other)) >> 3 : 8;
    if (whole == 0 || whole >= 7) return false;
    const bool dot = ((w >> (8 * whole)) & 0xFF) == '.';
    // The fraction's digits: the run behind the point, none without one.
    const uint64_t behind = dot ? other >> (8 * (whole + 1)) : 1;
    const unsigned digits = behind ? unsigned(__builtin_ctzll(behind)) >> 3 : 8;
    const unsigned end = whole + (dot ? 1 + digits : 0);
    if (end >= 8) return false;
    const uint64_t part = digitsValue(w >> (8 * (whole + 1)), digits);
    *m = uint64_t(digitsValue(w, whole)) * kPow10u[digits] + part;
    *length = end;
    *fraction = int(digits);
    *point = dot;
    *next = static_cast<unsigned char>(w >> (8 * end));
    return true;
}
#endif

// Adds the run of digits at q to value (value * 10 + digit for each, modulo
// 2^64) and moves q behind it; by words where kWords allows it.
template <bool kWords>
inline void gatherDigits(const unsigned char*& q, uint64_t& value) {
#if defined(PARSER_DIGIT_WORDS)
    unsigned n;
    uint32_t v;
    while (kWords && digitRun8(q, &n, &v)) {
        value = value * kPow10u[n] + v;
        q += n;
        if (n < 8) return;
    }
#endif
    for (unsigned d; (d = unsigned(*q) - '0') <= 9; ++q) value = value * 10 + d;
}

// ---------------------------------------------------------------------------
// @section 3. Rounding and the locale's decimal point
// ---------------------------------------------------------------------------

// The correctly rounded double of m / 10^k (m < 2^53, k <= 22), or false when
// the floating-point unit is in a state where one division does not give it.
inline bool quotient(uint64_t m, int k, double* out) {
#if defined(__i386__) && !defined(__SSE2_MATH__)
    // x87: arithmetic runs in the precision the control word sets, and a game
    // may have changed it (Direct3D sets 24 bits). Round to nearest, 53 or 64
    // bits, exceptions masked are the cases handled here.
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    const unsigned short mode = cw & 0x0F3F;
    if (mode != 0x023F && mode != 0x033F) return false;
    const long double q = static_cast<long double>(static_cast<int64_t>(m)) / static_cast<long double>(kPow10[k]);
    // At 64 bits the quotient is rounded once already; rounding it again to
    // 53 bits is the correct rounding unless it sits exactly on a midpoint.
    uint64_t mantissa;
    std::memcpy(&mantissa, &q, sizeof mantissa);
    if ((mantissa & 0x7FF) == 0x400) return false;
    volatile double d = static_cast<double>(q);  // the store rounds to 53 bits
    *out = d;
    return true;
#elif defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
#if defined(__SSE2_MATH__) || defined(__x86_64__)
    // SSE: the precision is always 53 bits, but a game may have changed the
    // rounding (MXCSR bits 13 and 14); only round to nearest is handled here.
    unsigned int csr;
    __asm__ volatile("stmxcsr %0" : "=m"(csr));
    if (csr & 0x6000u) return false;
#endif
    *out = static_cast<double>(static_cast<int64_t>(m)) / kPow10[k];
    return true;
#else
    (void)m, (void)k, (void)out;
    return false;
#endif
}

// The runtime's float for a correctly rounded double: one more rounding.
inline float toFloat(double d) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
    // SSE arithmetic: the conversion rounds to float by itself.
    return static_cast<float>(d);
#else
    // x87: only a store rounds to float.
    volatile float f = static_cast<float>(d);
    return f;
#endif
}

// A locale's decimal point decides what follows the digits of a decimal.
inline bool pointIsDot(int* known) {
    if (*known == 0) {
        const std::lconv* lc = std::localeconv();
        *known = (lc && lc->decimal_point && lc->decimal_point[0] == '.' && lc->decimal_point[1] == '\0') ? 1 : -1;
    }
    return *known > 0;
}

// ---------------------------------------------------------------------------
// @section 4. Fields
// ---------------------------------------------------------------------------

// One integer field at p (white space already skipped). Writes the value and
// moves p past it on FIELD_OK.
template <bool kWords = true>
inline e_Field integerField(const unsigned char*& p, e_ScanKind kind, void* out) {
    const unsigned char* q = p;
    const bool negative = *q == '-';
    q += (cls(*q) & CHAR_SIGN) != 0;  // no branch: signs come and go at random too
    if (!(cls(*q) & CHAR_DIGIT)) return (*q & 0x80) ? FIELD_UNSURE : FIELD_FAIL;
    while (*q == '0') ++q;
    const unsigned char* const digits = q;
    // Gathered as found; past 19 digits the sum wraps, but more than 18
    // digits may not fit 64 bits, where the runtimes differ, and go to the
    // runtime anyway.
    uint64_t value = 0;
    gatherDigits<kWords>(q, value);
    if (q - digits > 18) return FIELD_UNSURE;
    switch (kind) {
    case SCAN_INT32:
        if (value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return FIELD_UNSURE;
        {
            const uint32_t v = negative ? 0u - uint32_t(value) : uint32_t(value);
            std::memcpy(out, &v, sizeof v);
        }
        break;
    case SCAN_UINT32:
        if (negative || value > 0xFFFFFFFFull) return FIELD_UNSURE;
        {
            const uint32_t v = uint32_t(value);
            std::memcpy(out, &v, sizeof v);
        }
        break;
    default: {
        const uint64_t v = negative ? 0u - value : value;  // below 10^18: fits
        std::memcpy(out, &v, sizeof v);
        break;
    }
    }
    p = q;
    return FIELD_OK;
}

// One decimal field at p (white space already skipped) into a float.
template <bool kWords = true>
inline e_Field floatField(const unsigned char*& p, int* pointKnown, float* out) {
    const unsigned char* q = p;
    const bool negative = *q == '-';
    const bool sign = (cls(*q) & CHAR_SIGN) != 0;
    q += sign;  // no branch: signs come and go at random too
    if (!(cls(*q) & CHAR_DIGIT) && !(*q == '.' && (cls(q[1]) & CHAR_DIGIT))) {
        // "-x" and "-." differ between runtimes (some give up with EOF);
        // letters may start "inf" or "nan", and another byte may be the
        // locale's decimal point (",5" where ',' is). Other bytes start no number.
        return (sign || (cls(*q) & CHAR_WORD) || !pointIsDot(pointKnown)) ? FIELD_UNSURE : FIELD_FAIL;
    }
    uint64_t m = 0;
    int fraction = 0;
    bool point;
    unsigned char next;
#if defined(PARSER_DIGIT_WORDS)
    unsigned length;
    if (kWords && shortDecimal(q, &length, &m, &fraction, &point, &next)) {
        // At most 12 digits and 6 behind the point: no limit applies.
        q += length;
    } else
#endif
    {
        while (*q == '0') ++q;
        // The digits are gathered as they are found. Zeros in front add
        // nothing; past 19 digits the sum wraps, but more than 15
        // significant digits go to the runtime anyway.
        const unsigned char* const whole = q;
        gatherDigits<kWords>(q, m);
        const unsigned char* const wholeEnd = q;
        point = *q == '.';
        const unsigned char* part = q;  // significant fraction digits
        if (point) {
            part = ++q;
            gatherDigits<kWords>(q, m);
            fraction = int(q - part);
            if (fraction > 22) return FIELD_UNSURE;
            if (whole == wholeEnd)
                while (part < q && *part == '0') ++part;  // zeros in front of the first significant digit
        }
        const int significant = int(wholeEnd - whole) + int(q - part);
        if (significant > 15) return FIELD_UNSURE;
        next = *q;
    }
    // The number must end here for every reader: an exponent, hex digits, a
    // second point or a locale byte after it take the runtime's own reading.
    if (cls(next) & CHAR_WORD) return FIELD_UNSURE;
    // Where a point (or a byte that may be the locale's point) follows the
    // digits, the locale decides whether it belongs to the number.
    if ((point || (next && !(cls(next) & CHAR_SPACE))) && !pointIsDot(pointKnown)) return FIELD_UNSURE;
    double d;
    if (!quotient(m, fraction, &d)) return FIELD_UNSURE;
    // The sign bit set without a branch (as -f).
    uint32_t bits;
    const float f = toFloat(d);
    std::memcpy(&bits, &f, sizeof bits);
    bits ^= uint32_t(negative) << 31;
    std::memcpy(out, &bits, sizeof bits);
    p = q;
    return FIELD_OK;
}

// ---------------------------------------------------------------------------
// @section 5. scan and scanPlain
// ---------------------------------------------------------------------------

inline int fallback(const char* text, e_ScanKind kind, int count, void* a, void* b, void* c) {
    static const char* const kFormats[4][3] = {
        {"%d", "%d %d", "%d %d %d"},
        {"%u", "%u %u", "%u %u %u"},
        {CRT_INT64, CRT_INT64 " " CRT_INT64, CRT_INT64 " " CRT_INT64 " " CRT_INT64},
        {"%f", "%f %f", "%f %f %f"}};
    return crtScanf(text, kFormats[kind][count - 1], a, b, c);
}

// scan and scanPlain, with the digits read by words or byte by byte.
template <bool kWords>
inline int scanWith(const char* text, e_ScanKind kind, int count, void* a, void* b, void* c, int* point) {
    void* const outs[3] = {a, b, c};
    int ownPoint = 0;
    int& pointKnown = point ? *point : ownPoint;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (int i = 0; i < count; ++i) {
        while (cls(*p) & CHAR_SPACE) ++p;
        if (*p & 0x80) return fallback(text, kind, count, a, b, c);  // may be white space in the locale
        if (!*p) {
            if (i == 0) return fallback(text, kind, count, a, b, c);
            return i;
        }
        const e_Field field = kind == SCAN_FLOAT ? floatField<kWords>(p, &pointKnown, static_cast<float*>(outs[i]))
                                                 : integerField<kWords>(p, kind, outs[i]);
        if (field == FIELD_FAIL) return i;
        if (field == FIELD_UNSURE) return fallback(text, kind, count, a, b, c);
    }
    return count;
}

}  // namespace detail

/// As the runtime's sscanf(text, format, a, b, c), where format holds count
/// (1 to 3) conversions of kind, separated by single spaces ("%d %d"): the
/// same result and the same values written, in the same outputs.
/// `point`, if given, carries what the locale's decimal point is from one
/// call to the next (0 when not yet asked), so that the conversions of one
/// parser call ask the runtime once.
inline int scan(const char* text, e_ScanKind kind, int count, void* a, void* b = nullptr, void* c = nullptr,
                int* point = nullptr) {
    return detail::scanWith<true>(text, kind, count, a, b, c, point);
}

/// scan with every digit read byte by byte: the plain way, which the tests
/// compare scan's with.
inline int scanPlain(const char* text, e_ScanKind kind, int count, void* a, void* b = nullptr, void* c = nullptr,
                     int* point = nullptr) {
    return detail::scanWith<false>(text, kind, count, a, b, c, point);
}

}  // namespace ParserConvert
