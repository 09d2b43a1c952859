// The bandwidth the health check reports for an emulated device on loopback, next to raw
// loopback TCP moving the same 1 MiB frames in the same run.
// Usage: bench_health_bandwidth [rounds]   (default 3)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/LinkBaselines.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"

int main(int argc, char** argv) {
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    constexpr std::size_t kFrame = 1048576;

    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
    tavk::emulator::EmulatedDevice device(options);
    tavk::HealthCheckConfig config;
    config.usbGeneration = config.cameraFunctionality = config.cameraCalibration = false;
    config.imuFunctionality = config.imuCalibration = config.powerSupply = false;
    config.bandwidth = true;

    double bestCheck = 0.0;
    double bestRaw = 0.0;
    for (int i = 0; i < rounds; ++i) {
        const auto metrics = tavk::DeviceBase::performHealthCheck(tavk::DeviceInfo(device.address()), config);
        const double check = metrics.bandwidthMbps;
        // The same frames over a bare loopback TCP pair: bytes per second to megabits per second.
        const double raw = benchsupport::rawThroughput(kFrame, 512) * 8.0 / 1e6;
        std::printf("round %d: health check %.1f Mbit/s, raw loopback TCP %.1f Mbit/s, ratio %.3f\n", i + 1, check, raw,
                    raw > 0 ? check / raw : 0.0);
        bestCheck = std::max(bestCheck, check);
        bestRaw = std::max(bestRaw, raw);
    }
    std::printf("best: health check %.1f Mbit/s, raw loopback TCP %.1f Mbit/s, ratio %.3f\n", bestCheck, bestRaw,
                bestRaw > 0 ? bestCheck / bestRaw : 0.0);
    return 0;
}
