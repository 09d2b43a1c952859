// HostCamera fed from an MJPG clip through the capture seam, and the real camera-0 path on a
// machine without a camera.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hostnodes/HostNodeFixtures.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/host/HostCamera.hpp"

namespace {

using tavk::ImgFrame;

// Runs HostCamera on a generated clip and checks number, type, size and mean colour of the frames
// it sends, together with the preview it shows. The clip replaces the camera through the capture
// opener, which is set before the node starts, and HostSeamsReset undoes this at the end. A second
// test leaves the opener alone and expects the node to fail.
TEST(HostCamera, SendsNumbered640x480RgbFrames) {
    tavk::test::HostSeamsReset reset;
    tavk::test::TempDir dir;
    const auto clip = dir / "clip.avi";
    tavk::test::writeClip(clip, 30, {320, 200});
    tavk::test::captureFromFile(clip);
    auto windows = std::make_shared<tavk::test::FakeWindows>();
    tavk::node::host::setWindowLayer(windows);

    tavk::Pipeline pipeline;
    auto camera = pipeline.create<tavk::node::HostCamera>();
    // Five frames taken and four queued leave most of the 30-frame clip unread, which the
    // isRunning check below relies on.
    auto output = camera->output.createOutputQueue(4, true);
    pipeline.start();
    for (int i = 0; i < 5; ++i) {
        auto frame = output->get<ImgFrame>();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->getSequenceNum(), i);
        EXPECT_EQ(frame->getType(), ImgFrame::Type::RGB888i);
        EXPECT_EQ(frame->getWidth(), 640u);
        EXPECT_EQ(frame->getHeight(), 480u);
        const cv::Mat bgr = frame->getCvFrame();  // back to BGR: the clip's colour, within JPEG loss
        const cv::Scalar mean = cv::mean(bgr);
        const cv::Scalar expected = tavk::test::clipColour(i);
        // Flat colours survive resizing, so the mean is enough. Frame 1 is (90, 170, 110) and
        // frame 2 has blue 140, so a skipped frame misses the tolerance of 6 by far.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], expected[c], 6.0) << "frame " << i << " channel " << c;
    }
    // The full queue holds the camera back, so the clip is not over yet.
    EXPECT_TRUE(pipeline.isRunning());
    pipeline.stop();
    const auto previews = windows->images("HostCameraPreview");
    // At least five, since the camera runs ahead of the reader.
    ASSERT_GE(previews.size(), 5u);
    EXPECT_EQ(previews[0].size(), cv::Size(640, 480));
}

TEST(HostCamera, WithoutACameraFailsAndStopsThePipeline) {
    if (std::filesystem::exists("/dev/video0")) GTEST_SKIP() << "this machine has a camera";
    tavk::test::HostSeamsReset reset;
    tavk::node::host::setWindowLayer(std::make_shared<tavk::test::FakeWindows>());
    tavk::Pipeline pipeline;
    auto camera = pipeline.create<tavk::node::HostCamera>();
    try {
        camera->run();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Couldn't open camera");
    }
    // The same failure again, now on the pipeline's side, where it has to end the run instead of
    // reaching the caller.
    pipeline.start();
    EXPECT_TRUE(tavk::test::eventually([&] { return !pipeline.isRunning(); }));
}

}  // namespace
