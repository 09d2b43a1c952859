// The Depth node's depth output (1280 x 800 RAW16 from the emulated GPU stereo back-end of a
// QRNC4) into a host queue, against the same bytes over one raw loopback TCP connection with
// one packet in flight, the bound the link's write rule sets (a write completes on the host's
// answer), measured in the same run. The emulated back-end answers every pair at once with the
// scene's depth, and the pair's sensors are given a rate (kFps) beyond the device's own pace, so
// the figure is what the device and the depth path to the application give, not what the
// sensors were asked for. Goal: 0.9 of the bound. Not met here: the emulated device's own work
// (OpenCV remap of the pair, ray-cast depth) is the limit, at a fifth of the bound. The
// pipeline starts once and keeps running, the raw pair is connected and warmed once, automatic
// calibration is off; a round times frames arriving and nothing else.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/Rules.hpp"
#include "../support/WarmTcp.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Depth.hpp"

namespace {

constexpr std::uint32_t kWidth = 1280, kHeight = 800;
// Above what the emulated device computes (its rectification and depth rendering give about 250
// pairs a second on four cores), and four times what the sensors allow. At 2000 fps the two
// sensors dropped different frames and no depth frame came for minutes.
constexpr float kFps = 480.0f;

// A started pipeline with the Depth node's output in a host queue.
struct DepthStream {
    tavk::Pipeline pipeline;
    std::shared_ptr<tavk::MessageQueue> queue;
    explicit DepthStream(const std::shared_ptr<tavk::Device>& device) : pipeline(device) {
        auto depth = pipeline.create<tavk::node::Depth>();
        depth->build(tavk::node::Depth::Algorithm::GPU_STEREO, kFps, tavk::node::Depth::Size{kWidth, kHeight});
        queue = depth->depth().createOutputQueue(4, true);
        pipeline.start();
        for (int i = 0; i < 3; ++i) queue->get();
    }
    ~DepthStream() { pipeline.stop(); }
    double seconds(int frames) {
        while (queue->tryGet()) {
        }
        return benchsupport::timed([&] {
            for (int i = 0; i < frames; ++i) queue->get<tavk::ImgFrame>();
        });
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "bench_depth_node", 1);
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    // The stereo pair would bring the pipeline's implicit AutoCalibration, whose camera streams
    // and feature search are no part of the depth path.
    setenv("TARVIK_AUTOCALIBRATION", "OFF", 0);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc4-stereo");
    auto firmware = nlohmann::json::parse(options.profile.firmwareJson);
    firmware["hasGPU"] = true;
    for (auto& camera : firmware["cameras"])
        for (auto& config : camera["configs"]) config["maxFps"] = kFps;
    options.profile.firmwareJson = firmware.dump();
    constexpr int kFrames = 120;
    const std::size_t bytes = std::size_t{kWidth} * kHeight * 2;
    tavk::emulator::EmulatedDevice emulated(options);
    auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated.address()));
    DepthStream stream(device);
    benchsupport::WarmTcp raw(bytes);
    double subject = 0;
    double bound = 0;
    bench.throughput("Depth node 1280x800 RAW16 into a host queue, sensors at 480 fps",
                     "the same bytes, raw TCP, one packet in flight",
                     [&] { return subject = stream.seconds(kFrames); },
                     [&] { return bound = raw.secondsOneInFlight({bytes}, kFrames); }, benchsupport::atLeast(0.9));
    bench.note("%.0f frames/s into the queue, %.0f frames/s at the bound (last round), %d frames a round",
               kFrames / subject, kFrames / bound, kFrames);
    return bench.finish();
}
