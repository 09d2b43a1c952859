// StereoDepth's depth, disparity and both rectified 1280 x 800 outputs into four host queues at
// once from an emulated QRNC4 stereo device, against the same packets in turn over one warm raw
// loopback TCP connection (the device's link is one connection for all its streams: the goal)
// and, for information, over that connection with a writer per output and one packet in flight
// each, and over four raw connections, measured in the same run. The emulated scene
// is still, so the device serves its stereo result computed once, and its cameras are asked for
// a rate far above what the link carries: the figure is what the outputs' path to the
// application carries, not the cameras' pace. The pipeline starts once and keeps running, the
// raw pairs are connected and warmed once, automatic calibration is off; a round times the four
// outputs' frames arriving.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "../support/Rules.hpp"
#include "../support/WarmTcp.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/StereoDepth.hpp"

namespace {

constexpr std::uint32_t kWidth = 1280, kHeight = 800;
// Frames per second asked of the cameras: well above the sets per second a loopback link carries.
constexpr float kCameraFps = 5000.0f;

// A started pipeline with StereoDepth's four outputs in four host queues, one reader thread each.
struct StereoStream {
    tavk::Pipeline pipeline;
    std::vector<std::shared_ptr<tavk::MessageQueue>> queues;
    explicit StereoStream(const std::shared_ptr<tavk::Device>& device) : pipeline(device) {
        auto stereo = pipeline.create<tavk::node::StereoDepth>()->build(
            true, tavk::node::StereoDepth::PresetMode::DEFAULT,
            {static_cast<std::int32_t>(kWidth), static_cast<std::int32_t>(kHeight)}, kCameraFps);
        stereo->setExtendedDisparity(false);
        for (auto* output : {&stereo->depth, &stereo->disparity, &stereo->rectifiedLeft, &stereo->rectifiedRight})
            queues.push_back(output->createOutputQueue(4, true));
        pipeline.start();
        for (int i = 0; i < 3; ++i)
            for (auto& q : queues) q->get();
    }
    ~StereoStream() { pipeline.stop(); }
    double seconds(int sets) {
        for (auto& q : queues)
            while (q->tryGet()) {
            }
        return benchsupport::timed([&] {
            std::vector<std::thread> readers;
            for (auto& q : queues) {
                readers.emplace_back([&, q] {
                    for (int i = 0; i < sets; ++i) q->get<tavk::ImgFrame>();
                });
            }
            for (auto& t : readers) t.join();
        });
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "bench_depth", 3);
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    setenv("TARVIK_AUTOCALIBRATION", "OFF", 1);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc4-stereo");
    constexpr int kSets = 150;
    // depth and disparity are 16-bit, the rectified images 8-bit.
    const std::vector<std::size_t> packets{kWidth * kHeight * 2, kWidth * kHeight * 2, kWidth * kHeight, kWidth * kHeight};
    tavk::emulator::EmulatedDevice emulated(options);
    auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated.address()));
    // Asked far above what the link carries, the cameras drop nearly every frame and warn of each
    // gap: a log packet per frame that the raw baselines do not carry. At error level the device
    // does not send them.
    device->setLogLevel(tavk::LogLevel::ERR);
    StereoStream stream(device);
    benchsupport::WarmTcpSet four(packets);
    benchsupport::WarmTcp one(packets[0]);
    // The same packets in turn over one connection, as the device's link carries them: its ceiling.
    bench.throughput("StereoDepth 4 outputs 1280x800 into 4 host queues", "the packets in turn, one warm raw TCP",
                     [&] { return stream.seconds(kSets); }, [&] { return one.seconds(packets, kSets); },
                     benchsupport::atLeast(0.85));
    // The same connection under the link's rule, a writer per stream and one packet in flight each:
    // the most a link whose writes complete on the peer's answer can carry, and the goal's bound.
    bench.throughput("StereoDepth 4 outputs 1280x800 into 4 host queues",
                     "one warm raw TCP, a writer per output, one packet in flight each",
                     [&] { return stream.seconds(kSets); }, [&] { return one.secondsOneInFlightPerStream(packets, kSets); },
                     benchsupport::atLeast(0.95));
    bench.throughput("StereoDepth 4 outputs 1280x800 into 4 host queues", "4 warm raw TCP connections, 4 readers",
                     [&] { return stream.seconds(kSets); }, [&] { return four.seconds(kSets); },
                     benchsupport::noGoal());
    return bench.finish();
}
