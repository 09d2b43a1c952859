// The bandwidth the health check reports for an emulated device on loopback, next to raw
// loopback TCP (connected and warmed once) moving the same 1 MiB frames in the same run:
// streaming, under the link's whole rule done by hand (one frame in flight, each released by the
// reader), one frame in flight alone, and the link library alone (no pipeline on either end).
// The health check measures and reports its own rate: a round's ratio is its rate over the other's.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/LinkBaselines.hpp"
#include "../support/Rules.hpp"
#include "../support/WarmTcp.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "bench_health_bandwidth", 2);
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    constexpr std::size_t kFrame = 1048576;
    constexpr std::size_t kFrames = 512;

    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
    tavk::emulator::EmulatedDevice device(options);
    tavk::HealthCheckConfig config;
    config.usbGeneration = config.cameraFunctionality = config.cameraCalibration = false;
    config.imuFunctionality = config.imuCalibration = config.powerSupply = false;
    config.bandwidth = true;
    benchsupport::WarmTcp raw(kFrame);

    double check = 0, rawMbps = 0, oneInFlightMbps = 0;
    const auto healthCheck = [&] {
        return check = tavk::DeviceBase::performHealthCheck(tavk::DeviceInfo(device.address()), config).bandwidthMbps;
    };
    const auto mbps = [&](double seconds) { return static_cast<double>(kFrame * kFrames) * 8.0 / 1e6 / seconds; };
    bench.compare(
        "health check bandwidth, 1 MiB frames", "warm raw loopback TCP, same frames", healthCheck,
        [&] { return rawMbps = mbps(raw.seconds({kFrame}, kFrames)); }, benchsupport::noGoal(),
        benchsupport::costRatio);
    // The device's frames cross the link one in flight (a link write completes on the host's
    // answer), and the host's reader releases each frame with a request that waits for its own
    // answer: the goal is set against raw TCP under that whole rule, the answers and releases
    // done by hand and read as the link reads. Beside it, the same with one thread a side (the
    // releases answered late, which a link may not do), one in flight without the releases, and
    // the link library alone.
    double byHandMbps = 0;
    bench.compare(
        "health check bandwidth, 1 MiB frames", "warm raw TCP, the same answers and releases by hand", healthCheck,
        [&] { return byHandMbps = mbps(raw.secondsWithReleasesPerStream(1, kFrame, kFrames)); },
        benchsupport::atLeast(0.9), benchsupport::costRatio);
    bench.compare(
        "health check bandwidth, 1 MiB frames", "warm raw TCP, the releases by hand, one thread a side", healthCheck,
        [&] { return mbps(raw.secondsOneThreadASideWithReleases(kFrame, kFrames)); }, benchsupport::noGoal(),
        benchsupport::costRatio);
    bench.compare(
        "health check bandwidth, 1 MiB frames", "warm raw loopback TCP, same frames, one in flight", healthCheck,
        [&] { return oneInFlightMbps = mbps(raw.secondsOneInFlight({kFrame}, kFrames)); }, benchsupport::noGoal(),
        benchsupport::costRatio);
    benchsupport::Link link;  // the link library alone, on a device of its own
    bench.compare(
        "health check bandwidth, 1 MiB frames", "the link library alone, same frames", healthCheck,
        [&] { return benchsupport::linkToHost(link, kFrame, kFrames, false) * 8.0 / 1e6; }, benchsupport::noGoal(),
        benchsupport::costRatio);
    bench.note(
        "last round: health check %.1f Mbit/s, raw loopback TCP %.1f Mbit/s, by hand %.1f Mbit/s, one in flight %.1f "
        "Mbit/s",
        check, rawMbps, byHandMbps, oneInFlightMbps);
    return bench.finish();
}
