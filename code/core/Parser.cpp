// Parser: lines, tokens, values and parameters, read in place.
//
// Sections:
//   1. Construction, allocation from bank 0
//   2. Taking and trimming lines
//   3. Token lines (ParseLine, GetToken, GetString, brace/equals checks)
//   4. Value lines (Parse members) and the current line as values (Get members)
//   5. Parameters (ParamEquals members)
//
// Every scan below stops at the NUL that ends the data or the current line;
// the conversions run on NUL-terminated text inside the current line only.
#include "Parser.h"

#include <cstring>

#include "MemoryMgr.h"
#include "udLogger.h"

// Values convert by the C runtime's own formatted-input rules (the system's
// sscanf with "%I64d"), not by the MinGW replacement that C++ code gets.
#ifdef __MINGW32__
#define crtScanf __ms_sscanf
#include <stdio.h>
#else
#include <cstdio>
#define crtScanf std::sscanf
#endif

namespace {

const int kCoreBank = 0;

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The C locale's white space, as "%s" of formatted input sees it.
inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool isDelimiter(const char* set, char c) { return set && std::strchr(set, c) != nullptr; }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool namesMatch(const char* token, const char* name) {
    if (!token || !name) return false;
    while (*token && asciiLower(*token) == asciiLower(*name)) ++token, ++name;
    return asciiLower(*token) == asciiLower(*name);
}

// Trims line [line, end): the caller knows where it ends. Records the bytes
// it overwrites so that a failed value read can put them back.
char* trimLine(char* line, char* end, bool skipSpaces, char** slash, char** trailFrom) {
    *slash = nullptr;
    *trailFrom = nullptr;
    char* p = line;
    while (skipSpaces ? isBlank(*p) : *p == '\t') ++p;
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
        std::memset(last, 0, size_t(end - last));
    }
    return p;
}

void logParamError(const char* name, const char* typeWords) {
    udLogger::log(2, "...expected: \"^C00FF00%s = %s^c\"\f", name, typeWords);
}

bool convertToken(const char* token, const char* format, void* value) {
    return token && crtScanf(token, format, value) == 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Construction, allocation from bank 0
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
// 2. Taking and trimming lines
// ---------------------------------------------------------------------------

// A line taken from the buffer and the bytes written into it so far.
struct Parser::LineEdit_s {
    char* start;      ///< first byte of the line, null when there was none
    char* end;        ///< its LF (now NUL) or the NUL ending the data
    bool hadLF;
    char* slash;      ///< comment slash overwritten by trimming, or null
    char* trailFrom;  ///< first trailing CR overwritten by trimming, or null
};

bool Parser::_takeLine(LineEdit_s& edit) {
    edit.start = nullptr;
    edit.slash = edit.trailFrom = nullptr;
    char* p = m_cursor;
    while (*p == '\n') ++p;
    if (!*p) return false;
    edit.start = p;
    while (*p && *p != '\n') ++p;
    edit.end = p;
    edit.hadLF = *p == '\n';
    *p = '\0';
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
    if (!_takeLine(edit)) return nullptr;
    return trimLine(edit.start, edit.end, skipSpaces, &edit.slash, &edit.trailFrom);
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
// 3. Token lines
// ---------------------------------------------------------------------------

bool Parser::ParseLine() {
    LineEdit_s edit;
    if (!_takeLine(edit)) {
        m_currentLine = nullptr;
        return false;
    }
    m_cursor = edit.hadLF ? edit.end + 1 : edit.end;
    m_currentLine = trimLine(edit.start, edit.end, true, &edit.slash, &edit.trailFrom);
    ++m_lineNumber;
    return true;
}

char* Parser::GetToken(const char* delimiters) {
    char* p = m_currentLine;
    if (!p) return nullptr;
    while (isBlank(*p)) ++p;
    while (*p && isDelimiter(delimiters, *p)) ++p;
    if (!*p) {
        m_currentLine = p;
        return nullptr;
    }
    char* token = p;
    while (*p && !isDelimiter(delimiters, *p)) ++p;
    if (*p) *p++ = '\0';
    m_currentLine = p;
    return token;
}

bool Parser::GetEqualsToken() {
    const char* token = GetToken(" ");
    return token && std::strcmp(token, "=") == 0;
}

bool Parser::GetOpenBrace() {
    const char* token = GetToken(" ");
    return token && std::strcmp(token, "{") == 0;
}

bool Parser::GetCloseBrace() {
    const char* token = GetToken(" ");
    return token && std::strcmp(token, "}") == 0;
}

char* Parser::GetString() {
    char* p = m_currentLine;
    if (!p) return nullptr;
    while (*p && *p != '"') ++p;
    if (!*p) {
        m_currentLine = p;
        return nullptr;
    }
    char* text = ++p;
    while (*p && *p != '"') ++p;
    if (!*p) {
        m_currentLine = p;
        return nullptr;
    }
    *p = '\0';
    m_currentLine = p + 1;
    return text;
}

// ---------------------------------------------------------------------------
// 4. Value lines and the current line as values
// ---------------------------------------------------------------------------

bool Parser::_parseValues(const char* format, int required, const char* message, void* a, void* b, void* c) {
    LineEdit_s edit;
    const char* text = _takeValueLine(edit, true);
    const bool ok = text && crtScanf(text, format, a, b, c) >= required;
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
    return _parseValues("%d", 1, "Parser: expected 1 integer on line %d.\f", value, nullptr, nullptr);
}

bool Parser::ParseInteger2(int* value1, int* value2) {
    return _parseValues("%d %d", 2, "Parser: expected 2 integers on line %d.\f", value1, value2, nullptr);
}

bool Parser::ParseInteger2x(int* value1, int* value2) {
    return _parseValues("%d %d", 1, "Parser: expected 1 or 2 integers on line %d.\f", value1, value2, nullptr);
}

bool Parser::ParseInteger3(int* value1, int* value2, int* value3) {
    return _parseValues("%d %d %d", 3, "Parser: expected 3 integers on line %d.\f", value1, value2, value3);
}

bool Parser::ParseFloat(float* value) {
    return _parseValues("%f", 1, "Parser: expected 1 float on line %d.\f", value, nullptr, nullptr);
}

bool Parser::ParseFloat2(float* value1, float* value2) {
    return _parseValues("%f %f", 2, "Parser: expected 2 floats on line %d.\f", value1, value2, nullptr);
}

bool Parser::ParseFloat2x(float* value1, float* value2) {
    return _parseValues("%f %f", 1, "Parser: expected 1 or 2 floats on line %d.\f", value1, value2, nullptr);
}

bool Parser::_getValues(const char* format, int required, const char* message, void* a, void* b, void* c) const {
    if (m_currentLine && crtScanf(m_currentLine, format, a, b, c) >= required) return true;
    udLogger::log(2, message, int(m_lineNumber));
    return false;
}

bool Parser::GetInt(int* value) const {
    return _getValues("%d", 1, "Parser: expected 1 int on line %d.\f", value, nullptr, nullptr);
}

bool Parser::GetInt2(int* value1, int* value2) const {
    return _getValues("%d %d", 2, "Parser: expected 2 ints on line %d.\f", value1, value2, nullptr);
}

bool Parser::GetInt3(int* value1, int* value2, int* value3) const {
    return _getValues("%d %d %d", 3, "Parser: expected 3 ints on line %d.\f", value1, value2, value3);
}

bool Parser::GetFloat(float* value) const {
    return _getValues("%f", 1, "Parser: expected 1 floats on line %d.\f", value, nullptr, nullptr);
}

bool Parser::GetFloat2(float* value1, float* value2) const {
    return _getValues("%f %f", 2, "Parser: expected 2 floats on line %d.\f", value1, value2, nullptr);
}

// ---------------------------------------------------------------------------
// 5. Parameters
// ---------------------------------------------------------------------------

// After a matching name: "=" and one value token. Logs and returns false when
// either is missing or the value does not convert; value is then untouched.
bool Parser::_paramValue(const char* name, const char* typeWords, const char* format, void* value) {
    if (GetEqualsToken() && convertToken(GetToken(" "), format, value)) return true;
    logParamError(name, typeWords);
    return false;
}

bool Parser::ParamEqualsInt8(const char* token, const char* name, signed char* value) {
    if (!namesMatch(token, name)) return false;
    int v;
    if (_paramValue(name, "int8", "%d", &v)) *value = static_cast<signed char>(v & 0xFF);
    return true;
}

bool Parser::ParamEqualsInt16(const char* token, const char* name, short* value) {
    if (!namesMatch(token, name)) return false;
    int v;
    if (_paramValue(name, "int16", "%d", &v)) *value = static_cast<short>(v & 0xFFFF);
    return true;
}

bool Parser::ParamEqualsInt32(const char* token, const char* name, int* value) {
    if (!namesMatch(token, name)) return false;
    int v;
    if (_paramValue(name, "int32", "%d", &v)) *value = v;
    return true;
}

bool Parser::ParamEqualsUInt32(const char* token, const char* name, unsigned int* value) {
    if (!namesMatch(token, name)) return false;
    unsigned int v;
    if (_paramValue(name, "uint32", "%u", &v)) *value = v;
    return true;
}

bool Parser::ParamEqualsInt64(const char* token, const char* name, long long* value) {
    if (!namesMatch(token, name)) return false;
    long long v;
    if (_paramValue(name, "int64", "%I64d", &v)) *value = v;
    return true;
}

bool Parser::ParamEqualsFloat32(const char* token, const char* name, float* value) {
    if (!namesMatch(token, name)) return false;
    float v;
    if (_paramValue(name, "float32", "%f", &v)) *value = v;
    return true;
}

bool Parser::ParamEqualsString(const char* token, const char* name, char* destination, unsigned int size) {
    if (!namesMatch(token, name)) return false;
    if (!GetEqualsToken()) {
        logParamError(name, "string");
        return true;
    }
    const char* text = GetString();
    if (!text) {
        logParamError(name, "string");
        return false;
    }
    if (size > 0) {
        std::strncpy(destination, text, size - 1);
        destination[size - 1] = '\0';
    }
    return true;
}

// Two values of four bytes each ("%d" into int, "%f" into float). The first
// is stored before the second is read.
bool Parser::_paramPair(const char* token, const char* name, const char* format, bool secondRequired,
                        const char* typeWords, void* value1, void* value2) {
    if (!namesMatch(token, name)) return false;
    union {
        int i;
        float f;
    } v1, v2;
    static_assert(sizeof v1 == sizeof(int) && sizeof(int) == sizeof(float), "four-byte values");
    if (!_paramValue(name, typeWords, format, &v1)) return true;
    std::memcpy(value1, &v1, sizeof v1);
    if (convertToken(GetToken(" "), format, &v2))
        std::memcpy(value2, &v2, sizeof v2);
    else if (secondRequired)
        logParamError(name, typeWords);
    return true;
}

bool Parser::ParamEqualsInt32_2(const char* token, const char* name, int* value1, int* value2) {
    return _paramPair(token, name, "%d", true, "int32 int32", value1, value2);
}

bool Parser::ParamEqualsInt32_2x(const char* token, const char* name, int* value1, int* value2) {
    return _paramPair(token, name, "%d", false, "int32", value1, value2);
}

bool Parser::ParamEqualsFloat32_2(const char* token, const char* name, float* value1, float* value2) {
    return _paramPair(token, name, "%f", true, "float32 float32", value1, value2);
}

bool Parser::ParamEqualsFloat32_2x(const char* token, const char* name, float* value1, float* value2) {
    return _paramPair(token, name, "%f", false, "float32", value1, value2);
}
