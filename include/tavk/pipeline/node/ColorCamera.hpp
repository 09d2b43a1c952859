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

/// The older colour camera node: described to the device by its properties record alone. Its
/// size queries predict the sizes the device will produce from the sensor resolution, the ISP
/// scale and explicit sizes.
class TAVK_API ColorCamera : public DeviceNodeCRTP<DeviceNode, ColorCamera, ColorCameraProperties>, public SourceNode {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ColorCamera";
    using ColorOrder = ColorCameraProperties::ColorOrder;
    using SensorResolution = ColorCameraProperties::SensorResolution;

    ColorCamera() : ColorCamera(std::make_unique<ColorCameraProperties>()) {}
    explicit ColorCamera(std::unique_ptr<ColorCameraProperties> props);
    ~ColorCamera() override;

    /// Applied at start; copied into the properties whenever they are read.
    CameraControl initialControl;

    Input inputControl{*this, {"inputControl", "", true, 3, {{DatatypeEnum::CameraControl, false}}, false}};
    Input mockIsp{*this, {"mockIsp", "", true, 8, {{DatatypeEnum::ImgFrame, false}}, false}};
    Output video{*this, {"video", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output preview{*this, {"preview", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output still{*this, {"still", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output isp{*this, {"isp", "", {{DatatypeEnum::ImgFrame, false}}}};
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

    void setPreviewType(ImgFrame::Type type) { properties.previewType = type; }
    ImgFrame::Type getPreviewType() const { return properties.previewType; }
    void setPreviewKeepAspectRatio(bool keep) { properties.previewKeepAspectRatio = keep; }
    bool getPreviewKeepAspectRatio() const { return properties.previewKeepAspectRatio; }
    void setPreviewSize(int width, int height);
    void setPreviewSize(std::tuple<int, int> size) { setPreviewSize(std::get<0>(size), std::get<1>(size)); }
    std::tuple<int, int> getPreviewSize() const;
    int getPreviewWidth() const { return static_cast<int>(properties.previewWidth); }
    int getPreviewHeight() const { return static_cast<int>(properties.previewHeight); }

    void setVideoSize(int width, int height);
    void setVideoSize(std::tuple<int, int> size) { setVideoSize(std::get<0>(size), std::get<1>(size)); }
    std::tuple<int, int> getVideoSize() const;
    int getVideoWidth() const { return std::get<0>(getVideoSize()); }
    int getVideoHeight() const { return std::get<1>(getVideoSize()); }

    void setStillSize(int width, int height);
    void setStillSize(std::tuple<int, int> size) { setStillSize(std::get<0>(size), std::get<1>(size)); }
    std::tuple<int, int> getStillSize() const;
    int getStillWidth() const { return std::get<0>(getStillSize()); }
    int getStillHeight() const { return std::get<1>(getStillSize()); }

    void setResolution(SensorResolution resolution) { properties.resolution = resolution; }
    SensorResolution getResolution() const { return properties.resolution; }
    std::tuple<int, int> getResolutionSize() const;
    int getResolutionWidth() const { return std::get<0>(getResolutionSize()); }
    int getResolutionHeight() const { return std::get<1>(getResolutionSize()); }

    void setFps(float fps) { properties.fps = fps; }
    /// 30 while unset (-1 or 0).
    float getFps() const;
    void setIsp3aFps(std::int32_t fps) { properties.isp3aFps = fps; }

    void setIspScale(int numerator, int denominator);
    void setIspScale(std::tuple<int, int> scale) { setIspScale(std::get<0>(scale), std::get<1>(scale)); }
    void setIspScale(int horizNum, int horizDenom, int vertNum, int vertDenom);
    void setIspScale(std::tuple<int, int> horizScale, std::tuple<int, int> vertScale);
    std::tuple<int, int> getIspSize() const;
    int getIspWidth() const { return std::get<0>(getIspSize()); }
    int getIspHeight() const { return std::get<1>(getIspSize()); }
    /// (input × numerator − 1) / denominator + 1: the scaled length rounded up.
    static int getScaledSize(int input, int numerator, int denominator);

    /// Both in [0, 1); nothing is stored when either is not.
    void setSensorCrop(float x, float y);
    /// The stored crop, or the one that centres the video size on the sensor.
    std::tuple<float, float> getSensorCrop() const;
    float getSensorCropX() const { return std::get<0>(getSensorCrop()); }
    float getSensorCropY() const { return std::get<1>(getSensorCrop()); }
    void sensorCenterCrop();

    void setColorOrder(ColorOrder order);
    ColorOrder getColorOrder() const;
    void setInterleaved(bool interleaved);
    bool getInterleaved() const;
    void setFp16(bool fp16);
    bool getFp16() const;

    /// Pools in this argument order: raw, ISP, preview, video, still.
    void setNumFramesPool(int raw, int isp, int preview, int video, int still);
    void setRawNumFramesPool(int num) { properties.numFramesPoolRaw = num; }
    int getRawNumFramesPool() const { return properties.numFramesPoolRaw; }
    void setIspNumFramesPool(int num) { properties.numFramesPoolIsp = num; }
    int getIspNumFramesPool() const { return properties.numFramesPoolIsp; }
    void setPreviewNumFramesPool(int num) { properties.numFramesPoolPreview = num; }
    int getPreviewNumFramesPool() const { return properties.numFramesPoolPreview; }
    void setVideoNumFramesPool(int num) { properties.numFramesPoolVideo = num; }
    int getVideoNumFramesPool() const { return properties.numFramesPoolVideo; }
    void setStillNumFramesPool(int num) { properties.numFramesPoolStill = num; }
    int getStillNumFramesPool() const { return properties.numFramesPoolStill; }

    void setFrameEventFilter(const std::vector<FrameEvent>& events) { properties.eventFilter = events; }
    std::vector<FrameEvent> getFrameEventFilter() const { return properties.eventFilter; }
    void setRawOutputPacked(bool packed) { properties.rawPacked = packed; }
    void setMockIspSize(int width, int height);

    /// Copies initialControl into the record first.
    ColorCameraProperties& getProperties() override;
    bool isSourceNode() const override { return true; }
    NodeRecordParams getNodeRecordParams() const override;
    Output& getRecordOutput() override { return isp; }
    Input& getReplayInput() override { return mockIsp; }

protected:
    friend class DeviceNodeCRTP<DeviceNode, ColorCamera, ColorCameraProperties>;
    explicit ColorCamera(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

}  // namespace tavk::node
