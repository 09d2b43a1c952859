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
    /// Channel order of the preview: BGR or RGB.
    using ColorOrder = ColorCameraProperties::ColorOrder;
    /// The sensor mode, named by its size (RES_1920X1080 and so on).
    using SensorResolution = ColorCameraProperties::SensorResolution;

    ColorCamera() : ColorCamera(std::make_unique<ColorCameraProperties>()) {}
    /// A camera taking over the record `props`, without a device yet; `initialControl` starts as a copy of
    /// the record's.
    explicit ColorCamera(std::unique_ptr<ColorCameraProperties> props);
    ~ColorCamera() override;

    /// Applied at start; copied into the properties whenever they are read.
    CameraControl initialControl;

    /// CameraControl messages that change the camera's settings at run time; blocking, up to 3 queued.
    Input inputControl{*this, {"inputControl", "", true, 3, {{DatatypeEnum::CameraControl, false}}, false}};
    /// Frames that replace the sensor's (replay); blocking, up to 8 queued.
    Input mockIsp{*this, {"mockIsp", "", true, 8, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// The video output, getVideoSize() pixels.
    Output video{*this, {"video", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The preview output: getPreviewSize() pixels in the preview type.
    Output preview{*this, {"preview", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The still output, getStillSize() pixels.
    Output still{*this, {"still", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The ISP output, getIspSize() pixels (recorded by holistic recording).
    Output isp{*this, {"isp", "", {{DatatypeEnum::ImgFrame, false}}}};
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

    /// The preview's pixel format (default BGR888p).
    void setPreviewType(ImgFrame::Type type) { properties.previewType = type; }
    /// The preview's pixel format.
    ImgFrame::Type getPreviewType() const { return properties.previewType; }
    /// Keeps the aspect ratio when scaling to the preview size (default true).
    void setPreviewKeepAspectRatio(bool keep) { properties.previewKeepAspectRatio = keep; }
    /// Whether the preview keeps the aspect ratio.
    bool getPreviewKeepAspectRatio() const { return properties.previewKeepAspectRatio; }
    /// The preview size in pixels (default 300 × 300).
    void setPreviewSize(int width, int height);
    /// The preview size in pixels as (width, height).
    void setPreviewSize(std::tuple<int, int> size) { setPreviewSize(std::get<0>(size), std::get<1>(size)); }
    /// The preview's (width, height) in pixels.
    std::tuple<int, int> getPreviewSize() const;
    /// The preview width in pixels.
    int getPreviewWidth() const { return static_cast<int>(properties.previewWidth); }
    /// The preview height in pixels.
    int getPreviewHeight() const { return static_cast<int>(properties.previewHeight); }

    /// The video size in pixels (default -1 × -1: derived from the sensor mode).
    void setVideoSize(int width, int height);
    /// The video size in pixels as (width, height).
    void setVideoSize(std::tuple<int, int> size) { setVideoSize(std::get<0>(size), std::get<1>(size)); }
    /// The video (width, height) in pixels: the size set, else the video size the sensor mode gives
    /// (1920 × 1080 for RES_1920X1080), scaled by the ISP scale.
    std::tuple<int, int> getVideoSize() const;
    /// The video width in pixels (see getVideoSize).
    int getVideoWidth() const { return std::get<0>(getVideoSize()); }
    /// The video height in pixels (see getVideoSize).
    int getVideoHeight() const { return std::get<1>(getVideoSize()); }

    /// The still size in pixels (default -1 × -1: derived from the sensor mode).
    void setStillSize(int width, int height);
    /// The still size in pixels as (width, height).
    void setStillSize(std::tuple<int, int> size) { setStillSize(std::get<0>(size), std::get<1>(size)); }
    /// The still (width, height) in pixels: the size set, else the mode's still size scaled by the ISP scale.
    std::tuple<int, int> getStillSize() const;
    /// The still width in pixels (see getStillSize).
    int getStillWidth() const { return std::get<0>(getStillSize()); }
    /// The still height in pixels (see getStillSize).
    int getStillHeight() const { return std::get<1>(getStillSize()); }

    /// The sensor mode (default RES_1920X1080).
    void setResolution(SensorResolution resolution) { properties.resolution = resolution; }
    /// The sensor mode.
    SensorResolution getResolution() const { return properties.resolution; }
    /// The sensor mode's (width, height) in pixels; a value outside the table counts as 1920 × 1080.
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

    /// Scales the ISP output by numerator / denominator on both axes; an axis with a 0 in its pair is
    /// not scaled.
    void setIspScale(int numerator, int denominator);
    /// The same with the pair (numerator, denominator).
    void setIspScale(std::tuple<int, int> scale) { setIspScale(std::get<0>(scale), std::get<1>(scale)); }
    /// Scales the ISP output by horizNum / horizDenom across and vertNum / vertDenom down.
    void setIspScale(int horizNum, int horizDenom, int vertNum, int vertDenom);
    /// The same with the two pairs (numerator, denominator).
    void setIspScale(std::tuple<int, int> horizScale, std::tuple<int, int> vertScale);
    /// The ISP output's (width, height) in pixels: the sensor mode's size scaled by the ISP scale.
    std::tuple<int, int> getIspSize() const;
    /// The ISP output width in pixels.
    int getIspWidth() const { return std::get<0>(getIspSize()); }
    /// The ISP output height in pixels.
    int getIspHeight() const { return std::get<1>(getIspSize()); }
    /// (input × numerator − 1) / denominator + 1: the scaled length rounded up.
    static int getScaledSize(int input, int numerator, int denominator);

    /// Both in [0, 1); nothing is stored when either is not.
    void setSensorCrop(float x, float y);
    /// The stored crop, or the one that centres the video size on the sensor.
    std::tuple<float, float> getSensorCrop() const;
    /// The crop's left edge, normalized to [0, 1) (see getSensorCrop).
    float getSensorCropX() const { return std::get<0>(getSensorCrop()); }
    /// The crop's top edge, normalized to [0, 1) (see getSensorCrop).
    float getSensorCropY() const { return std::get<1>(getSensorCrop()); }
    /// Returns to the crop that centres the video size on the sensor (both values -1).
    void sensorCenterCrop();

    /// Switches the preview type to the BGR or RGB format of the same layout (interleaved, FP16).
    void setColorOrder(ColorOrder order);
    /// The preview's channel order. Throws std::runtime_error "Don't call getColorOrder() for wrong
    /// previewType" when the preview type is neither an RGB nor a BGR format.
    ColorOrder getColorOrder() const;
    /// Switches the preview type between its planar and interleaved forms (YUV444, YUV422, RGB, BGR and
    /// their FP16 kinds); other types stay.
    void setInterleaved(bool interleaved);
    /// Whether the preview type is interleaved.
    bool getInterleaved() const;
    /// Switches the preview type between 8-bit and FP16 channels of the same order and layout. Throws the
    /// getColorOrder() error for a preview type that is neither RGB nor BGR.
    void setFp16(bool fp16);
    /// Whether the preview type has FP16 channels.
    bool getFp16() const;

    /// Pools in this argument order: raw, ISP, preview, video, still.
    void setNumFramesPool(int raw, int isp, int preview, int video, int still);
    /// Frames in the raw pool (default 3).
    void setRawNumFramesPool(int num) { properties.numFramesPoolRaw = num; }
    /// Frames in the raw pool.
    int getRawNumFramesPool() const { return properties.numFramesPoolRaw; }
    /// Frames in the ISP pool (default 3).
    void setIspNumFramesPool(int num) { properties.numFramesPoolIsp = num; }
    /// Frames in the ISP pool.
    int getIspNumFramesPool() const { return properties.numFramesPoolIsp; }
    /// Frames in the preview pool (default 4).
    void setPreviewNumFramesPool(int num) { properties.numFramesPoolPreview = num; }
    /// Frames in the preview pool.
    int getPreviewNumFramesPool() const { return properties.numFramesPoolPreview; }
    /// Frames in the video pool (default 4).
    void setVideoNumFramesPool(int num) { properties.numFramesPoolVideo = num; }
    /// Frames in the video pool.
    int getVideoNumFramesPool() const { return properties.numFramesPoolVideo; }
    /// Frames in the still pool (default 4).
    void setStillNumFramesPool(int num) { properties.numFramesPoolStill = num; }
    /// Frames in the still pool.
    int getStillNumFramesPool() const { return properties.numFramesPoolStill; }

    /// The frame events to report on `frameEvent` (sent with the record).
    void setFrameEventFilter(const std::vector<FrameEvent>& events) { properties.eventFilter = events; }
    /// The frame events to report.
    std::vector<FrameEvent> getFrameEventFilter() const { return properties.eventFilter; }
    /// Whether the raw output is packed (unset unless called).
    void setRawOutputPacked(bool packed) { properties.rawPacked = packed; }
    /// The size in pixels of the frames fed through `mockIsp` (-1 × -1 unless set).
    void setMockIspSize(int width, int height);

    /// Copies initialControl into the record first.
    ColorCameraProperties& getProperties() override;
    bool isSourceNode() const override { return true; }
    NodeRecordParams getNodeRecordParams() const override;
    Output& getRecordOutput() override { return isp; }
    Input& getReplayInput() override { return mockIsp; }

protected:
    friend class DeviceNodeCRTP<DeviceNode, ColorCamera, ColorCameraProperties>;
    /// For DeviceNodeCRTP::create: a camera of `device` (null: bound when a pipeline adopts it) with a default record.
    explicit ColorCamera(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

}  // namespace tavk::node
