// ToF-stereo fusion's own work: fused depth frames per second reaching the host, against the
// fusion's two inputs taken to the host by hand on the same kind of device (the neural depth of
// the same model and size from the same grey pair, and the ToF depth), in one run. Both sides
// are unpaced: every sensor may run at kFps and is asked to, far beyond what the emulated
// device computes, so the rates are the device's and the host's work, not the sensors' pace
// (at a sensor rate both sides give that rate, and the figure says nothing). The fusion adds
// the sync of the two inputs and the fusion network; the goal is that it adds no stall: 0.9 of
// the rate its inputs come at or more. Each side runs on a freshly started device (a pipeline
// starts once per device); frames of the first second are not timed. Automatic calibration is
// off.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/LinkBaselines.hpp"
#include "../support/Rules.hpp"
#include "../../tests/depth/DepthDevices.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/Depth.hpp"
#include "tavk/pipeline/node/NeuralDepth.hpp"
#include "tavk/pipeline/node/ToF.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSettle = std::chrono::seconds(1);
constexpr int kFrames = 60;
constexpr float kFps = 240.0f;

tavk::test::DepthDeviceSpec fusionDevice() {
    auto spec = tavk::test::qrnc4Full({2, 10});
    spec.tofSocket = true;
    spec.maxFps = kFps;
    return spec;
}

// Seconds for kFrames frames of `timed` after the first second; `other` (if any) is drained so
// that it never holds the device back.
double timeFrames(tavk::Pipeline& pipeline, tavk::Node::Output& timed, tavk::Node::Output* other = nullptr) {
    auto queue = timed.createOutputQueue(4, false);
    std::shared_ptr<tavk::MessageQueue> drained;
    if (other) {
        drained = other->createOutputQueue(1, false);
        drained->addCallback([] {});
    }
    pipeline.start();
    queue->get();
    const auto settled = Clock::now() + kSettle;
    while (Clock::now() < settled) queue->get();
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) queue->get();
    const double seconds = benchsupport::secondsSince(start);
    pipeline.stop();
    return seconds;
}

// The fusion's inputs by hand: the grey pair at the neural model's size into NeuralDepth of the
// model the fusion uses, and the ToF sensor, both at kFps.
double inputsByHand() {
    tavk::test::DepthDevice d(fusionDevice());
    tavk::Pipeline p(d.device);
    const auto model = tavk::DeviceModelZoo::NEURAL_DEPTH_MEDIUM;
    const auto [width, height] = tavk::node::NeuralDepth::getInputSize(model);
    const std::pair<std::uint32_t, std::uint32_t> size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    auto left = p.create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_B, std::nullopt, kFps);
    auto right = p.create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_C, std::nullopt, kFps);
    auto* leftOut = left->requestOutput(size, tavk::ImgFrame::Type::GRAY8, tavk::ImgResizeMode::STRETCH, kFps, true, 0.0f);
    auto* rightOut = right->requestOutput(size, tavk::ImgFrame::Type::GRAY8, tavk::ImgResizeMode::STRETCH, kFps, true, 0.0f);
    auto neural = p.create<tavk::node::NeuralDepth>()->build(*leftOut, *rightOut, model);
    auto tof = p.create<tavk::node::ToF>()->build(tavk::CameraBoardSocket::AUTO, tavk::ToFConfig::Profile::BALANCED, kFps);
    return timeFrames(p, neural->depth, &tof->depth);
}

double fused() {
    tavk::test::DepthDevice d(fusionDevice());
    tavk::Pipeline p(d.device);
    auto depth = p.create<tavk::node::Depth>();
    depth->build(tavk::node::Depth::Algorithm::TOF_STEREO_FUSION, kFps);
    return timeFrames(p, depth->depth());
}

}  // namespace

int main(int argc, char** argv) {
    // The stereo pair would bring the pipeline's implicit AutoCalibration: its feature search is
    // not fusion work.
    benchsupport::Bench bench(argc, argv, "bench_depth_fusion", 1);
    setenv("TARVIK_AUTOCALIBRATION", "OFF", 1);
    std::vector<double> inputRates, fusedRates;
    bench.throughput(
        "ToF-stereo fusion depth rate, sensors unpaced", "its inputs to the host by hand (neural depth, ToF)",
        [&] {
            const double s = fused();
            fusedRates.push_back(kFrames / s);
            return s;
        },
        [&] {
            const double s = inputsByHand();
            inputRates.push_back(kFrames / s);
            return s;
        },
        benchsupport::atLeast(0.9));
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    bench.note("sensors asked for %.0f fps, %d frames a round after 1 s of frames: inputs by hand %.1f frames/s, fused "
               "%.1f frames/s (medians)",
               kFps, kFrames, median(inputRates), median(fusedRates));
    return bench.finish();
}
