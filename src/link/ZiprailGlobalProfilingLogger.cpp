/*
 * Runs one background thread that periodically reads the link library's global byte counters and
 * logs write and read speeds with the running totals. Turning it on or off first stops and joins
 * the previous thread, so at most one reporter runs per instance. The thread shares the running
 * flag and the rate with its callers and checks the flag once per report, so a stop waits out the
 * current period.
 */
#include "tavk/link/ZiprailGlobalProfilingLogger.hpp"

#include <chrono>
#include <cmath>
#include <system_error>

#include "tavk/link/Ziprail.h"
#include "tavk/utility/Logging.hpp"

namespace tavk {

ZiprailGlobalProfilingLogger& ZiprailGlobalProfilingLogger::getInstance() {
    static ZiprailGlobalProfilingLogger instance;
    return instance;
}

void ZiprailGlobalProfilingLogger::enable(bool enable) {
    // Cleared before the join, since the loop in run() ends only when it sees false.
    running = false;
    if (thr.joinable()) {
        if (thr.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        thr.join();
    }
    if (!enable) return;
    // Set before the thread starts; otherwise run() could read false and return at once.
    running = true;
    ZiprailProfStart();
    try {
        thr = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        running = false;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

void ZiprailGlobalProfilingLogger::setRate(float value) {
    rate = value;
}

float ZiprailGlobalProfilingLogger::getRate() {
    return rate;
}

ZiprailGlobalProfilingLogger::~ZiprailGlobalProfilingLogger() {
    running = false;
    if (thr.joinable() && thr.get_id() != std::this_thread::get_id()) thr.join();
}

void ZiprailGlobalProfilingLogger::run() {
    constexpr float kMiB = 1024.0f * 1024.0f;
    uint64_t lastWritten = 0;
    uint64_t lastRead = 0;
    while (running) {
        ZiprailProfiling_t prof{};
        ZiprailGetGlobalProfilingData(&prof);
        // One copy serves both the speeds and the period, so a concurrent setRate() cannot mix two
        // rates in a report. At rate 2, 1048576 new bytes log as 2.00 MiB/s and the period is 0.5
        // s.
        const float r = rate;
        const float writeSpeed = std::trunc(static_cast<float>(prof.writeBytes - lastWritten) * r) / kMiB;
        const float readSpeed = std::trunc(static_cast<float>(prof.readBytes - lastRead) * r) / kMiB;
        logger::debug(
            "Profiling global write speed: {:.2f} MiB/s, read speed: {:.2f} MiB/s, total written: {:.2f} MiB, read: "
            "{:.2f} MiB",
            writeSpeed, readSpeed, static_cast<float>(prof.writeBytes) / kMiB,
            static_cast<float>(prof.readBytes) / kMiB);
        lastWritten = prof.writeBytes;
        lastRead = prof.readBytes;
        const float periodNs = 1e9f / r;
        if (!(periodNs > 0)) continue;
        const auto due = std::chrono::steady_clock::now() + std::chrono::nanoseconds(static_cast<int64_t>(periodNs));
        for (auto now = std::chrono::steady_clock::now(); now < due; now = std::chrono::steady_clock::now()) {
            // The cast truncates, so 999 microseconds are added first: 0.4 ms left sleeps 1 ms
            // instead of 0.
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now + std::chrono::microseconds(999));
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(ms, std::chrono::milliseconds(86400000)));
        }
    }
}

}  // namespace tavk
