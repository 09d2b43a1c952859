#pragma once

#include "utility/InternalApi.hpp"
// The grouping step of a Sync node, shared by the host node and the emulated device node: one
// message per input, the oldest replaced until the spread of their timestamps is below the
// threshold or the attempts are used up. A node that never syncs warns at most once a second.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/properties/SystemProperties.hpp"
#include "tavk/utility/LogLevel.hpp"

namespace tavk {
class Buffer;
class MessageGroup;
}  // namespace tavk

namespace tavk::node::impl {

class TAVK_INTERNAL_API SyncGrouper {
public:
    using Source = SyncProperties::TimestampSource;
    /// The next buffer of input `index`; null once the node stops or its source is gone.
    using Receive = std::function<std::shared_ptr<Buffer>(std::size_t index)>;
    using Log = std::function<void(LogLevel, const std::string&)>;

    /// `source` is resolved (not DEFAULT); `names` are the inputs in the order that settles ties.
    SyncGrouper(Source source, std::int64_t thresholdNs, int attempts, std::vector<std::string> names, Log log);

    /// The lowest level handed to the log callback (lines below it are not even formatted).
    LogLevel logLevel = LogLevel::WARN;

    /// Takes one buffer from each input; false once one is null. Under SYSTEM a buffer without a
    /// system timestamp throws InvalidTimestampException.
    bool receiveAll(const Receive& receive);
    /// Replaces the oldest buffer until all lie within the threshold or the attempts are used
    /// up; false once a receive is null.
    bool sync(const Receive& receive);
    /// The held buffers as one group, stamped like its newest member (the later of equals).
    std::shared_ptr<MessageGroup> group() const;

    std::size_t size() const { return slots.size(); }
    const std::string& name(std::size_t index) const { return slots[index].name; }
    /// The held buffer's timestamp of the source in milliseconds.
    double stampMs(std::size_t index) const;

private:
    struct Slot {
        std::string name;
        std::shared_ptr<Buffer> message;
        std::int64_t stamp = 0;  // in the source's own units: nanoseconds, or 100 ns ticks under SYSTEM
    };

    bool take(std::size_t index, const Receive& receive);
    void log(LogLevel level, const std::string& text) const;

    const Source source;
    const std::int64_t thresholdNs;
    const int attempts;
    const std::int64_t nsPerUnit;
    const Log logLine;
    std::vector<Slot> slots;
    std::optional<std::chrono::steady_clock::time_point> lastStuckWarning;
};

}  // namespace tavk::node::impl
