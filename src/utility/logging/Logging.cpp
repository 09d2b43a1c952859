/*
 * Builds the process-wide logger and sets its level from the environment. The logger writes to a
 * single distributing sink that starts with the console sink, so addSink and removeSink change the
 * outputs without touching the logger. The constructor starts at warn, applies TARVIK_LEVEL, and
 * then lets TARVIK_DEBUG lower the result to debug. The conversions at the end map LogLevel to and
 * from spdlog's levels by number.
 */
#include "tavk/utility/Logging.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "tavk/utility/Environment.hpp"

namespace tavk {
namespace {

// Signed decimal conversion with std::stoi's rules: leading blanks and a sign, stops at the
// first non-digit. The error texts are the ones users see in the TARVIK_DEBUG warning.
int parseDebugNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // strtol leaves end at begin when it finds no digits, as for "abc"; "12abc" gives 12.
    if(end == begin) throw std::invalid_argument("invalid stoi argument");
    if(errno == ERANGE || value < INT32_MIN || value > INT32_MAX) throw std::out_of_range("stoi argument out of range");
    return static_cast<int>(value);
}

}  // namespace

Logging::Logging()
    : logger("tarvik", std::make_shared<spdlog::sinks::dist_sink_mt>(std::vector<spdlog::sink_ptr>{
                           std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic)})),
      sinks(std::static_pointer_cast<spdlog::sinks::dist_sink_mt>(logger.sinks().front())) {
    logger.set_level(spdlog::level::warn);

    const auto level = utility::getEnvAs<std::string>("TARVIK_LEVEL", "", logger, true);
    // An unknown level name throws out of the constructor, and so out of getInstance, whereas a
    // bad TARVIK_DEBUG below is just logged.
    if(!level.empty()) logger.set_level(parseLevel(level));

    const auto debug = utility::getEnvAs<std::string>("TARVIK_DEBUG", "", logger, true);
    if(!debug.empty()) {
        try {
            // A level of trace is already below debug and stays as it is. The level changes before
            // the message, which would be dropped at warn.
            if(parseDebugNumber(debug) != 0 && logger.level() > spdlog::level::debug) {
                logger.set_level(spdlog::level::debug);
                logger.info("TARVIK_DEBUG enabled, lowered TARVIK_LEVEL to 'debug'");
            }
        } catch(const std::logic_error& e) {
            logger.warn("TARVIK_DEBUG value invalid: {}, should be a number (non-zero to enable)", e.what());
        }
    }
}

void Logging::addSink(std::shared_ptr<spdlog::sinks::sink> sink) { sinks->add_sink(std::move(sink)); }

void Logging::removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink) { sinks->remove_sink(sink); }

Logging& Logging::getInstance() {
    static Logging instance;
    return instance;
}

spdlog::level::level_enum Logging::parseLevel(std::string lvl) {
    for(auto& c : lvl) {
        if(c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if(lvl == "trace") return spdlog::level::trace;
    if(lvl == "debug") return spdlog::level::debug;
    if(lvl == "info") return spdlog::level::info;
    if(lvl == "warn") return spdlog::level::warn;
    if(lvl == "error") return spdlog::level::err;
    if(lvl == "off") return spdlog::level::off;
    throw std::invalid_argument(fmt::format("Cannot parse logging level: {}", lvl));
}

spdlog::level::level_enum logLevelToSpdlogLevel(LogLevel level, spdlog::level::level_enum fallback) {
    const auto v = static_cast<std::int32_t>(level);
    // 0 to 6 are spdlog's levels from trace to off; other numbers give the fallback.
    if(v < 0 || v > 6) return fallback;
    return static_cast<spdlog::level::level_enum>(v);
}

LogLevel spdlogLevelToLogLevel(spdlog::level::level_enum level, LogLevel fallback) {
    const auto v = static_cast<std::int32_t>(level);
    if(v < 0 || v > 6) return fallback;
    return static_cast<LogLevel>(v);
}

}  // namespace tavk
