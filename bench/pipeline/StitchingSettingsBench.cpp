// Cost of a Stitching setter/getter pair while a stand-in run loop takes the settings 1,000
// times a second (flag exchange and record copy under the settings mutex), against the same
// pair on a plain, uncontended std::mutex in the same run. Goal: at most 2x.
// Usage: stitching_settings_bench [pairs per round] [rounds]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "../support/Rules.hpp"
#include "tavk/pipeline/node/Stitching.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The setter's check and conversion and the getter's conversion, on a plain locked float.
class PlainSettings {
public:
    void setMaxRange(float metres) {
        if (!(metres > 0.0f)) std::abort();
        std::lock_guard<std::mutex> lock(mutex);
        centimetres = metres * 100.0f;
        changed = true;
    }
    float getMaxRange() const {
        std::lock_guard<std::mutex> lock(mutex);
        return centimetres / 100.0f;
    }

private:
    mutable std::mutex mutex;
    float centimetres = 1000.0f;
    bool changed = false;
};

}  // namespace

int main(int argc, char** argv) {
    const long pairs = argc > 1 ? std::atol(argv[1]) : 2000000;
    benchsupport::Bench bench(argc, argv, "stitching_settings_bench", 1);

    tavk::node::Stitching node;
    std::atomic<bool> done{false};
    std::atomic<long> takes{0};
    std::thread loop([&] {
        auto next = Clock::now();
        while (!done.load(std::memory_order_relaxed)) {
            const auto taken = node.takeSettings();
            if (taken.record.maxRange < 0) std::abort();
            ++takes;
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    });

    volatile float sink = 0;
    const auto subject = [&] {
        const auto start = Clock::now();
        for (long i = 0; i < pairs; ++i) {
            node.setMaxRange(1.0f + static_cast<float>(i & 1023), tavk::LengthUnit::METER);
            sink = node.getMaxRange(tavk::LengthUnit::METER);
        }
        return seconds(start);
    };
    PlainSettings plain;
    const auto baseline = [&] {
        const auto start = Clock::now();
        for (long i = 0; i < pairs; ++i) {
            plain.setMaxRange(1.0f + static_cast<float>(i & 1023));
            sink = plain.getMaxRange();
        }
        return seconds(start);
    };

    const auto takesBefore = takes.load();
    const auto started = Clock::now();
    bench.cost("Stitching setter/getter pair, settings taken by a loop", "uncontended std::mutex pair", subject, baseline,
               benchsupport::atMost(2.0));
    const double elapsed = seconds(started);
    const double rate = static_cast<double>(takes.load() - takesBefore) / elapsed;
    done = true;
    loop.join();

    bench.note("the loop took settings %.0f times/s; %ld pairs per round", rate, pairs);
    return bench.finish();
}
