/*
 * Turns environment variables into thread counts that fit the processors the process may use, and
 * applies one of them to OpenCV. The text is parsed strictly, then compared with the usable
 * processor count and capped by maxThreadCount(). Unusable text leads to the default and a
 * warning, not to an exception.
 */
#include "core/tasks/ThreadSettings.hpp"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace vrnf {

namespace {

/// The parsed count, or the reason it cannot be used.
struct ParsedCount {
    std::optional<unsigned long long> value;
    const char* failure = nullptr;
};

// Leading whitespace is accepted but trailing whitespace is not: " 8" gives 8, while "8 " fails. A
// sign anywhere in the text is refused before any digit is read.
ParsedCount parseCount(const std::string& text) {
    if(text.find_first_of("+-") != std::string::npos) return {std::nullopt, "signed value"};
    std::size_t i = 0;
    while(i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if(i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
        return {std::nullopt, "invalid stoull argument"};
    }
    unsigned long long value = 0;
    for(; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With a maximum of
        // 255, for example, 25 followed by 5 passes because (255 - 5) / 10 is 25, but 25 followed
        // by 6 fails because (255 - 6) / 10 is 24.
        if(value > (std::numeric_limits<unsigned long long>::max() - digit) / 10) {
            return {std::nullopt, "stoull argument out of range"};
        }
        value = value * 10 + digit;
    }
    if(i != text.size()) return {std::nullopt, "trailing characters"};
    if(value == 0) return {std::nullopt, "invalid value"};
    return {value, nullptr};
}

}  // namespace

unsigned usableHardwareThreads() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if(sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if(count > 0) return static_cast<unsigned>(count);
    }
    // This may return 0 for an unknown count, which readThreadCountEnv() replaces with its
    // fallback.
    return std::thread::hardware_concurrency();
}

// 8 hardware threads give 64, 32 give 128.
std::size_t maxThreadCount(std::size_t hardwareThreads) { return std::max<std::size_t>(64, 4 * hardwareThreads); }

std::size_t readThreadCountEnv(const char* name, std::size_t preferred, std::size_t fallback) {
    return readThreadCountEnv(name, preferred, fallback, usableHardwareThreads(), std::cerr);
}

std::size_t readThreadCountEnv(const char* name, std::size_t preferred, std::size_t fallback,
                               unsigned hardwareThreads, std::ostream& warnings) {
    const std::size_t available = hardwareThreads != 0 ? hardwareThreads : std::max<std::size_t>(1, fallback);
    const std::size_t byDefault = std::min(available, preferred);
    const char* raw = std::getenv(name);
    if(raw == nullptr || *raw == '\0') return byDefault;
    const std::string text(raw);
    const ParsedCount parsed = parseCount(text);
    if(!parsed.value) {
        warnings << "Failed to parse " << name << "='" << text << "'. Using default (" << byDefault << ")."
                 << std::endl;
        return byDefault;
    }
    const unsigned long long value = *parsed.value;
    // With 8 available the limit is 64: a request for 12 is warned about and kept, one for 100 is
    // warned about and becomes 64.
    if(value > available) {
        const std::size_t limit = maxThreadCount(available);
        warnings << name << "=" << value << " exceeds detected hardware concurrency (" << available << ").";
        if(value > limit) {
            // Thousands of threads at load would only exhaust the process; cap the request.
            warnings << " Using " << limit << ".";
            warnings << std::endl;
            return limit;
        }
        warnings << std::endl;
    }
    return static_cast<std::size_t>(value);
}

void applyOpenCvThreadsFromEnv() {
    static std::once_flag applied;
    // The variable is read on the first call only, so changing it later has no effect.
    std::call_once(applied, [] {
        const std::size_t count = readThreadCountEnv("VRNF_OPENCV_THREADS", preferredOpenCvThreads, 1);
        // The clamp comes before the cast so that a large count cannot turn into a negative int.
        cv::setNumThreads(static_cast<int>(std::clamp<std::size_t>(count, 1, INT_MAX)));
    });
}

}  // namespace vrnf
