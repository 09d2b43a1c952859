/*
 * Code under test logs through the public `logger`, whose only sink stores each message in memory,
 * and the test then asks for the lines or counts them. Readers work on a copy taken under the
 * sink's lock, so other threads may go on logging meanwhile.
 */
#pragma once
// A shared logger that keeps each line with its level, for checking what a function logged.

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavk::test {

class CapturedLog {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };

    CapturedLog() : sink(std::make_shared<Sink>()), logger(std::make_shared<spdlog::logger>("captured", sink)) {
        // A new spdlog logger starts at info level and would drop debug and trace lines before
        // they reach the sink.
        logger->set_level(spdlog::level::trace);
    }

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(sink->guard);
        return sink->lines;
    }
    std::size_t count(spdlog::level::level_enum level) const {
        const auto all = lines();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const Line& l) { return l.level == level; }));
    }
    /// Lines of the level that contain `text`.
    std::size_t count(spdlog::level::level_enum level, const std::string& text) const {
        const auto all = lines();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Line& l) {
            return l.level == level && l.text.find(text) != std::string::npos;
        }));
    }
    void clear() {
        std::lock_guard<std::mutex> lock(sink->guard);
        sink->lines.clear();
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        // The base class holds its own mutex around sink_it_, but lines() and clear() do not take
        // that one, so the list needs this second lock.
        std::mutex guard;
        std::vector<Line> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard<std::mutex> lock(guard);
            // The payload is the bare message without time or level prefix, and only a view, so
            // its characters are copied.
            lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
    };
    // Must stay declared before `logger`, which is constructed from it.
    std::shared_ptr<Sink> sink;

public:
    std::shared_ptr<spdlog::logger> logger;
};

}  // namespace tavk::test
