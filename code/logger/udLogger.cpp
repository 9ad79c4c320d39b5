// The log: per-thread entry assembly, HTML and plain-text output, capture.
//
// Sections:
//   1. Per-thread state (entry buffer, client name)
//   2. Output files (lazy open, one lock for both files)
//   3. Rendering of mark-up into HTML and into plain text
//   4. udLogger members and ReportLastError
#include "udLogger.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// ---------------------------------------------------------------------------
// @section 1. Per-thread state
// ---------------------------------------------------------------------------

const int kEntryCapacity = 16384;
const char kCutMark[] = " [...]";
const char kUnfinishedMark[] = " [unfinished: the thread ended]";

struct ThreadLog_s {
    char entry[kEntryCapacity];
    int length = 0;
    int level = 0;
    bool cut = false;
    char client[128] = {0};
};

// Each thread's entry lives in a block of its own behind a Win32 TLS slot and
// is written out (when unfinished) and freed as the thread ends, from DllMain.
// A C++ thread_local's destructor is no place for it on this target: the
// runtime may free the object's storage before the destructor reads it.
const DWORD g_tlsSlot = TlsAlloc();

// The calling thread's entry, made on first use; null when out of memory
// (the thread's pieces are then dropped).
ThreadLog_s* threadLog() {
    if (g_tlsSlot == TLS_OUT_OF_INDEXES) return nullptr;
    ThreadLog_s* t = static_cast<ThreadLog_s*>(TlsGetValue(g_tlsSlot));
    if (!t) {
        t = new (std::nothrow) ThreadLog_s;
        if (t) TlsSetValue(g_tlsSlot, t);
    }
    return t;
}

void endThreadLog();  // section 3: a thread that ends mid-entry still has it written

// ---------------------------------------------------------------------------
// @section 2. Output files
// ---------------------------------------------------------------------------

struct Output_s {
    CRITICAL_SECTION lock;
    FILE* html = nullptr;
    FILE* text = nullptr;
    bool opened = false;
    udLogger::CaptureFn capture = nullptr;
    void* captureUser = nullptr;
    LONG clients = 0;

    bool alive = true;  ///< false once the library's static objects are going

    Output_s() { InitializeCriticalSection(&lock); }
    ~Output_s() {
        alive = false;
        closeFiles();
        DeleteCriticalSection(&lock);
    }

    void closeFiles() {
        if (html) fclose(html);
        if (text) fclose(text);
        html = text = nullptr;
    }
};

Output_s g_out;

// The head up to the title, which is the program's name, and the rest.
// Warnings and errors carry a coloured bar and background of their own.
const char kHtmlHeadStart[] = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
const char kHtmlHeadEnd[] =
    " log</title>\n"
    "<style>\n"
    "body{background:#101010;color:#c8c8c8;font:13px Consolas,monospace;margin:8px}\n"
    "div{white-space:pre-wrap;border-bottom:1px solid #202020;border-left:4px solid transparent;"
    "padding:1px 0 1px 4px}\n"
    ".t{color:#707070}.n{color:#a0a0ff}\n"
    ".l1{background:#332b00;border-left-color:#ffd000}.l2{background:#4a0a0a;border-left-color:#ff4040}\n"
    ".v1{color:#ffd000;font-weight:bold}.v2{color:#ff4040;font-weight:bold}\n"
    "</style></head><body>\n";
// Written after every entry and overwritten by the next one, so that the
// file is a whole page at any moment, even after a crash.
const char kHtmlTail[] = "</body></html>\n";

void writeHtmlText(FILE* f, const char* s, int n);

void writeHtmlHead(FILE* f) {
    char program[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    if (n == 0 || n >= sizeof program) snprintf(program, sizeof program, "game");
    const char* name = program;
    for (const char* p = program; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    const char* dot = strrchr(name, '.');
    fputs(kHtmlHeadStart, f);
    writeHtmlText(f, name, dot ? (int)(dot - name) : (int)strlen(name));
    fputs(kHtmlHeadEnd, f);
}

// Ends the page after what is written so far, leaving the file position at
// the closing tags for the next entry to overwrite.
void writeHtmlTail(FILE* f) {
    long end = ftell(f);
    fputs(kHtmlTail, f);
    fflush(f);
    if (end >= 0) fseek(f, end, SEEK_SET);
}

bool openFiles(const char* basePath) {
    char path[MAX_PATH + 16];
    snprintf(path, sizeof path, "%s.log.html", basePath);
    FILE* h = fopen(path, "wb");
    if (!h) return false;
    snprintf(path, sizeof path, "%s.log.txt", basePath);
    FILE* t = fopen(path, "wb");
    if (!t) {
        fclose(h);
        return false;
    }
    g_out.closeFiles();
    g_out.html = h;
    g_out.text = t;
    writeHtmlHead(h);
    writeHtmlTail(h);
    return true;
}

void writeEntry(int level, const char* client, const char* text, int n, bool cut);

// Default place: where UD_LOG_PATH says, else next to the executable. A game
// installed where its user may not write (under Program Files) logs into the
// user's temporary folder instead, and its first entry says where.
void openDefault() {
    g_out.opened = true;
    char base[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("UD_LOG_PATH", base, sizeof base);
    if (n > 0 && n < sizeof base && openFiles(base)) return;
    n = GetModuleFileNameA(nullptr, base, sizeof base);
    if (n == 0 || n >= sizeof base) snprintf(base, sizeof base, "game");
    char* dot = strrchr(base, '.');
    char* slash = strrchr(base, '\\');
    if (dot && (!slash || dot > slash)) *dot = '\0';
    if (openFiles(base)) return;

    const char* name = strrchr(base, '\\') ? strrchr(base, '\\') + 1 : base;
    char temp[MAX_PATH];
    char fallback[MAX_PATH + 64];
    n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n >= sizeof temp) return;
    snprintf(fallback, sizeof fallback, "%s%s", temp, name);
    if (!openFiles(fallback)) return;
    char notice[3 * MAX_PATH + 160];
    int len = snprintf(notice, sizeof notice,
                       "The log cannot be written beside the game (^C00FF00%s.log.txt^c); it is written to "
                       "^C00FF00%s.log.txt^c and ^C00FF00%s.log.html^c.",
                       base, fallback, fallback);
    if (len >= (int)sizeof notice) len = (int)sizeof notice - 1;
    writeEntry(1, "Logger", notice, len, false);
}

// ---------------------------------------------------------------------------
// @section 3. Rendering
// ---------------------------------------------------------------------------

bool isColour(const char* s) {
    if (s[0] != '^' || s[1] != 'C') return false;
    for (int i = 2; i < 8; ++i) {
        char c = s[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

void writeHtmlText(FILE* f, const char* s, int n) {
    int open = 0;
    for (int i = 0; i < n; ++i) {
        if (i + 8 <= n && isColour(s + i)) {
            fprintf(f, "<span style=\"color:#%.6s\">", s + i + 2);
            ++open;
            i += 7;
        } else if (s[i] == '^' && i + 1 < n && s[i + 1] == 'c') {
            if (open > 0) {
                fputs("</span>", f);
                --open;
            }
            ++i;
        } else if (s[i] == '<') {
            fputs("&lt;", f);
        } else if (s[i] == '>') {
            fputs("&gt;", f);
        } else if (s[i] == '&') {
            fputs("&amp;", f);
        } else if (s[i] != '\r') {
            fputc(s[i], f);
        }
    }
    while (open-- > 0) fputs("</span>", f);
}

// Plain text: mark-up stripped; continuation lines indented under the text.
void writePlainText(FILE* f, const char* s, int n, int indent) {
    for (int i = 0; i < n; ++i) {
        if (i + 8 <= n && isColour(s + i)) {
            i += 7;
        } else if (s[i] == '^' && i + 1 < n && s[i + 1] == 'c') {
            ++i;
        } else if (s[i] == '\n') {
            fputc('\n', f);
            if (i + 1 < n) fprintf(f, "%*s", indent, "");
        } else if (s[i] != '\r') {
            fputc(s[i], f);
        }
    }
}

const char* levelName(int level) {
    switch (level) {
    case 0: return "INFO";
    case 1: return "WARN";
    default: return "ERROR";
    }
}

void clientName(const ThreadLog_s& t, char* out, size_t size) {
    if (t.client[0])
        snprintf(out, size, "%s", t.client);
    else
        snprintf(out, size, "Thread %lu", GetCurrentThreadId());
}

// Writes one finished entry to both files.
void writeEntry(int level, const char* client, const char* text, int n, bool cut) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u", st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    EnterCriticalSection(&g_out.lock);
    if (!g_out.opened) openDefault();
    if (g_out.html) {
        fprintf(g_out.html,
                "<div class=\"l%d\"><span class=\"t\">%s</span> <span class=\"v%d\">%-5s</span> <span class=\"n\">",
                level, stamp, level, levelName(level));
        writeHtmlText(g_out.html, client, (int)strlen(client));
        fputs("</span> ", g_out.html);
        writeHtmlText(g_out.html, text, n);
        if (cut) fputs(kCutMark, g_out.html);
        fputs("</div>\n", g_out.html);
        writeHtmlTail(g_out.html);
    }
    if (g_out.text) {
        char head[256];
        int headLen = snprintf(head, sizeof head, "%s %-5s ", stamp, levelName(level));
        fputs(head, g_out.text);
        writePlainText(g_out.text, client, (int)strlen(client), 0);
        fputs(": ", g_out.text);
        writePlainText(g_out.text, text, n, headLen + 2);
        if (cut) fputs(kCutMark, g_out.text);
        fputc('\n', g_out.text);
        fflush(g_out.text);
    }
    LeaveCriticalSection(&g_out.lock);
}

// Writes the calling thread's entry to both files and starts a new one.
void finishEntry(ThreadLog_s& t) {
    if (t.length == 0 && !t.cut) return;
    char client[160];
    clientName(t, client, sizeof client);
    int level = t.level < 0 ? 0 : (t.level > 2 ? 2 : t.level);
    int n = t.length;
    // Trailing line breaks add nothing to a finished entry.
    while (n > 0 && (t.entry[n - 1] == '\n' || t.entry[n - 1] == '\r')) --n;
    writeEntry(level, client, t.entry, n, t.cut);
    t.length = 0;
    t.level = 0;
    t.cut = false;
}

void endThreadLog() {
    if (g_tlsSlot == TLS_OUT_OF_INDEXES) return;
    ThreadLog_s* t = static_cast<ThreadLog_s*>(TlsGetValue(g_tlsSlot));
    if (!t) return;
    TlsSetValue(g_tlsSlot, nullptr);
    if ((t->length != 0 || t->cut) && g_out.alive) {
        // The mark goes in whole, in place of the entry's end if need be.
        const int mark = (int)sizeof kUnfinishedMark - 1;
        if (t->length > kEntryCapacity - mark) {
            t->length = kEntryCapacity - mark;
            t->cut = true;
        }
        memcpy(t->entry + t->length, kUnfinishedMark, (size_t)mark);
        t->length += mark;
        finishEntry(*t);
    }
    delete t;
}

// Adds a formatted piece to the thread's entry, closing entries at form feeds.
void appendPiece(ThreadLog_s& t, int level, const char* text, int n) {
    for (int i = 0; i < n; ++i) {
        if (text[i] == '\f') {
            if (level > t.level) t.level = level;
            finishEntry(t);
            continue;
        }
        if (level > t.level) t.level = level;
        if (t.length < kEntryCapacity)
            t.entry[t.length++] = text[i];
        else
            t.cut = true;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// @section 4. udLogger
// ---------------------------------------------------------------------------

void udLogger::log(int level, const char* format, ...) {
    if (!format) return;
    char small[4096];
    char* text = small;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return;
    if (n >= (int)sizeof small) {
        // Rare long piece: format it whole rather than cut what the caller said.
        text = static_cast<char*>(malloc((size_t)n + 1));
        if (text) {
            va_start(args, format);
            vsnprintf(text, (size_t)n + 1, format, args);
            va_end(args);
        } else {
            text = small;
            n = (int)sizeof small - 1;
        }
    }

    if (g_out.capture) {
        // Called under the lock, so that setCapture() returns only once no
        // thread is still inside the function it replaces.
        EnterCriticalSection(&g_out.lock);
        if (g_out.capture) g_out.capture(level, text, g_out.captureUser);
        LeaveCriticalSection(&g_out.lock);
    }

    if (ThreadLog_s* t = threadLog()) appendPiece(*t, level, text, n);
    if (text != small) free(text);
}

int udLogger::registerClient(const char* name) {
    if (ThreadLog_s* t = threadLog()) snprintf(t->client, sizeof t->client, "%s", name ? name : "");
    return (int)InterlockedIncrement(&g_out.clients);
}

void udLogger::setCapture(CaptureFn fn, void* user) {
    EnterCriticalSection(&g_out.lock);
    g_out.captureUser = user;
    g_out.capture = fn;
    LeaveCriticalSection(&g_out.lock);
}

bool udLogger::setLogPath(const char* basePath) {
    if (!basePath || !basePath[0]) return false;
    EnterCriticalSection(&g_out.lock);
    bool ok = openFiles(basePath);
    if (ok) g_out.opened = true;
    LeaveCriticalSection(&g_out.lock);
    return ok;
}

void udLogger::flush() {
    if (ThreadLog_s* t = threadLog()) finishEntry(*t);
    EnterCriticalSection(&g_out.lock);
    if (g_out.html) fflush(g_out.html);
    if (g_out.text) fflush(g_out.text);
    LeaveCriticalSection(&g_out.lock);
}

void ReportLastError() {
    DWORD code = GetLastError();
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
    text[n] = '\0';
    if (n == 0) snprintf(text, sizeof text, "unknown error");
    udLogger::log(2, "Windows error ^CFF0000%lu^c: %s\f", code, text);
}

// A thread leaving the process, or the thread that unloads the library or
// ends the process, writes out what it left unfinished. The files are still
// open here: they close with the library's static objects, after this.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_THREAD_DETACH || reason == DLL_PROCESS_DETACH) endThreadLog();
    return TRUE;
}
