#include "log.h"

#include <cstdio>
#include <cstring>

namespace qelxml {

void log_message(LogLevel level, const char *file, int line, const char *function, const char *format, ...) {
    if (level == LogLevel::debug) {
        return;
    }
    const char *base = std::strrchr(file, '/');
    base = base != nullptr ? base + 1 : file;
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "%s %s:%d %s: %s\n", level == LogLevel::error ? "ERROR" : "WARN", base, line, function,
                 text);
}

} // namespace qelxml
