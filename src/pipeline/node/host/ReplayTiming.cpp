#include "pipeline/node/host/ReplayTiming.hpp"

#include <cmath>
#include <thread>

namespace tavk::node::replay {

namespace {
constexpr std::chrono::milliseconds DEFAULT_INTERVAL{33};
}

std::optional<float> effectiveRate(std::optional<float> fps) {
    if (fps && *fps > 0.1f) return fps;
    return std::nullopt;
}

ReplayTiming::ReplayTiming(std::optional<float> fps) : rate(effectiveRate(fps)) {}

std::chrono::milliseconds ReplayTiming::interval() const {
    if (!rate) return DEFAULT_INTERVAL;
    return std::chrono::milliseconds(static_cast<std::uint32_t>(std::roundf(1000.0f / *rate)));
}

void ReplayTiming::begin() { lastSend = std::chrono::steady_clock::now(); }

ReplayTiming::Stamp ReplayTiming::retime(std::int64_t sequence, Time host, Time device) {
    if (first) {
        firstSequence = sequenceBase = sequence < 0 ? 0 : sequence;
        lastDevice = device;
        offset = firstHost = lastHost = host;
        lastInterval = interval();
    }
    Stamp stamp;
    stamp.sequence = sequenceBase + sequence - firstSequence;
    lastSequence = stamp.sequence;
    stamp.host = host + (offset - firstHost);
    // The gap between host and device time stays as recorded.
    stamp.device = stamp.host - (host - device);
    if (!first) lastInterval = std::chrono::duration_cast<std::chrono::milliseconds>(stamp.host - lastHost);
    lastHost = stamp.host;
    return stamp;
}

void ReplayTiming::loop() {
    sequenceBase = lastSequence + 1;
    if (lastInterval.count() == 0) lastInterval = interval();
    offset = lastHost + lastInterval;
}

void ReplayTiming::paceBefore(Time newDevice) const {
    if (rate) return;
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(newDevice - lastDevice);
    if (gap.count() == 0) gap = DEFAULT_INTERVAL;
    std::this_thread::sleep_until(lastSend + gap);
}

void ReplayTiming::paceAfter(bool fallback) const {
    if (rate) {
        std::this_thread::sleep_until(lastSend + interval());
    } else if (fallback) {
        std::this_thread::sleep_until(lastSend + DEFAULT_INTERVAL);
    }
}

void ReplayTiming::sent(Time newDevice) {
    lastSend = std::chrono::steady_clock::now();
    lastDevice = newDevice;
    first = false;
}

}  // namespace tavk::node::replay
