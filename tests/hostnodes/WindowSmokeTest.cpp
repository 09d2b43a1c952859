// The real window layer under Qt's offscreen platform: two Display nodes and a HostCamera draw
// from their own threads through the one GUI thread, and the pipeline stops without hanging.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include <opencv2/core.hpp>

#include "hostnodes/HostNodeFixtures.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/host/Display.hpp"
#include "tavk/pipeline/node/host/HostCamera.hpp"

namespace {

using namespace std::chrono_literals;

TEST(DesktopWindows, TwoDisplaysAndAHostCameraRunTogetherOffscreen) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    tavk::test::HostSeamsReset reset;
    tavk::test::TempDir dir;
    const auto clip = dir / "clip.avi";
    tavk::test::writeClip(clip, 40, {320, 240});
    tavk::test::captureFromFile(clip);

    auto runner = std::async(std::launch::async, [&] {
        tavk::Pipeline pipeline;
        auto camera = pipeline.create<tavk::node::HostCamera>();
        auto cameraView = pipeline.create<tavk::node::Display>("camera");
        auto otherView = pipeline.create<tavk::node::Display>("other");
        camera->output.link(cameraView->input);
        auto input = otherView->input.createInputQueue(8, true);
        pipeline.start();
        for (int i = 0; i < 20; ++i) {
            auto frame = std::make_shared<tavk::ImgFrame>();
            frame->setCvFrame(cv::Mat(240, 320, CV_8UC3, cv::Scalar(0, 0, 8 * i)), tavk::ImgFrame::Type::BGR888i);
            input->send(frame);
        }
        // The clip ends after 40 frames and HostCamera's failure stops the pipeline.
        tavk::test::eventually([&] { return !pipeline.isRunning(); });
        pipeline.stop();
        pipeline.wait();
    });
    ASSERT_EQ(runner.wait_for(60s), std::future_status::ready) << "window threads hang";
    runner.get();
}

}  // namespace
