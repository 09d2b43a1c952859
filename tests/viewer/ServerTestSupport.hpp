/*
 * Server threads write log lines into a mutex-guarded recorder while the test thread counts them,
 * and a polling helper bridges the delay between the two.
 */
#pragma once
// Log recording and polling helpers shared by the websocket server tests.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote_connection/websocket/server/Server.hpp"

namespace viewertest {

struct LogLine {
    foxglove::WebSocketLogLevel level;
    std::string text;
};

class LogRecorder {
   public:
    // The returned callback holds a bare pointer to this recorder, which must therefore outlive
    // whoever logs through it.
    foxglove::LogCallback callback() {
        return [this](foxglove::WebSocketLogLevel level, const char* text) {
            std::lock_guard lock(_mutex);
            _lines.push_back({level, text});
        };
    }
    std::vector<LogLine> lines() const {
        std::lock_guard lock(_mutex);
        return _lines;
    }
    // Counts lines that contain the fragment, not occurrences: a line with two matches adds 1.
    size_t count(const std::string& fragment) const {
        std::lock_guard lock(_mutex);
        size_t n = 0;
        for (const auto& line : _lines) n += line.text.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }

   private:
    mutable std::mutex _mutex;
    std::vector<LogLine> _lines;
};

/// Polls until the condition holds or the time is up.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check catches a condition that came true during the final sleep.
    return condition();
}

}  // namespace viewertest
