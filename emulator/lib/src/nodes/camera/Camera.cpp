// The camera that serves outputs on request: each entry of outputRequests becomes the output
// ("dynamicOutputs", index) with its size, type, resize mode and rate, rendered from the scene.
#include "nodes/camera/CameraSensor.hpp"
#include "nodes/camera/ToFRaw.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/properties/CameraProperties.hpp"

namespace tavk::emulator {
namespace {

class CameraNode : public EmulatedCamera {
public:
    CameraNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedCamera(info, context), properties(decodeProperties<CameraProperties>()) {}

    void build() override {
        sensor = findSensor(context.profile, properties.boardSocket);
        if (properties.resolutionWidth > 0 && properties.resolutionHeight > 0) {
            // A chosen sensor mode narrows the field to that size's share of the full sensor.
            const float sx = static_cast<float>(properties.resolutionWidth) / sensor.width;
            const float sy = static_cast<float>(properties.resolutionHeight) / sensor.height;
            sensor.intrinsics = {sensor.intrinsics.fx * sx, sensor.intrinsics.fy * sy, sensor.intrinsics.cx * sx,
                                 sensor.intrinsics.cy * sy};
            sensor.width = static_cast<std::uint32_t>(properties.resolutionWidth);
            sensor.height = static_cast<std::uint32_t>(properties.resolutionHeight);
        }
        outputs.clear();
        for (std::size_t i = 0; i < properties.outputRequests.size(); ++i) {
            outputs.push_back(outputFor({"dynamicOutputs", std::to_string(i)}, properties.outputRequests[i], sensor,
                                        properties.fps));
        }
        if (sensor.tofView) {
            // A ToF sensor's raw frames, for the ToF node's "rawInput".
            CameraOutput raw;
            raw.port = {"", "raw"};
            raw.width = tofraw::kFrameWidth;
            raw.height = tofraw::kFrameHeight;
            raw.type = ImgFrame::Type::RAW8;
            raw.fps = properties.fps > 0.0f ? properties.fps : 30.0f;
            raw.tofRaw = true;
            outputs.push_back(raw);
        }
        state.apply(properties.initialControl);
    }

private:
    const CameraProperties properties;
};

}  // namespace

void registerCamera() {
    registerEmulatedNode<CameraNode>("Camera");
}

}  // namespace tavk::emulator
