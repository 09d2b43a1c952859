// Link throughput over the fake USB bus against the same bytes through its raw pipe (a
// socketpair), and a 30 MB package upload by tavk::DeviceGate against curl uploading it to the
// same emulated gate, in paired rounds of one run. The link is connected and its device-side
// sink opened once; the raw pair and its reader are set up before each slice's clock starts.
// Each curl upload goes to a session created for it outside its timed window; DeviceGate's
// createSession makes its own (one small request) and uploads, as a caller's would. Goal for the
// upload: within 1.2x of curl. The client reads the package into memory once and writes the form
// from it; curl streams the file (and its time includes starting the curl process).
#include <sys/socket.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/Rules.hpp"
#include "tavk/device/DeviceGate.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/FakeUsbBus.hpp"
#include "tavk/emulator/GateService.hpp"
#include "tavk/link/Ziprail.h"

extern char** environ;

namespace {

constexpr std::size_t kPacket = 4u << 20;
constexpr std::size_t kCount = 16;  // 64 MiB a slice
constexpr int kSlices = 4;          // 256 MiB a side and round

// Seconds for `count` packets through a fresh socketpair, its reader already waiting.
double rawPipe(std::size_t packet, std::size_t count) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
    std::vector<std::uint8_t> data(packet, 1);
    std::vector<std::uint8_t> buffer(packet, 0);
    std::thread reader([&] {
        std::size_t left = packet * count;
        while (left > 0) {
            const ssize_t n = recv(ends[1], buffer.data(), std::min(left, packet), 0);
            if (n <= 0) break;
            left -= static_cast<std::size_t>(n);
        }
    });
    const double s = benchsupport::timed([&] {
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t done = 0;
            while (done < packet) {
                const ssize_t n = send(ends[0], data.data() + done, packet - done, MSG_NOSIGNAL);
                if (n <= 0) std::abort();
                done += static_cast<std::size_t>(n);
            }
        }
        reader.join();
    });
    close(ends[0]);
    close(ends[1]);
    return s;
}

// One link over the fake bus to an emulated device whose sink counts what arrives.
struct UsbLink {
    explicit UsbLink(tavk::emulator::FakeUsbBus& bus) : bus(bus) {
        bus.addPipeDevice("1.1", 0x03E7, 0xF63B, device, "BENCH");
        ZiprailHandler_t handler{};
        handler.devicePath = "1.1";
        handler.protocol = ZIP_RAIL_USB_VSC;
        if (ZiprailConnect(&handler) != ZIP_RAIL_SUCCESS) std::abort();
        linkId = handler.linkId;
        sink = std::make_unique<tavk::emulator::StreamSink>(device.waitForLink(5000), "bench", false);
        out = ZiprailOpenStream(static_cast<linkId_t>(linkId), "bench", static_cast<int32_t>(2 * kPacket));
        if (out == INVALID_STREAM_ID) std::abort();
    }
    ~UsbLink() {
        ZiprailResetRemoteTimeout(static_cast<linkId_t>(linkId), 2000);
        bus.remove("1.1");
    }
    double seconds(std::size_t count) {
        const std::uint64_t target = sink->bytes() + kPacket * count;
        return benchsupport::timed([&] {
            for (std::size_t i = 0; i < count; ++i) ZiprailWriteData(out, data.data(), static_cast<int32_t>(kPacket));
            if (!sink->waitForBytes(target, 600000)) std::abort();
        });
    }

    tavk::emulator::FakeUsbBus& bus;
    tavk::emulator::EmulatedDevice device;
    std::unique_ptr<tavk::emulator::StreamSink> sink;
    int linkId = -1;
    streamId_t out = INVALID_STREAM_ID;
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kPacket, 1);
};

// curl with these arguments, no shell; its output into `output` when given. True on exit 0.
bool curl(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    std::vector<char*> argv{const_cast<char*>("curl")};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(pipeEnds[0], chunk, sizeof chunk)) > 0)
        if (output) output->append(chunk, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    if (spawned != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "bench_usb_gate", 2);
    static ZiprailGlobalHandler_t handler{};
    auto bus = std::make_shared<tavk::emulator::FakeUsbBus>();
    ziprail::ZiprailUseUsbBackend(bus);
    ZiprailInitialize(&handler);
    {
        UsbLink link(*bus);
        double linkSeconds = 0;
        // Slices of the two sides interleave: a round of each side alone swung 0.34-2.1 with the
        // moments it landed in on a shared machine.
        bench.interleavedThroughput("USB link over the fake bus, 4 MiB packets", "the same bytes through its raw socketpair",
                                    kSlices, [&] { return linkSeconds = link.seconds(kCount); },
                                    [&] { return rawPipe(kPacket, kCount); }, benchsupport::noGoal());
        bench.note("%.0f MB/s over the link (last slice), %d slices of %zu MiB a side and round",
                   kPacket * kCount / linkSeconds / 1e6, kSlices, kPacket * kCount >> 20);
    }

    // 30 MB package: the client's upload against curl's, to the same emulated gate.
    const std::string package = "/tmp/tarvik_bench_fwp_" + std::to_string(getpid()) + ".bin";
    std::ofstream(package, std::ios::binary) << std::string(30000000, 'p');
    setenv("TARVIK_DEVICE_QRNC4_FWP", package.c_str(), 1);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc4-gate");
    tavk::emulator::EmulatedDevice gateDevice(options);
    const tavk::DeviceInfo info(gateDevice.address(), options.profile.deviceId, ZIP_RAIL_GATE, ZIP_RAIL_TCP_IP,
                                ZIP_RAIL_QRNC4, ZIP_RAIL_SUCCESS);
    const std::string sessions = "http://" + gateDevice.address() + ":11492/api/v1/sessions";
    bool failed = false;
    double clientSeconds = 0, curlSeconds = 0;
    // Three uploads a side and round, interleaved: one upload of each alone swung 0.4-1.3 on a
    // shared machine.
    bench.interleavedCost(
        "30 MB package upload, DeviceGate::createSession", "curl uploading it to a session of the same gate", 3,
        [&] {
            tavk::DeviceGate gate(info);
            clientSeconds = benchsupport::timed([&] { failed |= !gate.createSession(true); });
            failed |= !gate.deleteSession();
            return clientSeconds;
        },
        [&] {
            std::string created;
            failed |= !curl({"-s", "-X", "POST", "-H", "Content-Type: application/json", "-d", R"({"fwp_version":"bench"})",
                             sessions},
                            &created);
            const auto id = nlohmann::json::parse(created, nullptr, false).value("id", std::string());
            curlSeconds = benchsupport::timed([&] {
                failed |= !curl({"-s", "-o", "/dev/null", "-F",
                                 "file=@" + package + ";filename=tarvik-device-kb-fwp.tar.xz;type=application/octet-stream",
                                 sessions + "/" + id + "/fwp"});
            });
            failed |= !curl({"-s", "-o", "/dev/null", "-X", "DELETE", sessions + "/" + id});
            return curlSeconds;
        },
        benchsupport::atMost(1.2));
    std::remove(package.c_str());
    if (failed) {
        std::printf("gate upload failed\n");
        return 1;
    }
    bench.note("DeviceGate %.3f s, curl %.3f s (last round)", clientSeconds, curlSeconds);
    return bench.finish();
}
