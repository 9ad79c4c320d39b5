// The logger, as the host build has it: every piece is formatted and handed
// to the capture function, as logger.dll does; nothing is written to files
// (fuzzers would fill the disk). HOST_LOG=1 in the environment prints the
// pieces on stderr.
#include "udLogger.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
std::recursive_mutex s_lock;
udLogger::CaptureFn s_capture = nullptr;
void* s_user = nullptr;
const bool s_print = std::getenv("HOST_LOG") != nullptr;
}  // namespace

void udLogger::log(int level, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    if (s_capture) s_capture(level, text, s_user);
    if (s_print) std::fprintf(stderr, "[%d] %s\n", level, text);
}

int udLogger::registerClient(const char*) { return 1; }

void udLogger::setCapture(CaptureFn fn, void* user) {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    s_capture = fn;
    s_user = user;
}

bool udLogger::setLogPath(const char*) { return true; }

void udLogger::flush() {}

void ReportLastError() {}
