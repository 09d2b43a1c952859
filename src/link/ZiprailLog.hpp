// The link library's own log printer: coloured lines on standard output under ZIPRAIL_LEVEL.
#pragma once

#include <atomic>

namespace ziprail {
enum LogLevel : int { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3, kFatal = 4, kOff = 5 };
// Global level (5 = off); a module level of 5 follows the global level.
extern std::atomic<int> globalLogLevel;
}  // namespace ziprail

void ziprailLogPrint(const int* moduleLevel, int level, const char* func, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Each source file of the link library has its own module level (5 = follow the global one).
static int ziprailModuleLevel [[maybe_unused]] = ziprail::kOff;

// Whether a debug line of this file would print: lets a loop that logs every element it passes
// skip the calls altogether.
inline bool zDebugEnabled() {
    const int threshold =
        ziprailModuleLevel == ziprail::kOff ? ziprail::globalLogLevel.load(std::memory_order_relaxed) : ziprailModuleLevel;
    return threshold <= ziprail::kDebug;
}

#define zLog(lvl, ...) ziprailLogPrint(&ziprailModuleLevel, (lvl), __func__, __LINE__, __VA_ARGS__)
#define zDebug(...) zLog(ziprail::kDebug, __VA_ARGS__)
#define zInfo(...) zLog(ziprail::kInfo, __VA_ARGS__)
#define zWarn(...) zLog(ziprail::kWarn, __VA_ARGS__)
#define zError(...) zLog(ziprail::kError, __VA_ARGS__)
#define zFatal(...) zLog(ziprail::kFatal, __VA_ARGS__)
#define zConditionFailed(text) zError("Condition failed: %s", text)
#define zAssertFailed(text) zError("Assertion Failed: %s \n", text)
