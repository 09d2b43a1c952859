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
    /// A camera taking over the record `props`, without a device yet; `initialControl` starts default.
    explicit MonoCamera(std::unique_ptr<MonoCameraProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~MonoCamera() override;

    /// Camera settings applied when the camera starts; copied into the record whenever it is read.
    CameraControl initialControl;

    /// CameraControl messages that change the camera's settings at run time; blocking, up to 3 queued.
    Input inputControl{*this, {"inputControl", "", true, 3, {{DatatypeEnum::CameraControl, false}}, false}};
    /// Frames that replace the sensor's (replay); blocking, up to 8 queued.
    Input mockIsp{*this, {"mockIsp", "", true, 8, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// The camera's images (recorded by holistic recording).
    Output out{*this, {"out", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The sensor's raw frames.
    Output raw{*this, {"raw", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Frame-event notices for the events chosen by setFrameEventFilter.
    Output frameEvent{*this, {"frameEvent", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// The socket of the camera (default AUTO).
    void setBoardSocket(CameraBoardSocket socket) { properties.boardSocket = socket; }
    /// The socket of the camera.
    CameraBoardSocket getBoardSocket() const { return properties.boardSocket; }
    /// Only 0 to 3.
    /// Throws std::invalid_argument "CamId value: {} is invalid." for any other value; 0 to 3 store CAM_A to CAM_D.
    void setCamId(std::int64_t id);
    /// The socket as a number.
    std::int64_t getCamId() const { return static_cast<std::int64_t>(properties.boardSocket); }
    /// The camera's name (empty unless set).
    void setCamera(std::string name) { properties.cameraName = std::move(name); }
    /// The camera's name.
    std::string getCamera() const { return properties.cameraName; }
    /// Mirrors, flips or turns the image (default AUTO: the device's default for the camera).
    void setImageOrientation(CameraImageOrientation orientation) { properties.imageOrientation = orientation; }
    /// The image orientation.
    CameraImageOrientation getImageOrientation() const { return properties.imageOrientation; }
    /// The sensor mode (default RES_1280X720).
    void setResolution(MonoCameraProperties::SensorResolution resolution) { properties.resolution = resolution; }
    /// The sensor mode.
    MonoCameraProperties::SensorResolution getResolution() const { return properties.resolution; }
    /// The sensor mode's (width, height) in pixels; a value outside the table counts as 1280 × 720.
    std::tuple<int, int> getResolutionSize() const;
    /// The sensor mode's width in pixels.
    int getResolutionWidth() const { return std::get<0>(getResolutionSize()); }
    /// The sensor mode's height in pixels.
    int getResolutionHeight() const { return std::get<1>(getResolutionSize()); }
    /// The sensor frame rate in frames per second (default 30; -1 or 0 also mean 30).
    void setFps(float fps) { properties.fps = fps; }
    /// 30 while unset (-1 or 0).
    float getFps() const;
    /// The rate of the ISP's 3A processing (exposure, white balance, focus), per second (default 0).
    void setIsp3aFps(std::int32_t fps) { properties.isp3aFps = fps; }
    /// The size in pixels of the frames fed through `mockIsp` (-1 × -1 unless set).
    void setMockIspSize(int width, int height);
    /// Frames in the output pool (default 3).
    void setNumFramesPool(int num) { properties.numFramesPool = num; }
    /// Frames in the output pool.
    int getNumFramesPool() const { return properties.numFramesPool; }
    /// Frames in the raw pool (default 3).
    void setRawNumFramesPool(int num) { properties.numFramesPoolRaw = num; }
    /// Frames in the raw pool.
    int getRawNumFramesPool() const { return properties.numFramesPoolRaw; }
    /// Whether the raw output is packed (unset unless called).
    void setRawOutputPacked(bool packed) { properties.rawPacked = packed; }
    /// The frame events to report on `frameEvent`; kept by the node only, not sent with the record.
    void setFrameEventFilter(const std::vector<FrameEvent>& events) { properties.eventFilter = events; }
    /// The frame events to report.
    std::vector<FrameEvent> getFrameEventFilter() const { return properties.eventFilter; }

    /// Copies initialControl into the record first.
    MonoCameraProperties& getProperties() override;
    bool isSourceNode() const override { return true; }
    NodeRecordParams getNodeRecordParams() const override;
    Output& getRecordOutput() override { return out; }
    Input& getReplayInput() override { return mockIsp; }

protected:
    friend class DeviceNodeCRTP<DeviceNode, MonoCamera, MonoCameraProperties>;
    /// For DeviceNodeCRTP::create: a camera of `device` (null: bound when a pipeline adopts it) with a default record.
    explicit MonoCamera(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

}  // namespace tavk::node
