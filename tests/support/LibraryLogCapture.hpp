#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/TextSink.hpp"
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
        static auto* retired = new std::vector<std::shared_ptr<TextSink>>;
        std::lock_guard<std::mutex> lock(retiredMutex);
        retired->push_back(sink);
    }
    LibraryLogCapture(const LibraryLogCapture&) = delete;
    LibraryLogCapture& operator=(const LibraryLogCapture&) = delete;

    /// Everything captured so far; safe while other threads log.
    std::string text() const { return sink->text(); }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    using TextSink = testsupport::TextSink;

    std::shared_ptr<TextSink> sink = std::make_shared<TextSink>();
    spdlog::logger& logger;
    spdlog::level::level_enum previousLevel;
};
