// Camera frames from the emulated device to the application's queues, through a pipeline the
// application describes with the camera nodes: order, time, transformation and pixels (against
// the scene rendered independently, compared after OpenCV's own conversions), and a camera
// control from an input queue that reaches the device and changes later frames.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "support/SanitizerSlowdown.hpp"
#include "support/SceneFrames.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/CameraControl.hpp"
#include "tavk/pipeline/datatype/StreamPacketMemory.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/ColorCamera.hpp"
#include "tavk/pipeline/node/MonoCamera.hpp"

using namespace tavk;
using namespace std::chrono_literals;

namespace {

// Runs each test against a fresh emulated device, and holds the helpers that fetch a frame and
// score it against the rendered scene. The pipeline is a local of the test body, so it is already
// gone when TearDown drops the device and then the emulator.
class CameraEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load("qrnc4-poe");
        emulated = std::make_unique<emulator::EmulatedDevice>(options);
        device = std::make_shared<Device>(DeviceInfo(emulated->address()));
    }
    void TearDown() override {
        // The host's connection is dropped before the emulator that serves it. With the two lines
        // swapped, the device would be left holding a link whose other end has disappeared.
        device.reset();
        emulated.reset();
    }

    // Waits up to 20 s. A timeout is recorded as a failure but does not end the test, so callers
    // check the returned pointer before they use it.
    static std::shared_ptr<ImgFrame> next(MessageQueue& queue) {
        bool timedOut = false;
        auto frame = queue.get<ImgFrame>(20s, timedOut);
        EXPECT_FALSE(timedOut);
        return frame;
    }
    // The scene at the frame's time (sequence / fps) through the frame's own intrinsics.
    static double psnr(const ImgFrame& frame, double fps, int brightness = 0, bool mono = false) {
        // The scene moves, so the expected picture depends on the time: frame 15 at 30 fps is
        // compared with the scene at 0.5 s. The rate passed in must therefore be the one the
        // camera was asked for, or the wrong moment is rendered.
        auto expected = testsupport::expectedBgr(emulator::Scene::standard(), testsupport::intrinsicsOf(frame),
                                                 static_cast<int>(frame.getWidth()),
                                                 static_cast<int>(frame.getHeight()),
                                                 static_cast<double>(frame.getSequenceNum()) / fps, brightness);
        // A mono frame has no colour to compare, so the expected picture goes through grey and
        // back to three equal channels. That keeps its shape the same as that of the received
        // picture.
        if (mono) {
            cv::Mat gray;
            cv::cvtColor(expected, gray, cv::COLOR_BGR2GRAY);
            cv::cvtColor(gray, expected, cv::COLOR_GRAY2BGR);
        }
        const auto received = testsupport::frameAsBgr(frame);
        EXPECT_FALSE(received.empty());
        // An empty picture scores 0, which fails each caller's 40 dB bound, and the PSNR call is
        // not made with mismatched sizes.
        return received.empty() ? 0.0 : cv::PSNR(expected, received);
    }

    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::shared_ptr<Device> device;
};

TEST_F(CameraEndToEnd, FramesReachTheQueueInOrderWithTheirTransformationAndTheScenesPixels) {
    // A sensor holds only a few frames for a consumer that is late, as the host's reader that
    // starts after the device's pipeline is: sanitizer builds, several times slower, run the
    // camera slower by that factor, so that the same few frames give the host as many times longer.
    const double fps = 30.0 / testsupport::sanitizerSlowdown;
    Pipeline p(device);
    auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
    auto frames = camera->requestOutput({640, 400}, ImgFrame::Type::NV12, ImgResizeMode::CROP, static_cast<float>(fps))
                      ->createOutputQueue();
    p.start();

    std::vector<std::shared_ptr<ImgFrame>> received;
    for (int i = 0; i < 8; ++i) {
        received.push_back(next(*frames));
        ASSERT_TRUE(received.back()) << "frame " << i;
    }
    const auto& first = *received.front();
    // Numbers are compared with those of the first frame received, not with zero, because the host
    // may start reading after the device has produced some frames. The steps of exactly one show
    // that nothing was lost or swapped in between.
    for (std::size_t i = 0; i < received.size(); ++i) {
        const auto& frame = *received[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(frame.getSequenceNum(), first.getSequenceNum() + static_cast<std::int64_t>(i));
        EXPECT_EQ(frame.getType(), ImgFrame::Type::NV12);
        EXPECT_EQ(std::make_pair(frame.getWidth(), frame.getHeight()), std::make_pair(640u, 400u));
        EXPECT_EQ(frame.getInstanceNum(), 0u);
        if (i > 0) {
            // Both the device's clock and the host's must move strictly forward, so two frames
            // that share a timestamp fail too.
            EXPECT_GT(frame.getTimestampDevice(), received[i - 1]->getTimestampDevice());
            EXPECT_GT(frame.getTimestamp(), received[i - 1]->getTimestamp());
        }
        EXPECT_GE(psnr(frame, fps), 40.0);
    }
    // CAM_A's calibration at 4056 x 3040, scaled to 640 wide (480 rows) and cropped to the middle 400.
    std::ifstream file(emulator::DeviceProfile::profileDirectory() + "/qrnc4-poe.json");
    // The first entry of the camera data is a pair, and its second element holds the calibration
    // itself. The expected values come straight from the profile file, independent of what the
    // device reports.
    const auto calibration = nlohmann::json::parse(file).at("firmware").at("calibration").at("cameraData").at(0).at(1);
    const auto m = calibration.at("intrinsicMatrix");
    // The scale is about 0.1578, which turns 3040 rows into 479.68. Cropping these to 400 takes
    // (479.68 - 400) / 2, about 39.84 rows, off the top.
    const double scale = 640.0 / 4056.0;
    const double cropTop = (3040.0 * scale - 400.0) / 2.0;
    const auto k = testsupport::intrinsicsOf(first);
    EXPECT_NEAR(k.fx, m[0][0].get<double>() * scale, 0.01);
    EXPECT_NEAR(k.fy, m[1][1].get<double>() * scale, 0.01);
    EXPECT_NEAR(k.cx, m[0][2].get<double>() * scale, 0.01);
    // Cropping at the top moves the principal point up by the same number of rows and leaves the
    // other three values alone. The crop offset is not a whole number, so this tolerance is wider,
    // with room for a crop that starts on a whole row.
    EXPECT_NEAR(k.cy, m[1][2].get<double>() * scale - cropTop, 0.5);
    EXPECT_EQ(first.transformation.getSourceSize(), (std::pair<std::uint64_t, std::uint64_t>{4056, 3040}));
    EXPECT_EQ(first.transformation.getSize(), (std::pair<std::uint64_t, std::uint64_t>{640, 400}));
    // The payload is the packet the link read from the socket, not a copy of it.
    const auto packet = std::dynamic_pointer_cast<StreamPacketMemory>(first.data);
    ASSERT_TRUE(packet);
    // Equal addresses prove that both views share one block of memory; equal content would also be
    // true of a copy.
    EXPECT_EQ(first.getData().data(), packet->getData().data());
    // NV12 has one byte of luma per pixel and half as much again for chroma: 640 x 400 x 3 / 2 =
    // 384000 bytes, with no padding between rows.
    EXPECT_EQ(first.getData().size(), 640u * 400u * 3u / 2u);
    p.stop();
}

TEST_F(CameraEndToEnd, AControlFromAnInputQueueReachesTheDeviceAndChangesLaterFrames) {
    Pipeline p(device);
    auto camera = p.create<node::Camera>()->build();
    auto frames = camera->requestOutput({320, 200}, ImgFrame::Type::BGR888i, ImgResizeMode::CROP, 30.0f)->createOutputQueue(4, false);
    auto controls = camera->inputControl.createInputQueue();
    p.start();
    // A frame that arrives before the control is sent shows that the camera already streams, so
    // the change below is made to a running camera.
    ASSERT_TRUE(next(*frames));

    CameraControl control;
    control.setManualExposure(std::chrono::microseconds(8000), 800);
    control.setBrightness(3);
    controls->send(std::make_shared<CameraControl>(control));
    auto& runtime = emulated->firmware().pipeline();
    // The control travels on its own stream, so the test has to wait until the runtime has
    // recorded one message for this camera. Without the wait, the access to element 0 could come
    // too early and throw.
    ASSERT_TRUE(runtime.waitForReceived(camera->id, 1, 10s));
    const auto arrived = std::dynamic_pointer_cast<CameraControl>(runtime.received(camera->id).at(0));
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->expManual.exposureTimeUs, 8000u);
    EXPECT_EQ(arrived->expManual.sensitivityIso, 800u);

    std::shared_ptr<ImgFrame> later;
    // Frames taken before the control are still on their way, so the loop skips ahead to the first
    // one with the new exposure. Sixty frames are about 2 s at 30 fps; if none matches, the last
    // frame fails the checks below.
    for (int i = 0; i < 60 && !(later && later->getExposureTime() == 8000us); ++i) later = next(*frames);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->getExposureTime(), 8000us);
    EXPECT_EQ(later->getSensitivity(), 800);
    // The brightness step has to go into the expected picture as well, since the comparison is
    // against the scene as the changed camera shows it.
    EXPECT_GE(psnr(*later, 30.0, 3), 40.0) << "brighter by three steps";
    p.stop();
}

TEST_F(CameraEndToEnd, OlderCameraNodesDeliverTheSizesTheyPredict) {
    Pipeline p(device);
    auto color = p.create<node::ColorCamera>();
    color->setBoardSocket(CameraBoardSocket::CAM_A);
    color->setResolution(ColorCameraProperties::SensorResolution::RES_1920X1080);
    color->setPreviewSize(300, 300);
    color->setPreviewType(ImgFrame::Type::BGR888i);
    color->setColorOrder(ColorCameraProperties::ColorOrder::RGB);
    color->setFps(15.0f);
    // 1920 / 3 = 640 and 1080 / 3 = 360, the video size checked below.
    color->setIspScale(1, 3);  // video derived from the sensor mode: 640 x 360
    auto mono = p.create<node::MonoCamera>();
    mono->setBoardSocket(CameraBoardSocket::CAM_C);
    mono->setResolution(MonoCameraProperties::SensorResolution::RES_640X400);
    mono->setFps(15.0f);
    // One frame is read from each of the three queues. They are small and do not block, so the
    // frames nobody reads cannot hold up the other streams.
    auto preview = color->preview.createOutputQueue(4, false);
    auto video = color->video.createOutputQueue(4, false);
    auto out = mono->out.createOutputQueue(4, false);
    p.start();

    const auto pv = next(*preview);
    const auto vi = next(*video);
    const auto mo = next(*out);
    ASSERT_TRUE(pv && vi && mo);
    // The preview type was set to BGR, but the colour order set after it asks for RGB, and the
    // delivered frames follow the order.
    EXPECT_EQ(pv->getType(), ImgFrame::Type::RGB888i);
    EXPECT_EQ(std::make_tuple(static_cast<int>(pv->getWidth()), static_cast<int>(pv->getHeight())), color->getPreviewSize());
    EXPECT_EQ(std::make_tuple(static_cast<int>(vi->getWidth()), static_cast<int>(vi->getHeight())), color->getVideoSize());
    EXPECT_EQ(color->getVideoSize(), std::make_tuple(640, 360));
    EXPECT_EQ(std::make_tuple(static_cast<int>(mo->getWidth()), static_cast<int>(mo->getHeight())), mono->getResolutionSize());
    // CAM_C is socket 2, and the frame carries the number of the socket it came from.
    EXPECT_EQ(mo->getInstanceNum(), 2u);
    EXPECT_GE(psnr(*pv, 15.0), 40.0);
    EXPECT_GE(psnr(*vi, 15.0), 40.0);
    EXPECT_GE(psnr(*mo, 15.0, 0, true), 40.0);
    p.stop();
}

}  // namespace
