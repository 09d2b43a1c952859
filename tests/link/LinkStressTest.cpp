// Many threads on both ends of one link at once: every packet arrives whole, once, in order per
// writer, with its checksum, while flow control holds writers back.
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LinkFixture.hpp"

using linktest::LinkFixture;

namespace {

// Packet: [u32 crc of the rest][u32 sequence][u32 end flag][bytes...]
constexpr std::size_t kHeader = 12;
constexpr std::size_t kLargePacket = 1u << 20;
constexpr int kStreams = 4;

std::vector<std::uint8_t> packetOf(std::uint32_t sequence, std::size_t size, bool end) {
    std::vector<std::uint8_t> packet(std::max(size, kHeader));
    std::memcpy(packet.data() + 4, &sequence, 4);
    const std::uint32_t endFlag = end ? 1 : 0;
    std::memcpy(packet.data() + 8, &endFlag, 4);
    std::uint32_t x = sequence * 2654435761u + 1;
    for (std::size_t i = kHeader; i < packet.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        packet[i] = static_cast<std::uint8_t>(x >> 24);
    }
    const auto crc = static_cast<std::uint32_t>(crc32(0L, packet.data() + 4, static_cast<uInt>(packet.size() - 4)));
    std::memcpy(packet.data(), &crc, 4);
    return packet;
}

// Seconds the writers run; long runs are for hunting rare faults by hand.
int stressSeconds() {
    const char* text = std::getenv("TARVIK_LINK_STRESS_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 20;
}

struct Side {
    std::atomic<long> written{0};
    std::atomic<long> read{0};
    std::atomic<int> faults{0};
};

template <typename KeepGoing>
void writeWhile(streamId_t stream, KeepGoing keepGoing, Side& side) {
    std::uint32_t sequence = 0;
    while (keepGoing()) {
        // Mostly small packets with a large one now and then, as frames travel beside RPC calls.
        const std::size_t size = sequence % 16 == 15 ? kLargePacket : 16 + (sequence * 37) % 400;
        const auto packet = packetOf(sequence, size, false);
        if (ZiprailWriteData(stream, packet.data(), static_cast<int32_t>(packet.size())) != ZIP_RAIL_SUCCESS) {
            ++side.faults;
            return;
        }
        ++sequence;
        ++side.written;
    }
    const auto end = packetOf(sequence, kHeader, true);
    if (ZiprailWriteData(stream, end.data(), static_cast<int32_t>(end.size())) != ZIP_RAIL_SUCCESS) ++side.faults;
}

void writeUntil(streamId_t stream, std::chrono::steady_clock::time_point deadline, Side& side) {
    writeWhile(stream, [deadline] { return std::chrono::steady_clock::now() < deadline; }, side);
}

void readUntilEnd(streamId_t stream, Side& side) {
    std::uint32_t expected = 0;
    while (true) {
        streamPacketDesc_t* packet = nullptr;
        if (ZiprailReadData(stream, &packet) != ZIP_RAIL_SUCCESS || packet->length < kHeader) {
            ++side.faults;
            return;
        }
        std::uint32_t crc = 0;
        std::uint32_t sequence = 0;
        std::uint32_t end = 0;
        std::memcpy(&crc, packet->data, 4);
        std::memcpy(&sequence, packet->data + 4, 4);
        std::memcpy(&end, packet->data + 8, 4);
        const auto actual = static_cast<std::uint32_t>(crc32(0L, packet->data + 4, packet->length - 4));
        if (actual != crc || sequence != expected) ++side.faults;
        ++expected;
        if (ZiprailReleaseData(stream) != ZIP_RAIL_SUCCESS) ++side.faults;
        if (end != 0) return;
        ++side.read;
    }
}

// Four streams used both ways: on each end one writer and one reader per stream, so eight host
// threads and eight device threads work on one link at once.
void exchangeBothWays(int hostLink, int deviceLink, const std::string& prefix, int seconds, Side& host,
                      Side& device) {
    std::vector<streamId_t> hostStreams;
    std::vector<streamId_t> deviceStreams;
    for (int s = 0; s < kStreams; ++s) {
        const std::string name = prefix + std::to_string(s);
        const streamId_t hostStream =
            ZiprailOpenStream(static_cast<linkId_t>(hostLink), name.c_str(), 4 * kLargePacket);
        ASSERT_NE(hostStream, INVALID_STREAM_ID);
        const streamId_t deviceStream =
            ZiprailOpenStream(static_cast<linkId_t>(deviceLink), name.c_str(), 4 * kLargePacket);
        ASSERT_NE(deviceStream, INVALID_STREAM_ID);
        hostStreams.push_back(hostStream);
        deviceStreams.push_back(deviceStream);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int s = 0; s < kStreams; ++s) {
        threads.emplace_back(writeUntil, hostStreams[s], deadline, std::ref(host));
        threads.emplace_back(readUntilEnd, hostStreams[s], std::ref(host));
        threads.emplace_back(writeUntil, deviceStreams[s], deadline, std::ref(device));
        threads.emplace_back(readUntilEnd, deviceStreams[s], std::ref(device));
    }
    for (auto& t : threads) t.join();
}

void expectEverythingArrived(const Side& host, const Side& device) {
    EXPECT_EQ(host.faults.load(), 0);
    EXPECT_EQ(device.faults.load(), 0);
    std::printf("packets host to device %ld, device to host %ld\n", host.written.load(), device.written.load());
    EXPECT_GT(host.written.load(), 0);
    EXPECT_GT(device.written.load(), 0);
    EXPECT_EQ(device.read.load(), host.written.load()) << "host to device";
    EXPECT_EQ(host.read.load(), device.written.load()) << "device to host";
}

// Both ends' sockets with the smallest send buffer: every large write fills it, so the peer's
// reader keeps finding its own transport full while it has writes and releases to answer.
class CongestedLinkFixture : public LinkFixture {
protected:
    void SetUp() override {
        ZiprailSetTcpSendBufferSize(1);  // the kernel raises it to its minimum
        LinkFixture::SetUp();
        ZiprailSetTcpSendBufferSize(0);
    }
    void TearDown() override {
        ZiprailSetTcpSendBufferSize(0);
        LinkFixture::TearDown();
    }
};

}  // namespace

TEST_F(LinkFixture, SixteenThreadsOnFourStreamsLoseAndCorruptNothing) {
    Side host;
    Side device;
    exchangeBothWays(hostLink, deviceLink, "stress", stressSeconds(), host, device);
    expectEverythingArrived(host, device);
}

// With both send buffers full and both readers busy answering, every write and release still
// completes: a reader never waits to send an answer, so each side keeps draining the other.
TEST_F(CongestedLinkFixture, FullSendBuffersOnBothEndsStillCompleteEverything) {
    Side host;
    Side device;
    std::atomic<bool> done{false};
    std::thread traffic([&] {
        exchangeBothWays(hostLink, deviceLink, "congested", 3, host, device);
        done = true;
    });
    const bool finished = linktest::waitUntil([&] { return done.load(); }, 120000);
    if (!finished) {
        ADD_FAILURE() << "the link stopped moving with both send buffers full";
        ZiprailCloseLink(static_cast<linkId_t>(hostLink), 2000);  // lets the stuck threads out
    }
    traffic.join();
    if (finished) expectEverythingArrived(host, device);
}

// Threads that each make one request and end, beside threads that keep writing: more threads
// have used the link than it keeps completion semaphores for, and a newcomer must not take the
// semaphore of a thread that is still between sending its request and waiting for the answer.
TEST_F(LinkFixture, ShortLivedCallersBesideBusyOnesLoseNoCompletion) {
    constexpr int kNewcomers = 160;
    constexpr int kWave = 8;
    Side host;
    Side device;
    std::vector<streamId_t> hostStreams;
    std::vector<streamId_t> deviceStreams;
    for (int s = 0; s <= kStreams; ++s) {
        const std::string name = "churn" + std::to_string(s);
        hostStreams.push_back(ZiprailOpenStream(static_cast<linkId_t>(hostLink), name.c_str(), 4 * kLargePacket));
        deviceStreams.push_back(tavk::emulator::waitForHostStream(deviceLink, name, 5000));
        ASSERT_NE(hostStreams.back(), INVALID_STREAM_ID);
        ASSERT_NE(deviceStreams.back(), INVALID_STREAM_ID);
    }
    std::atomic<bool> newcomersDone{false};
    std::vector<std::thread> threads;
    for (int s = 0; s < kStreams; ++s) {
        threads.emplace_back([&, s] { writeWhile(hostStreams[s], [&] { return !newcomersDone.load(); }, host); });
        threads.emplace_back(readUntilEnd, deviceStreams[s], std::ref(device));
    }
    std::atomic<long> newcomerPackets{0};
    std::thread newcomerReader([&] {
        for (int i = 0; i < kNewcomers; ++i) {
            streamPacketDesc_t* packet = nullptr;
            if (ZiprailReadData(deviceStreams[kStreams], &packet) != ZIP_RAIL_SUCCESS) return;
            ++newcomerPackets;
            if (ZiprailReleaseData(deviceStreams[kStreams]) != ZIP_RAIL_SUCCESS) return;
        }
    });
    // In waves, so a newcomer also arrives while earlier ones are still waiting for their answers.
    std::atomic<int> newcomerFaults{0};
    for (int wave = 0; wave < kNewcomers / kWave; ++wave) {
        std::vector<std::thread> newcomers;
        for (int i = 0; i < kWave; ++i) {
            newcomers.emplace_back([&] {
                const std::uint8_t byte = 1;
                if (ZiprailWriteData(hostStreams[kStreams], &byte, 1) != ZIP_RAIL_SUCCESS) ++newcomerFaults;
            });
        }
        for (auto& t : newcomers) t.join();
    }
    newcomersDone = true;
    newcomerReader.join();
    EXPECT_EQ(newcomerFaults.load(), 0);
    EXPECT_EQ(newcomerPackets.load(), kNewcomers);
    for (auto& t : threads) t.join();
    EXPECT_EQ(host.faults.load(), 0);
    EXPECT_EQ(device.faults.load(), 0);
    EXPECT_EQ(device.read.load(), host.written.load());
}
