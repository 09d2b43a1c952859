#include "runtime/LinkRateLimit.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "tavk/emulator/Firmware.hpp"

namespace tavk::emulator {

namespace {

using Clock = std::chrono::steady_clock;

// When each device's link is free again; writers reserve their slot under the lock and wait
// outside it, so streams share the rate in the order they asked.
std::mutex freeAtMutex;
std::map<const Firmware*, Clock::time_point> freeAt;

}  // namespace

void paceLinkWrite(Firmware& firmware, std::size_t bytes, const std::atomic<bool>& stop) {
    const double rate = firmware.setting("linkRateLimit", 0.0).get<double>();
    if (rate <= 0.0) return;
    Clock::time_point due;
    {
        std::lock_guard<std::mutex> lock(freeAtMutex);
        auto& free = freeAt[&firmware];
        const auto start = std::max(free, Clock::now());
        free = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bytes / rate));
        due = free;
    }
    while (!stop && Clock::now() < due)
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(5)));
    if (stop) {
        // A stopped writer's reservation is void: the next pipeline starts with a free link.
        std::lock_guard<std::mutex> lock(freeAtMutex);
        freeAt.erase(&firmware);
    }
}

}  // namespace tavk::emulator
