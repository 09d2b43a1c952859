// The Depth node's depth output (1280 x 800 RAW16 from the emulated GPU stereo back-end of a
// QRNC4) into a host queue, against the same bytes over one raw loopback TCP connection with
// one packet in flight, the bound the link's write rule sets (a write completes on the host's
// answer), measured in the same run. Goal: 0.9 of the bound. The figure is the transport and
// the host's depth path, not the device's work: the emulated scene is still, so the device
// rectifies its still views once and answers each pair with the depth computed once (as a
// device's engines keep pace with their sensors), and the pair's sensors are asked for a rate
// (kFps) above what the link carries. The pipeline starts once and keeps running, the raw pair
// is connected and warmed once, automatic calibration is off. A round is slices of each side
// interleaved; a slice times frames arriving at the steady rate, after the frames that piled up
// in the queue and behind it since the last slice are taken. A note gives what the node's slices
// cost the whole process (the emulated device included) per frame. A second line, for
// information, compares with the same bytes carrying the link's answers and releases by hand.
//
// What each side does per frame. The node's: the host's link reads the packet's header and
// receives its payload straight into a buffer of its own from the link's buffer pool, answers
// the write and hands the packet to the stream's reader, which makes the frame around that
// buffer (no copy) and puts it in the queue; the application takes it and drops it, which gives
// the buffer back to the pool. The raw side does what a receiver written by hand for the same
// application does: the header, the payload into a buffer of its own from a free list, the
// answer, and the buffer into a queue of 4 whose consumer thread gives it back
// (support/HeldPacketQueues.hpp). Neither copies a payload in user space.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/Rules.hpp"
#include "../support/SliceCost.hpp"
#include "../support/WarmTcp.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Depth.hpp"

namespace {

constexpr std::uint32_t kWidth = 1280, kHeight = 800;
// Above the frames a second that the link carries one packet in flight (700-2500 here).
constexpr float kFps = 5000.0f;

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
    // Seconds for `frames` frames at the steady rate: between slices the device fills the queue
    // and the frames in flight behind it, which then arrive at once, so `kBacklog` frames go
    // untimed first.
    double seconds(int frames) {
        for (int i = 0; i < kBacklog; ++i) queue->get<tavk::ImgFrame>();
        return benchsupport::timed([&] {
            for (int i = 0; i < frames; ++i) queue->get<tavk::ImgFrame>();
        });
    }
    // More than the queue (4) and the frames behind it (the back-end's, the device stream's, the
    // link's).
    static constexpr int kBacklog = 8;
};

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the counters follow the threads made after them.
    benchsupport::SliceCost cost;
    benchsupport::Bench bench(argc, argv, "bench_depth_node", 2);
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
    // A round is kSlices slices of kFrames frames a side, interleaved, so that a change of the
    // shared machine's load falls on both sides alike.
    constexpr int kFrames = 150;
    constexpr int kSlices = 6;
    const std::size_t bytes = std::size_t{kWidth} * kHeight * 2;
    tavk::emulator::EmulatedDevice emulated(options);
    auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated.address()));
    // Asked for more than the link carries, the cameras drop frames and warn of each gap: log
    // packets the raw baseline does not carry. At error level the device does not send them.
    device->setLogLevel(tavk::LogLevel::ERR);
    DepthStream stream(device);
    benchsupport::WarmTcp raw(bytes);
    benchsupport::HeldPacketQueues held(1, 4);  // as the node's output queue
    double subject = 0;
    double bound = 0;
    bench.interleavedThroughput("Depth node 1280x800 RAW16 into a host queue, sensors unpaced",
                                "the same bytes, raw TCP, one packet in flight, into a queue", kSlices,
                                [&] { return subject = cost.count(kFrames, [&] { return stream.seconds(kFrames); }); },
                                [&] { return bound = raw.secondsOneInFlightIntoQueues({bytes}, kFrames, held); },
                                benchsupport::atLeast(0.9));
    // The same bytes with the link's whole exchange by hand, one thread a side: each packet
    // answered, then released and the release answered, as the host's stream reader does. No
    // queue on this side, so it asks less of the host than the bound above does.
    bench.throughput(
        "Depth node 1280x800 RAW16 into a host queue, sensors unpaced",
        "the same bytes, raw TCP, the same answers and releases by hand", [&] { return stream.seconds(kFrames); },
        [&] { return raw.secondsOneThreadASideWithReleases(bytes, kFrames); }, benchsupport::noGoal());
    bench.note("sensors asked for %.0f fps: %.0f frames/s into the queue, %.0f frames/s at the bound (last slices), %d "
               "slices of %d frames a side and round",
               kFps, kFrames / subject, kFrames / bound, kSlices, kFrames);
    bench.note("the node's slices, whole process: %s per frame", cost.perUnit().c_str());
    return bench.finish();
}
