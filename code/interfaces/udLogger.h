// udLogger: the log of the game and its libraries.
//
// Callers hand over printf-style pieces of text. A piece that ends in a form
// feed ('\f') closes the entry; a piece without it is continued by the next
// call of the same thread, so a step can be logged as "...CreateWindow(): "
// and completed later by "^C00FF00Success!^c\f". Entries are assembled per
// thread: two threads logging at once never mix their pieces.
//
// Mark-up inside the text: "^C" followed by six hex digits RRGGBB starts a
// colour, "^c" ends it, '\n' breaks a line inside an entry.
//
// Levels: 0 information, 1 warning, 2 error.
//
// Each finished entry is written to two files: an HTML log with the colours
// rendered and a plain-text copy with the mark-up stripped. By default they
// lie next to the game executable as "<exe name>.log.html" and
// "<exe name>.log.txt"; the environment variable UD_LOG_PATH (a path without
// extension) or udLogger::setLogPath moves them.
#pragma once

#ifdef LOGGER_BUILD
#define LOGGER_API __declspec(dllexport)
#else
#define LOGGER_API __declspec(dllimport)
#endif

class LOGGER_API udLogger {
public:
    enum { e_Info = 0, e_Warning = 1, e_Error = 2 };

    /// Logs one piece of an entry. The format is printf-style.
    /// \threadsafety Safe from any thread.
    static void log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

    /// Names the calling thread in the entries it logs from now on (mark-up
    /// allowed). Returns a client number, 1 for the first registered client.
    /// \threadsafety Safe from any thread; names only the calling thread.
    static int registerClient(const char* name);

    /// Called with every piece handed to log(): its level and its text after
    /// formatting, exactly as given. Meant for tests that assert texts.
    typedef void (*CaptureFn)(int level, const char* text, void* user);

    /// Installs (or, with null, removes) the capture function.
    /// \threadsafety Safe from any thread. Calls of the capture function are
    /// serialized with each other and with this call, which returns only once
    /// no thread is inside the function it replaces.
    static void setCapture(CaptureFn fn, void* user);

    /// Moves the log to "<basePath>.log.html" and "<basePath>.log.txt"
    /// (both truncated). Returns false if a file cannot be created; the log
    /// then keeps its previous place.
    static bool setLogPath(const char* basePath);

    /// Writes out a thread's unfinished entry (the calling thread's) as if it
    /// had ended, and flushes the files.
    static void flush();
};

/// Logs the calling thread's last Windows error with its system text, as an
/// error entry of its own.
LOGGER_API void ReportLastError();
