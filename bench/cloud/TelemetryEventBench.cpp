// Latency of queuing one usage event while the capture service stalls (it accepts connections
// and never answers), against writing the same JSON text to a new file in the same directory.
// Prints p50 and p99 of both and their ratio.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// A loopback listener that never accepts: connections complete and requests hang.
int stalledListener(int& port) {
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

int main() {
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

    constexpr int events = 2000;
    const nlohmann::json properties = {{"device_model", "VYRE QRNC4 PoE"}, {"protocol_speed", "SUPER"}, {"standalone", false}};
    std::vector<double> eventMs, fileMs;
    std::string sample;
    {
        tavk::utility::TelemetrySharedState engine;
        for (int i = 0; i < 50; ++i) engine.event("warm_up", properties);
        for (int i = 0; i < events; ++i) {
            const auto t0 = Clock::now();
            engine.event("tarvik_bench_event", properties);
            eventMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        engine.writePending();
        std::lock_guard lock(engine.queueMutex);
        std::ifstream in(engine.runDirectory / engine.queue.back());
        sample.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto plain = cache / "plain";
    std::filesystem::create_directories(plain);
    for (int i = 0; i < events; ++i) {
        const auto t0 = Clock::now();
        std::ofstream(plain / (std::to_string(i) + ".json"), std::ios::binary | std::ios::trunc) << sample;
        fileMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    ::close(listener);
    std::error_code ignored;
    std::filesystem::remove_all(cache, ignored);

    const double e50 = percentile(eventMs, 0.5), e99 = percentile(eventMs, 0.99);
    const double f50 = percentile(fileMs, 0.5), f99 = percentile(fileMs, 0.99);
    std::printf("Telemetry::event with a stalled service: p50 %.3f ms, p99 %.3f ms\n", e50, e99);
    std::printf("new file with the same JSON:             p50 %.3f ms, p99 %.3f ms\n", f50, f99);
    std::printf("ratio p50 %.1fx, p99 %.1fx (goal: within 2x)\n", e50 / f50, e99 / f99);
    return 0;
}
