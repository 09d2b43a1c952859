// Lists the devices a search finds: id, name (address or USB port path), state, protocol and
// platform, and whether a new session may take each one, or why not. The SDK installs it as
// the tool `tarvik-devices` (bin/, beside the emulator).
// getAllConnectedDevices() lists every device that answered, in any state; of those,
// getAllAvailableDevices() keeps the ones a new session may take: a device whose firmware
// already runs a session (state ZIP_RAIL_BOOTED) belongs to the application that opened it.
// The search broadcasts on the local networks (and scans USB), for about half a second.
// Against the emulator (in a private network namespace, so the broadcast stays inside):
//   scripts/netns-run.sh sh -c 'build/emulator/app/tarvik-emulator --address 127.0.0.2 --broadcast &
//     sleep 1; build/examples/list-devices/tarvik-devices'
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "tavk/device/Device.hpp"
#include "tavk/link/Ziprail.h"

namespace {

// Why a new session cannot take a device in this state.
std::string whyNotAvailable(const tavk::DeviceInfo& device) {
    switch (device.state) {
        case ZIP_RAIL_BOOTED:
            return "its firmware already runs a session (of another application, or one not closed)";
        case ZIP_RAIL_GATE_BOOTED:
            return "its gate already runs a session of another application";
        default:
            return std::string("it is in state ") + ZiprailStateName(device.state);
    }
}

}  // namespace

constexpr const char* usage = R"(usage: tarvik-devices [--help]
Lists the VYRE devices a search finds over USB and, by a broadcast, on the local networks (about
half a second): device id, name (IP address or USB port path), state, protocol, platform, and
whether a new session may take the device, or why not. Exit status 0 after a search (whether it
found devices or not), 1 when the search fails, 2 for a wrong argument.
)";

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << usage;
        return 0;
    }
    if (argc != 1) {
        std::cerr << "tarvik-devices: unknown argument " << argv[1] << "\n" << usage;
        return 2;
    }
    try {
        const auto connected = tavk::Device::getAllConnectedDevices();
        const auto available = tavk::Device::getAllAvailableDevices();
        std::cout << connected.size() << " connected, " << available.size() << " available\n";
        for (const auto& device : connected) {
            const bool free = std::any_of(available.begin(), available.end(),
                                          [&](const tavk::DeviceInfo& a) { return a.deviceId == device.deviceId; });
            std::cout << device.deviceId << "  name " << device.name << "  " << ZiprailStateName(device.state) << "  "
                      << ZiprailProtocolName(device.protocol) << "  " << ZiprailPlatformName(device.platform) << "  "
                      << (free ? "available" : "not available: " + whyNotAvailable(device)) << "\n";
        }
        // Devices the search could not use at all (no permission, held by another process) are
        // left out of both lists; the library logs a warning naming each of them.
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tarvik-devices: " << e.what() << "\n";
        return 1;
    }
}
