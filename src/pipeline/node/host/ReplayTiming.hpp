#pragma once
// The re-timing and pacing the replay nodes share: recorded sequence numbers and times are
// shifted so that a looping replay continues without jumps, and sends keep the recorded pace
// (or a set rate). Waits sleep until a point of the steady clock.

#include <chrono>
#include <cstdint>
#include <optional>

#include "tavk/pipeline/datatype/Buffer.hpp"

namespace tavk::node::replay {

using Time = Buffer::SteadyTime;

/// A rate counts only above 0.1 frames per second.
std::optional<float> effectiveRate(std::optional<float> fps);

class ReplayTiming {
public:
    struct Stamp {
        std::int64_t sequence;
        Time host;
        Time device;
    };

    explicit ReplayTiming(std::optional<float> fps);

    /// Where the pacing counts from before the first send.
    void begin();
    bool isFirst() const { return first; }
    /// The new sequence number and times of a recorded message.
    Stamp retime(std::int64_t sequence, Time host, Time device);
    /// The recording ended and starts again: the next pass follows by one interval.
    void loop();
    /// Before a send: the recorded gap since the last send (33 ms when none); nothing with a
    /// set rate.
    void paceBefore(Time newDevice) const;
    /// After a send: the set rate's interval since the last send, or `fallback` without one.
    void paceAfter(bool fallback) const;
    /// Records a completed send.
    void sent(Time newDevice);
    /// When the last send completed, or the run began: where the next message's turn starts.
    std::chrono::steady_clock::time_point lastSendTime() const { return lastSend; }

    std::chrono::milliseconds interval() const;

private:
    std::optional<float> rate;
    bool first = true;
    std::int64_t firstSequence = 0;
    std::int64_t sequenceBase = 0;
    std::int64_t lastSequence = 0;
    Time offset{};
    Time firstHost{};
    Time lastHost{};
    Time lastDevice{};
    std::chrono::milliseconds lastInterval{0};
    std::chrono::steady_clock::time_point lastSend{};
};

}  // namespace tavk::node::replay
