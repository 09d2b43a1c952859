/*
 * Filters a log call by level, then builds the coloured line in a fixed stack buffer and writes it
 * straight to standard output. The module's own level decides when it is set; otherwise the global
 * one does, which starts at errors only.
 */
#include "link/ZiprailLog.hpp"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace ziprail {
std::atomic<int> globalLogLevel{kError};
}

namespace {
const char* levelTag(int level) {
    switch (level) {
        case ziprail::kDebug:
            return "\033[37mD:";
        case ziprail::kInfo:
            return "\033[36mI:";
        case ziprail::kWarn:
            return "\033[33mW:";
        case ziprail::kError:
            return "\033[35mE:";
        default:
            return "\033[31mF:";
    }
}
}  // namespace

void ziprailLogPrint(const int* moduleLevel, int level, const char* func, int line, const char* format, ...) {
    const int module = moduleLevel ? *moduleLevel : ziprail::kOff;
    const int threshold = module == ziprail::kOff ? ziprail::globalLogLevel.load(std::memory_order_relaxed) : module;
    // A threshold of kOff silences every level, kFatal included.
    if (level < threshold || threshold >= ziprail::kOff) return;
    // One buffer and one write per line, so lines of different threads never interleave.
    char buffer[1024];
    int used = std::snprintf(buffer, sizeof buffer, "%s [%s] [%10lld] [%.7s] %s:%d\t", levelTag(level), "global", 0LL,
                             "ThreadName_N/A", func, line);
    if (used < 0) return;
    // snprintf returns the length it wanted, not what fitted, so a prefix that overflowed leaves
    // no room for the message.
    if (used < static_cast<int>(sizeof buffer)) {
        va_list args;
        va_start(args, format);
        const int more = std::vsnprintf(buffer + used, sizeof buffer - used, format, args);
        va_end(args);
        if (more > 0) used += more;
    }
    // Cuts an overlong line to 1018 bytes, leaving room for the five-byte colour reset and newline
    // plus the terminating null.
    if (used > static_cast<int>(sizeof buffer) - 6) used = sizeof buffer - 6;
    used += std::snprintf(buffer + used, sizeof buffer - used, "\033[0m\n");
    ssize_t ignored = ::write(STDOUT_FILENO, buffer, used);
    (void)ignored;
}
