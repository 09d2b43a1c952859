#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <string>

#include "support/TextSink.hpp"
#include "tavk/utility/Logging.hpp"

// Collects what the library logger writes, at every level, while it lives. It may come and go
// while library threads log: its sink is added to and taken out of the logger's distributing
// sink under that sink's lock, and owns the text it collected.
class LibraryLogCapture {
public:
    LibraryLogCapture() : logging(tavk::Logging::getInstance()), previousLevel(logging.logger.level()) {
        sink->set_pattern("%l %v");
        logging.addSink(sink);
        logging.logger.set_level(spdlog::level::trace);
    }
    ~LibraryLogCapture() {
        logging.logger.set_level(previousLevel);
        logging.removeSink(sink);
    }
    LibraryLogCapture(const LibraryLogCapture&) = delete;
    LibraryLogCapture& operator=(const LibraryLogCapture&) = delete;

    /// Everything captured so far; safe while other threads log.
    std::string text() const { return sink->text(); }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    using TextSink = testsupport::TextSink;

    std::shared_ptr<TextSink> sink = std::make_shared<TextSink>();
    tavk::Logging& logging;
    spdlog::level::level_enum previousLevel;
};
