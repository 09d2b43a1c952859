// The older colour camera: "preview" (previewType at the preview size, keeping the aspect
// ratio by cropping unless told otherwise), "video" and "isp" (NV12, at the sizes the node
// predicts) and "raw", at the sensor mode's rate. Stills are not emulated yet.
#include "tavk/pipeline/node/ColorCamera.hpp"
#include "nodes/camera/CameraSensor.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/properties/CameraProperties.hpp"

namespace tavk::emulator {
namespace {

std::pair<std::uint32_t, std::uint32_t> unsignedSize(std::tuple<int, int> size) {
    return {static_cast<std::uint32_t>(std::get<0>(size)), static_cast<std::uint32_t>(std::get<1>(size))};
}

class ColorCameraNode : public EmulatedCamera {
public:
    ColorCameraNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedCamera(info, context), properties(decodeProperties<ColorCameraProperties>()) {}

    void build() override {
        sensor = findSensor(context.profile, properties.boardSocket == CameraBoardSocket::AUTO ? CameraBoardSocket::CAM_A
                                                                                               : properties.boardSocket);
        // The sizes the host's node predicts from the same record are the sizes served.
        const node::ColorCamera predicted(std::make_unique<ColorCameraProperties>(properties));
        const auto [videoWidth, videoHeight] = unsignedSize(predicted.getVideoSize());
        const auto [width, height] = unsignedSize(predicted.getIspSize());
        const auto [rawWidth, rawHeight] = unsignedSize(predicted.getResolutionSize());
        const float fps = predicted.getFps();
        checkOutputType(properties.previewType);
        const auto previewMode = properties.previewKeepAspectRatio ? ImgResizeMode::CROP : ImgResizeMode::STRETCH;
        outputs = {
            CameraOutput{{"", "preview"}, properties.previewWidth, properties.previewHeight, properties.previewType,
                         previewMode, fps},
            CameraOutput{{"", "video"}, videoWidth, videoHeight, ImgFrame::Type::NV12, ImgResizeMode::CROP, fps},
            CameraOutput{{"", "isp"}, width, height, ImgFrame::Type::NV12, ImgResizeMode::STRETCH, fps},
            CameraOutput{{"", "raw"}, rawWidth, rawHeight, ImgFrame::Type::RAW8, ImgResizeMode::STRETCH, fps}};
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
