#include "device/session/DeviceLogger.hpp"

#include <chrono>

namespace tavk {

spdlog::level::level_enum deviceLevelToSpdlog(LogLevel level) {
    switch (level) {
        case LogLevel::TRACE: return spdlog::level::trace;
        case LogLevel::DEBUG: return spdlog::level::debug;
        case LogLevel::INFO: return spdlog::level::info;
        case LogLevel::WARN: return spdlog::level::warn;
        case LogLevel::ERR: return spdlog::level::err;
        case LogLevel::CRITICAL: return spdlog::level::critical;
        case LogLevel::OFF: return spdlog::level::off;
    }
    return spdlog::level::warn;
}

void DeviceLogger::logDeviceMessage(const LogMessage& message) {
    const auto level = deviceLevelToSpdlog(message.level);
    const bool enabled = should_log(level);
    const bool traceback = tracer_.enabled();
    if (!enabled && !traceback) return;
    using Clock = spdlog::log_clock;
    const auto since = std::chrono::seconds(message.time.sec) + std::chrono::nanoseconds(message.time.nsec);
    const Clock::time_point time(std::chrono::duration_cast<Clock::duration>(since));
    spdlog::details::log_msg record(time, spdlog::source_loc{}, message.nodeIdName, level, message.payload);
    record.thread_id = 0;
    record.color_range_start = static_cast<std::size_t>(message.colorRangeStart);
    record.color_range_end = static_cast<std::size_t>(message.colorRangeEnd);
    log_it_(record, enabled, traceback);
}

}  // namespace tavk
