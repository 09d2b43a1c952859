#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>

#include "support/TextSink.hpp"

// A logger that keeps its lines in memory, for checking what a function logged. The sink owns
// the text, so a line written late through a copy of the sink never lands in freed memory.
struct LogCapture {
    std::shared_ptr<testsupport::TextSink> sink = std::make_shared<testsupport::TextSink>();
    spdlog::logger logger{"capture", sink};

    LogCapture() {
        logger.set_level(spdlog::level::trace);
        logger.set_pattern("%l %v");
    }
    std::string text() const { return sink->text(); }
    void clear() { sink->clear(); }
    /// The logger for code that takes a shared pointer; it does not own the capture, which
    /// must outlive its use.
    std::shared_ptr<spdlog::logger> shared() { return {std::shared_ptr<void>{}, &logger}; }
};
