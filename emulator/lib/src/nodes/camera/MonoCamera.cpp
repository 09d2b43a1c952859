// The older mono camera: one GRAY8 output "out" (and RAW8 on "raw") at its sensor mode.
#include "nodes/camera/CameraSensor.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/properties/CameraProperties.hpp"

namespace tavk::emulator {
namespace {

// Any resolution not listed falls to the default, 1280 by 720.
std::pair<std::uint32_t, std::uint32_t> sizeOf(MonoCameraProperties::SensorResolution resolution) {
    using R = MonoCameraProperties::SensorResolution;
    switch (resolution) {
        case R::RES_1280X800: return {1280, 800};
        case R::RES_640X400: return {640, 400};
        case R::RES_640X480: return {640, 480};
        case R::RES_1920X1200: return {1920, 1200};
        case R::RES_4000X3000: return {4000, 3000};
        case R::RES_4224X3136: return {4224, 3136};
        default: return {1280, 720};
    }
}

class MonoCameraNode : public EmulatedCamera {
public:
    MonoCameraNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedCamera(info, context), properties(decodeProperties<MonoCameraProperties>()) {}

    // Fills in what the base class streams from: the sensor, the outputs and the state. AUTO means
    // CAM_B here, and findSensor throws if the profile has no camera on the chosen socket, before
    // any output is set up.
    void build() override {
        sensor = findSensor(context.profile, properties.boardSocket == CameraBoardSocket::AUTO ? CameraBoardSocket::CAM_B
                                                                                               : properties.boardSocket);
        const auto [width, height] = sizeOf(properties.resolution);
        // A rate of zero or less counts as unset and becomes 30, so both outputs get a positive
        // rate.
        const float fps = properties.fps > 0.0f ? properties.fps : 30.0f;
        // Both outputs have the same size and rate and differ only in port and pixel type; the
        // base class streams just the linked ones.
        outputs = {CameraOutput{{"", "out"}, width, height, ImgFrame::Type::GRAY8, ImgResizeMode::STRETCH, fps},
                   CameraOutput{{"", "raw"}, width, height, ImgFrame::Type::RAW8, ImgResizeMode::STRETCH, fps}};
        // Applied while building, so the first frame already has these settings.
        state.apply(properties.initialControl);
    }

private:
    const MonoCameraProperties properties;
};

}  // namespace

void registerMonoCamera() {
    registerEmulatedNode<MonoCameraNode>("MonoCamera");
}

}  // namespace tavk::emulator
