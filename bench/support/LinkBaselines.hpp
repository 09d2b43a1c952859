#pragma once
// Throughput baselines a transport benchmark measures against in the same run: raw loopback TCP
// and the link library alone (device to host, through an emulated device's link).

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackTcp.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/link/Ziprail.h"

namespace benchsupport {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Bytes per second of `packets` sent in turn, `repeats` times, over one fresh loopback TCP pair:
/// one sender thread, the caller reading.
inline double rawPacketsThroughput(const std::vector<size_t>& packets, int repeats) {
    const auto [client, server] = tcpPair();
    const size_t largest = *std::max_element(packets.begin(), packets.end());
    const auto start = std::chrono::steady_clock::now();
    size_t bytes = 0;
    std::thread sender([&, server = server] {
        std::vector<uint8_t> buffer(largest, 0x5A);
        for (int k = 0; k < repeats; ++k)
            for (const auto size : packets) sendAll(server, buffer.data(), size);
    });
    std::vector<uint8_t> buffer(largest);
    for (int k = 0; k < repeats; ++k)
        for (const auto size : packets)
            if (recvAll(client, buffer.data(), size)) bytes += size;
    sender.join();
    const double seconds = secondsSince(start);
    close(client);
    close(server);
    return static_cast<double>(bytes) / seconds;
}

/// Bytes per second of `count` packets of `packet` bytes over a warmed-up loopback TCP pair.
inline double rawThroughput(size_t packet, size_t count) {
    auto [a, b] = tcpPair();
    std::vector<uint8_t> data(packet, 1);
    std::vector<uint8_t> buffer(packet, 0);  // touched before the clock starts, like the sender's
    // A fresh connection starts with small windows and buffers, while the link's is long warmed up:
    // move some data before timing.
    const size_t warmup = std::clamp<size_t>((size_t{32} << 20) / packet, 1, 2000);
    std::thread drain([&, b = b] {
        for (size_t i = 0; i < warmup; ++i) recvAll(b, buffer.data(), packet);
    });
    for (size_t i = 0; i < warmup; ++i) sendAll(a, data.data(), packet);
    drain.join();
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&, b = b] {
        for (size_t i = 0; i < count; ++i) recvAll(b, buffer.data(), packet);
    });
    for (size_t i = 0; i < count; ++i) sendAll(a, data.data(), packet);
    reader.join();
    const double s = secondsSince(start);
    close(a);
    close(b);
    return static_cast<double>(packet * count) / s;
}

/// A raw link to an emulated device of its own: the host's and the device's link ids.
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

/// Device to host through the link library alone, on a stream pair of its own that it closes
/// again (a link holds at most ZIPRAIL_MAX_STREAMS); bytes received per second, checking a CRC
/// when asked.
inline double linkToHost(Link& link, size_t packet, size_t count, bool check) {
    const std::string name = "up" + std::to_string(link.streams++);
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(link.dev), name.c_str(),
                                             static_cast<int32_t>(std::max<size_t>(packet * 4, 1 << 20)));
    const streamId_t in = ZiprailOpenStream(static_cast<linkId_t>(link.host), name.c_str(), 0);
    std::vector<uint8_t> data(packet);
    for (size_t i = 0; i < packet; ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    uLong sent = crc32(0L, Z_NULL, 0);
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        for (size_t i = 0; i < count; ++i) ZiprailWriteData(out, data.data(), static_cast<int32_t>(packet));
    });
    uLong got = crc32(0L, Z_NULL, 0);
    size_t received = 0;
    for (; received < count; ++received) {
        streamPacketDesc_t* p = nullptr;
        if (ZiprailReadData(in, &p) != ZIP_RAIL_SUCCESS) break;
        if (check) got = crc32(got, p->data, p->length);
        ZiprailReleaseData(in);
    }
    const double s = secondsSince(start);
    writer.join();
    if (received < count) std::printf("  LINK READ FAILED after %zu of %zu packets device->host\n", received, count);
    if (check && received == count) {
        for (size_t i = 0; i < count; ++i) sent = crc32(sent, data.data(), static_cast<uInt>(packet));
        if (sent != got) std::printf("  CHECKSUM MISMATCH device->host\n");
    }
    ZiprailCloseStream(in);
    ZiprailCloseStream(out);
    return static_cast<double>(packet * received) / s;
}

}  // namespace benchsupport
