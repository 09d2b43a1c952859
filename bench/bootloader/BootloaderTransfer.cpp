// Bootloader transfers against raw loopback TCP moving the same bytes, measured in the same run:
// a 9 MB memory boot and a 4 MiB flash write to an emulated bootloader.
// Connecting to a bootloader searches with the device name as a hint (a broadcast): run it as
//   scripts/netns-run.sh build/bench/bootloader/bench_bootloader
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackTcp.hpp"
#include "tavk/device/DeviceBootloader.hpp"
#include "tavk/emulator/Bootloader.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same bytes one way over loopback TCP, then a one-byte acknowledgement.
double rawTransfer(std::size_t size) {
    auto [client, server] = benchsupport::tcpPair();
    Bytes data(size, 0x5A);
    std::thread receiver([server = server, size] {
        Bytes in(size);
        benchsupport::recvAll(server, in.data(), size);
        const std::uint8_t ack = 1;
        benchsupport::sendAll(server, &ack, 1);
    });
    const auto start = Clock::now();
    benchsupport::sendAll(client, data.data(), size);
    std::uint8_t ack = 0;
    benchsupport::recvAll(client, &ack, 1);
    const double t = seconds(start);
    receiver.join();
    close(client);
    close(server);
    return t;
}

}  // namespace

int main() {
    const char* inNetns = std::getenv("TARVIK_IN_NETNS");
    if (inNetns == nullptr || std::string(inNetns) != "1") {
        std::fprintf(stderr, "run inside scripts/netns-run.sh (connecting to a bootloader broadcasts)\n");
        return 2;
    }
    setenv("TARVIK_TELEMETRY", "0", 0);
    tavk::emulator::DeviceOptions options;
    options.profile.deviceId = "BENCHBL0001";
    options.profile.state = ZIP_RAIL_BOOTLOADER;
    options.profile.platformCode = 2;
    options.profile.bootloaderJson = R"({"version": "0.0.25", "type": "NETWORK"})";
    tavk::emulator::EmulatedDevice device(options);
    const tavk::DeviceInfo info(device.address());

    constexpr std::size_t kBoot = 9 * 1000 * 1000;
    constexpr std::size_t kFlash = 4 * 1024 * 1024;
    const Bytes image(kBoot, 0xA5);
    const Bytes flash(kFlash, 0x3C);
    constexpr int kRounds = 5;
    std::vector<double> rawBoot, boot, rawFlash, flashed;
    for (int round = 0; round < kRounds; ++round) {
        rawBoot.push_back(rawTransfer(kBoot));
        {
            tavk::DeviceBootloader bl(info);
            const auto start = Clock::now();
            bl.bootMemory(image);  // ends when the device drops the link to start the image
            boot.push_back(seconds(start));
        }
        device.waitUntilBooted(10000);
        rawFlash.push_back(rawTransfer(kFlash));
        {
            tavk::DeviceBootloader bl(info);
            const auto start = Clock::now();
            const auto [ok, message] = bl.flashCustom(tavk::bootloader::Memory::FLASH, 8388608, flash);
            flashed.push_back(seconds(start));
            if (!ok) std::fprintf(stderr, "flash failed: %s\n", message.c_str());
        }
        device.waitUntilBooted(10000);
    }
    const double mb = 1e6;
    std::printf("%-22s %12s %12s %8s   (median of %d rounds)\n", "transfer", "raw MB/s", "bootloader", "ratio",
                kRounds);
    std::printf("%-22s %12.1f %12.1f %8.2f\n", "bootMemory 9 MB", kBoot / median(rawBoot) / mb,
                kBoot / median(boot) / mb, median(rawBoot) / median(boot));
    std::printf("%-22s %12.1f %12.1f %8.2f\n", "flash 4 MiB", kFlash / median(rawFlash) / mb,
                kFlash / median(flashed) / mb, median(rawFlash) / median(flashed));
    std::printf("(the flash figure includes the emulated flash writes and progress updates)\n");
    return 0;
}
