// The Depth node's depth output (1280 x 800 RAW16 from the emulated GPU stereo back-end of a
// QRNC4) into a host queue, against the same bytes over one raw loopback TCP connection
// measured in the same run. The emulated back-end answers every pair at once with the scene's
// depth, so the figure is what the depth path to the application carries.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/LinkBaselines.hpp"
#include "../support/LoopbackTcp.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Depth.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 1280, kHeight = 800;

double depthRate(const std::shared_ptr<tavk::Device>& device, int frames) {
    constexpr int kWarmup = 3;
    tavk::Pipeline p(device);
    auto depth = p.create<tavk::node::Depth>();
    depth->build(tavk::node::Depth::Algorithm::GPU_STEREO, 120.0f, tavk::node::Depth::Size{kWidth, kHeight});
    auto queue = depth->depth().createOutputQueue(4, true);
    p.start();
    for (int i = 0; i < kWarmup; ++i) queue->get();
    std::size_t bytes = 0;
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) bytes += queue->get<tavk::ImgFrame>()->getData().size();
    const double seconds = benchsupport::secondsSince(start);
    p.stop();
    return static_cast<double>(bytes) / seconds;
}

}  // namespace

int main() {
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    // The stereo pair would bring the pipeline's implicit AutoCalibration, whose camera streams
    // and feature search are no part of the depth path.
    setenv("TARVIK_AUTOCALIBRATION", "OFF", 0);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc4-stereo");
    auto firmware = nlohmann::json::parse(options.profile.firmwareJson);
    firmware["hasGPU"] = true;
    options.profile.firmwareJson = firmware.dump();
    constexpr int kFrames = 60;
    constexpr int kRounds = 3;  // the machine may be shared: medians of rounds that alternate
    std::vector<double> queue, raw;
    for (int r = 0; r < kRounds; ++r) {
        tavk::emulator::EmulatedDevice emulated(options);
        auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated.address()));
        queue.push_back(depthRate(device, kFrames));
        device.reset();
        raw.push_back(benchsupport::rawPacketsThroughput({std::size_t{kWidth} * kHeight * 2}, kFrames));
    }
    std::sort(queue.begin(), queue.end());
    std::sort(raw.begin(), raw.end());
    const double q = queue[kRounds / 2], t = raw[kRounds / 2], mib = 1024.0 * 1024.0;
    std::printf("%14s %14s %9s   (Depth node, 1280 x 800 RAW16 depth, median of %d rounds)\n", "queue MiB/s", "raw MiB/s",
                "q/raw", kRounds);
    std::printf("%14.1f %14.1f %9.2f\n", q / mib, t / mib, q / t);
    return 0;
}
