// Host-run DetectionParser -> ObjectTracker nodes on a 640 x 640 YOLO output of three scales
// (TLBR, two classes) holding 100 boxes that drift between frames, per frame, against the same
// work on as many threads in the same run: a feeder, the decoder and the tracker, each on its own
// thread, handing over through bounded queues of the nodes' size, the caller reading.
// The nodes' feeder is a host node linked to their inputs: an application's InputQueue would add
// a forwarding thread per input, two threads the baseline does not have.
#include <array>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/nn/DetectionParserUtils.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/pipeline/node/DetectionParser.hpp"
#include "tavk/pipeline/node/ObjectTracker.hpp"
#include "tracker/OCSTracker.hpp"

using namespace tavk;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kInput = 640;
constexpr int kClasses = 2;
constexpr int kSide = 10;  // 10 x 10 boxes
constexpr float kBox = 40.0f;
// Rounds of 600 frames over 200 distinct outputs (the drift repeats every 50 frames): long enough
// that a scheduler hiccup on a busy machine is a small part of a round.
constexpr int kFrames = 600;
constexpr int kDistinct = 200;
const std::vector<int> kStrides{8, 16, 32};

// Box i of frame n: a lattice cell's centre, drifting a few pixels back and forth.
std::array<float, 4> boxOf(int i, int n) {
    const float drift = 8.0f * static_cast<float>(std::sin(6.283185307 * n / 50.0 + i));
    const float cx = 32.0f + 64.0f * static_cast<float>(i % kSide) + drift;
    const float cy = 32.0f + 64.0f * static_cast<float>(i / kSide) - drift;
    return {cx - kBox / 2, cy - kBox / 2, cx + kBox / 2, cy + kBox / 2};
}

// The TLBR head's layers ([1, 4 + 1 + classes, rows, columns], distances in cells from the cell
// centre, a score and class scores), each box in layer i % 3 at the cell of its centre.
std::shared_ptr<NNData> outputOf(int n) {
    std::vector<std::vector<float>> layers;
    for (const int s : kStrides) layers.emplace_back(static_cast<std::size_t>((5 + kClasses) * (kInput / s) * (kInput / s)), 0.0f);
    for (int i = 0; i < kSide * kSide; ++i) {
        const auto l = static_cast<std::size_t>(i % 3);
        const float s = static_cast<float>(kStrides[l]);
        const int grid = kInput / kStrides[l];
        const auto b = boxOf(i, n);
        const int column = static_cast<int>((b[0] + b[2]) / 2 / s), row = static_cast<int>((b[1] + b[3]) / 2 / s);
        const float values[5] = {column + 0.5f - b[0] / s, row + 0.5f - b[1] / s, b[2] / s - column - 0.5f,
                                 b[3] / s - row - 0.5f, 0.9f};
        auto at = [&](int c) -> float& { return layers[l][static_cast<std::size_t>((c * grid + row) * grid + column)]; };
        for (int c = 0; c < 5; ++c) at(c) = values[c];
        at(5 + i % kClasses) = 0.9f;
    }
    auto data = std::make_shared<NNData>();
    for (std::size_t l = 0; l < layers.size(); ++l) {
        const auto grid = static_cast<std::size_t>(kInput / kStrides[l]);
        auto [info, bytes] = data->reserveTensor("output" + std::to_string(l) + "_yolo", {1, 5 + kClasses, grid, grid},
                                                 TensorInfo::DataType::FP32, TensorInfo::StorageOrder::NCHW);
        std::memcpy(bytes.data(), layers[l].data(), bytes.size());
        data->commitTensor(info);
    }
    data->transformation = ImgTransformation(kInput, kInput);
    data->setSequenceNum(n);
    return data;
}

std::shared_ptr<ImgFrame> frameOf(int n) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setSize(kInput, kInput);
    frame->setType(ImgFrame::Type::GRAY8);
    frame->transformation = ImgTransformation(kInput, kInput);
    frame->setSequenceNum(n);
    const Buffer::SteadyTime time(std::chrono::milliseconds(33 * n));
    frame->setTimestamp(time);
    frame->setTimestampDevice(time);
    return frame;
}

void configure(node::DetectionParser& parser) {
    parser.setNNFamily(DetectionNetworkType::YOLO);
    parser.setSubtype("yolov8");
    parser.setNumClasses(kClasses);
    parser.setCoordinateSize(4);
    parser.setStrides(kStrides);
    parser.setConfidenceThreshold(0.5f);
    parser.setIouThreshold(0.5f);
}

ObjectTrackerProperties trackerProperties() {
    ObjectTrackerProperties p;
    p.maxObjectsToTrack = 200;
    p.trackerType = TrackerType::SHORT_TERM_IMAGELESS;
    return p;
}

struct Inputs {
    std::vector<std::shared_ptr<NNData>> outputs;
    std::vector<std::shared_ptr<ImgFrame>> frames;
};

const NNData& outputAt(const Inputs& in, int n) { return *in.outputs[static_cast<std::size_t>(n % kDistinct)]; }

// The feeder thread as a host node: once let go, every frame and its network output.
class Feeder : public node::ThreadedHostNode {
public:
    Feeder(const Inputs& in, std::shared_future<void> go) : in_(in), go_(std::move(go)) {}
    const char* getName() const override { return "Feeder"; }
    void run() override {
        go_.wait();
        for (int n = 0; n < kFrames; ++n) {
            frames.send(in_.frames[static_cast<std::size_t>(n)]);
            outputs.send(in_.outputs[static_cast<std::size_t>(n % kDistinct)]);
        }
    }
    Output frames{*this, {"frames", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output outputs{*this, {"outputs", "", {{DatatypeEnum::NNData, false}}}};

private:
    const Inputs& in_;
    std::shared_future<void> go_;
};

// The nodes in a host pipeline: the clock runs from the feeder's start to the last tracklets read.
double throughNodes(const Inputs& in, std::size_t& tracked) {
    Pipeline p(false);
    std::promise<void> go;
    auto feeder = std::make_shared<Feeder>(in, go.get_future().share());
    auto parser = std::make_shared<node::DetectionParser>();
    auto tracker = std::make_shared<node::ObjectTracker>();
    p.add(feeder);
    p.add(parser);
    p.add(tracker);
    parser->setRunOnHost(true);
    tracker->setRunOnHost(true);
    configure(*parser);
    tracker->setMaxObjectsToTrack(trackerProperties().maxObjectsToTrack);
    tracker->setTrackerType(trackerProperties().trackerType);
    feeder->outputs.link(parser->input);
    feeder->frames.link(tracker->inputTrackerFrame);
    parser->out.link(tracker->inputDetections);
    for (auto* input : {&parser->input, &tracker->inputTrackerFrame, &tracker->inputDetections}) {
        input->setBlocking(true);
        input->setMaxSize(8);
    }
    auto results = tracker->out.createOutputQueue(8, true);
    p.start();
    const auto start = Clock::now();
    go.set_value();
    for (int n = 0; n < kFrames; ++n) tracked = results->get<Tracklets>()->tracklets.size();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    p.stop();
    return elapsed.count();
}

// A blocking queue of the nodes' input size: the smallest hand-over between two threads.
template <class T>
class Bounded {
public:
    void push(T item) {
        std::unique_lock<std::mutex> lock(mutex_);
        notFull_.wait(lock, [&] { return items_.size() < 8; });
        items_.push_back(std::move(item));
        notEmpty_.notify_one();
    }
    T pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        notEmpty_.wait(lock, [&] { return !items_.empty(); });
        T item = std::move(items_.front());
        items_.pop_front();
        notFull_.notify_one();
        return item;
    }

private:
    std::deque<T> items_;
    std::mutex mutex_;
    std::condition_variable notEmpty_, notFull_;
};

// The same work on the same threads, called directly: a feeder, the decoder (boxes in pixels)
// and the tracker's init or update, the caller reading the tracklet counts.
double direct(const Inputs& in, const DetectionParserProperties& parser, std::size_t& tracked) {
    Bounded<int> toDecoder;
    Bounded<std::pair<int, std::vector<impl::TrackerDetection>>> toTracker;
    Bounded<std::size_t> results;
    const auto start = Clock::now();
    std::thread feeder([&] {
        for (int n = 0; n < kFrames; ++n) toDecoder.push(n);
    });
    std::thread decoder([&] {
        DetectionParserProperties working = parser;
        for (int k = 0; k < kFrames; ++k) {
            const int n = toDecoder.pop();
            ImgDetections detections;
            utilities::DetectionParserUtils::decodeTLBR(outputAt(in, n), detections, working, nullptr);
            std::vector<impl::TrackerDetection> boxes;
            boxes.reserve(detections.detections.size());
            for (const auto& d : detections.detections)
                boxes.push_back(
                    {d, Rect(d.xmin * kInput, d.ymin * kInput, (d.xmax - d.xmin) * kInput, (d.ymax - d.ymin) * kInput)});
            toTracker.push({n, std::move(boxes)});
        }
    });
    std::thread tracking([&] {
        impl::OCSTracker tracker(trackerProperties());
        for (int k = 0; k < kFrames; ++k) {
            auto [n, boxes] = toTracker.pop();
            const std::vector<Point3f> points(boxes.size());
            const auto& frame = *in.frames[static_cast<std::size_t>(n)];
            if (tracker.isInitialized()) {
                tracker.update(frame, boxes, points);
            } else {
                tracker.init(frame, boxes, points);
            }
            results.push(tracker.getTracklets().size());
        }
    });
    for (int n = 0; n < kFrames; ++n) tracked = results.pop();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    feeder.join();
    decoder.join();
    tracking.join();
    return elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "tracker_parser_bench", 1);
    Inputs in;
    for (int n = 0; n < kDistinct; ++n) in.outputs.push_back(outputOf(n));
    for (int n = 0; n < kFrames; ++n) in.frames.push_back(frameOf(n));
    node::DetectionParser reference;
    configure(reference);
    std::size_t viaNodes = 0, called = 0;
    double nodeSeconds = 0, directSeconds = 0;
    bench.cost("DetectionParser -> ObjectTracker host nodes, 640x640 TLBR",
               "decoder + tracker on feeder/decoder/tracker threads",
               [&] { return nodeSeconds = throughNodes(in, viaNodes); },
               [&] { return directSeconds = direct(in, reference.properties, called); }, benchsupport::atMost(1.15));
    bench.note("%d frames a round over %d outputs (3 scales, %d boxes each); tracklets in the last frame: nodes %zu, "
               "direct %zu",
               kFrames, kDistinct, kSide * kSide, viaNodes, called);
    bench.note("per frame: nodes %.3f ms, direct %.3f ms (last round)", 1e3 * nodeSeconds / kFrames,
               1e3 * directSeconds / kFrames);
    return bench.finish();
}
