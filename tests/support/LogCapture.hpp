#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

// A logger that keeps its lines in memory, for checking what a function logged.
struct LogCapture {
    std::ostringstream out;
    spdlog::logger logger{"capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out)};

    LogCapture() {
        logger.set_level(spdlog::level::trace);
        logger.set_pattern("%l %v");
    }
    std::string text() const { return out.str(); }
    /// The logger for code that takes a shared pointer; it does not own the capture, which
    /// must outlive its use.
    std::shared_ptr<spdlog::logger> shared() { return {std::shared_ptr<void>{}, &logger}; }
};
