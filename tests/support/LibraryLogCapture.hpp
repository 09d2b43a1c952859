#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tavk/utility/Logging.hpp"

// Collects what the library logger writes, at every level, while it lives. Make it before any
// thread that may log: the logger's sink list is not guarded. Threads the test does not own (the
// firmware unpacking threads, the log pool) may outlive it, so its sink is never taken out of
// the list nor freed: it is silenced and kept for the rest of the process.
class LibraryLogCapture {
public:
    LibraryLogCapture() : logger(tavk::Logging::getInstance().logger), previousLevel(logger.level()) {
        sink->set_pattern("%l %v");
        logger.sinks().push_back(sink);
        logger.set_level(spdlog::level::trace);
    }
    ~LibraryLogCapture() {
        sink->set_level(spdlog::level::off);
        logger.set_level(previousLevel);
        static std::mutex retiredMutex;
        static auto* retired = new std::vector<std::pair<std::shared_ptr<std::ostringstream>, Sink>>;
        std::lock_guard<std::mutex> lock(retiredMutex);
        retired->emplace_back(out, sink);
    }
    LibraryLogCapture(const LibraryLogCapture&) = delete;
    LibraryLogCapture& operator=(const LibraryLogCapture&) = delete;

    std::string text() const { return out->str(); }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    using Sink = std::shared_ptr<spdlog::sinks::ostream_sink_mt>;
    std::shared_ptr<std::ostringstream> out = std::make_shared<std::ostringstream>();
    Sink sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*out);
    spdlog::logger& logger;
    spdlog::level::level_enum previousLevel;
};
