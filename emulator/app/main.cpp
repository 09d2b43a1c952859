// tarvik-emulator: one emulated device on its own loopback address until SIGINT or SIGTERM.
// Usage: tarvik-emulator [--address 127.0.0.X] [--profile NAME|PATH] [--id DEVICEID] [--booted] [--broadcast] [--sink STREAM]
//
// A device whose profile says "booted" starts idle, in the state an idle device of its platform
// announces, so a host's search for any available device takes it at once: a QRNC2 in its
// network bootloader, a QRNC3 or QRNC4 with its gate waiting for a session. The host boots its
// firmware as on a real device; when the host leaves, the device returns to that state.
// --booted keeps the firmware running from the start instead (a device another session left
// booted: searches for an available device pass it by, only its address or id finds it).
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "tavk/emulator/EmulatedDevice.hpp"

namespace {

std::atomic<bool> stopRequested{false};
void onSignal(int) {
    stopRequested = true;
}

std::vector<std::string> profileNames() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tavk::emulator::DeviceProfile::profileDirectory(), error))
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

int usage(const char* program, const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "tarvik-emulator: %s\n", problem.c_str());
    std::fprintf(stderr,
                 "usage: %s [--address 127.0.0.X] [--profile NAME|PATH] [--id DEVICEID] [--booted] [--broadcast] "
                 "[--sink STREAM]\n"
                 "profiles (NAME, or the PATH of a profile file):",
                 program);
    for (const auto& name : profileNames()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

// The state an idle device of the profile's platform announces on the network.
ZiprailDeviceState_t idleState(const tavk::emulator::DeviceProfile& profile) {
    if (profile.state != ZIP_RAIL_BOOTED) return profile.state;
    return profile.platformCode == 2 ? ZIP_RAIL_BOOTLOADER : ZIP_RAIL_GATE;
}

}  // namespace

int main(int argc, char** argv) {
    tavk::emulator::DeviceOptions options;
    options.address = "127.0.0.2";
    std::string sink;
    std::string id;
    bool booted = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--address" && i + 1 < argc) {
            options.address = argv[++i];
        } else if (arg == "--profile" && i + 1 < argc) {
            try {
                options.profile = tavk::emulator::DeviceProfile::load(argv[++i]);
            } catch (const std::exception& e) {
                return usage(argv[0], std::string("cannot load profile '") + argv[i] + "': " + e.what());
            }
        } else if (arg == "--id" && i + 1 < argc) {
            id = argv[++i];
        } else if (arg == "--booted") {
            booted = true;
        } else if (arg == "--broadcast") {
            options.broadcast = true;
        } else if (arg == "--sink" && i + 1 < argc) {
            sink = argv[++i];
        } else {
            return usage(argv[0], "unknown argument '" + arg + "'");
        }
    }
    if (!id.empty()) options.profile.deviceId = id;
    if (!booted) options.profile.state = idleState(options.profile);
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    std::unique_ptr<tavk::emulator::EmulatedDevice> device;
    try {
        device = std::make_unique<tavk::emulator::EmulatedDevice>(options);
    } catch (const std::exception& e) {
        return usage(argv[0], "cannot start the device on " + options.address + ": " + e.what());
    }
    std::printf("emulated device %s (%s) on %s (link port 11490, discovery port 11491)\n",
                options.profile.deviceId.c_str(), options.profile.name.c_str(), device->address().c_str());
    std::fflush(stdout);
    std::list<tavk::emulator::StreamSink> sinks;
    while (!stopRequested) {
        const int link = device->waitForLink(100);
        if (link < 0) continue;
        std::printf("link %d attached\n", link);
        std::fflush(stdout);
        if (!sink.empty()) sinks.emplace_back(link, sink);
    }
    return 0;
}
