#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

#include "tavk/utility/Logging.hpp"

// Collects what the library logger writes, at every level, while it lives. Make it before
// and destroy it after any thread that may log: the logger's sink list is not guarded.
class LibraryLogCapture {
public:
    LibraryLogCapture() : logger(tavk::Logging::getInstance().logger), previousLevel(logger.level()) {
        sink->set_pattern("%l %v");
        logger.sinks().push_back(sink);
        logger.set_level(spdlog::level::trace);
    }
    ~LibraryLogCapture() {
        logger.sinks().pop_back();
        logger.set_level(previousLevel);
    }
    LibraryLogCapture(const LibraryLogCapture&) = delete;
    LibraryLogCapture& operator=(const LibraryLogCapture&) = delete;

    std::string text() const { return out.str(); }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    std::ostringstream out;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    spdlog::logger& logger;
    spdlog::level::level_enum previousLevel;
};
