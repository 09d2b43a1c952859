#pragma once
// A node that only takes what its inputs receive, from several queues at once: it waits for a
// message rather than sleeping after an empty look, since a sender blocked on a full input would
// wait out each sleep, once per message at an unpaced rate.

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "runtime/MessageQueue.hpp"
#include "runtime/QueueSignal.hpp"

namespace tavk::emulator {

/// Hands each message of `queues` to `take(index, message)` as it arrives, until `stopping()`.
/// The count is read before the look, so a push during the look ends the next wait at once; the
/// wait is bounded so that a stop is seen soon without a push.
template <class Stopping, class Take>
void takeAsArrives(const std::vector<std::shared_ptr<MessageQueue>>& queues, Stopping stopping, Take take) {
    constexpr auto kLongestWait = std::chrono::milliseconds(50);
    const auto arrived = std::make_shared<QueueSignal>();
    for (const auto& queue : queues) queue->signalTo(arrived);
    while (!stopping()) {
        const auto seen = arrived->count();
        for (std::size_t i = 0; i < queues.size(); ++i)
            while (auto message = queues[i]->tryPop()) take(i, message);
        arrived->waitPast(seen, std::chrono::steady_clock::now() + kLongestWait);
    }
}

}  // namespace tavk::emulator
