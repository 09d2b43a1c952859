// The Camera fed from a recording instead of its sensor: the replay node's size and rate in the
// properties (or the video file's), the frame type each platform's ISP takes, the link to
// "mockIsp", the build forms that take a replay node, and the pictures of a video made by the
// ffmpeg command reaching the application's queues through an emulated device.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include <opencv2/core.hpp>

#include "support/EmulatedSession.hpp"
#include "support/ErrorText.hpp"
#include "support/TempFiles.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/host/Replay.hpp"

namespace {

using namespace tavk;

// The recording: H.264, 160 x 96 at 15 fps, six frames. The left half is grey at a level that
// names the frame, the right half a constant red (BGR 60, 60, 220) that shows the channel order.
constexpr int kReplayWidth = 160;
constexpr int kReplayHeight = 96;
constexpr int kReplayFps = 15;
constexpr int kReplayFrames = 6;

int replayLevelOfFrame(std::int64_t frame) { return 40 + 30 * static_cast<int>(frame % kReplayFrames); }

void writeReplayTestVideo(const std::filesystem::path& path) {
    // geq's N is the frame number; X and W the column and the width.
    const auto half = [](int right) { return fmt::format("if(lt(X,W/2),40+30*N,{})", right); };
    const std::string command = fmt::format(
        "ffmpeg -v error -y -f lavfi -i \"nullsrc=s={}x{}:r={},format=gbrp,geq=r='{}':g='{}':b='{}'\" -frames:v {} "
        "-c:v libx264 -pix_fmt yuv420p '{}' </dev/null",
        kReplayWidth, kReplayHeight, kReplayFps, half(220), half(60), half(60), kReplayFrames, path.string());
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(path)) {
        throw std::runtime_error("ffmpeg could not write the test video: install it with scripts/install-deps.sh");
    }
}

// Mean BGR of the inner part of the left or right half, away from the edge between them.
cv::Scalar replayHalfMean(const cv::Mat& bgr, bool left) {
    const int w = bgr.cols, h = bgr.rows;
    const cv::Rect area(left ? w / 20 : w * 6 / 10, h / 10, w * 35 / 100, h * 8 / 10);
    return cv::mean(bgr(area));
}

bool linkedFromReplay(const node::ReplayVideo& replay, const node::Camera& camera) {
    for (const auto& connection : replay.out.getConnections()) {
        if (connection.input == &camera.mockIsp) return true;
    }
    return false;
}

class CameraReplay : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<test::TempDir>();
        video = *dir / "replay.mp4";
        writeReplayTestVideo(video);
        qrnc4 = std::make_unique<test::ProfileSession>("qrnc4-poe");
    }
    static void TearDownTestSuite() {
        qrnc4.reset();
        dir.reset();
    }
    static std::shared_ptr<node::ReplayVideo> replayOf(const std::filesystem::path& file) {
        auto replay = node::ReplayVideo::create();
        replay->setReplayVideoFile(file);
        return replay;
    }

    static std::unique_ptr<test::TempDir> dir;
    static std::filesystem::path video;
    static std::unique_ptr<test::ProfileSession> qrnc4;
};
std::unique_ptr<test::TempDir> CameraReplay::dir;
std::filesystem::path CameraReplay::video;
std::unique_ptr<test::ProfileSession> CameraReplay::qrnc4;

TEST_F(CameraReplay, MockIspTakesTheReplaySizeAndRateOrThoseOfTheVideoFile) {
    struct Case {
        const char* name;
        std::optional<std::tuple<int, int>> size;
        std::optional<float> fps;
        int width, height;
        float expectedFps;
    };
    const Case cases[] = {
        {"nothing set: the file's", {}, {}, kReplayWidth, kReplayHeight, kReplayFps},
        {"size and rate set", std::make_tuple(40, 30), 12.0f, 40, 30, 12.0f},
        {"width below 1: the file's", std::make_tuple(0, 30), 12.0f, kReplayWidth, kReplayHeight, kReplayFps},
        // The node's own rate, 0 while unset, goes with a set size.
        {"size without rate", std::make_tuple(40, 30), {}, 40, 30, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto replay = replayOf(video);
        if (c.size) replay->setSize(*c.size);
        if (c.fps) replay->setFps(*c.fps);
        auto camera = node::Camera::create(qrnc4->device);
        EXPECT_EQ(camera->setMockIsp(*replay), camera);
        EXPECT_EQ(camera->properties.mockIspWidth, c.width);
        EXPECT_EQ(camera->properties.mockIspHeight, c.height);
        EXPECT_FLOAT_EQ(camera->properties.mockIspFps, c.expectedFps);
        EXPECT_TRUE(linkedFromReplay(*replay, *camera));
        EXPECT_FALSE(camera->isBuilt()) << "setMockIsp does not build";
    }
}

TEST_F(CameraReplay, ReplayFramesTakeTheTypeOfThePlatformsIsp) {
    test::ProfileSession qrnc2("qrnc2-poe");
    Pipeline qrnc2Pipeline(qrnc2.device);
    struct Case {
        const char* name;
        std::shared_ptr<node::Camera> camera;
        ImgFrame::Type expected;
    };
    auto deviceless = std::make_shared<node::Camera>();
    qrnc2Pipeline.add(deviceless);
    const Case cases[] = {
        {"QRNC4 camera", node::Camera::create(qrnc4->device), ImgFrame::Type::NV12},
        {"QRNC2 camera", node::Camera::create(qrnc2.device), ImgFrame::Type::YUV420p},
        {"no own device: the pipeline's QRNC2", deviceless, ImgFrame::Type::YUV420p},
        {"no device anywhere: left alone", std::make_shared<node::Camera>(), ImgFrame::Type::BGR888i},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto replay = replayOf(video);
        if (c.camera == deviceless) qrnc2Pipeline.add(replay);
        replay->setOutFrameType(ImgFrame::Type::BGR888i);
        c.camera->setMockIsp(*replay);
        EXPECT_EQ(replay->getOutFrameType(), c.expected);
        EXPECT_TRUE(linkedFromReplay(*replay, *c.camera));
    }
}

TEST_F(CameraReplay, BuildWithAReplayNode) {
    // AUTO takes CAM_A of the profile; neither a sensor mode nor a rate is chosen.
    auto replay = replayOf(video);
    auto camera = node::Camera::create(qrnc4->device);
    EXPECT_EQ(camera->build(*replay), camera);
    EXPECT_EQ(camera->getBoardSocket(), CameraBoardSocket::CAM_A);
    EXPECT_EQ(camera->properties.resolutionWidth, -1);
    EXPECT_EQ(camera->properties.fps, -1.0f);
    EXPECT_EQ(camera->properties.mockIspWidth, kReplayWidth);
    EXPECT_TRUE(linkedFromReplay(*replay, *camera));
    EXPECT_EQ(test::errorOf([&] { camera->build(*replayOf(video)); }), "Camera node is already built");

    auto onC = node::Camera::create(qrnc4->device);
    auto replayC = replayOf(video);
    onC->build(CameraBoardSocket::CAM_C, *replayC);
    EXPECT_EQ(onC->getBoardSocket(), CameraBoardSocket::CAM_C);
    EXPECT_EQ(onC->getNodeRecordParams().name, "CameraCAM_C");
    EXPECT_TRUE(linkedFromReplay(*replayC, *onC));

    EXPECT_EQ(test::errorOf([&] { std::make_shared<node::Camera>()->build(*replayOf(video)); }),
              "Device pointer is not valid");
    EXPECT_EQ(test::errorOf([&] { node::Camera::create(qrnc4->device)->build(CameraBoardSocket::CAM_D, *replayOf(video)); }),
              "Camera socket not found on the connected device");
}

TEST_F(CameraReplay, AReplayThatCannotBeUsedIsRefusedAndLeavesTheNodeUnbuilt) {
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string error;
    };
    const Case cases[] = {
        {"no video path", {}, "ReplayVideo video path not set"},
        {"missing file, size unset", *dir / "missing.mp4", "Failed to open video file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = replayOf(c.file);
        auto camera = node::Camera::create(qrnc4->device);
        EXPECT_EQ(test::errorOfType<std::runtime_error>([&] { camera->setMockIsp(*bad); }), c.error);
        EXPECT_EQ(camera->properties.mockIspWidth, -1);
        EXPECT_EQ(camera->properties.mockIspFps, -1.0f);
        EXPECT_FALSE(camera->mockIsp.isConnected());

        EXPECT_EQ(test::errorOfType<std::runtime_error>([&] { camera->build(CameraBoardSocket::CAM_B, *bad); }), c.error);
        EXPECT_FALSE(camera->isBuilt());
        EXPECT_EQ(test::errorOf([&] { camera->getBoardSocket(); }),
                  "Camera node must be built before calling getBoardSocket()");
        EXPECT_FALSE(camera->mockIsp.isConnected());
        // Once the replay names a usable video the same node builds.
        auto good = replayOf(video);
        EXPECT_EQ(test::errorOf([&] { camera->build(CameraBoardSocket::CAM_B, *good); }), "no error");
        EXPECT_EQ(camera->getBoardSocket(), CameraBoardSocket::CAM_B);
        EXPECT_TRUE(linkedFromReplay(*good, *camera));
    }
}

// The device takes the replayed pictures in its ISP's type and serves every requested output
// from them: an NV12 output of the video's size (on QRNC4 the pictures as sent) and a smaller
// BGR output. Each picture shows the video frame its sequence number names, across the
// replay's loop back to the first frame.
TEST_F(CameraReplay, FramesOfARecordingReachTheHostQueuesThroughTheDevice) {
    struct Case {
        const char* profile;
        ImgFrame::Type ispType;
    };
    for (const auto& c : {Case{"qrnc4-poe", ImgFrame::Type::NV12}, Case{"qrnc2-poe", ImgFrame::Type::YUV420p}}) {
        SCOPED_TRACE(c.profile);
        test::ProfileSession session(c.profile);
        Pipeline p(session.device);
        auto replay = p.create<node::ReplayVideo>();
        replay->setReplayVideoFile(video);
        auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A, *replay);
        struct Stream {
            std::uint32_t width, height;
            ImgFrame::Type type;
            std::shared_ptr<MessageQueue> queue;
        };
        Stream streams[] = {{kReplayWidth, kReplayHeight, ImgFrame::Type::NV12, nullptr},
                            {80, 48, ImgFrame::Type::BGR888i, nullptr}};
        for (auto& s : streams) s.queue = camera->requestOutput({s.width, s.height}, s.type)->createOutputQueue(16, false);
        p.start();

        for (const auto& s : streams) {
            SCOPED_TRACE(ImgFrame::typeToString(s.type));
            std::int64_t previous = -1;
            // More frames than one pass holds: the loop's second pass continues the numbers.
            for (int k = 0; k < kReplayFrames + 3; ++k) {
                bool timedOut = false;
                const auto frame = s.queue->get<ImgFrame>(std::chrono::seconds(30), timedOut);
                ASSERT_FALSE(timedOut) << "frame " << k << " did not arrive";
                ASSERT_TRUE(frame);
                EXPECT_EQ(frame->getWidth(), s.width);
                EXPECT_EQ(frame->getHeight(), s.height);
                EXPECT_EQ(frame->getType(), s.type);
                EXPECT_GT(frame->getSequenceNum(), previous);
                previous = frame->getSequenceNum();
                const int level = replayLevelOfFrame(frame->getSequenceNum());
                const cv::Mat bgr = frame->getCvFrame();
                const auto left = replayHalfMean(bgr, true), right = replayHalfMean(bgr, false);
                for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(left[ch], level, 8.0) << "sequence " << previous;
                EXPECT_NEAR(right[0], 60.0, 12.0) << "sequence " << previous;
                EXPECT_NEAR(right[1], 60.0, 12.0) << "sequence " << previous;
                EXPECT_NEAR(right[2], 220.0, 12.0) << "sequence " << previous;
            }
            EXPECT_GT(previous, kReplayFrames - 1) << "the replay loops on";
        }
        const auto sent = session.emulated->firmware().pipeline().received(camera->id);
        ASSERT_FALSE(sent.empty());
        const auto first = std::dynamic_pointer_cast<ImgFrame>(sent.front());
        ASSERT_TRUE(first);
        EXPECT_EQ(first->getType(), c.ispType);
        EXPECT_EQ(first->getWidth(), static_cast<std::uint32_t>(kReplayWidth));
        EXPECT_EQ(first->getHeight(), static_cast<std::uint32_t>(kReplayHeight));
        EXPECT_EQ(camera->properties.mockIspFps, static_cast<float>(kReplayFps));
        p.stop();
        p.wait();
    }
}

}  // namespace
