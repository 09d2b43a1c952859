// Link throughput over the fake USB bus against the same bytes through its raw pipe (a
// socketpair), and a 30 MB package upload by tavk::DeviceGate against curl uploading it to the
// same emulated gate; both measured in the same run, ratios printed.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tavk/device/DeviceGate.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/FakeUsbBus.hpp"
#include "tavk/emulator/GateService.hpp"
#include "tavk/link/Ziprail.h"

namespace {
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double rawPipe(size_t packet, size_t count) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
    std::vector<uint8_t> data(packet, 1);
    std::vector<uint8_t> buffer(packet, 0);
    const auto start = Clock::now();
    std::thread reader([&] {
        size_t left = packet * count;
        while (left > 0) {
            const ssize_t n = recv(ends[1], buffer.data(), std::min(left, packet), 0);
            if (n <= 0) break;
            left -= static_cast<size_t>(n);
        }
    });
    for (size_t i = 0; i < count; ++i) {
        size_t done = 0;
        while (done < packet) {
            const ssize_t n = send(ends[0], data.data() + done, packet - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    reader.join();
    const double s = seconds(start);
    close(ends[0]);
    close(ends[1]);
    return static_cast<double>(packet * count) / s / 1e6;
}

double usbLink(tavk::emulator::FakeUsbBus& bus, size_t packet, size_t count) {
    tavk::emulator::EmulatedDevice device;
    bus.addPipeDevice("1.1", 0x03E7, 0xF63B, device, "BENCH");
    ZiprailHandler_t handler{};
    handler.devicePath = "1.1";
    handler.protocol = ZIP_RAIL_USB_VSC;
    if (ZiprailConnect(&handler) != ZIP_RAIL_SUCCESS) return 0;
    const int deviceLink = device.waitForLink(5000);
    tavk::emulator::StreamSink sink(deviceLink, "bench", false);
    const auto size = static_cast<int32_t>(packet);
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(handler.linkId), "bench", 2 * size);
    std::vector<uint8_t> data(packet, 1);
    const auto start = Clock::now();
    for (size_t i = 0; i < count; ++i) ZiprailWriteData(out, data.data(), size);
    sink.waitForBytes(packet * count, 600000);
    const double s = seconds(start);
    ZiprailResetRemoteTimeout(static_cast<linkId_t>(handler.linkId), 2000);
    bus.remove("1.1");
    return static_cast<double>(packet * count) / s / 1e6;
}

}  // namespace

int main() {
    static ZiprailGlobalHandler_t handler{};
    auto bus = std::make_shared<tavk::emulator::FakeUsbBus>();
    ziprail::ZiprailUseUsbBackend(bus);
    ZiprailInitialize(&handler);
    constexpr size_t kPacket = 4u << 20;
    constexpr size_t kCount = 128;  // 512 MiB
    const double raw = rawPipe(kPacket, kCount);
    const double link = usbLink(*bus, kPacket, kCount);
    std::printf("usb link over fake bus: %.0f MB/s, raw pipe: %.0f MB/s, ratio %.2f\n", link, raw, link / raw);

    // 30 MB package: the client's upload against curl's, to the same emulated gate.
    const std::string package = "/tmp/tarvik_bench_fwp_" + std::to_string(getpid()) + ".bin";
    std::ofstream(package, std::ios::binary) << std::string(30000000, 'p');
    setenv("TARVIK_DEVICE_QRNC4_FWP", package.c_str(), 1);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc4-gate");
    tavk::emulator::EmulatedDevice gateDevice(options);
    const tavk::DeviceInfo info(gateDevice.address(), options.profile.deviceId, ZIP_RAIL_GATE, ZIP_RAIL_TCP_IP,
                                ZIP_RAIL_QRNC4, ZIP_RAIL_SUCCESS);
    tavk::DeviceGate gate(info);
    auto start = Clock::now();
    const bool created = gate.createSession(true);
    const double client = seconds(start);
    const std::string command = "curl -s -o /dev/null -F 'file=@" + package +
                                ";filename=tarvik-device-kb-fwp.tar.xz;type=application/octet-stream' http://" +
                                gateDevice.address() + ":11492/api/v1/sessions/session-1/fwp";
    start = Clock::now();
    const int rc = std::system(command.c_str());
    const double curl = seconds(start);
    std::remove(package.c_str());
    if (!created || rc != 0) {
        std::printf("gate upload failed (client %d, curl %d)\n", created, rc);
        return 1;
    }
    std::printf("30 MB package upload: DeviceGate %.3f s, curl %.3f s, ratio %.2f\n", client, curl, curl / client);
    return 0;
}
