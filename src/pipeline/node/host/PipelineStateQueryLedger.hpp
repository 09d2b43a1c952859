#pragma once
// Pairs pipeline-state queries with the states that answer them: the merge node notes the
// number each expected request was forwarded with, and a query waits for the state carrying
// that number. One ledger per merge node also serializes the queries of a pipeline.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "utility/threads/TimedMutex.hpp"

namespace tavk::node::internal {

class PipelineStateQueryLedger {
public:
    using Clock = std::chrono::steady_clock;

    /// Held by one query (or asynchronous request) at a time.
    tavk::utility::TimedMutex queryMutex;

    /// A request (by its message's address) whose forwarded number is wanted.
    void expect(const void* request) {
        std::lock_guard<std::mutex> lock(mutex);
        numbers[request].reset();
    }
    void forget(const void* request) {
        std::lock_guard<std::mutex> lock(mutex);
        numbers.erase(request);
    }
    /// Notes the number of a forwarded request; requests nobody expects are not kept.
    void recordForwarded(const void* request, std::uint32_t number) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = numbers.find(request);
            if (found == numbers.end()) return;
            found->second = number;
        }
        changed.notify_all();
    }
    /// The number of an expected request once forwarded; none at the deadline.
    std::optional<std::uint32_t> waitForwarded(const void* request, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        std::optional<std::uint32_t> number;
        changed.wait_until(lock, deadline, [&] {
            const auto found = numbers.find(request);
            if (found != numbers.end()) number = found->second;
            return number.has_value();
        });
        return number;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<const void*, std::optional<std::uint32_t>> numbers;
};

}  // namespace tavk::node::internal
