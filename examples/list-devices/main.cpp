// Lists the devices a search finds: id, name (address or USB port path), state, protocol and
// platform, and whether a new session may take each one, or why not.
// getAllConnectedDevices() lists every device that answered, in any state; of those,
// getAllAvailableDevices() keeps the ones a new session may take: a device whose firmware
// already runs a session (state ZIP_RAIL_BOOTED) belongs to the application that opened it.
// The search broadcasts on the local networks (and scans USB), for about half a second.
// Against the emulator (in a private network namespace, so the broadcast stays inside):
//   scripts/netns-run.sh sh -c 'build/emulator/app/tarvik-emulator --address 127.0.0.2 --broadcast &
//     sleep 1; build/examples/list-devices/tarvik-list-devices'
#include <algorithm>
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

int main() {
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
        std::cerr << "tarvik-list-devices: " << e.what() << "\n";
        return 1;
    }
}
