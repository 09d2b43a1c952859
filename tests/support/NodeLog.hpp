#pragma once
// Node log lines a test can read: a sink that keeps "level text" lines, and a node made by the
// test whose logger writes into one at trace level.

#include <spdlog/async_logger.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/SanitizerSlowdown.hpp"

namespace tavk {
class Device;
}

namespace testsupport {

using namespace std::chrono_literals;

/// Collects a logger's lines as "level text".
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    /// Logged by Logged::count to learn when everything logged before it has arrived: the
    /// library's loggers hand lines to one background thread, in order, and flush() does not
    /// wait for it. The marker itself is not kept.
    static constexpr const char* SYNC_MARKER = "\x01line sink sync";

    // The last logger reference may be dropped on spdlog's pool thread, whose hand-over is not
    // visible to ThreadSanitizer; taking the lock orders the pool's last write before the end.
    ~LineSink() override { std::lock_guard<std::mutex> lock(mutex_); }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return collected;
    }
    bool contains(const std::string& piece) {
        for (const auto& line : lines())
            if (line.find(piece) != std::string::npos) return true;
        return false;
    }
    std::size_t count(const std::string& piece) {
        std::size_t n = 0;
        for (const auto& line : lines())
            if (line.find(piece) != std::string::npos) ++n;
        return n;
    }
    /// Polls until a line holds `piece` (the node loggers write through a background pool), for
    /// up to `limit` (longer in sanitizer builds).
    bool waitFor(const std::string& piece, std::chrono::seconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit * sanitizerSlowdown;
        while (std::chrono::steady_clock::now() < deadline) {
            if (contains(piece)) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    /// Waits (up to 20 s, longer in sanitizer builds) until `n` sync markers have arrived.
    bool waitForSyncs(std::uint64_t n) const {
        const auto deadline = std::chrono::steady_clock::now() + 20s * sanitizerSlowdown;
        while (syncs.load() < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    std::atomic<std::uint64_t> syncsRequested{0};

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        if (std::string_view(message.payload.data(), message.payload.size()) == SYNC_MARKER) {
            ++syncs;
            return;
        }
        collected.push_back(std::string(spdlog::level::to_string_view(message.level).data()) + " " +
                            std::string(message.payload.data(), message.payload.size()));
    }
    void flush_() override {}

private:
    std::vector<std::string> collected;
    std::atomic<std::uint64_t> syncs{0};
};

/// A node made by the test (not through Pipeline::create), with its logger at trace level
/// writing into `sink` as well; its other sinks keep the level they logged at.
template <class NodeClass>
class Logged : public NodeClass {
public:
    // Device nodes have no default constructor (theirs take the device and are protected, so
    // no trait can see them from here); host nodes with a public one are made with it.
    Logged() requires(!std::is_default_constructible_v<NodeClass>)
        : Logged(std::shared_ptr<tavk::Device>()) {}
    template <class... Args>
    explicit Logged(Args&&... args) : NodeClass(std::forward<Args>(args)...) {
        auto& logger = *this->getLogger();
        for (const auto& other : logger.sinks()) other->set_level(logger.level());
        logger.sinks().push_back(sink);
        logger.set_level(spdlog::level::trace);
    }
    /// How often `piece` was logged (a line may hold it more than once).
    std::size_t count(const std::string& piece) const {
        // Everything logged so far reaches the sink before the marker logged now does (unless
        // the test lowered the logger's level since: then only a flush is asked for).
        auto& logger = *this->getLogger();
        if (logger.should_log(spdlog::level::trace)) {
            const std::uint64_t ticket = ++sink->syncsRequested;
            logger.trace(LineSink::SYNC_MARKER);
            sink->waitForSyncs(ticket);
        } else {
            logger.flush();
        }
        std::size_t n = 0;
        for (const auto& line : sink->lines())
            for (auto at = line.find(piece); at != std::string::npos; at = line.find(piece, at + 1)) ++n;
        return n;
    }
    /// Waits (generously) until `piece` was logged `n` times.
    bool waitFor(const std::string& piece, std::size_t n = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (count(piece) < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    std::shared_ptr<LineSink> sink = std::make_shared<LineSink>();
};

}  // namespace testsupport
