// ToF-stereo fusion's own work: fused depth frames per second reaching the host, against the
// fusion's two inputs taken to the host by hand on the same kind of device (the neural depth of
// the same model and size from the same grey pair, and the ToF depth, one of each per frame), in
// one run. Both sides are unpaced: every sensor may run at kFps and is asked to, beyond what the
// link carries, so the rates are the devices' and the host's work, not the sensors' pace (at a
// sensor rate both sides give that rate, and the figure says nothing). The fusion adds the sync
// of the two inputs and the fusion network; the goal is that it adds no stall: 0.9 of the rate
// its inputs come at or more. The emulated scene is still, so each device computes its views,
// its depth and the fusion once and sends them again, as a device's engines keep pace with their
// sensors. Each side has a device of its own (a pipeline starts once per device), both started
// before any clock; a round is slices of each side interleaved, and a slice times frames
// arriving at the steady rate, after the frames that piled up since the last slice are taken.
// Automatic calibration is off.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/Rules.hpp"
#include "../../tests/depth/DepthDevices.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/Depth.hpp"
#include "tavk/pipeline/node/NeuralDepth.hpp"
#include "tavk/pipeline/node/ToF.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSettle = std::chrono::seconds(1);
// Above the frames a second that the link carries of either side (1000-2000 here).
constexpr float kFps = 5000.0f;
// More than a queue (4) and the frames behind it on the device and in the link.
constexpr int kBacklog = 8;

tavk::test::DepthDeviceSpec fusionDevice() {
    auto spec = tavk::test::qrnc4Full({2, 10});
    spec.tofSocket = true;
    spec.maxFps = kFps;
    return spec;
}

// A started pipeline on a device of its own whose frames come to host queues; a frame is one
// message of each queue.
struct Side {
    tavk::test::DepthDevice device{fusionDevice()};
    tavk::Pipeline pipeline{device.device};
    std::vector<std::shared_ptr<tavk::MessageQueue>> queues;

    void start(const std::vector<tavk::Node::Output*>& outputs) {
        // Asked for more than the link carries, the sensors drop frames and warn of each gap:
        // log packets that are no part of either side's frames.
        device.device->setLogLevel(tavk::LogLevel::ERR);
        for (auto* output : outputs) queues.push_back(output->createOutputQueue(4, true));
        pipeline.start();
        const auto settled = Clock::now() + kSettle;
        while (Clock::now() < settled) take();
    }
    ~Side() { pipeline.stop(); }
    void take() {
        std::size_t size = 0;
        for (auto& q : queues) size += q->get<tavk::ImgFrame>()->getData().size();
        bytes = size;
    }
    std::size_t bytes = 0;  // of the last frame
    double seconds(int frames) {
        for (int i = 0; i < kBacklog; ++i) take();
        return benchsupport::timed([&] {
            for (int i = 0; i < frames; ++i) take();
        });
    }
};

// The fusion's inputs by hand: the grey pair at the neural model's size into NeuralDepth of the
// model the fusion uses, and the ToF sensor, both at kFps.
void inputsByHand(Side& side) {
    auto& p = side.pipeline;
    const auto model = tavk::DeviceModelZoo::NEURAL_DEPTH_MEDIUM;
    const auto [width, height] = tavk::node::NeuralDepth::getInputSize(model);
    const std::pair<std::uint32_t, std::uint32_t> size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    auto left = p.create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_B, std::nullopt, kFps);
    auto right = p.create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_C, std::nullopt, kFps);
    auto* leftOut = left->requestOutput(size, tavk::ImgFrame::Type::GRAY8, tavk::ImgResizeMode::STRETCH, kFps, true, 0.0f);
    auto* rightOut = right->requestOutput(size, tavk::ImgFrame::Type::GRAY8, tavk::ImgResizeMode::STRETCH, kFps, true, 0.0f);
    auto neural = p.create<tavk::node::NeuralDepth>()->build(*leftOut, *rightOut, model);
    auto tof = p.create<tavk::node::ToF>()->build(tavk::CameraBoardSocket::AUTO, tavk::ToFConfig::Profile::BALANCED, kFps);
    side.start({&neural->depth, &tof->depth});
}

void fused(Side& side) {
    auto depth = side.pipeline.create<tavk::node::Depth>();
    depth->build(tavk::node::Depth::Algorithm::TOF_STEREO_FUSION, kFps);
    side.start({&depth->depth()});
}

}  // namespace

int main(int argc, char** argv) {
    // The stereo pair would bring the pipeline's implicit AutoCalibration: its feature search is
    // not fusion work.
    benchsupport::Bench bench(argc, argv, "bench_depth_fusion", 1);
    setenv("TARVIK_AUTOCALIBRATION", "OFF", 1);
    constexpr int kFrames = 120;
    constexpr int kSlices = 4;
    Side fusion, byHand;
    fused(fusion);
    inputsByHand(byHand);
    double fusedSeconds = 0, inputSeconds = 0;
    bench.interleavedThroughput(
        "ToF-stereo fusion depth rate, sensors unpaced", "its inputs to the host by hand (neural depth, ToF)", kSlices,
        [&] { return fusedSeconds = fusion.seconds(kFrames); }, [&] { return inputSeconds = byHand.seconds(kFrames); },
        benchsupport::atLeast(0.9));
    bench.note("sensors asked for %.0f fps: inputs by hand %.0f frames/s of %zu bytes, fused %.0f frames/s of %zu bytes "
               "(last slices), %d slices of %d frames a side and round",
               kFps, kFrames / inputSeconds, byHand.bytes, kFrames / fusedSeconds, fusion.bytes, kSlices, kFrames);
    return bench.finish();
}
