/*
 * Sends one pseudo-random packet over and over, first from host to device and then back, and
 * compares a running CRC-32 at the receiving end with one computed up front, so a long transfer is
 * checked without being stored.
 */
#pragma once
// Moves `total` bytes each way over one host link and its device link, checking a CRC-32.

#include <gtest/gtest.h>
#include <zlib.h>

#include <future>
#include <vector>

#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/link/Ziprail.h"

namespace linktest {

// A packet of zero would keep the loops from advancing, and total is rounded up to whole packets:
// 10 bytes in packets of 4 send 12.
inline void transferBothWays(int hostLink, int deviceLink, size_t total, size_t packet) {
    std::vector<uint8_t> data(packet);
    uint32_t x = 11;
    for (auto& b : data) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    uLong expected = crc32(0L, Z_NULL, 0);
    for (size_t sent = 0; sent < total; sent += packet)
        expected = crc32(expected, data.data(), static_cast<uInt>(packet));
    const auto size = static_cast<int32_t>(packet);

    tavk::emulator::StreamSink sink(deviceLink, "toDevice");
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "toDevice", 2 * size);
    ASSERT_NE(out, INVALID_STREAM_ID);
    for (size_t sent = 0; sent < total; sent += packet) ASSERT_EQ(ZiprailWriteData(out, data.data(), size), ZIP_RAIL_SUCCESS);
    ASSERT_TRUE(sink.waitForBytes(total, 120000));
    EXPECT_EQ(sink.crc(), static_cast<uint32_t>(expected));

    const streamId_t deviceOut = ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "toHost", 2 * size);
    ASSERT_NE(deviceOut, INVALID_STREAM_ID);
    const streamId_t in = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "toHost", 0);
    ASSERT_NE(in, INVALID_STREAM_ID);
    // The stream has room for two packets, so a longer transfer needs these writes to run beside
    // the reads below.
    auto writer = std::async(std::launch::async, [&] {
        for (size_t sent = 0; sent < total; sent += packet)
            if (ZiprailWriteData(deviceOut, data.data(), size) != ZIP_RAIL_SUCCESS) return false;
        return true;
    });
    uLong received = crc32(0L, Z_NULL, 0);
    size_t bytes = 0;
    while (bytes < total) {
        streamPacketDesc_t* p = nullptr;
        ASSERT_EQ(ZiprailReadData(in, &p), ZIP_RAIL_SUCCESS);
        // The checksum comes before the release, which ends the reader's hold on these bytes.
        received = crc32(received, p->data, p->length);
        bytes += p->length;
        ASSERT_EQ(ZiprailReleaseData(in), ZIP_RAIL_SUCCESS);
    }
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(received, expected);
}

}  // namespace linktest
