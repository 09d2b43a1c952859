// Camera -> ImageManip -> host queue against an emulated device: the node on the device (its
// default place) and the same node moved to the host give the same frames, byte for byte,
// with the same transformation back to the sensor.
#include <gtest/gtest.h>

#include <map>

#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/ImageManip.hpp"

using namespace tavk;
using namespace std::chrono_literals;

namespace {

class ImageManipOnDevice : public testing::Test {
protected:
    void SetUp() override {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load("qrnc4-poe");
        emulated = std::make_unique<emulator::EmulatedDevice>(options);
    }
    void TearDown() override {
        device.reset();
        emulated.reset();
    }

    struct Run {
        std::map<std::int64_t, std::shared_ptr<ImgFrame>> manipulated;  // by sequence number
        std::map<std::int64_t, std::shared_ptr<ImgFrame>> camera;
    };

    // Frames of the camera and of the ImageManip fed by it, with the node placed as asked; a
    // configuration sent at run time replaces the initial one after the first frames.
    Run run(bool onHost, const ImageManipConfig& initial, const ImageManipConfig* later = nullptr) {
        // Stopping a pipeline closes its device: each run connects anew.
        device = std::make_shared<Device>(DeviceInfo(emulated->address()));
        Pipeline p(device);
        auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
        auto manip = p.create<node::ImageManip>();
        manip->setRunOnHost(onHost);
        *manip->initialConfig = initial;
        auto* output = camera->requestOutput({640, 400}, ImgFrame::Type::NV12, ImgResizeMode::CROP, 15.0f);
        output->link(manip->inputImage);
        auto cameraFrames = output->createOutputQueue(32, false);
        auto frames = manip->out.createOutputQueue(32, false);
        auto configs = manip->inputConfig.createInputQueue();
        p.start();
        Run result;
        for (int i = 0; i < 10; ++i) {
            if (i == 3 && later) configs->send(std::make_shared<ImageManipConfig>(*later));
            bool timedOut = false;
            auto frame = frames->get<ImgFrame>(20s, timedOut);
            EXPECT_FALSE(timedOut);
            if (!frame) break;
            result.manipulated[frame->getSequenceNum()] = frame;
        }
        for (const auto& f : cameraFrames->tryGetAll<ImgFrame>()) result.camera[f->getSequenceNum()] = f;
        p.stop();
        return result;
    }

    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::shared_ptr<Device> device;
};

void expectSameFrame(const ImgFrame& a, const ImgFrame& b) {
    EXPECT_EQ(a.getType(), b.getType());
    EXPECT_EQ(a.getWidth(), b.getWidth());
    EXPECT_EQ(a.getHeight(), b.getHeight());
    EXPECT_EQ(a.getStride(), b.getStride());
    EXPECT_EQ(a.fb.p2Offset, b.fb.p2Offset);
    ASSERT_EQ(a.getData().size(), b.getData().size());
    EXPECT_TRUE(std::equal(a.getData().begin(), a.getData().end(), b.getData().begin()));
    EXPECT_EQ(a.transformation.getSize(), b.transformation.getSize());
    EXPECT_EQ(a.transformation.getSourceSize(), b.transformation.getSourceSize());
    EXPECT_EQ(a.transformation.getIntrinsicMatrix(), b.transformation.getIntrinsicMatrix());
}

TEST_F(ImageManipOnDevice, DeviceAndHostPlacementGiveTheSameFrames) {
    ImageManipConfig config;
    config.addCrop(40, 20, 480, 360)
        .setOutputSize(240, 180, ImageManipConfig::ResizeMode::STRETCH)
        .setFrameType(ImgFrame::Type::BGR888i);
    ImageManipConfig later;
    later.addRotateDeg(90).setFrameType(ImgFrame::Type::GRAY8);

    const Run onDevice = run(false, config, &later);
    const Run onHost = run(true, config, &later);
    ASSERT_FALSE(onDevice.manipulated.empty());
    ASSERT_FALSE(onHost.manipulated.empty());

    std::size_t compared = 0, rotated = 0;
    for (const auto& [sequence, frame] : onDevice.manipulated) {
        const auto other = onHost.manipulated.find(sequence);
        // The run-time configuration may reach the two runs at different frames.
        if (other == onHost.manipulated.end() || other->second->getType() != frame->getType()) continue;
        SCOPED_TRACE(sequence);
        ++compared;
        expectSameFrame(*frame, *other->second);
        if (frame->getType() == ImgFrame::Type::GRAY8) ++rotated;
    }
    EXPECT_GE(compared, 3u) << "frames of equal sequence numbers in both runs";
    EXPECT_GE(rotated, 1u) << "the configuration sent at run time reached both placements";

    // The first frames: a 480 x 360 window at (40, 20), halved, as BGR; the intrinsics follow.
    const auto& first = *onDevice.manipulated.begin()->second;
    EXPECT_EQ(first.getType(), ImgFrame::Type::BGR888i);
    EXPECT_EQ(std::make_pair(first.getWidth(), first.getHeight()), std::make_pair(240u, 180u));
    const auto camera = onHost.camera.find(onHost.manipulated.begin()->first);
    ASSERT_NE(camera, onHost.camera.end());
    const auto k = camera->second->transformation.getIntrinsicMatrix();
    const auto m = onHost.manipulated.begin()->second->transformation.getIntrinsicMatrix();
    EXPECT_NEAR(m[0][0], k[0][0] / 2, 1e-3);
    EXPECT_NEAR(m[0][2], (k[0][2] - 40) / 2, 1e-3);
    EXPECT_NEAR(m[1][2], (k[1][2] - 20) / 2, 1e-3);
}

}  // namespace
