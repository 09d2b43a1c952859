// The ImageFilters node on the host: passthrough, chains built and updated by configuration
// messages, bad messages and frames dropped with a warning, and the failures that end it.
#include <gtest/gtest.h>

#include "DepthFrames.hpp"
#include "depth/filters/FilterChain.hpp"
#include "support/NodeLog.hpp"
#include "tavk/emulator/scene/DepthSequence.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImageFiltersConfig.hpp"
#include "tavk/pipeline/node/ImageFilters.hpp"

namespace {

using namespace depthframes;
using namespace std::chrono_literals;
using tavk::ImageFiltersConfig;
using tavk::MessageQueue;
using tavk::Pipeline;
using tavk::node::ImageFilters;
using testsupport::Logged;
namespace params = tavk::filters::params;
using Persistency = params::TemporalFilter::PersistencyMode;

params::TemporalFilter persisting() {
    params::TemporalFilter p;
    p.enable = true;
    p.persistencyMode = Persistency::PERSISTENCY_INDEFINITELY;
    p.alpha = 0.5f;
    p.delta = 10;
    return p;
}

class ImageFiltersNode : public testing::Test {
protected:
    void start(std::vector<tavk::FilterParams> chain = {}, std::vector<std::int32_t> indices = {}) {
        node->initialConfig->filterParams = std::move(chain);
        node->initialConfig->filterIndices = std::move(indices);
        p.add(node);
        out = node->output.createOutputQueue(8, true);
        p.start();
    }
    std::shared_ptr<ImgFrame> next() {
        bool timedOut = false;
        auto frame = out->get<ImgFrame>(20s, timedOut);
        EXPECT_FALSE(timedOut);
        return frame;
    }
    int pixelAfter(int value) {
        node->input.send(frameOf({{value}}, Type::RAW16));
        const auto frame = next();
        return frame ? rowsOf(*frame)[0][0] : -1;
    }
    void TearDown() override { p.stop(); }

    Pipeline p{false};
    std::shared_ptr<Logged<ImageFilters>> node = std::make_shared<Logged<ImageFilters>>();
    std::shared_ptr<MessageQueue> out;
};

TEST_F(ImageFiltersNode, EmptyChainForwardsTheVeryFrame) {
    start();
    const auto frame = frameOf({{1, 2, 3}}, Type::RAW16);
    node->input.send(frame);
    EXPECT_EQ(next(), frame);
    EXPECT_TRUE(node->waitFor("ImageFilters running on host."));
    EXPECT_TRUE(node->waitFor("Created a new filter pipeline with 0 filters. Is passthrough: true."));
}

TEST_F(ImageFiltersNode, FiltersACopyAndGoesOnAfterBadMessagesAndFrames) {
    start({params::MedianFilter::KERNEL_3x3});
    const auto frame = frameOf(cv::Mat(4, 4, CV_16UC1, cv::Scalar(7)), Type::RAW16);
    frame->getData()[0] = 0xFF;  // an outlier the median removes
    const auto before = bytesOf(frame);
    node->input.send(frame);
    const auto filtered = next();
    ASSERT_TRUE(filtered);
    EXPECT_NE(filtered, frame);
    EXPECT_EQ(bytesOf(frame), before);  // other receivers never see the filtering
    EXPECT_TRUE(samePixels(pixelsOf(*filtered), cv::Mat(4, 4, CV_16UC1, cv::Scalar(7))));

    // A message that is not a frame, and a frame whose payload is short: warned and dropped.
    node->input.send(std::make_shared<tavk::Buffer>());
    auto shortFrame = frameOf(cv::Mat(4, 4, CV_16UC1, cv::Scalar(7)), Type::RAW16, 2);
    shortFrame->setData(std::vector<std::uint8_t>(20));
    node->input.send(shortFrame);
    EXPECT_TRUE(node->waitFor("warning ImageFilters: Input frame is nullptr"));
    EXPECT_TRUE(node->waitFor("warning ImageFilters: MedianFilter: payload of 20 bytes is shorter than 4 rows of stride 10; frame dropped"));
    const auto good = frameOf({{5, 5}}, Type::RAW16);
    node->input.send(good);
    const auto after = next();
    ASSERT_TRUE(after);
    EXPECT_EQ(rowsOf(*after), rowsOf(*good));
}

TEST_F(ImageFiltersNode, UpdatesSkipInvalidIndicesAndANewChainStartsWithoutHistory) {
    start({persisting(), params::MedianFilter::MEDIAN_OFF});
    EXPECT_EQ(pixelAfter(200), 200);
    EXPECT_EQ(pixelAfter(0), 200);  // persisted

    ImageFiltersConfig update;
    // Index 5 is skipped with its entry (a median: applied to the temporal filter it would fail).
    update.updateFilterAtIndex(5, params::MedianFilter::KERNEL_3x3).updateFilterAtIndex(0, persisting());
    node->inputConfig.send(std::make_shared<ImageFiltersConfig>(update));
    // Configuration is taken before a frame is read: the first frame after it may still see the
    // old chain; the one after that sees the update.
    pixelAfter(0);
    EXPECT_EQ(pixelAfter(0), 200);  // same settings: the history survives
    EXPECT_TRUE(node->waitFor("warning ImageFilters: Invalid filter index: 5. Should be in range [0, 2)"));
    EXPECT_TRUE(node->waitFor("Updating existing filter pipeline. New pipeline is TemporalFilter("));

    ImageFiltersConfig chain;
    chain.insertFilter(persisting());
    node->inputConfig.send(std::make_shared<ImageFiltersConfig>(chain));
    pixelAfter(0);
    EXPECT_EQ(pixelAfter(0), 0);  // a new temporal filter remembers nothing
    EXPECT_TRUE(node->waitFor("Creating a new filter pipeline. New pipeline is TemporalFilter("));
}

TEST_F(ImageFiltersNode, PaddedRowsAndSizeChangesMidStream) {
    start(tavk::ImageFiltersConfig().setProfilePreset(tavk::ImageFiltersPresetMode::TOF_HIGH_RANGE).filterParams);
    tavk::impl::FilterChain reference(nullptr);
    reference.reset(node->initialConfig->filterParams);
    const struct {
        int width, height;
        std::uint32_t pad;
    } shapes[] = {{32, 24, 6}, {32, 24, 0}, {80, 60, 10}, {16, 16, 2}, {80, 60, 0}};
    std::uint32_t index = 0;
    for (const auto& s : shapes) {
        const auto frame = frameOf(tavk::emulator::scene::depthSequenceFrame(index++, s.width, s.height).depth, Type::RAW16, s.pad);
        node->input.send(frame);
        const auto got = next();
        ASSERT_TRUE(got);
        const auto expected = reference.run(frame);
        EXPECT_EQ(bytesOf(got), bytesOf(expected)) << s.width << "x" << s.height;
        EXPECT_TRUE(paddingKept(*got));
    }
}

TEST_F(ImageFiltersNode, AnUpdateWithTheWrongKindEndsTheLoop) {
    start({params::MedianFilter::KERNEL_3x3});
    ImageFiltersConfig update;
    update.updateFilterAtIndex(0, persisting());
    node->inputConfig.send(std::make_shared<ImageFiltersConfig>(update));
    // The loop takes the update before the frame it reads next and ends there, closing its
    // input: a frame sent after that is refused, which is the same end.
    for (int i = 0; i < 2; ++i) {
        try {
            node->input.send(frameOf({{1}}, Type::RAW16));
        } catch (const MessageQueue::QueueException&) {
            break;
        }
    }
    EXPECT_TRUE(node->waitFor("Exception message: Invalid filter params. Expected MedianFilterParams, got 3"));
}

TEST(ImageFiltersStart, AnInitialUpdateIsRefused) {
    Pipeline p(false);
    auto node = std::make_shared<Logged<ImageFilters>>();
    node->initialConfig->updateFilterAtIndex(0, params::MedianFilter::KERNEL_3x3);
    p.add(node);
    p.start();
    EXPECT_TRUE(node->waitFor(
        "Exception message: Initial config must describe a new filter pipeline, not an update to it."));
    p.stop();
}

}  // namespace
