#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/CameraProperties.hpp"

namespace tavk::node {

/// The older mono camera node: described to the device by its properties record alone.
class TAVK_API MonoCamera : public DeviceNodeCRTP<DeviceNode, MonoCamera, MonoCameraProperties>, public SourceNode {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "MonoCamera";

    MonoCamera() : MonoCamera(std::make_unique<MonoCameraProperties>()) {}
    explicit MonoCamera(std::unique_ptr<MonoCameraProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~MonoCamera() override;

    CameraControl initialControl;

    Input inputControl{*this, {"inputControl", "", true, 3, {{DatatypeEnum::CameraControl, false}}, false}};
    Input mockIsp{*this, {"mockIsp", "", true, 8, {{DatatypeEnum::ImgFrame, false}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output raw{*this, {"raw", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output frameEvent{*this, {"frameEvent", "", {{DatatypeEnum::ImgFrame, false}}}};

    void setBoardSocket(CameraBoardSocket socket) { properties.boardSocket = socket; }
    CameraBoardSocket getBoardSocket() const { return properties.boardSocket; }
    /// Only 0 to 3.
    void setCamId(std::int64_t id);
    std::int64_t getCamId() const { return static_cast<std::int64_t>(properties.boardSocket); }
    void setCamera(std::string name) { properties.cameraName = std::move(name); }
    std::string getCamera() const { return properties.cameraName; }
    void setImageOrientation(CameraImageOrientation orientation) { properties.imageOrientation = orientation; }
    CameraImageOrientation getImageOrientation() const { return properties.imageOrientation; }
    void setResolution(MonoCameraProperties::SensorResolution resolution) { properties.resolution = resolution; }
    MonoCameraProperties::SensorResolution getResolution() const { return properties.resolution; }
    std::tuple<int, int> getResolutionSize() const;
    int getResolutionWidth() const { return std::get<0>(getResolutionSize()); }
    int getResolutionHeight() const { return std::get<1>(getResolutionSize()); }
    void setFps(float fps) { properties.fps = fps; }
    /// 30 while unset (-1 or 0).
    float getFps() const;
    void setIsp3aFps(std::int32_t fps) { properties.isp3aFps = fps; }
    void setMockIspSize(int width, int height);
    void setNumFramesPool(int num) { properties.numFramesPool = num; }
    int getNumFramesPool() const { return properties.numFramesPool; }
    void setRawNumFramesPool(int num) { properties.numFramesPoolRaw = num; }
    int getRawNumFramesPool() const { return properties.numFramesPoolRaw; }
    void setRawOutputPacked(bool packed) { properties.rawPacked = packed; }
    void setFrameEventFilter(const std::vector<FrameEvent>& events) { properties.eventFilter = events; }
    std::vector<FrameEvent> getFrameEventFilter() const { return properties.eventFilter; }

    /// Copies initialControl into the record first.
    MonoCameraProperties& getProperties() override;
    bool isSourceNode() const override { return true; }
    NodeRecordParams getNodeRecordParams() const override;
    Output& getRecordOutput() override { return out; }
    Input& getReplayInput() override { return mockIsp; }

protected:
    friend class DeviceNodeCRTP<DeviceNode, MonoCamera, MonoCameraProperties>;
    explicit MonoCamera(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

}  // namespace tavk::node
