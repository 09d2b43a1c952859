// Link throughput and round trip against raw loopback TCP, measured in the same run.
// Usage: bench_link [--full]   (--full moves 1 GiB per direction for the large packets, with a checksum)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/link/Ziprail.h"

namespace {
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void sendAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return;
        p += k;
        n -= static_cast<size_t>(k);
    }
}

void recvAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t k = recv(fd, p, n, 0);
        if (k <= 0) return;
        p += k;
        n -= static_cast<size_t>(k);
    }
}

// A connected loopback TCP pair with TCP_NODELAY, as a link uses.
std::pair<int, int> tcpPair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    listen(listener, 1);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int server = accept(listener, nullptr, nullptr);
    close(listener);
    int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return {client, server};
}

double rawThroughput(size_t packet, size_t count) {
    auto [a, b] = tcpPair();
    std::vector<uint8_t> data(packet, 1);
    const auto start = Clock::now();
    std::thread reader([&, b = b] {
        std::vector<uint8_t> buffer(packet);
        for (size_t i = 0; i < count; ++i) recvAll(b, buffer.data(), packet);
    });
    for (size_t i = 0; i < count; ++i) sendAll(a, data.data(), packet);
    reader.join();
    const double s = seconds(start);
    close(a);
    close(b);
    return static_cast<double>(packet * count) / s;
}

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

struct Link {
    tavk::emulator::EmulatedDevice device;
    int host = -1;
    int dev = -1;
    int streams = 0;
    Link() {
        ZiprailHandler_t handler{};
        handler.devicePath = device.address().c_str();
        handler.protocol = ZIP_RAIL_TCP_IP;
        if (ZiprailConnect(&handler) != ZIP_RAIL_SUCCESS) throw std::runtime_error("connect failed");
        host = handler.linkId;
        dev = device.waitForLink(5000);
    }
    ~Link() { ZiprailResetRemoteTimeout(static_cast<linkId_t>(host), 2000); }
};

// Host to device; returns bytes per second and checks the CRC when asked.
double linkToDevice(Link& link, size_t packet, size_t count, bool check) {
    const std::string name = "down" + std::to_string(link.streams++);
    tavk::emulator::StreamSink sink(link.dev, name);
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

double linkToHost(Link& link, size_t packet, size_t count, bool check) {
    const std::string name = "up" + std::to_string(link.streams++);
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(link.dev), name.c_str(),
                                             static_cast<int32_t>(std::max<size_t>(packet * 4, 1 << 20)));
    const streamId_t in = ZiprailOpenStream(static_cast<linkId_t>(link.host), name.c_str(), 0);
    std::vector<uint8_t> data(packet);
    for (size_t i = 0; i < packet; ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    uLong sent = crc32(0L, Z_NULL, 0);
    const auto start = Clock::now();
    std::thread writer([&] {
        for (size_t i = 0; i < count; ++i) ZiprailWriteData(out, data.data(), static_cast<int32_t>(packet));
    });
    uLong got = crc32(0L, Z_NULL, 0);
    for (size_t i = 0; i < count; ++i) {
        streamPacketDesc_t* p = nullptr;
        if (ZiprailReadData(in, &p) != ZIP_RAIL_SUCCESS) break;
        if (check) got = crc32(got, p->data, p->length);
        ZiprailReleaseData(in);
    }
    const double s = seconds(start);
    writer.join();
    if (check) {
        for (size_t i = 0; i < count; ++i) sent = crc32(sent, data.data(), static_cast<uInt>(packet));
        if (sent != got) std::printf("  CHECKSUM MISMATCH device->host\n");
    }
    return static_cast<double>(packet * count) / s;
}

double linkRoundTrip(Link& link, size_t rounds) {
    const streamId_t ping = ZiprailOpenStream(static_cast<linkId_t>(link.host), "ping", 1024);
    const streamId_t pong = ZiprailOpenStream(static_cast<linkId_t>(link.dev), "pong", 1024);
    const streamId_t devPing = tavk::emulator::waitForHostStream(link.dev, "ping", 2000);
    const streamId_t hostPong = ZiprailOpenStream(static_cast<linkId_t>(link.host), "pong", 0);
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
    std::printf("%-10s %14s %14s %14s %8s %8s\n", "packet", "raw MiB/s", "h->d MiB/s", "d->h MiB/s", "h->d", "d->h");
    for (const Case& c : cases) {
        const bool check = c.packet >= (1u << 20);
        const double raw = rawThroughput(c.packet, c.count);
        const double down = linkToDevice(link, c.packet, c.count, check);
        const double up = linkToHost(link, c.packet, c.count, check);
        const double mib = 1024.0 * 1024.0;
        std::printf("%-10zu %14.1f %14.1f %14.1f %8.2f %8.2f\n", c.packet, raw / mib, down / mib, up / mib, down / raw,
                    up / raw);
    }
    const double rawRtt = rawRoundTrip(5000);
    const double linkRtt = linkRoundTrip(link, 5000);
    std::printf("round trip 64 B: raw %.1f us, link %.1f us, ratio %.2f (goal: within 3)\n", rawRtt * 1e6,
                linkRtt * 1e6, linkRtt / rawRtt);
    std::printf("goal: large packets at 0.85 or more of raw TCP\n");
    return 0;
}
