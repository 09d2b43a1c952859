// The ToF depth confidence filter node on the host: passthrough at threshold 0, the per-pixel
// confidence and its saturation, RAW8 inputs, refused pairs, and its placement rules.
#include <gtest/gtest.h>

#include "DepthFrames.hpp"
#include "depth/ToFConfidence.hpp"
#include "support/EmulatedSession.hpp"
#include "support/ErrorText.hpp"
#include "support/NodeLog.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImageFiltersConfig.hpp"
#include "tavk/pipeline/node/ToFDepthConfidenceFilter.hpp"

namespace {

using namespace depthframes;
using namespace std::chrono_literals;
using tavk::MessageQueue;
using tavk::Pipeline;
using tavk::node::ToFDepthConfidenceFilter;
using tavk::test::errorOf;
using testsupport::Logged;
using Rows = std::vector<std::vector<int>>;

// Runs the node in a pipeline without a device. Tests push frames straight into its inputs and
// read both outputs, and the logging wrapper lets them wait for a message.
class ToFConfidenceNode : public testing::Test {
protected:
    // The threshold, the node and both output queues must be in place before the pipeline starts,
    // so that the first pair already meets them.
    void start(float threshold) {
        node->initialConfig->confidenceThreshold = threshold;
        p.add(node);
        filtered = node->filteredDepth.createOutputQueue(8, true);
        confidence = node->confidence.createOutputQueue(8, true);
        p.start();
    }
    // Expects one frame on each output for every pair sent, so it suits only pairs the node
    // accepts. A timeout is recorded without ending the test, which is why callers assert the
    // pointers before they read pixels.
    std::pair<std::shared_ptr<ImgFrame>, std::shared_ptr<ImgFrame>> pairFor(std::shared_ptr<ImgFrame> depth,
                                                                            std::shared_ptr<ImgFrame> amplitude) {
        node->depth.send(depth);
        node->amplitude.send(amplitude);
        bool timedOut = false;
        auto f = filtered->get<ImgFrame>(20s, timedOut);
        EXPECT_FALSE(timedOut);
        auto c = confidence->get<ImgFrame>(20s, timedOut);
        EXPECT_FALSE(timedOut);
        return {f, c};
    }
    void TearDown() override { p.stop(); }

    Pipeline p{false};
    std::shared_ptr<Logged<ToFDepthConfidenceFilter>> node = std::make_shared<Logged<ToFDepthConfidenceFilter>>();
    std::shared_ptr<MessageQueue> filtered, confidence;
};

TEST_F(ToFConfidenceNode, ThresholdZeroPassesBothFramesThrough) {
    start(0.0f);
    const auto depth = frameOf({{2, 0}}, Type::RAW16);
    const auto amplitude = frameOf({{100, 0}}, Type::RAW16);
    const auto [f, c] = pairFor(depth, amplitude);
    // This compares pointers: at threshold 0 the very frame objects that went in must come out,
    // not equal copies.
    EXPECT_EQ(f, depth);
    EXPECT_EQ(c, amplitude);
    EXPECT_TRUE(node->waitFor("ToFDepthConfidenceFilter running on host."));
}

// c = 100 a / sqrt(0.5 d); a or d of 0 gives 100 x 65535, stored (like every value above 65535)
// as 65535.
TEST_F(ToFConfidenceNode, ConfidencePerPixelAndThresholds) {
    start(0.2f);
    //                    d:  2    200  0    2      200
    const auto depth = frameOf({{2, 200, 0, 2, 200}}, Type::RAW16);
    const auto amplitude = frameOf({{100, 10, 5, 65535, 0}}, Type::RAW16);
    // Not const, because the loop below assigns new frames to both names through std::tie.
    auto [f, c] = pairFor(depth, amplitude);
    ASSERT_TRUE(f && c);
    // Pixel by pixel: 100 x 100 / sqrt(1) = 10000; 100 x 10 / sqrt(100) = 100; depth 0 saturates;
    // 100 x 65535 / 1 saturates; amplitude 0 saturates.
    EXPECT_EQ(rowsOf(*c), (Rows{{10000, 100, 65535, 65535, 65535}}));
    EXPECT_EQ(rowsOf(*f), (Rows{{2, 200, 0, 2, 200}}));
    EXPECT_EQ(f->getType(), Type::RAW16);
    EXPECT_EQ(f->getSequenceNum(), depth->getSequenceNum());

    // A threshold above a confidence removes that depth; one equal to it keeps it.
    const struct {
        float threshold;
        Rows kept;
    } cases[] = {{1000.0f, {{2, 0, 0, 2, 200}}}, {100.0f, {{2, 200, 0, 2, 200}}}};
    // At 1000 only the second pixel, with confidence 100, loses its depth. The last one has the
    // same depth of 200 but no amplitude, so its confidence is 65535 and it stays.
    for (const auto& t : cases) {
        auto config = std::make_shared<tavk::ToFDepthConfidenceFilterConfig>();
        config->confidenceThreshold = t.threshold;
        node->inputConfig.send(config);
        pairFor(depth, amplitude);  // the configuration may be taken after this pair
        std::tie(f, c) = pairFor(depth, amplitude);
        ASSERT_TRUE(f);
        EXPECT_EQ(rowsOf(*f), t.kept) << t.threshold;
    }
}

TEST_F(ToFConfidenceNode, Raw8InputsGiveRaw16OutputsAndMismatchedPairsAreRefused) {
    start(0.3f);
    const auto [f, c] = pairFor(frameOf({{2, 8, 50}, {0, 1, 255}}, Type::RAW8), frameOf({{100, 2, 1}, {9, 9, 9}}, Type::RAW8));
    for (const auto& frame : {f, c}) {
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->getType(), Type::RAW16);
        // Three pixels of two bytes make a row of 6 bytes, and two rows make 12: the outputs are
        // 16 bits wide and unpadded even for 8-bit inputs.
        EXPECT_EQ(frame->getStride(), 6u);
        EXPECT_EQ(frame->getData().size(), 12u);
    }
    // Fractions are cut, not rounded: 900 / sqrt(0.5) is 1272.79 and gives 1272, and 900 /
    // sqrt(127.5) is about 79.7 and gives 79.
    EXPECT_EQ(rowsOf(*c), (Rows{{10000, 100, 20}, {65535, 1272, 79}}));

    // An amplitude of another size is refused with a warning; the next pair is filtered.
    node->depth.send(frameOf({{2, 2}, {2, 2}}, Type::RAW16));
    node->amplitude.send(frameOf({{100, 100}}, Type::RAW16));
    EXPECT_TRUE(node->waitFor("warning DepthConfidenceFilter: amplitude frame of 2x1 does not match depth frame of 2x2; pair dropped"));
    // A correct result here shows that both frames of the refused pair were consumed; a leftover
    // one would be matched with a frame of this pair.
    const auto [f2, c2] = pairFor(frameOf({{2}}, Type::RAW16), frameOf({{100}}, Type::RAW16));
    ASSERT_TRUE(c2);
    EXPECT_EQ(rowsOf(*c2), (Rows{{10000}}));
}

// As written, the smallest confidence an integer pixel with some amplitude can have is
// 100 / sqrt(0.5 x 65535), about 0.55: above every preset's threshold, so presets keep all.
TEST(ToFConfidence, PresetThresholdsRemoveNothing) {
    cv::Mat depth(1, 65535, CV_16UC1), amplitude(1, 65535, CV_16UC1);
    for (int d = 1; d <= 65535; ++d) {
        depth.at<std::uint16_t>(0, d - 1) = static_cast<std::uint16_t>(d);
        // Odd depths get amplitude 1, so the deepest pixel, 65535, is the worst case with some
        // amplitude. Even depths have none and saturate.
        amplitude.at<std::uint16_t>(0, d - 1) = static_cast<std::uint16_t>(d % 2);  // 1, or none at all
    }
    for (const auto preset : {tavk::ImageFiltersPresetMode::TOF_LOW_RANGE, tavk::ImageFiltersPresetMode::TOF_MID_RANGE,
                              tavk::ImageFiltersPresetMode::TOF_HIGH_RANGE}) {
        tavk::ToFDepthConfidenceFilterConfig config;
        config.setProfilePreset(preset);
        // Calls the filter function directly, without node or pipeline, so a single call covers
        // every nonzero 16-bit depth.
        const auto out = tavk::impl::filterDepthByConfidence(*frameOf(depth, Type::RAW16), *frameOf(amplitude, Type::RAW16),
                                                             config.confidenceThreshold);
        EXPECT_TRUE(samePixels(pixelsOf(*out.filteredDepth), depth)) << config.confidenceThreshold;
    }
    EXPECT_EQ(errorOf([&] { tavk::impl::filterDepthByConfidence(*frameOf({{1}}, Type::RAW10), *frameOf({{1}}, Type::RAW16), 0.1f); }),
              "DepthConfidenceFilter: Unsupported frame type. Supported types are RAW8 and RAW16.");
}

TEST(ToFConfidence, DevicePlacementIsRefusedOnQrnc2Only) {
    // Without a device there is no platform to check, so the request for device placement is
    // accepted.
    auto free = std::make_shared<ToFDepthConfidenceFilter>();
    free->setRunOnHost(false);
    EXPECT_FALSE(free->runOnHost());
    tavk::test::ProfileSession qrnc2("qrnc2-stereo");
    auto onQrnc2 = ToFDepthConfidenceFilter::create(qrnc2.device);
    EXPECT_EQ(errorOf([&] { onQrnc2->setRunOnHost(false); }), "DepthConfidenceFilter: Running on device is not supported on QRNC2");
    // The refused call must leave the earlier placement in force.
    EXPECT_TRUE(onQrnc2->runOnHost());
    tavk::test::ProfileSession qrnc4("qrnc4-stereo");
    auto onQrnc4 = ToFDepthConfidenceFilter::create(qrnc4.device);
    onQrnc4->setRunOnHost(false);
    EXPECT_FALSE(onQrnc4->runOnHost());
}

}  // namespace
