// StereoDepth's depth, disparity and both rectified 1280 x 800 outputs into four host queues at
// once from an emulated QRNC4 stereo device, against the same packets in turn over one warm raw
// loopback TCP connection (the device's link is one connection for all its streams: the goal)
// and, for information, over that connection with a writer per output and one packet in flight
// each, and over four raw connections, measured in the same run. The emulated scene
// is still, so the device serves its stereo result computed once, and its cameras are asked for
// a rate far above what the link carries: the figure is what the outputs' path to the
// application carries, not the cameras' pace. The pipeline starts once and keeps running, the
// raw pairs are connected and warmed once, automatic calibration is off. A round is slices of
// each side interleaved; a slice of the outputs times their frames arriving at the steady rate,
// after the frames that piled up in the queues since the last slice are taken. A note gives what
// the outputs' slices cost the whole process (the emulated device included) per set.
//
// What each side does per packet. The outputs': the host's link reads the packet's 84-byte
// header and receives its payload straight into a buffer of its own from the link's buffer pool
// (the buffer given back last first, per size), answers the write and hands the packet to its
// stream's reader, which makes the frame around that buffer (no copy) and puts it in the
// output's queue; the application's reader takes it and drops it, which gives the buffer back.
// Between packets the link also releases each one to the device (an 84-byte request and its
// answer). The raw sides do what a receiver written by hand for the same application does: each
// payload lands in a buffer of its own from a free list of its size, most recently given back
// first, and goes into its output's queue of 4, whose reader thread gives it back
// (support/HeldPacketQueues.hpp); under the per-output bound the reader also reads the header
// and sends the answer before it queues the packet. Neither side copies a payload in user space.
// The raw sides' buffers are made in the warm-up and kept; the link's pool keeps at most 32
// (64 MiB), fewer than the queues and the link hold when they refill between slices, so some are
// mapped afresh, and unmapped, around each slice. The four-connection figure, for information,
// still receives each connection's packets into one buffer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "../support/Rules.hpp"
#include "../support/SliceCost.hpp"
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
    // Seconds for `sets` sets once the outputs flow at their steady rate. Between slices the
    // device fills the queues and the frames in flight behind them; those arrive at once, so each
    // reader first takes `kBacklog` frames untimed, and the slice runs from the moment the last
    // reader has done that to the moment the last one has its `sets` more.
    double seconds(int sets) {
        using Clock = std::chrono::steady_clock;
        std::vector<Clock::time_point> flowing(queues.size()), done(queues.size());
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < queues.size(); ++i) {
            readers.emplace_back([&, i] {
                for (int k = 0; k < kBacklog; ++k) queues[i]->get<tavk::ImgFrame>();
                flowing[i] = Clock::now();
                for (int k = 0; k < sets; ++k) queues[i]->get<tavk::ImgFrame>();
                done[i] = Clock::now();
            });
        }
        for (auto& t : readers) t.join();
        return std::chrono::duration<double>(*std::max_element(done.begin(), done.end()) -
                                             *std::max_element(flowing.begin(), flowing.end()))
            .count();
    }
    // More than a queue (4) and the frames behind it (one in the link's reader, one in flight).
    static constexpr int kBacklog = 8;
};

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the counters follow the threads made after them.
    benchsupport::SliceCost cost;
    benchsupport::Bench bench(argc, argv, "bench_depth", 3);
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    setenv("TARVIK_AUTOCALIBRATION", "OFF", 1);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc4-stereo");
    // A round is kSlices slices of kSets sets a side, interleaved, so that a change of the shared
    // machine's load falls on both sides alike.
    constexpr int kSets = 40;
    constexpr int kSlices = 4;
    // depth and disparity are 16-bit, the rectified images 8-bit.
    const std::vector<std::size_t> packets{kWidth * kHeight * 2, kWidth * kHeight * 2, kWidth * kHeight, kWidth * kHeight};
    std::size_t setBytes = 0;
    for (const auto size : packets) setBytes += size;
    tavk::emulator::EmulatedDevice emulated(options);
    auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated.address()));
    // Asked far above what the link carries, the cameras drop nearly every frame and warn of each
    // gap: a log packet per frame that the raw baselines do not carry. At error level the device
    // does not send them.
    device->setLogLevel(tavk::LogLevel::ERR);
    StereoStream stream(device);
    benchsupport::WarmTcpSet four(packets);
    benchsupport::WarmTcp one(packets[0]);
    // The raw sides' receiving end, as the outputs' queues (4 packets each) and their readers.
    benchsupport::HeldPacketQueues queues(packets.size(), 4);
    const char* figure = "StereoDepth 4 outputs 1280x800 into 4 host queues";
    double streamSeconds = 0, boundSeconds = 0;
    const auto streamSlice = [&] { return cost.count(kSets, [&] { return stream.seconds(kSets); }); };
    // The same packets in turn over one connection, as the device's link carries them: its ceiling.
    bench.interleavedThroughput(figure, "the packets in turn, one warm raw TCP, into 4 queues", kSlices,
                                streamSlice, [&] { return one.secondsIntoQueues(packets, kSets, queues); },
                                benchsupport::atLeast(0.85));
    // The same connection under the link's rule, a writer per stream and one packet in flight each:
    // the most a link whose writes complete on the peer's answer can carry, and the goal's bound.
    bench.interleavedThroughput(
        figure, "one warm raw TCP, a writer per output, one packet in flight each, into 4 queues", kSlices,
        [&] { return streamSeconds = streamSlice(); },
        [&] { return boundSeconds = one.secondsOneInFlightPerStream(packets, kSets, &queues); },
        benchsupport::atLeast(0.95));
    bench.note("%.2f GB/s into the queues, %.2f GB/s under the per-output bound (last slices), %d slices of %d sets "
               "(%.1f MB) a side and round",
               setBytes * kSets / streamSeconds / 1e9, setBytes * kSets / boundSeconds / 1e9, kSlices, kSets,
               setBytes * kSets / 1e6);
    bench.interleavedThroughput(figure, "4 warm raw TCP connections, 4 readers", kSlices,
                                streamSlice, [&] { return four.seconds(kSets); },
                                benchsupport::noGoal());
    bench.note("the outputs' slices, whole process: %s per set", cost.perUnit().c_str());
    return bench.finish();
}
