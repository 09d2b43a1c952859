#include "pipeline/node/flow/SyncGrouper.hpp"

#include <fmt/format.h>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/node/Sync.hpp"

namespace tavk::node::impl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* NO_SYSTEM_TIMESTAMP =
    "Buffer does not have system timestamp, but Sync node is set to use system timestamps for synchronization.";
// A node that never syncs would otherwise repeat its warnings on every pass.
constexpr auto STUCK_WARNING_INTERVAL = std::chrono::seconds(1);

}  // namespace

SyncGrouper::SyncGrouper(Source source, std::int64_t thresholdNs, int attempts, std::vector<std::string> names, Log log)
    : source(source),
      thresholdNs(thresholdNs),
      attempts(attempts),
      nsPerUnit(source == Source::SYSTEM ? 100 : 1),
      logLine(std::move(log)) {
    if (source == Source::DEFAULT)
        throw std::runtime_error("Invalid timestamp source: DEFAULT. This should not happen.");
    for (auto& name : names) slots.push_back({std::move(name), nullptr, 0});
}

void SyncGrouper::log(LogLevel level, const std::string& text) const {
    if (logLine) logLine(level, text);
}

// The stamp is read once, on receipt; under SYSTEM a missing one fails the node right away.
bool SyncGrouper::take(std::size_t index, const Receive& receive) {
    auto& slot = slots[index];
    slot.message = receive(index);
    if (!slot.message) return false;
    switch (source) {
        case Source::SYSTEM: {
            const auto system = slot.message->getTimestampSystem();
            if (!system) throw InvalidTimestampException(NO_SYSTEM_TIMESTAMP);
            slot.stamp = system->time_since_epoch().count();
            break;
        }
        case Source::HOST:
            slot.stamp = slot.message->Buffer::getTimestamp().time_since_epoch().count();
            break;
        default:
            slot.stamp = slot.message->Buffer::getTimestampDevice().time_since_epoch().count();
            break;
    }
    return true;
}

bool SyncGrouper::receiveAll(const Receive& receive) {
    for (auto& slot : slots) slot.message.reset();
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (!take(i, receive)) return false;
    return true;
}

double SyncGrouper::stampMs(std::size_t index) const {
    return static_cast<double>(slots[index].stamp) * static_cast<double>(nsPerUnit) / 1000000.0;
}

bool SyncGrouper::sync(const Receive& receive) {
    for (int attempt = 0;; ++attempt) {
        if (logLevel <= LogLevel::TRACE)
            log(LogLevel::TRACE, fmt::format("There have been {} attempts to sync", attempt));
        if (attempt > 50) {
            const auto now = Clock::now();
            if (!lastStuckWarning || now - *lastStuckWarning >= STUCK_WARNING_INTERVAL) {
                lastStuckWarning = now;
                log(LogLevel::WARN,
                    fmt::format("Sync node has been trying to sync for {} messages, but the messages are still not in "
                                "sync.",
                                attempt));
                for (std::size_t i = 0; i < slots.size(); ++i)
                    log(LogLevel::WARN, fmt::format("Output {} timestamp is {} ms", slots[i].name, stampMs(i)));
                log(LogLevel::WARN, fmt::format("Current timestamp {} ms",
                                                static_cast<double>(now.time_since_epoch().count()) / 1000000.0));
            }
        }
        if (attempt > attempts && attempts != -1) {
            if (attempts != 0)
                log(LogLevel::WARN,
                    fmt::format("Sync node has been trying to sync for {} messages, but the messages are still not in "
                                "sync. The node will send the messages anyway.",
                                attempt));
            return true;
        }
        // Only a strictly older or newer stamp replaces: the first of equals is the one replaced.
        std::size_t oldest = 0, newest = 0;
        for (std::size_t i = 1; i < slots.size(); ++i) {
            if (slots[i].stamp < slots[oldest].stamp) oldest = i;
            if (slots[i].stamp > slots[newest].stamp) newest = i;
        }
        const std::int64_t spreadNs = (slots[newest].stamp - slots[oldest].stamp) * nsPerUnit;
        if (logLevel <= LogLevel::DEBUG) log(LogLevel::DEBUG, fmt::format("Diff: {} ms", spreadNs / 1000000));
        if (spreadNs < thresholdNs) return true;
        if (!take(oldest, receive)) return false;
    }
}

std::shared_ptr<MessageGroup> SyncGrouper::group() const {
    auto group = std::make_shared<MessageGroup>();
    const Slot* newest = nullptr;
    for (const auto& slot : slots) {
        group->add(slot.name, slot.message);
        if (!newest || slot.stamp >= newest->stamp) newest = &slot;
    }
    if (newest) group->setBufferMetadataFrom(newest->message.get());
    group->setTimestampSource(static_cast<std::uint8_t>(source));
    return group;
}

}  // namespace tavk::node::impl
