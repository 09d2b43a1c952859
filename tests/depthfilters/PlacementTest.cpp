// ImageFilters, ToFDepthConfidenceFilter and Gate placed on an emulated QRNC4 device give the
// same outputs as on the host, fed the same messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "DepthFrames.hpp"
#include "support/EmulatedSession.hpp"
#include "tavk/emulator/scene/DepthSequence.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/GateControl.hpp"
#include "tavk/pipeline/datatype/ImageFiltersConfig.hpp"
#include "tavk/pipeline/node/Gate.hpp"
#include "tavk/pipeline/node/ImageFilters.hpp"
#include "tavk/pipeline/node/ToFDepthConfidenceFilter.hpp"

namespace {

using namespace depthframes;
using namespace std::chrono_literals;
using tavk::MessageQueue;
using tavk::Pipeline;
using Outputs = std::vector<std::vector<std::uint8_t>>;

class DevicePlacement : public testing::Test {
protected:
    static void SetUpTestSuite() { session = std::make_unique<tavk::test::ProfileSession>("qrnc4-stereo"); }
    static void TearDownTestSuite() { session.reset(); }
    static std::unique_ptr<tavk::test::ProfileSession> session;

    // Runs the scenario once on the host and once on the device. `feed` gets the pipeline, the
    // node and, for the device, nothing else: it makes its queues through the node's ports
    // before start and returns what came out.
    template <class N, class Feed>
    std::pair<Outputs, Outputs> runBoth(Feed feed) {
        Outputs results[2];
        for (const bool onHost : {true, false}) {
            // A stopped pipeline closes its device: each run connects anew.
            auto device = onHost ? nullptr : std::make_shared<tavk::Device>(tavk::DeviceInfo(session->emulated->address()));
            Pipeline p = onHost ? Pipeline(false) : Pipeline(device);
            auto node = onHost ? std::make_shared<N>() : p.create<N>();
            node->setRunOnHost(onHost);
            if (onHost) p.add(node);
            EXPECT_EQ(node->runOnHost(), onHost);
            results[onHost ? 0 : 1] = feed(p, *node);
            p.stop();
        }
        return {results[0], results[1]};
    }
};
std::unique_ptr<tavk::test::ProfileSession> DevicePlacement::session;

template <class T = ImgFrame>
std::shared_ptr<T> next(const std::shared_ptr<MessageQueue>& queue, std::chrono::milliseconds wait = 30s) {
    bool timedOut = false;
    return queue->get<T>(wait, timedOut);
}

TEST_F(DevicePlacement, ImageFiltersGiveTheSameBytes) {
    const auto [host, device] = runBoth<tavk::node::ImageFilters>([](Pipeline& p, tavk::node::ImageFilters& node) {
        node.build(tavk::ImageFiltersPresetMode::TOF_HIGH_RANGE);
        auto in = node.input.createInputQueue();
        auto config = node.inputConfig.createInputQueue();
        auto out = node.output.createOutputQueue(8, true);
        p.start();
        Outputs got;
        for (std::uint32_t i = 0; i < 8; ++i) {
            if (i == 4) {
                // Mid-stream, a new chain. The host takes it before the frame after the one it
                // waits for, so a frame of holes goes first: whichever chain sees it, the new
                // chain's temporal filter starts from the same (empty) history.
                tavk::ImageFiltersConfig chain;
                chain.setProfilePreset(tavk::ImageFiltersPresetMode::TOF_LOW_RANGE);
                config->send(std::make_shared<tavk::ImageFiltersConfig>(chain));
                std::this_thread::sleep_for(200ms);
                in->send(frameOf(cv::Mat::zeros(64, 96, CV_16UC1), Type::RAW16));
                next(out);
            }
            const auto sequence = tavk::emulator::scene::depthSequenceFrame(i, 96, 64);
            in->send(frameOf(sequence.depth, Type::RAW16, i % 2 == 0 ? 0 : 6));
            got.push_back(bytesOf(next(out)));
        }
        return got;
    });
    ASSERT_EQ(host.size(), 8u);
    EXPECT_EQ(host, device);
    EXPECT_FALSE(host[0].empty());
}

TEST_F(DevicePlacement, ToFConfidenceFilterGivesTheSameBytes) {
    const auto [host, device] =
        runBoth<tavk::node::ToFDepthConfidenceFilter>([](Pipeline& p, tavk::node::ToFDepthConfidenceFilter& node) {
            node.initialConfig->confidenceThreshold = 700.0f;  // above the presets: some depth goes
            auto depth = node.depth.createInputQueue();
            auto amplitude = node.amplitude.createInputQueue();
            auto filtered = node.filteredDepth.createOutputQueue(8, true);
            auto confidence = node.confidence.createOutputQueue(8, true);
            p.start();
            Outputs got;
            for (std::uint32_t i = 0; i < 3; ++i) {
                const auto sequence = tavk::emulator::scene::depthSequenceFrame(i, 96, 64);
                depth->send(frameOf(sequence.depth, Type::RAW16));
                amplitude->send(frameOf(sequence.amplitude, Type::RAW16));
                got.push_back(bytesOf(next(filtered)));
                got.push_back(bytesOf(next(confidence)));
            }
            return got;
        });
    ASSERT_EQ(host.size(), 6u);
    EXPECT_EQ(host, device);
    const auto* filtered = reinterpret_cast<const std::uint16_t*>(host[0].data());
    EXPECT_TRUE(std::count(filtered, filtered + host[0].size() / 2, 0) > 96 * 64 / 20);
}

// Closed, then opened for two, then opened for good: the gate passes 3 (the newest of 1 to 3),
// 4, then 6 (the newest of 5 and 6) and 7. Pauses let each message reach the device first.
TEST_F(DevicePlacement, GateForwardsTheSameMessages) {
    const auto [host, device] = runBoth<tavk::node::Gate>([](Pipeline& p, tavk::node::Gate& node) {
        node.initialConfig->open = false;
        auto in = node.input.createInputQueue();
        auto control = node.inputControl.createInputQueue();
        auto out = node.output.createOutputQueue(16, false);
        p.start();
        const auto send = [&](std::int64_t n) {
            auto message = std::make_shared<tavk::Buffer>();
            message->setSequenceNum(n);
            in->send(message);
            std::this_thread::sleep_for(200ms);
        };
        const auto command = [&](std::shared_ptr<tavk::GateControl> c) {
            control->send(c);
            std::this_thread::sleep_for(200ms);
        };
        for (int n = 1; n <= 3; ++n) send(n);
        command(tavk::GateControl::openGate(2, 0));
        send(4);
        send(5);
        send(6);
        command(tavk::GateControl::openGate());
        send(7);
        Outputs got;
        while (auto message = next<tavk::Buffer>(out, got.size() < 4 ? 20000ms : 300ms))
            got.push_back({static_cast<std::uint8_t>(message->getSequenceNum())});
        return got;
    });
    EXPECT_EQ(host, (Outputs{{3}, {4}, {6}, {7}}));
    EXPECT_EQ(device, host);
}

}  // namespace
