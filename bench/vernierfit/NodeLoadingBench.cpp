// Image sets per second through the VernierFit node (Sync, the LoadImage command, conversion,
// loading and the coverage it sends) against the facade's loadImages alone, on the same camera
// frames of an emulated calibration rig, in paired rounds of the same run: each round a fresh
// facade and a freshly started pipeline, set up before its clock starts. Goal: at least 0.9 of
// the facade's rate.
// Both sides load one set before the clock starts and time the next kSets, one set at a time and
// in turn: a command reaching an idle node waits out what is left of its run loop's 250 ms pause
// (0 to 250 ms, depending on when it finished registering the cameras), which is a first
// command's latency, not the rate of sets; and each set costs either side 0.3 to 0.7 s as the
// machine's load moves, so sets in turn share those moves and a round's ratio compares like with
// like.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "../support/Rules.hpp"
#include "calibration/VrnfUtils.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/CalibrationMetrics.hpp"
#include "tavk/pipeline/datatype/CoverageData.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/VernierFit.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Pair = std::pair<std::shared_ptr<ImgFrame>, std::shared_ptr<ImgFrame>>;

namespace {

constexpr int kSets = 6;  // timed sets a side and round; the pairs are one for registration, one untimed, then these
constexpr int kLoaded = kSets + 1;

std::shared_ptr<ImgFrame> next(MessageQueue& queue) {
    bool timedOut = false;
    auto frame = queue.get<ImgFrame>(120s, timedOut);
    if (!frame) {
        std::fprintf(stderr, "no frame from the emulated camera\n");
        std::exit(1);
    }
    return frame;
}

/// Stereo pairs of equal timestamps from the emulated rig (the first one spare, for the node's
/// initialisation).
std::vector<Pair> capture(const std::shared_ptr<Device>& device) {
    Pipeline pipeline(device);
    const auto size = std::make_pair(640u, 400u);
    auto left = pipeline.create<node::Camera>()->build(CameraBoardSocket::CAM_B)->requestOutput(
        size, ImgFrame::Type::GRAY8, ImgResizeMode::STRETCH, 4.0f);
    auto right = pipeline.create<node::Camera>()->build(CameraBoardSocket::CAM_C)->requestOutput(
        size, ImgFrame::Type::GRAY8, ImgResizeMode::STRETCH, 4.0f);
    auto leftQueue = left->createOutputQueue(64, true);
    auto rightQueue = right->createOutputQueue(64, true);
    pipeline.start();
    std::vector<Pair> pairs;
    auto a = next(*leftQueue);
    auto b = next(*rightQueue);
    while (static_cast<int>(pairs.size()) < kLoaded + 1) {
        if (a->getTimestamp() < b->getTimestamp()) {
            a = next(*leftQueue);
        } else if (b->getTimestamp() < a->getTimestamp()) {
            b = next(*rightQueue);
        } else {
            pairs.emplace_back(a, b);
            a = next(*leftQueue);
            b = next(*rightQueue);
        }
    }
    pipeline.stop();
    return pairs;
}

// The facade with both cameras added and one set loaded: each `seconds` times the next set.
class FacadeRound {
public:
    FacadeRound(const std::vector<Pair>& pairs, const CalibrationHandler& calibration) {
        const auto device = facade.addDevice();
        for (const auto* frame : {pairs[0].first.get(), pairs[0].second.get()}) {
            const auto& t = frame->getTransformation();
            const auto k = t.getIntrinsicMatrix();
            sensors.push_back(facade.addSensor(
                device,
                node::VrnfUtils::convertTavkCalibrationToVrnf(
                    calibration, CameraBoardSocket::CAM_A, static_cast<CameraBoardSocket>(frame->getInstanceNum()),
                    {{k[0][0], k[0][1], k[0][2]}, {k[1][0], k[1][1], k[1][2]}, {k[2][0], k[2][1], k[2][2]}},
                    t.getDistortionCoefficients(), t.getDistortionModel()),
                vrnf::Resolution{frame->getWidth(), frame->getHeight()}));
        }
        load(pairs[1]);
    }
    double seconds(const Pair& pair) {
        return benchsupport::timed([&] { load(pair); });
    }

private:
    void load(const Pair& pair) {
        const auto& [a, b] = pair;
        const std::vector<std::pair<std::shared_ptr<vrnf::CameraSensorHandle>, vrnf::ImageData>> images{
            {sensors[0], node::VrnfUtils::cvMatToImageData(a->getFrame())},
            {sensors[1], node::VrnfUtils::cvMatToImageData(b->getFrame())}};
        facade.loadImages(images, static_cast<std::uint32_t>(a->getTimestamp().time_since_epoch().count()));
    }

    vrnf::VernierFit facade;
    std::vector<std::shared_ptr<vrnf::CameraSensorHandle>> sensors;
};

// A started pipeline whose VernierFit node has registered the cameras and loaded one set: each
// `seconds` sends the next set and its LoadImage command and waits for the coverage it answers.
class NodeRound {
public:
    NodeRound(const std::vector<Pair>& pairs, const std::shared_ptr<Device>& device,
              const CalibrationHandler& calibration)
        : pipeline(device) {
        auto vernierFit = pipeline.create<node::VernierFit>();
        leftIn = vernierFit->left.createInputQueue(4, true);
        rightIn = vernierFit->right.createInputQueue(4, true);
        control = vernierFit->inputControl.createInputQueue(4, true);
        coverage = vernierFit->coverageResult.createOutputQueue(16, true);
        auto metrics = vernierFit->metricsOutput.createOutputQueue(4, true);
        pipeline.start();
        // The first set registers the cameras; the node reads commands only after that, so the
        // metrics' answer says the set was taken (its one-slot input would let the next set
        // replace it).
        leftIn->send(pairs[0].first);
        rightIn->send(pairs[0].second);
        control->send(
            std::make_shared<VernierFitControl>(VernierFitControl::Commands::ComputeCalibrationMetrics{calibration}));
        bool noMetrics = false;
        metrics->get<CalibrationMetrics>(120s, noMetrics);
        if (noMetrics) {
            std::fprintf(stderr, "the node did not register the cameras\n");
            std::exit(1);
        }
        load(pairs[1]);
    }
    ~NodeRound() { pipeline.stop(); }
    double seconds(const Pair& pair) {
        return benchsupport::timed([&] { load(pair); });
    }

private:
    void load(const Pair& pair) {
        leftIn->send(pair.first);
        rightIn->send(pair.second);
        control->send(std::make_shared<VernierFitControl>(VernierFitControl::Commands::LoadImage{}));
        bool timedOut = false;
        coverage->get<CoverageData>(120s, timedOut);
        if (timedOut) {
            std::fprintf(stderr, "the node sent no coverage\n");
            std::exit(1);
        }
    }

    Pipeline pipeline;
    std::shared_ptr<InputQueue> leftIn, rightIn, control;
    std::shared_ptr<MessageQueue> coverage;
};

}  // namespace

int main(int argc, char** argv) {
    // A round is twelve sets of about 0.4 s each, and a fresh facade and pipeline for each side:
    // an equal share of run-all's budget gave three rounds, too few for the median's interval,
    // and the verdict turned from run to run. So it takes at least 20 s, and up to three times
    // that while its goal is open.
    benchsupport::Bench bench(argc, argv, "vernierfit_node_loading_bench", 1, 20);
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    emulator::DeviceOptions options;
    options.profile = emulator::DeviceProfile::load("qrnc2-calibration");
    emulator::EmulatedDevice emulated(options);
    // A stopped pipeline closes its device: each pipeline gets a session of its own.
    auto device = std::make_shared<Device>(DeviceInfo(emulated.address()));
    const auto calibration = device->getCalibration();
    const auto pairs = capture(device);
    device.reset();
    // A round is kSets interleaved sets a side (node, facade, facade, node, ...), on a fresh
    // facade and a freshly started pipeline (a stopped pipeline closes its device, so each gets
    // a session of its own), set up before the round's first set and stopped after its last.
    std::unique_ptr<NodeRound> nodeRound;
    std::unique_ptr<FacadeRound> facadeRound;
    int nodeSet = 0, facadeSet = 0;
    double nodeSeconds = 0, facadeSeconds = 0;
    const auto nodeSlice = [&] {
        if (!nodeRound)
            nodeRound = std::make_unique<NodeRound>(pairs, std::make_shared<Device>(DeviceInfo(emulated.address())),
                                                    calibration);
        nodeSeconds = nodeRound->seconds(pairs[static_cast<std::size_t>(2 + nodeSet)]);
        if (++nodeSet == kSets) nodeRound.reset(), nodeSet = 0;
        return nodeSeconds;
    };
    const auto facadeSlice = [&] {
        if (!facadeRound) facadeRound = std::make_unique<FacadeRound>(pairs, calibration);
        facadeSeconds = facadeRound->seconds(pairs[static_cast<std::size_t>(2 + facadeSet)]);
        if (++facadeSet == kSets) facadeRound.reset(), facadeSet = 0;
        return facadeSeconds;
    };
    bench.interleavedThroughput("VernierFit node image sets/s, 640x400 stereo", "the facade's loadImages alone", kSets,
                                nodeSlice, facadeSlice, benchsupport::atLeast(0.9));
    bench.note("last sets: facade %.2f sets/s, node %.2f sets/s; %d sets a side and round", 1 / facadeSeconds,
               1 / nodeSeconds, kSets);
    return bench.finish();
}
