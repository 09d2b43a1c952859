// Bootloader transfers against raw loopback TCP moving the same bytes, measured in the same run:
// a 9 MB memory boot and a 4 MiB flash write to an emulated bootloader. The goal is set against
// raw TCP carrying the request's whole exchange under the link's rule (RawBootloaderExchange.hpp):
// the request, the bulk packets of the bootloader's size and the device's messages back, each
// with the link's header in one gathered write and answered before the next goes (a link write
// completes on the peer's answer), the flashed bytes written into a file as the emulated flash
// does, and a boot ending on the device's word as its link drops. The bulk packets alone, one in
// flight, and streaming TCP with one acknowledgement at the end are shown beside it. Under each
// goal line, the process's page faults and context switches per round of either side.
// Connecting to a bootloader searches with the device name as a hint (a broadcast): run it as
//   scripts/netns-run.sh build/bench/bootloader/bench_bootloader
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bootloader/RawBootloaderExchange.hpp"
#include "device/bootloader/BootloaderRecords.hpp"
#include "support/LoopbackTcp.hpp"
#include "support/ProcessCounts.hpp"
#include "support/Rules.hpp"
#include "support/WarmTcp.hpp"
#include "tavk/device/DeviceBootloader.hpp"
#include "tavk/emulator/Bootloader.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One loopback TCP connection for the whole run, warmed before any timing, with the receiver's
// buffer allocated and touched once: a round moves the bytes and nothing else.
struct RawPair {
    int client = -1;
    int server = -1;
    Bytes in;
    explicit RawPair(std::size_t largest) : in(largest, 0) {
        std::tie(client, server) = benchsupport::tcpPair();
        const Bytes chunk(1 << 20, 1);
        std::thread drain([&] {
            for (int i = 0; i < 32; ++i) benchsupport::recvAll(server, in.data(), chunk.size());
        });
        for (int i = 0; i < 32; ++i) benchsupport::sendAll(client, chunk.data(), chunk.size());
        drain.join();
    }
    ~RawPair() {
        close(client);
        close(server);
    }
};

// The same bytes one way over the warm connection, then a one-byte acknowledgement.
double rawTransfer(RawPair& raw, const Bytes& data) {
    std::thread receiver([&] {
        benchsupport::recvAll(raw.server, raw.in.data(), data.size());
        const std::uint8_t ack = 1;
        benchsupport::sendAll(raw.server, &ack, 1);
    });
    const auto start = Clock::now();
    benchsupport::sendAll(raw.client, data.data(), data.size());
    std::uint8_t ack = 0;
    benchsupport::recvAll(raw.client, &ack, 1);
    const double t = seconds(start);
    receiver.join();
    return t;
}

// The packets a bulk write of `size` bytes goes out in.
std::vector<std::size_t> bulkPackets(std::size_t size) {
    std::vector<std::size_t> packets;
    for (std::size_t left = size; left > 0; left -= std::min<std::size_t>(left, tavk::bootloader::kBulkPacketSize))
        packets.push_back(std::min<std::size_t>(left, tavk::bootloader::kBulkPacketSize));
    return packets;
}

}  // namespace

int main(int argc, char** argv) {
    const char* inNetns = std::getenv("TARVIK_IN_NETNS");
    if (inNetns == nullptr || std::string(inNetns) != "1") {
        std::fprintf(stderr, "run inside scripts/netns-run.sh (connecting to a bootloader broadcasts)\n");
        return 2;
    }
    // A round connects, moves the bytes and waits for the reboot, about a second for both sides:
    // with an equal share of run-all's budget the goal lines had three rounds each, and the flash
    // verdict turned from run to run. So the goal lines take four shares each of at least 16 s.
    constexpr int kGoalWeight = 4;
    benchsupport::Bench bench(argc, argv, "bench_bootloader", 4 + 2 * kGoalWeight, 16);
    setenv("TARVIK_TELEMETRY", "0", 0);
    tavk::emulator::DeviceOptions options;
    options.profile.deviceId = "BENCHBL0001";
    options.profile.state = ZIP_RAIL_BOOTLOADER;
    options.profile.platformCode = 2;
    // The emulator's own bootloader version, the one the library carries: an older one made every
    // connection of every round log that an update is available.
    options.profile.bootloaderJson = R"({"type": "NETWORK"})";
    tavk::emulator::EmulatedDevice device(options);
    const tavk::DeviceInfo info(device.address());

    constexpr std::size_t kBoot = 9 * 1000 * 1000;
    constexpr std::size_t kFlash = 4 * 1024 * 1024;
    const Bytes image(kBoot, 0xA5);
    const Bytes flash(kFlash, 0x3C);
    RawPair raw(kBoot);
    benchsupport::WarmTcp oneInFlight(tavk::bootloader::kBulkPacketSize);
    benchsupport::RawBootloaderPeer rawPeer(tavk::bootloader::kBulkPacketSize, kBoot);
    namespace rq = tavk::bootloader::request;
    namespace rs = tavk::bootloader::response;
    benchsupport::BootloaderExchange bootExchange;
    bootExchange.request = sizeof(rq::BootMemory);
    bootExchange.bulk = bulkPackets(kBoot);
    bootExchange.endsWithDrop = true;
    benchsupport::BootloaderExchange flashExchange;
    flashExchange.request = sizeof(rq::UpdateFlashEx2);
    flashExchange.bulk = bulkPackets(kFlash);
    flashExchange.written.assign(4, (kFlash + 3) / 4);  // the emulated flash writes a quarter before each progress
    flashExchange.messages.assign(4, sizeof(rs::FlashStatusUpdate));
    flashExchange.messages.push_back(sizeof(rs::FlashComplete));
    flashExchange.writtenAt = 8388608;
    benchsupport::RoundCounts subjectCounts, baselineCounts;
    const auto countsNote = [&] {
        bench.note("link: %s", subjectCounts.text().c_str());
        bench.note("raw TCP: %s", baselineCounts.text().c_str());
        subjectCounts.clear();
        baselineCounts.clear();
    };
    const auto rawExchange = [&](const benchsupport::BootloaderExchange& exchange) {
        baselineCounts.open();
        const double t = rawPeer.seconds(exchange);
        baselineCounts.close();
        return t;
    };
    // Each bootloader round connects before its clock starts and waits for the reboot after it.
    const auto boot = [&] {
        double t = 0;
        {
            tavk::DeviceBootloader bl(info);
            subjectCounts.open();
            const auto start = Clock::now();
            bl.bootMemory(image);  // ends when the device drops the link to start the image
            t = seconds(start);
            subjectCounts.close();
        }
        device.waitUntilBooted(10000);
        return t;
    };
    bench.throughput(
        "bootMemory 9 MB", "same bytes + ack, warm loopback TCP", boot, [&] { return rawTransfer(raw, image); },
        benchsupport::noGoal());
    bench.throughput(
        "bootMemory 9 MB", "same bulk packets, one in flight, warm loopback TCP", boot,
        [&] { return oneInFlight.secondsOneInFlight(bulkPackets(kBoot), 1); }, benchsupport::noGoal());
    subjectCounts.clear();
    bench.throughput(
        "bootMemory 9 MB", "same exchange under the link's rule, warm loopback TCP", boot,
        [&] { return rawExchange(bootExchange); }, benchsupport::atLeast(0.9), kGoalWeight);
    countsNote();
    const auto flashing = [&] {
        double t = 0;
        {
            tavk::DeviceBootloader bl(info);
            subjectCounts.open();
            const auto start = Clock::now();
            const auto [ok, message] = bl.flashCustom(tavk::bootloader::Memory::FLASH, 8388608, flash);
            t = seconds(start);
            subjectCounts.close();
            if (!ok) std::fprintf(stderr, "flash failed: %s\n", message.c_str());
        }
        device.waitUntilBooted(10000);
        return t;
    };
    bench.throughput(
        "flash 4 MiB (emulated flash writes, progress)", "same bytes + ack, warm loopback TCP", flashing,
        [&] { return rawTransfer(raw, flash); }, benchsupport::noGoal());
    bench.throughput(
        "flash 4 MiB (emulated flash writes, progress)", "same bulk packets, one in flight, warm loopback TCP",
        flashing, [&] { return oneInFlight.secondsOneInFlight(bulkPackets(kFlash), 1); }, benchsupport::noGoal());
    subjectCounts.clear();
    bench.throughput(
        "flash 4 MiB (emulated flash writes, progress)",
        "same exchange under the link's rule with the same file writes, warm loopback TCP", flashing,
        [&] { return rawExchange(flashExchange); }, benchsupport::atLeast(0.9), kGoalWeight);
    countsNote();
    return bench.finish();
}
