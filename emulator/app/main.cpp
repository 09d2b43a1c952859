// tarvik-emulator: one emulated device on its own loopback address until SIGINT or SIGTERM.
// Usage: tarvik-emulator [--address 127.0.0.X] [--id DEVICEID] [--broadcast] [--sink STREAM]
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <thread>

#include "tavk/emulator/EmulatedDevice.hpp"

namespace {
std::atomic<bool> stopRequested{false};
void onSignal(int) {
    stopRequested = true;
}
}  // namespace

int main(int argc, char** argv) {
    tavk::emulator::DeviceOptions options;
    options.address = "127.0.0.2";
    std::string sink;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--address" && i + 1 < argc) {
            options.address = argv[++i];
        } else if (arg == "--id" && i + 1 < argc) {
            options.profile.deviceId = argv[++i];
        } else if (arg == "--broadcast") {
            options.broadcast = true;
        } else if (arg == "--sink" && i + 1 < argc) {
            sink = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--address 127.0.0.X] [--id DEVICEID] [--broadcast] [--sink STREAM]\n",
                         argv[0]);
            return 2;
        }
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    tavk::emulator::EmulatedDevice device(options);
    std::printf("emulated device %s on %s (link port 11490, discovery port 11491)\n", options.profile.deviceId.c_str(),
                device.address().c_str());
    std::fflush(stdout);
    std::list<tavk::emulator::StreamSink> sinks;
    while (!stopRequested) {
        const int link = device.waitForLink(100);
        if (link < 0) continue;
        std::printf("link %d attached\n", link);
        std::fflush(stdout);
        if (!sink.empty()) sinks.emplace_back(link, sink);
    }
    return 0;
}
