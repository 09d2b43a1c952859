// The older colour camera: "preview" (previewType at the preview size, keeping the aspect
// ratio by cropping unless told otherwise), "video" and "isp" (NV12) and "raw", at the sensor
// mode's rate. Stills are not emulated yet.
#include "nodes/CameraSensor.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/properties/CameraProperties.hpp"

namespace tavk::emulator {
namespace {

// Maps a sensor mode to its width and height in pixels. The result sizes isp and raw directly and
// is the fallback size for video.
std::pair<std::uint32_t, std::uint32_t> sizeOf(ColorCameraProperties::SensorResolution resolution) {
    using R = ColorCameraProperties::SensorResolution;
    switch (resolution) {
        case R::RES_3840X2160: return {3840, 2160};
        case R::RES_4056X3040: return {4056, 3040};
        case R::RES_4208X3120: return {4208, 3120};
        case R::RES_1280X720: return {1280, 720};
        case R::RES_1280X800: return {1280, 800};
        case R::RES_1920X1200: return {1920, 1200};
        case R::RES_2592X1944: return {2592, 1944};
        case R::RES_4000X3000: return {4000, 3000};
        case R::RES_5312X6000: return {5312, 6000};
        case R::RES_8000X6000: return {8000, 6000};
        case R::RES_240X180: return {240, 180};
        case R::RES_1280X962: return {1280, 962};
        case R::RES_2000X1500: return {2000, 1500};
        case R::RES_2028X1520: return {2028, 1520};
        case R::RES_2104X1560: return {2104, 1560};
        case R::RES_1440X1080: return {1440, 1080};
        case R::RES_1352X1012: return {1352, 1012};
        case R::RES_2024X1520: return {2024, 1520};
        // A mode without a case above gets 1920x1080, so a new enumerator needs its own case or
        // its isp and raw outputs come out at that size.
        default: return {1920, 1080};
    }
}

class ColorCameraNode : public EmulatedCamera {
public:
    ColorCameraNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedCamera(info, context), properties(decodeProperties<ColorCameraProperties>()) {}

    // Fills the inherited sensor, outputs and state from the decoded properties.
    void build() override {
        // AUTO names no concrete socket, so it is resolved to CAM_A before the profile is
        // searched.
        sensor = findSensor(context.profile, properties.boardSocket == CameraBoardSocket::AUTO ? CameraBoardSocket::CAM_A
                                                                                               : properties.boardSocket);
        const auto [width, height] = sizeOf(properties.resolution);
        // A rate of zero or below becomes 30, so the outputs carry a positive rate.
        const float fps = properties.fps > 0.0f ? properties.fps : 30.0f;
        // Width and height fall back separately: with RES_3840X2160, a videoWidth of 1920 and a
        // videoHeight of 0 give a 1920x2160 video output.
        const std::uint32_t videoWidth = properties.videoWidth > 0 ? properties.videoWidth : width;
        const std::uint32_t videoHeight = properties.videoHeight > 0 ? properties.videoHeight : height;
        // Preview is the one output whose type comes from the properties; the other three are
        // fixed below, so only this type is checked.
        checkOutputType(properties.previewType);
        const auto previewMode = properties.previewKeepAspectRatio ? ImgResizeMode::CROP : ImgResizeMode::STRETCH;
        // The keys pair an empty group with the port name. Isp and raw use the sensor mode's own
        // size and ignore the video and preview sizes.
        outputs = {
            CameraOutput{{"", "preview"}, properties.previewWidth, properties.previewHeight, properties.previewType,
                         previewMode, fps},
            CameraOutput{{"", "video"}, videoWidth, videoHeight, ImgFrame::Type::NV12, ImgResizeMode::CROP, fps},
            CameraOutput{{"", "isp"}, width, height, ImgFrame::Type::NV12, ImgResizeMode::STRETCH, fps},
            CameraOutput{{"", "raw"}, width, height, ImgFrame::Type::RAW8, ImgResizeMode::STRETCH, fps}};
        state.apply(properties.initialControl);
    }

private:
    const ColorCameraProperties properties;
};

}  // namespace

void registerColorCamera() {
    registerEmulatedNode<ColorCameraNode>("ColorCamera");
}

}  // namespace tavk::emulator
