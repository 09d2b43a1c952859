// The emulated cameras through the runtime: a hand-made device schema links a camera's outputs
// to ZiprailOut streams that the test reads as the host does. Frames are checked for order,
// time, transformation and pixels (against the scene rendered independently, PSNR through
// OpenCV's conversions); controls arrive through a ZiprailIn and change later frames.
#include <cmath>
#include <fstream>

#include <opencv2/core.hpp>

#include "emulator/RuntimeFixture.hpp"
#include "support/SanitizerSlowdown.hpp"
#include "support/SceneFrames.hpp"
#include "tavk/pipeline/datatype/CameraControl.hpp"
#include "tavk/properties/CameraProperties.hpp"
#include "tavk/properties/SystemProperties.hpp"
#include "tavk/serialization/Wire.hpp"

namespace {

using namespace tavk;
using namespace std::chrono_literals;
using emulatortest::RuntimeTest;

// The node keeps only the id, the name and the serialized bytes, not the Record type. The name is
// therefore all that says how the bytes are to be read, and it has to fit the record passed with
// it.
template <class Record>
NodeObjInfo nodeOf(std::int64_t id, const std::string& name, const Record& properties) {
    NodeObjInfo node;
    node.id = id;
    node.name = name;
    node.properties = utility::serializeToWire(properties);
    return node;
}

// Size and rate are fixed values, not ranges, so the tests can compare frames with exact numbers.
// An empty type goes into the capability as it is and asks for no particular format.
ImgFrameCapability request(std::uint32_t width, std::uint32_t height, std::optional<ImgFrame::Type> type, float fps,
                           ImgResizeMode mode = ImgResizeMode::CROP) {
    ImgFrameCapability capability;
    capability.size.fixed({width, height});
    capability.fps.fixed(fps);
    capability.type = type;
    capability.resizeMode = mode;
    return capability;
}

// Camera (id 1) with these requests; output i goes to ZiprailOut id 10 + i on stream "cam<i>";
// a ZiprailIn (id 2, stream "control") feeds "inputControl".
PipelineSchema cameraSchema(const std::string& nodeName, const std::vector<std::pair<std::string, std::string>>& ports,
                            const std::vector<std::uint8_t>& cameraProperties) {
    PipelineSchema schema;
    NodeObjInfo camera;
    camera.id = 1;
    camera.name = nodeName;
    camera.properties = cameraProperties;
    schema.nodes[1] = camera;
    internal::ZiprailInProperties control;
    control.streamName = "control";
    schema.nodes[2] = nodeOf(2, "ZiprailIn", control);
    // A connection reads as source id, group, output, then target id, group, input. Here "out" of
    // node 2 feeds "inputControl" of node 1, and neither port is in a group.
    schema.connections.push_back({2, "", "out", 1, "", "inputControl"});
    for (std::size_t i = 0; i < ports.size(); ++i) {
        internal::ZiprailOutProperties out;
        out.streamName = "cam" + std::to_string(i);
        // Ids from 10 up stay clear of the camera (1) and the control input (2). Two ports give
        // nodes 10 and 11 on streams "cam0" and "cam1".
        const auto id = static_cast<std::int64_t>(10 + i);
        schema.nodes[id] = nodeOf(id, "ZiprailOut", out);
        // Each port is a pair of group and output name, such as "dynamicOutputs" and "0", or an
        // empty group and "preview". The order of the ports alone decides which stream carries
        // which output.
        schema.connections.push_back({1, ports[i].first, ports[i].second, id, "", "in"});
    }
    return schema;
}

// Request i becomes output "i" of the group "dynamicOutputs", so stream "cam<i>" carries the
// answer to outputRequests[i].
PipelineSchema cameraSchema(const CameraProperties& properties) {
    std::vector<std::pair<std::string, std::string>> ports;
    for (std::size_t i = 0; i < properties.outputRequests.size(); ++i) ports.emplace_back("dynamicOutputs", std::to_string(i));
    return cameraSchema("Camera", ports, utility::serializeToWire(properties));
}

class CameraTest : public RuntimeTest {
protected:
    // The cast gives null when the message is not an ImgFrame, so callers assert on the result
    // before they use it.
    std::shared_ptr<ImgFrame> nextFrame(ZiprailStream& stream) {
        auto reader = readerOf(stream);
        return std::dynamic_pointer_cast<ImgFrame>(reader.read());
    }
    // The scene's time comes from the sequence number, not from a timestamp: frame 3 at 30 frames
    // a second is compared with the scene at 0.1 s. So fps must be the rate the camera was asked
    // for. The scene is rendered with the intrinsics the frame itself reports, so pixels that do
    // not fit those intrinsics lower the result as well.
    double psnrAgainstScene(const ImgFrame& frame, double fps, int brightness = 0) {
        const auto expected = testsupport::expectedBgr(emulator::Scene::standard(), testsupport::intrinsicsOf(frame),
                                                       static_cast<int>(frame.getWidth()),
                                                       static_cast<int>(frame.getHeight()),
                                                       frame.getSequenceNum() / fps, brightness);
        const auto received = testsupport::frameAsBgr(frame);
        EXPECT_FALSE(received.empty());
        // EXPECT_FALSE records the failure but does not leave the function, and PSNR needs two
        // images of the same size. Returning 0.0 also keeps the caller's 40 dB check from passing.
        if (received.empty()) return 0.0;
        // With 8-bit pixels the peak is 255, so the 40 dB the tests ask for allows a root mean
        // square error of about 2.55 levels.
        return cv::PSNR(expected, received);
    }
};

TEST_F(CameraTest, FramesComeInOrderAtTheRateWithIntrinsicsAndTheScenesPixels) {
    // A sensor holds only a few frames for a consumer that is late, as the host that opens its
    // stream after the start is: sanitizer builds, several times slower, run the camera slower
    // by that factor, so that the same few frames give the host as many times longer.
    const double fps = 30.0 / testsupport::sanitizerSlowdown;
    CameraProperties properties;
    properties.boardSocket = CameraBoardSocket::CAM_A;
    properties.outputRequests = {request(640, 400, ImgFrame::Type::NV12, static_cast<float>(fps))};
    ASSERT_TRUE(startOnDevice(cameraSchema(properties)).first);
    ZiprailStream stream(device->getConnection(), "cam0", 1);

    std::vector<std::shared_ptr<ImgFrame>> frames;
    // All six frames are read before any is examined, because rendering and comparing between
    // reads would make the host late and could cost frames.
    for (int i = 0; i < 6; ++i) frames.push_back(nextFrame(stream));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(frames[i]);
        // Numbers start at 0 and have no gap: a frame dropped before or between these six would
        // shift the ones after it.
        EXPECT_EQ(frames[i]->getSequenceNum(), static_cast<std::int64_t>(i));
        EXPECT_EQ(frames[i]->getType(), ImgFrame::Type::NV12);
        EXPECT_EQ(frames[i]->getWidth(), 640u);
        EXPECT_EQ(frames[i]->getHeight(), 400u);
        if (i > 0) {
            // The device's own timestamps are compared, so delays on the link or in the host's
            // scheduling do not count. At 30 frames a second the step is 33.3 ms, give or take 0.1
            // ms.
            const auto step = frames[i]->getTimestampDevice() - frames[i - 1]->getTimestampDevice();
            EXPECT_NEAR(std::chrono::duration<double>(step).count(), 1.0 / fps, 1e-4);
        }
    }
    // The profile's calibration of CAM_A at 4056 x 3040, scaled to 640 wide (480 rows) and cropped
    // to the middle 400 rows.
    std::ifstream file(emulator::DeviceProfile::profileDirectory() + "/qrnc4-poe.json");
    // Each entry of cameraData is a pair whose second element holds the calibration; the test
    // relies on the first entry being CAM_A's.
    const auto calibration = nlohmann::json::parse(file).at("firmware").at("calibration").at("cameraData").at(0).at(1);
    const auto m = calibration.at("intrinsicMatrix");
    const double scale = 640.0 / 4056.0;
    const auto k = testsupport::intrinsicsOf(*frames[0]);
    EXPECT_NEAR(k.fx, m[0][0].get<double>() * scale, 0.01);
    EXPECT_NEAR(k.fy, m[1][1].get<double>() * scale, 0.01);
    EXPECT_NEAR(k.cx, m[0][2].get<double>() * scale, 0.01);
    // Only cy moves with the crop: of 480 scaled rows 400 remain, so (480 - 400) / 2 = 40 rows go
    // at the top. The full width is kept, so cx is just scaled, and cropping leaves the focal
    // lengths alone.
    EXPECT_NEAR(k.cy, m[1][2].get<double>() * scale - 40.0, 0.01);
    // The source size stays the sensor's full size, whatever scaling and cropping followed.
    EXPECT_EQ(frames[0]->transformation.getSourceSize(), (std::pair<std::uint64_t, std::uint64_t>{4056, 3040}));
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_GE(psnrAgainstScene(*frames[i], fps), 40.0) << "frame " << i;
    // The scene moves: consecutive frames differ.
    EXPECT_NE(cv::norm(testsupport::frameAsBgr(*frames[0]), testsupport::frameAsBgr(*frames[5]), cv::NORM_L1), 0.0);
}

TEST_F(CameraTest, EveryTypeAndResizeModeMatchesTheScene) {
    struct Case {
        CameraBoardSocket socket;
        ImgFrame::Type type;
        ImgResizeMode mode;
        std::uint32_t width, height;
    };
    const std::vector<Case> cases = {
        {CameraBoardSocket::CAM_A, ImgFrame::Type::BGR888i, ImgResizeMode::CROP, 320, 320},
        {CameraBoardSocket::CAM_A, ImgFrame::Type::BGR888p, ImgResizeMode::STRETCH, 300, 200},
        {CameraBoardSocket::CAM_A, ImgFrame::Type::RGB888i, ImgResizeMode::LETTERBOX, 320, 320},
        {CameraBoardSocket::CAM_B, ImgFrame::Type::GRAY8, ImgResizeMode::CROP, 640, 400},
        {CameraBoardSocket::CAM_C, ImgFrame::Type::RAW8, ImgResizeMode::CROP, 1280, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ImgFrame::typeToString(c.type)) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        // Each case needs a device with no pipeline yet, so the fixture is restarted by hand. The
        // first pass replaces the device the framework set up, and the framework's final TearDown
        // takes the last one. The stream lives inside the loop body and is gone before the next
        // TearDown.
        TearDown();
        SetUp();
        CameraProperties properties;
        properties.boardSocket = c.socket;
        properties.outputRequests = {request(c.width, c.height, c.type, 15.0f, c.mode)};
        ASSERT_TRUE(startOnDevice(cameraSchema(properties)).first);
        ZiprailStream stream(device->getConnection(), "cam0", 1);
        const auto frame = nextFrame(stream);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->getType(), c.type);
        EXPECT_EQ(frame->getWidth(), c.width);
        EXPECT_EQ(frame->getHeight(), c.height);
        // The divisor must match the 15 frames a second requested above. The expected image is
        // kept here, not left to psnrAgainstScene, because some cases alter it before comparing.
        auto expected = testsupport::expectedBgr(emulator::Scene::standard(), testsupport::intrinsicsOf(*frame),
                                                 static_cast<int>(c.width), static_cast<int>(c.height),
                                                 frame->getSequenceNum() / 15.0);
        // The cases on the other sockets use one-channel types. The scene is reduced to gray and
        // spread over three equal channels again, so that it has the same layout as the frame
        // converted to BGR.
        if (c.socket != CameraBoardSocket::CAM_A) {
            cv::Mat gray;
            cv::cvtColor(expected, gray, cv::COLOR_BGR2GRAY);
            cv::cvtColor(gray, expected, cv::COLOR_GRAY2BGR);
        }
        if (c.mode == ImgResizeMode::LETTERBOX) {
            // 4056 x 3040 into 320 x 320: 320 x 240 in the middle, 40 rows of padding above and below.
            expected.rowRange(0, 40).setTo(cv::Scalar::all(0));
            // rowRange leaves out its end: the picture fills rows 40 to 279, and the padding is
            // rows 0 to 39 and 280 to 319.
            expected.rowRange(280, 320).setTo(cv::Scalar::all(0));
        }
        EXPECT_GE(cv::PSNR(expected, testsupport::frameAsBgr(*frame)), 40.0);
    }
}

TEST_F(CameraTest, AControlReachesTheCameraAndChangesLaterFrames) {
    CameraProperties properties;
    properties.boardSocket = CameraBoardSocket::CAM_A;
    properties.outputRequests = {request(320, 200, ImgFrame::Type::BGR888i, 30.0f)};
    ASSERT_TRUE(startOnDevice(cameraSchema(properties)).first);
    ZiprailStream frames(device->getConnection(), "cam0", 1);
    ZiprailStream controls(device->getConnection(), "control", 5294080);
    // A first frame shows that the camera is already running, so the control has to act on a live
    // pipeline and not on its start.
    ASSERT_TRUE(nextFrame(frames));

    CameraControl control;
    control.setManualExposure(std::chrono::microseconds(8000), 800);
    control.setBrightness(3);
    writeMessage(controls, control);
    // Node 1 is the camera in this schema. Waiting for its first message comes before at(0), which
    // would throw on an empty list.
    ASSERT_TRUE(runtime().waitForReceived(1, 1, 5s));
    const auto received = std::dynamic_pointer_cast<CameraControl>(runtime().received(1).at(0));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->expManual.exposureTimeUs, 8000u);

    std::shared_ptr<ImgFrame> later;
    // Frames made before the control still arrive with the old exposure, so up to 30 are read, one
    // second's worth. If none matches, the last one read fails the checks below.
    for (int i = 0; i < 30 && !(later && later->getExposureTime() == 8000us); ++i) later = nextFrame(frames);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->getExposureTime(), 8000us);
    EXPECT_EQ(later->getSensitivity(), 800);
    // Only the brightness enters the expected image; the new exposure and sensitivity are checked
    // through the frame's metadata.
    EXPECT_GE(psnrAgainstScene(*later, 30.0, 3), 40.0) << "brighter by three steps";
}

TEST_F(CameraTest, BuildFailuresNameTheProblem) {
    struct Case {
        CameraBoardSocket socket;
        std::optional<ImgFrame::Type> type;
        std::string message;
    };
    // The first case leaves the type open, so only the socket can be at fault; the second uses a
    // socket that works in the other tests, so only the type can.
    for (const auto& c : {Case{CameraBoardSocket::CAM_E, std::nullopt, "Camera socket not found on the connected device"},
                          Case{CameraBoardSocket::CAM_A, ImgFrame::Type::YUV420p, "YUV420p"}}) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        CameraProperties properties;
        properties.boardSocket = c.socket;
        properties.outputRequests = {request(320, 200, c.type, 30.0f)};
        const auto [built, message] = startOnDevice(cameraSchema(properties), false);
        EXPECT_FALSE(built);
        // A substring is enough, so the runtime may put more text around the problem it names.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST_F(CameraTest, OlderCameraNodesServeTheirNamedOutputs) {
    ColorCameraProperties color;
    color.previewWidth = 300;
    color.previewHeight = 300;
    color.previewType = ImgFrame::Type::BGR888p;
    color.resolution = ColorCameraProperties::SensorResolution::RES_1920X1080;
    color.videoWidth = 640;
    color.videoHeight = 360;
    color.fps = 20.0f;
    // These nodes take sizes and types from property fields instead of requests, and their outputs
    // have plain names without a group. Preview becomes "cam0" and video "cam1".
    ASSERT_TRUE(startOnDevice(cameraSchema("ColorCamera", {{"", "preview"}, {"", "video"}}, utility::serializeToWire(color))).first);
    ZiprailStream preview(device->getConnection(), "cam0", 1);
    ZiprailStream video(device->getConnection(), "cam1", 1);
    const auto p = nextFrame(preview);
    const auto v = nextFrame(video);
    ASSERT_TRUE(p && v);
    EXPECT_EQ(p->getType(), ImgFrame::Type::BGR888p);
    EXPECT_EQ(std::make_pair(p->getWidth(), p->getHeight()), std::make_pair(300u, 300u));
    // No type was set for the video output, so this is the node's own choice.
    EXPECT_EQ(v->getType(), ImgFrame::Type::NV12);
    EXPECT_EQ(std::make_pair(v->getWidth(), v->getHeight()), std::make_pair(640u, 360u));
    EXPECT_GE(psnrAgainstScene(*p, 20.0), 40.0);
    EXPECT_GE(psnrAgainstScene(*v, 20.0), 40.0);

    TearDown();
    SetUp();
    MonoCameraProperties mono;
    mono.boardSocket = CameraBoardSocket::CAM_C;
    mono.resolution = MonoCameraProperties::SensorResolution::RES_640X400;
    ASSERT_TRUE(startOnDevice(cameraSchema("MonoCamera", {{"", "out"}}, utility::serializeToWire(mono))).first);
    ZiprailStream out(device->getConnection(), "cam0", 1);
    const auto m = nextFrame(out);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->getType(), ImgFrame::Type::GRAY8);
    EXPECT_EQ(std::make_pair(m->getWidth(), m->getHeight()), std::make_pair(640u, 400u));
    // The instance number tells which socket the frame came from: 2 for CAM_C.
    EXPECT_EQ(m->getInstanceNum(), 2u);
}

}  // namespace
