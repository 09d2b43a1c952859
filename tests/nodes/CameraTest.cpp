// The Camera node against emulated devices: socket choice, sensor-mode checks, output
// requests and what they put in the properties, full-resolution requests, and the build check
// for requested outputs nobody reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "support/EmulatedSession.hpp"
#include "support/ErrorText.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"

namespace {

using namespace tavk;
using namespace tavk::test;
using node::Camera;
using nlohmann::json;
using Size = std::pair<std::uint32_t, std::uint32_t>;

// Without a configs argument the "configs" key is left out altogether, not stored as a JSON null,
// so such a camera carries only its socket, name and size.
json sensor(int socket, int width, int height, json configs = nullptr) {
    json camera = {{"socket", socket}, {"sensorName", "IMX378"}, {"width", width}, {"height", height}};
    if (!configs.is_null()) camera["configs"] = std::move(configs);
    return camera;
}

// With normalized set, the field is given as fractions of the sensor, so (0, 0, 1, 1) is the full
// view. Otherwise it is in pixels: on a 5312 wide sensor, x 100 with width 5212 reaches the right
// edge but misses the first 100 columns. The flag goes into two keys, which must agree.
json fov(float x, float y, float width, float height, bool normalized) {
    return {{"x", x}, {"y", y}, {"width", width}, {"height", height}, {"normalized", normalized},
            {"hasNormalized", normalized}};
}

// An emulated device (the qrnc4-poe profile, or that profile with other cameras) and a session.
struct EmulatedSession : test::ProfileSession {
    explicit EmulatedSession(const json& cameras = nullptr) : ProfileSession("qrnc4-poe", cameras) {}
};

// One session serves the whole suite, while camera() hands each caller a new node, so requests and
// properties recorded in one test do not reach the next. Tests that need other cameras, or whose
// pipeline may close the device, start a session of their own.
class CameraNode : public testing::Test {
protected:
    static void SetUpTestSuite() { standard = std::make_unique<EmulatedSession>(); }
    // Ends the session when the suite finishes and not during static destruction, where the order
    // against other static objects would be hard to control.
    static void TearDownTestSuite() { standard.reset(); }
    static std::shared_ptr<Camera> camera() { return Camera::create(standard->device); }
    static std::unique_ptr<EmulatedSession> standard;
};
std::unique_ptr<EmulatedSession> CameraNode::standard;

// The expected column has two meanings: a socket name when the build succeeds and an error text
// when it throws. The branch on "no error" decides which comparison applies.
TEST_F(CameraNode, BuildChoosesTheSocket) {
    struct Case {
        const char* name;
        json cameras;  // null: the profile's CAM_A, CAM_B, CAM_C
        CameraBoardSocket asked;
        std::string expected;  // socket name or error text
    };
    // The B and C row lists socket 2 before socket 1 and still expects CAM_B, so AUTO does not
    // simply take the first camera listed. With only sockets 3 and 4 present AUTO fails, although
    // cameras are connected.
    const Case cases[] = {
        {"auto on A, B, C", nullptr, CameraBoardSocket::AUTO, "CAM_A"},
        {"explicit C", nullptr, CameraBoardSocket::CAM_C, "CAM_C"},
        {"missing D", nullptr, CameraBoardSocket::CAM_D, "Camera socket not found on the connected device"},
        {"auto on B, C", json::array({sensor(2, 1280, 800), sensor(1, 1280, 800)}), CameraBoardSocket::AUTO, "CAM_B"},
        {"auto on D only", json::array({sensor(3, 1280, 800), sensor(4, 1280, 800)}), CameraBoardSocket::AUTO,
         "Camera socket not found on the connected device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the condition and before the node, so a session made for this row
        // outlives the node that uses its device. It stays null for rows that use the shared one.
        std::unique_ptr<EmulatedSession> own;
        if (!c.cameras.is_null()) own = std::make_unique<EmulatedSession>(c.cameras);
        auto node = Camera::create(own ? own->device : standard->device);
        const auto error = errorOfType<std::runtime_error>([&] { node->build(c.asked); });
        // Either kind of mismatch is caught: an unexpected error is compared with a socket name
        // here, and an unexpected success is compared with the error text further down.
        if (error != "no error") {
            EXPECT_EQ(error, c.expected);
            // A failed build must leave the node unbuilt, so the getter refuses instead of
            // returning the socket that was asked for.
            EXPECT_EQ(errorOf([&] { node->getBoardSocket(); }), "Camera node must be built before calling getBoardSocket()");
            continue;
        }
        EXPECT_EQ(toString(node->getBoardSocket()), c.expected);
        // The getter and the stored property must agree after AUTO is resolved; a property still
        // holding AUTO would fail here.
        EXPECT_EQ(node->properties.boardSocket, node->getBoardSocket());
        EXPECT_EQ(node->getNodeRecordParams().name, "Camera" + c.expected);
    }
}

// Three different refusals are told apart: a size beyond the sensor's maximum, a size within it
// that matches no mode, and a rate outside the range of the matched mode.
TEST_F(CameraNode, BuildChecksTheSensorModeAndRate) {
    // CAM_A of the profile: 4056 x 3040 at 1-30, 3840 x 2160 at 1-42, 1920 x 1080 at 1-60.
    struct Case {
        // An empty optional means that the caller asked for nothing, which is different from
        // asking for a value that is refused.
        std::optional<Size> resolution;
        std::optional<float> fps;
        std::string error;
    };
    // 4056 x 3041 is too large by one row only, so each axis counts on its own. Rates 1.0 and 42.0
    // pass while 0.999 and 42.001 fail, which makes both ends of the range inclusive.
    const Case cases[] = {
        {Size{5000, 3000}, {}, "Invalid sensor resolution specified, maximum supported resolution is 4056x3040"},
        {Size{4056, 3041}, {}, "Invalid sensor resolution specified, maximum supported resolution is 4056x3040"},
        {Size{2000, 1000}, {},
         "Invalid sensor resolution specified - check the supported resolutions for the connected device with "
         "device.getConnectedCameraFeatures()"},
        {Size{3840, 2160}, 42.0f, ""},
        {Size{3840, 2160}, 1.0f, ""},
        {Size{3840, 2160}, 42.001f, "Invalid sensor FPS specified, supported range is 1.000000 - 42.000000"},
        {Size{3840, 2160}, 0.999f, "Invalid sensor FPS specified, supported range is 1.000000 - 42.000000"},
        {{}, 100.0f, ""},  // without a mode the rate is not checked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // A new node is needed for each row, because a node that has been built refuses a second
        // build.
        auto node = camera();
        const auto error = errorOfType<std::runtime_error>([&] { node->build(CameraBoardSocket::CAM_A, c.resolution, c.fps); });
        EXPECT_EQ(error, c.error.empty() ? "no error" : c.error);
        if (!c.error.empty()) {
            EXPECT_EQ(errorOf([&] { node->getMaxWidth(); }), "Camera node must be built before calling getMaxWidth()");
            // A row with both a rate and an error is one whose mode was accepted. Both such rows
            // ask for 3840 x 2160, which is why the width below can be a literal; a new row with
            // another mode would have to change it.
            if (c.fps) {
                // Only the rate failed: the mode stays stored and a second build may follow.
                EXPECT_EQ(node->properties.resolutionWidth, 3840);
                EXPECT_EQ(errorOf([&] { node->build(CameraBoardSocket::CAM_A); }), "no error");
            }
            continue;
        }
        // When no rate is passed, the property holds -1 as its mark for "not chosen".
        EXPECT_EQ(node->properties.fps, c.fps.value_or(-1.0f));
        // The maximum follows the chosen mode: 3840 x 2160 when that was asked for, and the full
        // 4056 x 3040 of the sensor when no mode was given.
        EXPECT_EQ(node->getMaxWidth(), c.resolution ? c.resolution->first : 4056u);
        EXPECT_EQ(node->getMaxHeight(), c.resolution ? c.resolution->second : 3040u);
        EXPECT_EQ(errorOf([&] { node->build(); }), "Camera node is already built");
    }
    // make_shared goes around Camera::create and so gives the node no device, which build() must
    // notice before it can look up any camera.
    EXPECT_EQ(errorOf([] { std::make_shared<Camera>()->build(); }), "Device pointer is not valid");
}

// Each accepted request leaves two traces that must stay in step: an output in dynamicOutputs,
// keyed by a running number as text, and an entry at the same index in outputRequests.
TEST_F(CameraNode, RequestsBecomeOutputsAndPropertyEntriesInOrder) {
    auto node = camera();
    EXPECT_EQ(errorOf([&] { node->requestOutput({640, 400}); }),
              "Camera node must be built before requesting outputs from it");
    node->build();
    EXPECT_EQ(errorOf([&] { node->requestOutput({640, 400}, {}, ImgResizeMode::CROP, {}, {}, -0.1f); }),
              "alphaScaling must be between 0.0 and 1.0");
    EXPECT_TRUE(node->properties.outputRequests.empty()) << "a failing request records nothing";

    // Undistortion is passed as false together with an alpha scaling of 1.0, to show that the
    // scaling wins. 1.0 is also the upper end of the accepted range.
    auto* first = node->requestOutput({640, 400}, ImgFrame::Type::NV12, ImgResizeMode::LETTERBOX, 15.0f, false, 1.0f);
    auto* second = node->requestIspOutput(10.0f);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The returned pointer is the address of the map's own element, so the node keeps ownership.
    // The key "0" also shows that the two refused requests above used up no number.
    EXPECT_EQ(first, &node->dynamicOutputs["0"]);
    EXPECT_EQ(second, &node->dynamicOutputs["1"]);
    EXPECT_EQ(first->getName(), "0");
    EXPECT_EQ(first->getGroup(), "dynamicOutputs");

    const auto& requests = node->properties.outputRequests;
    // Stops the test here if the count is wrong, since the indexing below would otherwise read
    // past the end.
    ASSERT_EQ(requests.size(), 2u);
    ImgFrameCapability expectedFirst;
    expectedFirst.size.fixed({640, 400});
    expectedFirst.fps.fixed(15.0f);
    expectedFirst.type = ImgFrame::Type::NV12;
    expectedFirst.resizeMode = ImgResizeMode::LETTERBOX;
    expectedFirst.enableUndistortion = true;  // set by the alpha scaling, whatever was passed
    expectedFirst.alphaScaling = 1.0f;
    EXPECT_EQ(requests[0].size.value, expectedFirst.size.value);
    EXPECT_EQ(requests[0].fps.value, expectedFirst.fps.value);
    EXPECT_EQ(requests[0].type, expectedFirst.type);
    EXPECT_EQ(requests[0].resizeMode, expectedFirst.resizeMode);
    EXPECT_EQ(requests[0].enableUndistortion, expectedFirst.enableUndistortion);
    EXPECT_EQ(requests[0].alphaScaling, expectedFirst.alphaScaling);
    EXPECT_FALSE(requests[0].ispOutput);

    // An ISP request leaves size and type unset and is marked by ispOutput; only the rate comes
    // from the caller.
    EXPECT_FALSE(requests[1].size.value);
    // The decltype wraps the plain rate in the type of the stored value, so that both sides of the
    // comparison have the same type.
    EXPECT_EQ(requests[1].fps.value, decltype(requests[1].fps.value)(10.0f));
    EXPECT_FALSE(requests[1].type);
    EXPECT_EQ(requests[1].enableUndistortion, false);
    EXPECT_TRUE(requests[1].ispOutput);

    // Another kind of capability is not an error: no output, nothing recorded.
    struct OtherCapability : Capability {
        const char* getName() const override { return "tavk/other"; }
    };
    EXPECT_EQ(node->requestOutput(OtherCapability{}, false), nullptr);
    EXPECT_EQ(node->properties.outputRequests.size(), 2u);

    // The control is set on the node's public member and read back through getProperties(), which
    // is where it has to appear in the record.
    node->initialControl.setBrightness(3);
    EXPECT_EQ(static_cast<CameraProperties&>(node->getProperties()).initialControl.brightness, 3);
}

// Width, height and rate are each maximised on their own. Requests of 320 x 700 and 640 x 200 give
// 640 x 700, a size that neither of them asked for.
TEST_F(CameraNode, LargestRequestedSizeAndRate) {
    auto node = camera();
    node->build(CameraBoardSocket::CAM_B);
    // With no request there is nothing to maximise, and the rate falls back to 30.
    EXPECT_EQ(node->getMaxRequestedFps(), 30.0f);
    EXPECT_EQ(node->getMaxRequestedWidth(), 1280u) << "no request: the sensor's size";
    EXPECT_EQ(node->getMaxRequestedHeight(), 800u);
    node->requestOutput({320, 700}, {}, ImgResizeMode::CROP, 5.0f);
    ImgFrameCapability range;
    range.size.fixed({640, 200});
    range.fps.minMax(10.0f, 25.0f);
    node->requestOutput(range, false);
    // A range counts with its upper end: the larger of 5 and 10-25 is 25.
    EXPECT_EQ(node->getMaxRequestedFps(), 25.0f);
    EXPECT_EQ(node->getMaxRequestedWidth(), 640u);
    EXPECT_EQ(node->getMaxRequestedHeight(), 700u);

    ImgFrameCapability list;
    // An empty list of rates is accepted when requested; the error comes only when the largest
    // rate is computed.
    list.fps.discrete({});
    node->requestOutput(list, false);
    EXPECT_EQ(errorOf([&] { node->getMaxRequestedFps(); }),
              "When passing a vector to ImgFrameCapability->fps, please pass a non empty vector!");

    // A second node keeps the size range apart from the fixed sizes requested above.
    auto ranged = camera();
    ranged->build();
    ImgFrameCapability sizeRange;
    sizeRange.size.minMax({10, 10}, {20, 20});
    ranged->requestOutput(sizeRange, false);
    // rfind with position 0 finds the text only at the very start, so this checks the beginning of
    // the message and leaves the rest open. A size range is refused here, whereas a rate range was
    // usable above.
    EXPECT_EQ(errorOf([&] { ranged->getMaxRequestedWidth(); }).rfind("Internal error occurred. Please report.", 0), 0u);
}

// The choice between modes depends on their field of view: the 2000 x 1500 mode starts 100 pixels
// in and must not be chosen with either setting of the flag.
TEST_F(CameraNode, FullResolutionRequests) {
    // A 5312 x 6000 sensor: full views at 4056 x 3040 (normalized field) and 5312 x 6000 (too
    // tall to be offered), and a cropped 2000 x 1500 mode.
    EmulatedSession tall(json::array({sensor(
        0, 5312, 6000,
        json::array({{{"width", 2000}, {"height", 1500}, {"fov", fov(100, 0, 5212, 6000, false)}},
                     {{"width", 4056}, {"height", 3040}, {"fov", fov(0, 0, 1, 1, true)}},
                     {{"width", 5312}, {"height", 6000}, {"fov", fov(0, 0, 5312, 6000, false)}}}))}));
    struct Case {
        bool highest;
        Size size;
    };
    // By default the 4056 x 3040 mode is taken; only the highest flag reaches the 5312 x 6000 one.
    for (const auto& c : {Case{false, {4056, 3040}}, Case{true, {5312, 6000}}}) {
        auto node = Camera::create(tall.device);
        EXPECT_EQ(errorOf([&] { node->requestFullResolutionOutput(); }),
                  "Camera node must be built before requesting outputs from it");
        node->build();
        ASSERT_EQ(node->requestFullResolutionOutput(ImgFrame::Type::RGB888i, 12.0f, c.highest), &node->dynamicOutputs["0"]);
        const auto& request = node->properties.outputRequests.at(0);
        EXPECT_EQ(request.size.value, decltype(request.size.value)(c.size));
        EXPECT_EQ(request.type, ImgFrame::Type::RGB888i);
        EXPECT_EQ(request.fps.value, decltype(request.fps.value)(12.0f));
        EXPECT_FALSE(request.enableUndistortion);
    }
    // The only mode covers half of each axis, so no full view exists. The build still succeeds,
    // and the lack shows up only when the full resolution is requested.
    EmulatedSession cropped(json::array({sensor(
        0, 4000, 3000, json::array({{{"width", 2000}, {"height", 1500}, {"fov", fov(0, 0, 0.5f, 0.5f, true)}}}))}));
    auto node = Camera::create(cropped.device);
    node->build();
    EXPECT_EQ(errorOf([&] { node->requestFullResolutionOutput(); }),
              "No valid full resolution configuration found for the connected camera");
}

TEST_F(CameraNode, ARequestedOutputNobodyReadsFailsTheBuild) {
    EmulatedSession own;  // the pipeline may close its device
    // The session is declared first, so it is destroyed after the pipeline and the node that use
    // its device.
    Pipeline p(own.device);
    auto node = p.create<Camera>()->build();
    // The queue itself is dropped; creating it is enough for the output to count as read. Only the
    // 640 x 400 output is left over, hence the 1 in the message.
    node->requestOutput({320, 200})->createOutputQueue();
    node->requestOutput({640, 400});
    EXPECT_EQ(errorOf([&] { p.build(); }),
              "Always call output->createOutputQueue() or output->link(*) after calling "
              "tavk::node::Camera::requestOutput(). There is(are) 1 requested Camera output(s) with no connected "
              "inputs or created output queues.");
}

TEST_F(CameraNode, PortsPoolsAndRecordParameters) {
    // A node can start from an existing record, and its initialControl must then take over the
    // record's values and not its own defaults.
    auto record = std::make_unique<CameraProperties>();
    record->initialControl.setBrightness(-1);
    Camera fromRecord(std::move(record));
    EXPECT_EQ(fromRecord.initialControl.brightness, -1);
    // The record name is built from the socket, so a node with no socket chosen has none to give.
    EXPECT_EQ(errorOf([&] { fromRecord.getNodeRecordParams(); }),
              "For record and replay functionality, board socket must be specified (Camera).");
    std::vector<std::string> inputs;
    for (const auto* input : fromRecord.getInputRefs()) inputs.push_back(input->getName());
    EXPECT_EQ(inputs, (std::vector<std::string>{"inputControl", "mockIsp"}));
    EXPECT_EQ(fromRecord.inputControl.getMaxSize(), 3u);
    EXPECT_EQ(fromRecord.mockIsp.getMaxSize(), 8u);
    // Addresses are compared, because replayed frames must enter through the node's own mockIsp
    // port.
    EXPECT_EQ(&fromRecord.getReplayInput(), &fromRecord.mockIsp);
    EXPECT_EQ(errorOf([&] { fromRecord.getRecordOutput(); }), "Not implemented");

    auto node = camera();
    // An output pool that was never set reads as nullopt, which keeps it distinct from any number
    // a caller could choose.
    EXPECT_EQ(node->getOutputsNumFramesPool(), std::nullopt);
    // The last setter in the chain replaces the raw count 5 by 8 and must leave the ISP and output
    // counts at 6 and 7. The values differ so that swapped arguments would show.
    node->setNumFramesPools(5, 6, 7)->setMaxSizePools(1000, 2000, 3000)->setRawNumFramesPool(8);
    EXPECT_EQ(node->getRawNumFramesPool(), 8);
    EXPECT_EQ(node->getIspNumFramesPool(), 6);
    EXPECT_EQ(node->getOutputsNumFramesPool(), 7);
    EXPECT_EQ(node->getMaxSizePoolRaw(), 1000);
    EXPECT_EQ(node->getMaxSizePoolIsp(), 2000);
    EXPECT_EQ(node->getOutputsMaxSizePool(), 3000u);
    node->setImageOrientation(CameraImageOrientation::ROTATE_180_DEG);
    EXPECT_EQ(node->getImageOrientation(), CameraImageOrientation::ROTATE_180_DEG);
}

}  // namespace
