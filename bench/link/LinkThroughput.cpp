// Link throughput and round trip against raw loopback TCP, measured in the same run.
// Usage: bench_link [--full]   (--full moves 1 GiB per direction for the large packets and checks a CRC-32
// of them; the checksum then runs inside the timed link transfers, so the default run leaves it out to
// compare the link with raw TCP alone)
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../support/LinkBaselines.hpp"
#include "../support/LoopbackTcp.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/link/Ziprail.h"

namespace {
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using benchsupport::recvAll;
using benchsupport::sendAll;
using benchsupport::tcpPair;
using benchsupport::Link;
using benchsupport::linkToHost;
using benchsupport::rawThroughput;

double rawRoundTrip(size_t rounds) {
    auto [a, b] = tcpPair();
    std::thread echo([&, b = b] {
        uint8_t m[64];
        for (size_t i = 0; i < rounds; ++i) {
            recvAll(b, m, sizeof m);
            sendAll(b, m, sizeof m);
        }
    });
    uint8_t m[64] = {};
    const auto start = Clock::now();
    for (size_t i = 0; i < rounds; ++i) {
        sendAll(a, m, sizeof m);
        recvAll(a, m, sizeof m);
    }
    const double s = seconds(start) / static_cast<double>(rounds);
    echo.join();
    close(a);
    close(b);
    return s;
}

// Host to device; returns bytes per second and checks the CRC when asked.
double linkToDevice(Link& link, size_t packet, size_t count, bool check) {
    const std::string name = "down" + std::to_string(link.streams++);
    tavk::emulator::StreamSink sink(link.dev, name, check);
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(link.host), name.c_str(),
                                             static_cast<int32_t>(std::max<size_t>(packet * 4, 1 << 20)));
    std::vector<uint8_t> data(packet);
    for (size_t i = 0; i < packet; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto start = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        ZiprailWriteData(out, data.data(), static_cast<int32_t>(packet));
        if (check) crc = crc32(crc, data.data(), static_cast<uInt>(packet));
    }
    sink.waitForBytes(packet * count, 600000);
    const double s = seconds(start);
    if (check && sink.crc() != static_cast<uint32_t>(crc)) std::printf("  CHECKSUM MISMATCH host->device\n");
    ZiprailCloseStream(out);
    return static_cast<double>(packet * count) / s;
}

double linkRoundTrip(Link& link, size_t rounds) {
    const std::string pingName = "ping" + std::to_string(link.streams);
    const std::string pongName = "pong" + std::to_string(link.streams++);
    const streamId_t ping = ZiprailOpenStream(static_cast<linkId_t>(link.host), pingName.c_str(), 1024);
    const streamId_t pong = ZiprailOpenStream(static_cast<linkId_t>(link.dev), pongName.c_str(), 1024);
    const streamId_t devPing = tavk::emulator::waitForHostStream(link.dev, pingName, 2000);
    const streamId_t hostPong = ZiprailOpenStream(static_cast<linkId_t>(link.host), pongName.c_str(), 0);
    std::thread echo([&] {
        for (size_t i = 0; i < rounds; ++i) {
            streamPacketDesc_t* p = nullptr;
            if (ZiprailReadData(devPing, &p) != ZIP_RAIL_SUCCESS) return;
            uint8_t m[64];
            std::memcpy(m, p->data, sizeof m);
            ZiprailReleaseData(devPing);
            ZiprailWriteData(pong, m, sizeof m);
        }
    });
    uint8_t m[64] = {};
    const auto start = Clock::now();
    for (size_t i = 0; i < rounds; ++i) {
        ZiprailWriteData(ping, m, sizeof m);
        streamPacketDesc_t* p = nullptr;
        if (ZiprailReadData(hostPong, &p) != ZIP_RAIL_SUCCESS) break;
        ZiprailReleaseData(hostPong);
    }
    const double s = seconds(start) / static_cast<double>(rounds);
    echo.join();
    return s;
}
}  // namespace

int main(int argc, char** argv) {
    const bool full = argc > 1 && std::string(argv[1]) == "--full";
    static ZiprailGlobalHandler_t handler{};
    ZiprailInitialize(&handler);
    ZiprailSetGlobalLogLevel(4);
    Link link;
    const size_t largeTotal = full ? (size_t{1} << 30) : (size_t{256} << 20);
    struct Case {
        size_t packet;
        size_t count;
    };
    const Case cases[] = {
        {64, 20000}, {64 << 10, 4096}, {1 << 20, largeTotal >> 20}, {6 << 20, largeTotal / (6 << 20)}};
    // The machine may be shared: every figure is the median of a few rounds that alternate raw and link.
    constexpr int kRounds = 3;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%-10s %14s %14s %14s %8s %8s   (median of %d rounds)\n", "packet", "raw MiB/s", "h->d MiB/s",
                "d->h MiB/s", "h->d", "d->h", kRounds);
    for (const Case& c : cases) {
        const bool check = full && c.packet >= (1u << 20);
        const size_t count = std::max<size_t>(c.count / kRounds, 1);
        std::vector<double> raw, down, up;
        for (int r = 0; r < kRounds; ++r) {
            raw.push_back(rawThroughput(c.packet, count));
            down.push_back(linkToDevice(link, c.packet, count, check));
            up.push_back(linkToHost(link, c.packet, count, check));
        }
        const double mib = 1024.0 * 1024.0;
        const double rawM = median(raw), downM = median(down), upM = median(up);
        std::printf("%-10zu %14.1f %14.1f %14.1f %8.2f %8.2f\n", c.packet, rawM / mib, downM / mib, upM / mib,
                    downM / rawM, upM / rawM);
    }
    std::vector<double> rawRtts, linkRtts;
    for (int r = 0; r < kRounds; ++r) {
        rawRtts.push_back(rawRoundTrip(2000));
        linkRtts.push_back(linkRoundTrip(link, 2000));
    }
    const double rawRtt = median(rawRtts), linkRtt = median(linkRtts);
    std::printf("round trip 64 B: raw %.1f us, link %.1f us, ratio %.2f (goal: within 3)\n", rawRtt * 1e6,
                linkRtt * 1e6, linkRtt / rawRtt);
    std::printf("goal: large packets at 0.85 or more of raw TCP\n");
    return 0;
}
