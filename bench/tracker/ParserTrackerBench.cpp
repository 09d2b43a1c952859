// Host-run DetectionParser -> ObjectTracker nodes on a 640 x 640 YOLO output of three scales
// (TLBR, two classes) holding 100 boxes that drift between frames, per frame, against the same
// work on as many threads in the same run: a feeder, the decoder and the tracker, each on its own
// thread, handing over through bounded queues of the nodes' size, the caller reading.
// The nodes' feeder is a host node linked to their inputs: an application's InputQueue would add
// a forwarding thread per input, two threads the baseline does not have.
// Each side's threads and tracker are started once and kept, each role on the same CPU on both
// sides; rounds are short slices of frames interleaved between the sides. With one run of 600
// frames a side a round, threads started inside the clock, rounds ranged over 0.65-2.0 around the
// same code; interleaved but with threads left to the scheduler, the processor time of the same
// frames still differed by up to 1.4x between the sides of a round (a side's thread kept on a
// core that was slower at that moment).
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "../support/Pinning.hpp"
#include "../support/Rules.hpp"
#include "tavk/nn/DetectionParserUtils.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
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
// 600 frames over 200 distinct outputs (the drift repeats every 50 frames), fed round and round.
constexpr int kFrames = 600;
constexpr int kDistinct = 200;
// A round is kSlices slices of kSliceFrames frames a side, interleaved S B B S ...: about 10 ms a
// slice, well under the second or more for which this machine's cores run fast or slow.
constexpr int kSlices = 36;
constexpr int kSliceFrames = 30;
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

const NNData& outputAt(const Inputs& in, long n) { return *in.outputs[static_cast<std::size_t>(n % kDistinct)]; }
const std::shared_ptr<ImgFrame>& frameAt(const Inputs& in, long n) {
    return in.frames[static_cast<std::size_t>(n % kFrames)];
}

// The CPU of each role, the same on both sides: the decoder, the tracker, and the feeder with the
// caller reading (the two lightest). -1 where the process has fewer than three CPUs.
struct Placement {
    int decoder = -1, tracker = -1, feeder = -1;
    static Placement ofProcess() {
        const auto cpus = benchsupport::allowedCpus();
        if (cpus.size() < 3) return {};
        return {cpus[0], cpus[1], cpus[2]};
    }
    bool pinned() const { return feeder >= 0; }
};

void pinTo(int cpu) {
    if (cpu >= 0) benchsupport::pinThisThread(cpu);
}

// Where a side's feeder waits between slices: the caller opens it for a number of frames, stop
// closes it. Both sides' threads run from before the first clock to the end, so a slice times
// frames flowing through warm threads and no thread start, tracker set-up or first frame.
class SliceGate {
public:
    void open(int frames) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requested_ += frames;
        }
        changed_.notify_one();
    }
    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    // The frames of the next slice, or 0 once closed.
    int take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || requested_ > 0; });
        if (closed_) return 0;
        return std::exchange(requested_, 0);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int requested_ = 0;
    bool closed_ = false;
};

// The feeder thread as a host node: each slice's frames and their network outputs, the frame
// numbers running on from one slice to the next, so the tracker keeps its tracklets.
class Feeder : public node::ThreadedHostNode {
public:
    Feeder(const Inputs& in, int cpu) : in_(in), cpu_(cpu) {}
    const char* getName() const override { return "Feeder"; }
    void run() override {
        pinTo(cpu_);
        for (int frames = gate.take(); frames > 0; frames = gate.take()) {
            for (int k = 0; k < frames; ++k, ++next_) {
                this->frames.send(frameAt(in_, next_));
                outputs.send(in_.outputs[static_cast<std::size_t>(next_ % kDistinct)]);
            }
        }
    }
    void onStop() override { gate.close(); }
    Output frames{*this, {"frames", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output outputs{*this, {"outputs", "", {{DatatypeEnum::NNData, false}}}};
    SliceGate gate;

private:
    const Inputs& in_;
    int cpu_;
    long next_ = 0;
};

// The nodes in a host pipeline, started once: a slice's clock runs from opening the feeder's
// gate to the last of its tracklets read.
class ThroughNodes {
public:
    ThroughNodes(const Inputs& in, const Placement& cpus) : feeder_(std::make_shared<Feeder>(in, cpus.feeder)) {
        auto parser = std::make_shared<node::DetectionParser>();
        auto tracker = std::make_shared<node::ObjectTracker>();
        pipeline_.add(feeder_);
        pipeline_.add(parser);
        pipeline_.add(tracker);
        parser->setRunOnHost(true);
        tracker->setRunOnHost(true);
        configure(*parser);
        tracker->setMaxObjectsToTrack(trackerProperties().maxObjectsToTrack);
        tracker->setTrackerType(trackerProperties().trackerType);
        feeder_->outputs.link(parser->input);
        feeder_->frames.link(tracker->inputTrackerFrame);
        parser->out.link(tracker->inputDetections);
        for (auto* input : {&parser->input, &tracker->inputTrackerFrame, &tracker->inputDetections}) {
            input->setBlocking(true);
            input->setMaxSize(8);
        }
        results_ = tracker->out.createOutputQueue(8, true);
        pipeline_.start();
        // The nodes' threads name themselves once running: pinned by name, as the baseline's
        // threads pin themselves.
        if (!cpus.pinned()) return;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        bool parserPinned = false, trackerPinned = false;
        while (!(parserPinned && trackerPinned) && Clock::now() < deadline) {
            parserPinned = parserPinned || benchsupport::pinThreadsNamed("DetectionParser", cpus.decoder) > 0;
            trackerPinned = trackerPinned || benchsupport::pinThreadsNamed("ObjectTracker", cpus.tracker) > 0;
            if (!(parserPinned && trackerPinned)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!(parserPinned && trackerPinned)) std::printf("  the nodes' threads were not found to pin\n");
    }
    ~ThroughNodes() { pipeline_.stop(); }

    double slice(int frames) {
        const auto start = Clock::now();
        feeder_->gate.open(frames);
        for (int k = 0; k < frames; ++k) tracked = results_->get<Tracklets>()->tracklets.size();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::size_t tracked = 0;

private:
    Pipeline pipeline_{false};
    std::shared_ptr<Feeder> feeder_;
    std::shared_ptr<MessageQueue> results_;
};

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

// The same work on the same threads, called directly and started once: a feeder, the decoder
// (boxes in pixels) and the tracker's init or update, the caller reading the tracklet counts.
// A frame number below zero tells the threads to end.
class Direct {
public:
    Direct(const Inputs& in, const DetectionParserProperties& parser, const Placement& cpus) {
        feeder_ = std::thread([this, cpu = cpus.feeder] {
            pinTo(cpu);
            long next = 0;
            for (int frames = gate_.take(); frames > 0; frames = gate_.take())
                for (int k = 0; k < frames; ++k) toDecoder_.push(next++);
            toDecoder_.push(-1);
        });
        decoder_ = std::thread([this, &in, parser, cpu = cpus.decoder] {
            pinTo(cpu);
            DetectionParserProperties working = parser;
            for (long n = toDecoder_.pop(); n >= 0; n = toDecoder_.pop()) {
                ImgDetections detections;
                utilities::DetectionParserUtils::decodeTLBR(outputAt(in, n), detections, working, nullptr);
                std::vector<impl::TrackerDetection> boxes;
                boxes.reserve(detections.detections.size());
                for (const auto& d : detections.detections)
                    boxes.push_back({d, Rect(d.xmin * kInput, d.ymin * kInput, (d.xmax - d.xmin) * kInput,
                                             (d.ymax - d.ymin) * kInput)});
                toTracker_.push({n, std::move(boxes)});
            }
            toTracker_.push({-1, {}});
        });
        tracking_ = std::thread([this, &in, cpu = cpus.tracker] {
            pinTo(cpu);
            impl::OCSTracker tracker(trackerProperties());
            for (auto [n, boxes] = toTracker_.pop(); n >= 0; std::tie(n, boxes) = toTracker_.pop()) {
                const std::vector<Point3f> points(boxes.size());
                const auto& frame = *frameAt(in, n);
                if (tracker.isInitialized()) {
                    tracker.update(frame, boxes, points);
                } else {
                    tracker.init(frame, boxes, points);
                }
                results_.push(tracker.getTracklets().size());
            }
        });
    }
    ~Direct() {
        gate_.close();
        feeder_.join();
        decoder_.join();
        tracking_.join();
    }

    double slice(int frames) {
        const auto start = Clock::now();
        gate_.open(frames);
        for (int k = 0; k < frames; ++k) tracked = results_.pop();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::size_t tracked = 0;

private:
    SliceGate gate_;
    Bounded<long> toDecoder_;
    Bounded<std::pair<long, std::vector<impl::TrackerDetection>>> toTracker_;
    Bounded<std::size_t> results_;
    std::thread feeder_, decoder_, tracking_;
};

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "tracker_parser_bench", 1);
    Inputs in;
    for (int n = 0; n < kDistinct; ++n) in.outputs.push_back(outputOf(n));
    for (int n = 0; n < kFrames; ++n) in.frames.push_back(frameOf(n));
    node::DetectionParser reference;
    configure(reference);
    const Placement cpus = Placement::ofProcess();
    ThroughNodes nodes(in, cpus);
    Direct direct(in, reference.properties, cpus);
    pinTo(cpus.feeder);
    double nodeSeconds = 0, directSeconds = 0;
    long nodeFrames = 0, directFrames = 0;
    bench.interleavedCost(
        "DetectionParser -> ObjectTracker host nodes, 640x640 TLBR", "decoder + tracker on feeder/decoder/tracker threads",
        kSlices,
        [&] {
            const double s = nodes.slice(kSliceFrames);
            nodeSeconds += s;
            nodeFrames += kSliceFrames;
            return s;
        },
        [&] {
            const double s = direct.slice(kSliceFrames);
            directSeconds += s;
            directFrames += kSliceFrames;
            return s;
        },
        benchsupport::atMost(1.15));
    bench.note("%d slices of %d frames a side a round, interleaved, over %d outputs (3 scales, %d boxes each); "
               "tracklets in the last frame: nodes %zu, direct %zu",
               kSlices, kSliceFrames, kDistinct, kSide * kSide, nodes.tracked, direct.tracked);
    bench.note("per frame: nodes %.3f ms, direct %.3f ms (all slices)", 1e3 * nodeSeconds / static_cast<double>(nodeFrames),
               1e3 * directSeconds / static_cast<double>(directFrames));
    return bench.finish();
}
