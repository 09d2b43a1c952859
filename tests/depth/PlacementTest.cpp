// The three nodes placed on an emulated device give the same outputs as on the host, and the
// Align node moves itself to the host on a QRNC2 device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "CalibratedPair.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/AlignConfig.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/node/Align.hpp"
#include "tavk/pipeline/node/ImageAlign.hpp"
#include "tavk/pipeline/node/MessageDemux.hpp"
#include "tavk/pipeline/node/Rectification.hpp"
#include "tavk/pipeline/node/Sync.hpp"

namespace {

using namespace depthtest;
using namespace std::chrono_literals;
using tavk::Device;
using tavk::MessageQueue;
using tavk::Pipeline;
using Type = ImgFrame::Type;

std::unique_ptr<tavk::emulator::EmulatedDevice> emulate(const std::string& profile) {
    // The last argument 0 means a value already in the environment wins. Both variables are set
    // before the emulated device is constructed, so it starts with them in place.
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load(profile);
    return std::make_unique<tavk::emulator::EmulatedDevice>(options);
}

// The emulated devices live for the whole suite, while the connections to them are made per test
// in SetUp. googletest builds a new fixture object for each test, so `devices` starts empty every
// time and its indices match those of `emulated`.
class Placement : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The order here fixes the indices the tests use: devices[0] is the qrnc4-stereo device
        // and devices[1] the qrnc2-stereo one.
        for (const auto* profile : {"qrnc4-stereo", "qrnc2-stereo"}) emulated.push_back(emulate(profile));
    }
    // Clearing the static vector here destroys the emulated devices when the suite ends, rather
    // than during static destruction at process exit.
    static void TearDownTestSuite() { emulated.clear(); }
    // A stopped pipeline closes its device: each test connects anew.
    void SetUp() override {
        for (const auto& e : emulated) devices.push_back(std::make_shared<Device>(tavk::DeviceInfo(e->address())));
    }
    static std::vector<std::unique_ptr<tavk::emulator::EmulatedDevice>> emulated;
    std::vector<std::shared_ptr<Device>> devices;

    // Must stay above the members below: their initialisers read pair.a and pair.b, and members
    // are initialised in declaration order.
    CalibratedPair pair;
    ImgTransformation ta = CalibratedPair::transformation(pair.a);
    ImgTransformation tb = CalibratedPair::transformation(pair.b);
    cv::Mat depthA = CalibratedPair::depthMm(pair.a);
    cv::Mat greyA = CalibratedPair::grey(pair.a);
    cv::Mat greyB = CalibratedPair::grey(pair.b);
};
std::vector<std::unique_ptr<tavk::emulator::EmulatedDevice>> Placement::emulated;

template <class T = ImgFrame>
std::shared_ptr<T> next(const std::shared_ptr<MessageQueue>& queue) {
    bool timedOut = false;
    auto message = queue->get<T>(30s, timedOut);
    // An EXPECT, because googletest's ASSERT macros need a function returning void. A timeout is
    // recorded as a failure and the test goes on, so callers check the pointer before they
    // dereference it.
    EXPECT_FALSE(timedOut);
    return message;
}

std::vector<std::uint8_t> bytes(const std::shared_ptr<ImgFrame>& f) {
    // A null frame becomes an empty vector, so two null frames would compare equal. Tests assert
    // that the frames exist before they compare bytes.
    if (!f) return {};
    const auto span = f->getData();
    return {span.begin(), span.end()};
}

// Runs a node of type N once on the host and once on the device with the same messages; the
// feed sends into the node's ports (given as members) and returns the output ports' queues.
template <class N, class Feed>
void runBoth(const std::shared_ptr<Device>& device, Feed feed, std::vector<std::shared_ptr<ImgFrame>> (&results)[2]) {
    // results[0] holds the device run and results[1] the host run. Each round has its own
    // pipeline, which the feed must start and stop itself; the device serves just the first round,
    // so stopping that pipeline does not disturb the second.
    for (int onHost = 0; onHost < 2; ++onHost) {
        Pipeline p = onHost ? Pipeline(false) : Pipeline(device);
        // The host node is constructed by hand so that its run-on-host flag is set before it joins
        // the pipeline. The device node comes from create() with its placement untouched, and the
        // assertion below checks that this default is the device.
        std::shared_ptr<N> node = onHost ? std::make_shared<N>() : p.create<N>();
        if (onHost) {
            node->setRunOnHost(true);
            p.add(node);
        }
        // A failed ASSERT returns from runBoth alone; the calling test continues after the call.
        ASSERT_EQ(node->runOnHost(), onHost == 1);
        results[onHost] = feed(p, *node, onHost == 1);
    }
}

TEST_F(Placement, ImageAlignGivesTheSameBytesOnTheDevice) {
    std::vector<std::shared_ptr<ImgFrame>> results[2];
    runBoth<tavk::node::ImageAlign>(devices[0], [&](Pipeline& p, tavk::node::ImageAlign& node, bool host) {
        // Both stay null in the host run, where the feed sends straight into the node's inputs. In
        // the device run they are created before start() and carry the messages to the device.
        std::shared_ptr<tavk::InputQueue> in, to;
        if (!host) {
            in = node.input.createInputQueue();
            to = node.inputAlignTo.createInputQueue();
        }
        auto out = node.outputAligned.createOutputQueue();
        p.start();
        // The target's pixels are all zero. What it contributes is the 640x400 size, the socket
        // and the transformation of camera b.
        const auto target = makeFrame(cv::Mat::zeros(400, 640, CV_8UC1), Type::GRAY8, tb, pair.b.socket);
        std::vector<std::shared_ptr<ImgFrame>> got;
        // One depth frame and one colour-format frame go through in turn. Each result is awaited
        // before the next frame is sent, so index 0 is the RAW16 result and index 1 the NV12 one
        // in both runs.
        for (const auto& frame : {makeFrame(depthA, Type::RAW16, ta, pair.a.socket, 1),
                                  makeFrame(greyA, Type::NV12, ta, pair.a.socket, 2)}) {
            if (host) {
                node.inputAlignTo.send(target);
                node.input.send(frame);
            } else {
                to->send(target);
                in->send(frame);
            }
            got.push_back(next(out));
        }
        // All results are already in `got` here, so stopping the pipeline cannot lose one.
        p.stop();
        return got;
    }, results);
    ASSERT_EQ(results[0].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(results[0][i] && results[1][i]);
        EXPECT_EQ(bytes(results[0][i]), bytes(results[1][i]));
        EXPECT_TRUE(results[0][i]->getTransformation().isEqualTransformation(results[1][i]->getTransformation()));
    }
}

TEST_F(Placement, AlignGivesTheSameResultsOnTheDevice) {
    std::vector<std::shared_ptr<ImgFrame>> results[2];
    runBoth<tavk::node::Align>(devices[0], [&](Pipeline& p, tavk::node::Align& node, bool host) {
        std::shared_ptr<tavk::InputQueue> in, to;
        if (!host) {
            in = node.input.createInputQueue();
            to = node.inputAlignTo.createInputQueue();
        }
        auto out = node.outputAligned.createOutputQueue();
        p.start();
        const auto target = makeFrame(cv::Mat::zeros(400, 640, CV_8UC1), Type::GRAY8, tb, pair.b.socket);
        const auto frame = makeFrame(depthA, Type::RAW16, ta, pair.a.socket, 1);
        if (host) {
            node.inputAlignTo.send(target);
            node.input.send(frame);
        } else {
            to->send(target);
            in->send(frame);
        }
        // A single depth frame is sent, so one result per run is expected, and it may be null
        // after a timeout. The assertion after runBoth covers that.
        std::vector<std::shared_ptr<ImgFrame>> got{next(out)};
        p.stop();
        return got;
    }, results);
    ASSERT_TRUE(results[0][0] && results[1][0]);
    EXPECT_EQ(bytes(results[0][0]), bytes(results[1][0]));
}

TEST_F(Placement, AlignOnTheDeviceWaitsForAConfigWhenItsInputSaysSo) {
    Pipeline p(devices[0]);
    auto node = p.create<tavk::node::Align>();
    node->inputConfig.setWaitForMessage(true);
    auto in = node->input.createInputQueue();
    auto to = node->inputAlignTo.createInputQueue();
    auto configs = node->inputConfig.createInputQueue();
    auto out = node->outputAligned.createOutputQueue();
    p.start();
    to->send(makeFrame(cv::Mat::zeros(400, 640, CV_8UC1), Type::GRAY8, tb, pair.b.socket));
    in->send(makeFrame(depthA, Type::RAW16, ta, pair.a.socket, 1));
    // Both images are already with the node, so the configuration is the one thing missing. The
    // pause gives a node that ignores the wait setting time to produce an output, which tryGet
    // would then find without blocking.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(out->tryGet<ImgFrame>()) << "aligned before its configuration came";
    // A default configuration is enough: its arrival releases the node, not its content.
    configs->send(std::make_shared<tavk::AlignConfig>());
    const auto aligned = next(out);
    ASSERT_TRUE(aligned);
    // Number 1 shows that the frame sent before the configuration was held and then aligned, not
    // discarded.
    EXPECT_EQ(aligned->getSequenceNum(), 1);
    p.stop();
}

TEST_F(Placement, RectificationGivesTheSameBytesOnTheDevice) {
    std::vector<std::shared_ptr<ImgFrame>> results[2];
    runBoth<tavk::node::Rectification>(devices[0], [&](Pipeline& p, tavk::node::Rectification& node, bool host) {
        std::shared_ptr<tavk::InputQueue> in1, in2;
        if (!host) {
            in1 = node.input1.createInputQueue();
            in2 = node.input2.createInputQueue();
        }
        // Half of the 640x400 input in each direction. It is set before start() and in both runs,
        // so the two placements do the same scaling.
        node.setOutputSize(320, 200);
        auto out1 = node.output1.createOutputQueue();
        auto out2 = node.output2.createOutputQueue();
        p.start();
        // Both frames carry number 5 because the node pairs its inputs by sequence number; with
        // different numbers no output would come and next() would time out.
        const auto f1 = makeFrame(greyA, Type::GRAY8, ta, pair.a.socket, 5);
        const auto f2 = makeFrame(greyB, Type::GRAY8, tb, pair.b.socket, 5);
        if (host) {
            node.input1.send(f1);
            node.input2.send(f2);
        } else {
            in1->send(f1);
            in2->send(f2);
        }
        // Elements of a braced list are evaluated left to right, so index 0 is output1 and index 1
        // is output2.
        std::vector<std::shared_ptr<ImgFrame>> got{next(out1), next(out2)};
        p.stop();
        return got;
    }, results);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(results[0][i] && results[1][i]);
        EXPECT_EQ(results[0][i]->getWidth(), 320u);
        EXPECT_EQ(bytes(results[0][i]), bytes(results[1][i]));
    }
}

// A Sync's demux feeds the two inputs in turn. When the frames it groups are numbered apart by
// more than an input holds, each frame of input1 waits many groups for its partner: the node
// must keep taking input1 meanwhile, or the demux waits for room there and never sends the
// partner on input2.
TEST_F(Placement, RectificationOnTheDeviceKeepsPairingWhenOneInputRunsFarAhead) {
    Pipeline p(devices[0]);
    auto sync = p.create<tavk::node::Sync>();
    auto demux = p.create<tavk::node::MessageDemux>();
    auto node = p.create<tavk::node::Rectification>();
    // Sync and demux are put on the device as well, so the whole chain in front of the
    // rectification runs there.
    sync->setRunOnHost(false);
    demux->setRunOnHost(false);
    // Wide enough that the two frames sent together still form a group although their numbers are
    // 12 apart.
    sync->setSyncThreshold(1s);
    auto in1 = sync->inputs["left"].createInputQueue();
    auto in2 = sync->inputs["right"].createInputQueue();
    sync->out.link(demux->input);
    // The demux outputs use the same names as the Sync inputs, "left" and "right"; a group's
    // messages are told apart by these names.
    demux->outputs["left"].link(node->input1);
    demux->outputs["right"].link(node->input2);
    // Nothing reads these queues until all groups are sent. At most 16 pairs can come out (13 to
    // 28), so 64 places hold them all and the non-blocking queues discard nothing.
    auto out1 = node->output1.createOutputQueue(64, false);
    auto out2 = node->output2.createOutputQueue(64, false);
    p.start();
    // Group k holds frame k + 12 of input1 and frame k of input2: frames 13 to 28 have partners.
    constexpr std::int64_t kAhead = 12, kGroups = 28;
    for (std::int64_t k = 1; k <= kGroups; ++k) {
        // For k = 1 this sends frame 13 of input1 with frame 1 of input2. The partner of frame 13
        // leaves with k = 13, twelve groups later, so the node has to hold a dozen frames of
        // input1 by then.
        in1->send(makeFrame(greyA, Type::GRAY8, ta, pair.a.socket, k + kAhead));
        in2->send(makeFrame(greyB, Type::GRAY8, tb, pair.b.socket, k));
        std::this_thread::sleep_for(2ms);  // the Sync's inputs keep the last 10 of each
    }
    const auto first1 = next(out1);
    const auto first2 = next(out2);
    ASSERT_TRUE(first1 && first2);
    EXPECT_EQ(first1->getSequenceNum(), first2->getSequenceNum());
    // Input1 starts at number 13, so a matched pair must be numbered above 12.
    EXPECT_GT(first1->getSequenceNum(), kAhead);
    p.stop();
}

TEST_F(Placement, AlignMovesToTheHostOnQrnc2Only) {
    const char* const line = "Align is not supported on the QRNC2 device, running on host instead.";
    Pipeline p(devices[1]);
    auto qrnc2 = std::make_shared<Logged<tavk::node::Align>>(devices[1]);
    p.add(qrnc2);
    qrnc2->buildStage1();
    // The second call checks that the move to the host is announced once: the count below must
    // still be 1.
    qrnc2->buildStage1();
    EXPECT_TRUE(qrnc2->runOnHost());
    EXPECT_TRUE(qrnc2->waitFor(line));
    // waitFor returns as soon as the first line is there. The pause lets a second one arrive
    // before the lines are counted.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(qrnc2->count(line), 1u);

    // The same steps on the other profile: the node stays on the device and logs nothing about
    // moving.
    Pipeline q(devices[0]);
    auto qrnc4 = std::make_shared<Logged<tavk::node::Align>>(devices[0]);
    q.add(qrnc4);
    qrnc4->buildStage1();
    EXPECT_FALSE(qrnc4->runOnHost());
    EXPECT_EQ(qrnc4->count(line), 0u);
}

TEST_F(Placement, HostRectificationNeedsAQrnc4Device) {
    Pipeline p(devices[1]);
    auto node = std::make_shared<Logged<tavk::node::Rectification>>(devices[1]);
    node->setRunOnHost(true);
    p.add(node);
    // The refusal is looked for in the node's log after start(), not as an exception from it.
    p.start();
    EXPECT_TRUE(node->waitFor("Rectification node is only supported on QRNC4 platform"));
    p.stop();
}

}  // namespace
