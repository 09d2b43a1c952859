// Runs one device search in its own process, so the environment filters (cached once per
// process) can differ per case. Prints one "DEVICE name|id|state|protocol|platform|status" line
// per result, "FOUND 0|1" for the single-device searches, "MS n" for the search time.
// Usage: connection_search_probe all STATE SKIP TIMEOUT_MS
//        connection_search_probe first STATE
//        connection_search_probe byid ID STATE
//        connection_search_probe filter SKIP NAME:ID:STATUS...
//        connection_search_probe searchtime [AGAIN...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavk/device/DeviceBase.hpp"
#include "tavk/device/ZiprailConnection.hpp"
#include "tavk/link/Ziprail.h"

namespace {
void print(const tavk::DeviceInfo& d) {
    std::printf("DEVICE %s|%s|%s|%s|%s|%s\n", d.name.c_str(), d.deviceId.c_str(), ZiprailStateName(d.state),
                ZiprailProtocolName(d.protocol), ZiprailPlatformName(d.platform), ZiprailErrorName(d.status));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    try {
        if (mode == "all" && argc == 5) {
            const auto devices = tavk::ZiprailConnection::getAllConnectedDevices(
                static_cast<ZiprailDeviceState_t>(std::atoi(argv[2])), std::atoi(argv[3]) != 0, std::atoi(argv[4]));
            for (const auto& d : devices) print(d);
        } else if (mode == "first" && argc == 3) {
            const auto [found, info] =
                tavk::ZiprailConnection::getFirstDevice(static_cast<ZiprailDeviceState_t>(std::atoi(argv[2])));
            std::printf("FOUND %d\n", found ? 1 : 0);
            if (found) print(info);
        } else if (mode == "byid" && argc == 4) {
            const auto [found, info] =
                tavk::ZiprailConnection::getDeviceById(argv[2], static_cast<ZiprailDeviceState_t>(std::atoi(argv[3])));
            std::printf("FOUND %d\n", found ? 1 : 0);
            if (found) print(info);
        } else if (mode == "filter" && argc >= 3) {
            std::vector<tavk::DeviceInfo> devices;
            for (int i = 3; i < argc; ++i) {
                const std::string spec = argv[i];
                const auto a = spec.find(':'), b = spec.rfind(':');
                devices.emplace_back(spec.substr(0, a), spec.substr(a + 1, b - a - 1), ZIP_RAIL_BOOTED, ZIP_RAIL_TCP_IP,
                                     ZIP_RAIL_MYRIAD_X, static_cast<ZiprailError_t>(std::atoi(spec.c_str() + b + 1)));
            }
            for (const auto& d : tavk::filterDevices(devices, std::atoi(argv[2]) != 0)) print(d);
        } else if (mode == "searchtime") {
            // Once per further argument as well: every searching constructor reads it.
            for (int i = 1; i < argc; ++i)
                std::printf("MS %lld\n", static_cast<long long>(tavk::DeviceBase::getDefaultSearchTime().count()));
        } else {
            return 2;
        }
    } catch (const std::exception& e) {
        std::printf("ERROR %s\n", e.what());
        return 3;
    }
    std::fflush(stdout);
    return 0;
}
