// Display with a fake window layer and an injected clock: what is drawn, the frame rate and
// latency readings, and the q key.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hostnodes/HostNodeFixtures.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/host/Display.hpp"

namespace {

using namespace std::chrono_literals;
using tavk::ImgFrame;
using tavk::test::FakeWindows;

// Feeds frames to a Display node through an input queue and checks what reaches a recording window
// layer, so no real window is opened. DisplayChain installs that layer, builds a one-node pipeline
// and stops it on teardown. Expected pictures are rendered here with the same OpenCV text calls
// and compared pixel for pixel, which works because the clock is scripted and the readings are
// therefore exact. The case without a desktop bypasses the chain and calls the node's run
// directly.
cv::Mat colourImage() {
    cv::Mat bgr(120, 200, CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(x, 2 * y, 255 - x);
    return bgr;
}

/// The BGR image with the overlay Display draws.
cv::Mat withOverlay(const cv::Mat& bgr, const std::string& fps, long long latencyMs) {
    // putText draws in place and copies of a cv::Mat share pixels, so without the clone the
    // overlay would spoil `bgr` for the next comparison.
    cv::Mat image = bgr.clone();
    cv::putText(image, "FPS: " + fps, {10, 30}, cv::FONT_HERSHEY_SIMPLEX, 1.0, {0, 255, 0}, 2, cv::LINE_8);
    cv::putText(image, fmt::format("Latency: {}ms", latencyMs), {10, 60}, cv::FONT_HERSHEY_SIMPLEX, 1.0, {0, 255, 0}, 2,
                cv::LINE_8);
    return image;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    // Size and type are tested first because cv::norm throws when they differ. A largest
    // difference of 0 means that every channel of every pixel is equal.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

struct DisplayChain {
    // Declared first, so destroyed last: the seams are restored only after the destructor has
    // stopped the pipeline and the members below are gone.
    tavk::test::HostSeamsReset reset;
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    tavk::Pipeline pipeline;
    std::shared_ptr<tavk::node::Display> display;
    std::shared_ptr<tavk::InputQueue> input;

    DisplayChain() {
        tavk::node::host::setWindowLayer(windows);
        display = pipeline.create<tavk::node::Display>("preview");
        // Room for 64 messages, more than the 31 that the longest test sends.
        input = display->input.createInputQueue(64, true);
    }
    ~DisplayChain() { pipeline.stop(); }
};

TEST(Display, NodeAnswers) {
    tavk::Pipeline pipeline;
    auto display = pipeline.create<tavk::node::Display>("w");
    EXPECT_STREQ(display->getName(), "HostNode");
    EXPECT_EQ(display->input.getName(), "_HostNode_input_0");
    EXPECT_TRUE(display->runOnHost());
    EXPECT_FALSE(display->isSourceNode());
    EXPECT_EQ(display->input.getMaxSize(), 3u);
}

// 30 frames at 20 fps (50 ms apart by the injected clock), after one message that is no frame.
TEST(Display, DrawsFrameRateAndLatencyOverCorrectColours) {
    DisplayChain chain;
    const auto start = std::chrono::steady_clock::time_point(100s);
    std::atomic<int> ticks{0};
    // Reading number i returns start + 50 ms x i, so the expected values hold only if the node
    // reads the clock once per drawn frame.
    tavk::node::host::setHostClock([&] { return start + 50ms * ticks++; });

    chain.pipeline.start();
    // Had this buffer used up a clock reading, the first frame would show a latency of 57 ms
    // instead of 7.
    chain.input->send(std::make_shared<tavk::Buffer>());
    const cv::Mat bgr = colourImage();
    for (int i = 0; i < 30; ++i) {
        auto frame = std::make_shared<ImgFrame>();
        frame->setCvFrame(bgr, ImgFrame::Type::RGB888i);
        frame->setTimestamp(start + 50ms * i - 7ms);  // 7 ms old when shown
        chain.input->send(frame);
    }
    ASSERT_TRUE(chain.windows->waitForImages("preview", 30));
    const auto images = chain.windows->images("preview");
    ASSERT_EQ(images.size(), 30u);  // nothing drawn for the buffer
    EXPECT_TRUE(same(images[0], withOverlay(bgr, "0.00", 7)));
    // Thirty frames span only 29 intervals, 1.45 s, so the reading is 20.69 and not 20.
    const float fps = 30.0f / (static_cast<float>(1450000000) / 1e9f);  // 30 / (29 / 20)
    EXPECT_EQ(fmt::format("{:.2f}", fps), "20.69");
    EXPECT_TRUE(same(images[29], withOverlay(bgr, "20.69", 7)));
    EXPECT_TRUE(chain.pipeline.isRunning());
}

TEST(Display, LowerCaseQStopsThePipelineUpperCaseDoesNot) {
    DisplayChain chain;
    chain.pipeline.start();
    auto frame = std::make_shared<ImgFrame>();
    frame->setCvFrame(cv::Mat(40, 40, CV_8UC3, cv::Scalar(1, 2, 3)), ImgFrame::Type::BGR888i);

    chain.windows->pressKey('Q');
    chain.input->send(frame);
    ASSERT_TRUE(chain.windows->waitForImages("preview", 1));
    // A second image shows that the node went on working after the round in which 'Q' was waiting.
    chain.input->send(frame);
    ASSERT_TRUE(chain.windows->waitForImages("preview", 2));
    EXPECT_TRUE(chain.pipeline.isRunning());

    chain.windows->pressKey('q');
    chain.input->send(frame);
    EXPECT_TRUE(tavk::test::eventually([&] { return !chain.pipeline.isRunning(); }));
}

TEST(Display, FailsAtStartWithoutADisplay) {
    tavk::test::HostSeamsReset reset;
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        // nullopt records a variable that was not set, so the restore loop leaves it unset instead
        // of creating an empty one.
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        unsetenv(name);
    }
    tavk::Pipeline pipeline;
    auto display = pipeline.create<tavk::node::Display>("headless");
    try {
        // Called on the test's own thread, so the exception arrives in the catch below.
        // ADD_FAILURE does not return, which lets the environment be restored even when nothing is
        // thrown.
        display->run();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("No desktop display"), std::string::npos) << e.what();
    }
    for (const auto& [name, value] : saved)
        if (value) setenv(name.c_str(), value->c_str(), 1);
}

}  // namespace
