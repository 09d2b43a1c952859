// Latency of queuing one usage event while the capture service stalls (it accepts connections
// and never answers), against writing the same JSON text to a new file in the same directory.
// Rounds alternate the two sides; each round's p50 and p99 ratios are collected.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../support/Rules.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/telemetry/TelemetrySharedState.hpp"
#include "tavk/platform/Platform.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Takes its own copy, so sorting leaves the caller's samples in order. The rank is rounded down
// without interpolation: for 200 samples, p 0.5 gives index 99 (from 99.5) and p 0.99 gives index
// 197 (from 197.01), the third largest. The vector must not be empty, since size() - 1 would wrap.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// A loopback listener that never accepts: connections complete and requests hang.
int stalledListener(int& port) {
    // The port stays zero from the braces below, so bind picks a free one, and getsockname then
    // reads back which. The kernel completes handshakes from the listen backlog by itself, which
    // is why clients connect although nothing calls accept.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 128) != 0) return -1;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "cloud_bench", 2);
    const auto cache = tavk::platform::getTempPath();
    int port = 0;
    const int listener = stalledListener(port);
    if (listener < 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    ::setenv("TARVIK_CACHE_DIR", cache.c_str(), 1);
    ::setenv("TARVIK_TELEMETRY", "1", 1);
    ::setenv("TARVIK_TELEMETRY_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    ::setenv("TARVIK_TELEMETRY_API_KEY", "bench-key", 1);

    constexpr int events = 200;  // per round
    const nlohmann::json properties = {{"device_model", "VYRE QRNC4 PoE"}, {"protocol_speed", "SUPER"}, {"standalone", false}};
    std::string sample;
    std::vector<double> p99Ratios;
    double e50 = 0, e99 = 0, f50 = 0, f99 = 0;
    {
        // This block ends the engine's life before the listener is closed and the cache directory
        // removed.
        tavk::utility::TelemetrySharedState engine;
        for (int i = 0; i < 50; ++i) engine.event("warm_up", properties);
        engine.writePending();  // events wait in memory until the writer takes them
        {
            // Held until the file is read, so the queue's last entry cannot change under another
            // holder of the lock. The sample gives the file side the same kind of text an event
            // leaves on disk.
            std::lock_guard lock(engine.queueMutex);
            std::ifstream in(engine.runDirectory / engine.queue.back());
            sample.assign(std::istreambuf_iterator<char>(in), {});
        }
        const auto plain = cache / "plain";
        std::filesystem::create_directories(plain);
        // Counts on across rounds, so a later round never reuses a name and each write creates a
        // file.
        int written = 0;
        std::vector<double> ms;
        // Returns the p50 but also leaves both percentiles in e50 and e99, where the compare
        // callback picks them up.
        const auto eventRound = [&] {
            ms.clear();
            for (int i = 0; i < events; ++i) {
                const auto t0 = Clock::now();
                engine.event("tarvik_bench_event", properties);
                // The clock is read before push_back runs, so growth of the vector is not timed.
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            e50 = percentile(ms, 0.5);
            e99 = percentile(ms, 0.99);
            return e50;
        };
        const auto fileRound = [&] {
            ms.clear();
            for (int i = 0; i < events; ++i) {
                const auto t0 = Clock::now();
                // The temporary stream is destroyed at the end of this statement, so open, write,
                // flush and close all fall inside the timing.
                std::ofstream(plain / (std::to_string(written++) + ".json"), std::ios::binary | std::ios::trunc) << sample;
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            f50 = percentile(ms, 0.5);
            f99 = percentile(ms, 0.99);
            return f50;
        };
        // The callback ignores its arguments and uses the percentiles the two rounds just left
        // behind.
        bench.compare("Telemetry::event p50, service stalled", "the same JSON to a new file", eventRound, fileRound,
                      benchsupport::atMost(2.0), [&](double, double) {
                          // An event p99 of 0.03 ms against 0.06 ms for the file gives 0.5; a zero
                          // file time gives 0 instead of a division by zero.
                          p99Ratios.push_back(f99 > 0 ? e99 / f99 : 0);
                          return f50 > 0 ? e50 / f50 : 0;
                      });
        // Must follow compare, whose callback fills p99Ratios.
        bench.report("Telemetry::event p99, service stalled", "the same JSON to a new file",
                     benchsupport::summarize(p99Ratios), benchsupport::atMost(2.0));
    }
    bench.note("last round: event p50 %.3f ms, p99 %.3f ms; file p50 %.3f ms, p99 %.3f ms (%d events a round)", e50, e99,
               f50, f99, events);
    ::close(listener);
    // With an error code, a failed removal does not throw and the benchmark still reaches its
    // result.
    std::error_code ignored;
    std::filesystem::remove_all(cache, ignored);
    return bench.finish();
}
