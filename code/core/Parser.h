// Parser: the in-place reader of line-oriented text data files.
//
// The caller loads a file into a writable, NUL-terminated buffer and hands it
// over; the parser cuts lines, tokens and quoted texts out of it by writing
// terminators into it and returns pointers into that buffer. It copies
// nothing and allocates nothing, and never owns or frees the buffer.
//
// Three ways of reading, which may be mixed:
//  - Value lines: each Parse member takes the next line and converts one to
//    three values from it (ParseInteger, ParseFloat2, ...). A line that does
//    not convert is logged and left in place, so the next read meets it again.
//  - Token lines: ParseLine() makes the next line current; GetToken(),
//    GetString(), the brace/equals checks and the Get members read from it.
//  - Parameter lines «name = value»: take the name with GetToken(" ") and
//    offer it to the ParamEquals members; the one whose name matches (case
//    ignored) reads the value and returns true, good value or not.
//
// Text rules: lines end at LF (a CR before it is trimmed); the first NUL at or
// after the cursor ends the data; blanks are space and tab; a line whose first
// non-blank characters are "//" is a comment. Values convert by the C
// runtime's formatted-input rules (its sscanf: "%d", "%u", "%f", "%I64d").
// Malformed input is logged at level 2 with its line number; the caller gets
// false or null. No read passes the end of the data or of the current line.
//
// Threads: one thread per Parser at a time; parsers on different buffers are
// independent.
#pragma once

#include <cstddef>

#include "CoreApi.h"

class CORE_API Parser {
public:
    /// Sets up reading of a writable, NUL-terminated buffer from its start.
    explicit Parser(char* buffer);
    /// Leaves the buffer alone; the caller owns it.
    virtual ~Parser();

    // Copies share the buffer and continue from the same place.
    Parser(const Parser&) = default;
    Parser& operator=(const Parser&) = default;

    /// Parsers created with new live in bank 0 of the memory manager. These
    /// return null (and new yields null) when the bank is out of room.
    static void* operator new(size_t size) noexcept;
    static void* operator new[](size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;
    static void operator delete[](void* pointer) noexcept;

    /// Cursor back to the buffer's start, line number to 0. The current line
    /// and the edits already made to the buffer stay.
    void reset();
    /// Number of lines read so far (the number used in messages).
    unsigned int GetLine() const { return m_lineNumber; }

    // --- Token lines ----------------------------------------------------------

    /// Takes the next line and makes it current (trimmed; null for a line of
    /// blanks only, empty for a comment line). False at the end of the data.
    bool ParseLine();
    /// Next token of the current line: blanks are skipped, then characters of
    /// the delimiter set; the token ends at the next delimiter (overwritten by
    /// NUL) or at the end of the line. Null when the line has nothing left.
    char* GetToken(const char* delimiters);
    /// The next space-delimited token is exactly "=" (consumed either way).
    bool GetEqualsToken();
    /// The next space-delimited token is exactly "{" (consumed either way).
    bool GetOpenBrace();
    /// The next space-delimited token is exactly "}" (consumed either way).
    bool GetCloseBrace();
    /// Next double-quoted text of the current line, without its quotes; null
    /// (and the line used up) when no complete quoted text is left.
    char* GetString();

    // --- Value lines: each takes the next line ----------------------------------
    // On failure the message is logged, false returned, values converted
    // before the failure stay written and the line stays to be read again.

    /// First blank-delimited word; the destination must hold it.
    bool ParseString(char* text);
    /// First blank-delimited word, cut to size - 1 characters and terminated.
    bool ParseString(char* text, unsigned int size);
    /// First character after any tabs (may be a space).
    bool ParseChar(char* value);
    bool ParseInteger(int* value);
    bool ParseInteger2(int* value1, int* value2);
    /// One integer required, a second optional.
    bool ParseInteger2x(int* value1, int* value2);
    bool ParseInteger3(int* value1, int* value2, int* value3);
    bool ParseFloat(float* value);
    bool ParseFloat2(float* value1, float* value2);
    /// One float required, a second optional.
    bool ParseFloat2x(float* value1, float* value2);

    // --- Current line as values, not consumed -----------------------------------

    bool GetInt(int* value) const;
    bool GetInt2(int* value1, int* value2) const;
    bool GetInt3(int* value1, int* value2, int* value3) const;
    bool GetFloat(float* value) const;
    bool GetFloat2(float* value1, float* value2) const;

    // --- Parameters «name = value» ----------------------------------------------
    // False when token is not name (nothing consumed or logged). Otherwise true;
    // a missing "=" or a bad value is logged and leaves the output unchanged.

    /// Stores the low 8 bits of a 32-bit conversion.
    bool ParamEqualsInt8(const char* token, const char* name, signed char* value);
    /// Stores the low 16 bits of a 32-bit conversion.
    bool ParamEqualsInt16(const char* token, const char* name, short* value);
    bool ParamEqualsInt32(const char* token, const char* name, int* value);
    bool ParamEqualsUInt32(const char* token, const char* name, unsigned int* value);
    bool ParamEqualsInt64(const char* token, const char* name, long long* value);
    bool ParamEqualsFloat32(const char* token, const char* name, float* value);
    /// Copies the quoted text cut to size - 1 characters, NUL-filled behind.
    /// Returns false (after logging) when the quoted text is missing.
    bool ParamEqualsString(const char* token, const char* name, char* destination, unsigned int size);
    /// Both values required; a bad second leaves the first written.
    bool ParamEqualsInt32_2(const char* token, const char* name, int* value1, int* value2);
    /// First value required, second optional (a bad second is ignored).
    bool ParamEqualsInt32_2x(const char* token, const char* name, int* value1, int* value2);
    bool ParamEqualsFloat32_2(const char* token, const char* name, float* value1, float* value2);
    bool ParamEqualsFloat32_2x(const char* token, const char* name, float* value1, float* value2);

protected:
    /// Trims a taken line: leading blanks skipped (null if nothing else),
    /// a comment cut to the empty text, trailing CR/LF overwritten by NUL.
    char* _preparseLine(char* line);
    /// As _preparseLine, but only tabs are skipped: leading spaces stay.
    char* _preparseLineAllowSpaces(char* line);

private:
    struct LineEdit_s;
    bool _takeLine(LineEdit_s& edit);
    char* _spaceToken();
    char* _takeValueLine(LineEdit_s& edit, bool skipSpaces);
    void _endValueLine(const LineEdit_s& edit, bool ok);
    // kind: the value type of every conversion (int32, uint32, int64, float);
    // count: how many the format holds, read as "%d %d"-style lists.
    bool _parseValues(int kind, int count, int required, const char* message, void* a, void* b, void* c);
    bool _getValues(int kind, int count, const char* message, void* a, void* b, void* c) const;
    bool _paramValue(const char* name, const char* typeWords, int kind, void* value, int* pointKnown = nullptr);
    bool _paramPair(const char* token, const char* name, int kind, bool secondRequired, const char* typeWords,
                    void* value1, void* value2);

    char* m_buffer;             ///< first byte of the caller's buffer
    char* m_cursor;             ///< where the search for the next line starts
    char* m_currentLine;        ///< unread rest of the current line, or null
    unsigned int m_lineNumber;  ///< lines read so far
};

// Callers embed parsers and rely on the four fields behind the table pointer.
static_assert(sizeof(Parser) == 5 * sizeof(void*), "Parser layout: table pointer and four fields");
