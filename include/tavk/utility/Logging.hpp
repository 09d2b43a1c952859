#pragma once

#include "tavk/utility/Export.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <memory>

#include <string>

#include "tavk/utility/LogLevel.hpp"

namespace tavk {

/// Owner of the library logger "tarvik". Its level comes from TARVIK_LEVEL and TARVIK_DEBUG,
/// read once when the logger is first used.
class TAVK_API Logging {
public:
    /// The one instance, built on first use. Throws std::invalid_argument when TARVIK_LEVEL
    /// names no level; nothing is stored then, so the next call tries again.
    static Logging& getInstance();

    /// "trace", "debug", "info", "warn", "error" or "off" in any ASCII case.
    static spdlog::level::level_enum parseLevel(std::string lvl);

    Logging(const Logging&) = delete;
    Logging& operator=(const Logging&) = delete;

    /// Adds a sink that gets every line the library logger writes from now on. Safe while
    /// other threads log: the logger writes into one distributing sink whose list of sinks is
    /// changed and read under that sink's own lock.
    void addSink(std::shared_ptr<spdlog::sinks::sink> sink);
    /// Takes out a sink addSink added; once this returns, no thread writes into it any more.
    void removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink);

    /// Writes to the console and to every added sink. Add sinks through addSink, not to its
    /// sink list, which other threads read without a lock while they log.
    spdlog::logger logger;

private:
    Logging();

    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks;
};

/// The spdlog level of `level`; `fallback` for a value outside the table.
TAVK_API spdlog::level::level_enum logLevelToSpdlogLevel(LogLevel level, spdlog::level::level_enum fallback);
/// The library level of an spdlog level; `fallback` for a value outside the table.
TAVK_API LogLevel spdlogLevelToLogLevel(spdlog::level::level_enum level, LogLevel fallback);

namespace logger {

template <typename... Args>
/// Logs at trace level through the library logger "tarvik" (fmt "{}" placeholders).
void trace(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    Logging::getInstance().logger.trace(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
/// Logs at debug level through the library logger.
void debug(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    Logging::getInstance().logger.debug(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
/// Logs at info level through the library logger.
void info(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    Logging::getInstance().logger.info(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
/// Logs at warn level through the library logger.
void warn(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    Logging::getInstance().logger.warn(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
/// Logs at error level through the library logger.
void error(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    Logging::getInstance().logger.error(fmt, std::forward<Args>(args)...);
}
template <typename T>
/// Logs `msg` (any type spdlog formats) at debug level.
void debug(const T& msg) {
    Logging::getInstance().logger.debug(msg);
}
template <typename T>
/// Logs `msg` at info level.
void info(const T& msg) {
    Logging::getInstance().logger.info(msg);
}
template <typename T>
/// Logs `msg` at warn level.
void warn(const T& msg) {
    Logging::getInstance().logger.warn(msg);
}
template <typename T>
/// Logs `msg` at error level.
void error(const T& msg) {
    Logging::getInstance().logger.error(msg);
}

}  // namespace logger
}  // namespace tavk
