#pragma once

#include "tavk/utility/Export.hpp"
// Properties of the camera nodes: the camera that serves outputs on request, and the older
// colour and mono camera nodes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/capabilities/ImgFrameCapability.hpp"
#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraImageOrientation.hpp"
#include "tavk/common/CameraSensorType.hpp"
#include "tavk/common/FrameEvent.hpp"
#include "tavk/pipeline/datatype/CameraControl.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

/// Settings of the camera node (node::Camera) that serves outputs on request. The node fills
/// them through its setters and build step; the device configures sensor, ISP and pools from
/// them.
struct TAVK_API CameraProperties : PropertiesSerializable<Properties, CameraProperties> {
    /// Camera control applied when the camera starts; only the control's own members travel
    /// (not its sequence number or timestamps).
    CameraControl initialControl;
    /// Socket of the camera; the build step replaces AUTO by the first of CAM_A, CAM_B, CAM_C
    /// the device has.
    CameraBoardSocket boardSocket = CameraBoardSocket::AUTO;
    CameraSensorType sensorType = CameraSensorType::AUTO;  ///< sensor kind; AUTO: any
    std::string cameraName;                                ///< name of the camera; empty: none
    /// Image orientation, passed to the device as set.
    CameraImageOrientation imageOrientation = CameraImageOrientation::AUTO;
    /// Sensor width in pixels chosen at build time (one of the sensor's modes); -1: none requested.
    std::int32_t resolutionWidth = -1;
    /// Sensor height in pixels chosen at build time; -1: none requested.
    std::int32_t resolutionHeight = -1;
    /// Width in pixels of the frames fed through the mock ISP input (a replayed video); -1: none.
    std::int32_t mockIspWidth = -1;
    std::int32_t mockIspHeight = -1;  ///< height in pixels of those frames; -1: none
    float mockIspFps = -1.0f;         ///< frame rate of those frames in frames per second; -1: none
    /// Sensor frame rate in frames per second requested at build time; -1: none requested.
    float fps = -1.0f;
    /// Rate of the ISP's 3A (exposure, white balance, focus) processing, per second.
    std::int32_t isp3aFps = 0;
    std::int32_t numFramesPoolRaw = 3;               ///< frames in the raw pool
    std::int32_t maxSizePoolRaw = 10 * 1024 * 1024;  ///< largest size of the raw pool in bytes (10 MiB)
    std::int32_t numFramesPoolIsp = 3;               ///< frames in the ISP pool
    std::int32_t maxSizePoolIsp = 10 * 1024 * 1024;  ///< largest size of the ISP pool in bytes (10 MiB)
    std::int32_t numFramesPoolVideo = 4;             ///< frames in the video pool (no setter: kept)
    std::int32_t numFramesPoolPreview = 4;           ///< frames in the preview pool (no setter: kept)
    std::int32_t numFramesPoolStill = 4;             ///< frames in the still pool (no setter: kept)
    /// Frames in the pool of the requested outputs; empty: not set.
    std::optional<std::int32_t> numFramesPoolOutputs;
    /// Largest size in bytes of the pool of the requested outputs; empty: not set.
    std::optional<std::int32_t> maxSizePoolOutputs;
    /// The requested outputs in request order; request i is served on the node's output "i".
    std::vector<ImgFrameCapability> outputRequests;

    TAVK_MEMBER_LIST(CameraProperties, initialControl, boardSocket, sensorType, cameraName, imageOrientation,
                     resolutionWidth, resolutionHeight, mockIspWidth, mockIspHeight, mockIspFps, fps, isp3aFps,
                     numFramesPoolRaw, maxSizePoolRaw, numFramesPoolIsp, maxSizePoolIsp, numFramesPoolVideo,
                     numFramesPoolPreview, numFramesPoolStill, numFramesPoolOutputs, maxSizePoolOutputs, outputRequests)
};

/// Settings of the colour camera node (node::ColorCamera): sensor mode, the fixed preview,
/// video, still, ISP and raw outputs, and their pools.
struct TAVK_API ColorCameraProperties : PropertiesSerializable<Properties, ColorCameraProperties> {
    /// Sensor mode; values outside the table count as RES_1920X1080.
    enum class SensorResolution : std::int32_t {
        RES_1920X1080 = 0,  ///< 1920 x 1080 pixels
        RES_3840X2160,      ///< 3840 x 2160 pixels
        RES_4056X3040,      ///< 4056 x 3040 pixels
        RES_4208X3120,      ///< 4208 x 3120 pixels
        RES_1280X720,       ///< 1280 x 720 pixels
        RES_1280X800,       ///< 1280 x 800 pixels
        RES_1920X1200,      ///< 1920 x 1200 pixels
        RES_2592X1944,      ///< 2592 x 1944 pixels
        RES_4000X3000,      ///< 4000 x 3000 pixels
        RES_5312X6000,      ///< 5312 x 6000 pixels
        RES_8000X6000,      ///< 8000 x 6000 pixels
        RES_240X180,        ///< 240 x 180 pixels
        RES_1280X962,       ///< 1280 x 962 pixels
        RES_2000X1500,      ///< 2000 x 1500 pixels
        RES_2028X1520,      ///< 2028 x 1520 pixels
        RES_2104X1560,      ///< 2104 x 1560 pixels
        RES_1440X1080,      ///< 1440 x 1080 pixels
        RES_1352X1012,      ///< 1352 x 1012 pixels
        RES_2024X1520,      ///< 2024 x 1520 pixels
    };
    /// Channel order of the preview: a view of previewType, not a member of its own.
    enum class ColorOrder : std::int32_t {
        BGR = 0,  ///< blue, green, red
        RGB = 1   ///< red, green, blue
    };
    /// Where the warp mesh comes from; interpreted by the device only (the host never sets it).
    enum class WarpMeshSource : std::int32_t {
        AUTO = -1,        ///< the device decides
        NONE = 0,         ///< no warp mesh
        CALIBRATION = 1,  ///< computed from the device's calibration
        URI = 2           ///< the asset at warpMeshUri
    };

    /// ISP scaling per axis; an axis with a numerator or denominator of 0 is not scaled.
    struct IspScale {
        /// Numerator of the horizontal factor: ISP width = (sensor width x n - 1) / d + 1.
        std::int32_t horizNumerator = 0;
        std::int32_t horizDenominator = 0;  ///< denominator of the horizontal factor
        std::int32_t vertNumerator = 0;     ///< numerator of the vertical factor
        std::int32_t vertDenominator = 0;   ///< denominator of the vertical factor

        /// The JSON form as indented display text.
        std::string str() const;

        TAVK_MEMBER_LIST(IspScale, horizNumerator, horizDenominator, vertNumerator, vertDenominator)
    };

    /// Camera control applied when the camera starts (only the control's own members travel).
    CameraControl initialControl;
    CameraBoardSocket boardSocket = CameraBoardSocket::AUTO;  ///< socket of the camera
    std::string cameraName;                                   ///< name of the camera; empty: none
    /// Image orientation, passed to the device as set.
    CameraImageOrientation imageOrientation = CameraImageOrientation::AUTO;
    /// Pixel format of the preview output (also holds the colour order; see ColorOrder).
    ImgFrame::Type previewType = ImgFrame::Type::BGR888p;
    std::uint32_t previewHeight = 300;  ///< preview height in pixels
    std::uint32_t previewWidth = 300;   ///< preview width in pixels
    std::int32_t videoWidth = -1;       ///< video output width in pixels; -1: derived
    std::int32_t videoHeight = -1;      ///< video output height in pixels; -1: derived
    std::int32_t stillWidth = -1;       ///< still output width in pixels; -1: derived
    std::int32_t stillHeight = -1;      ///< still output height in pixels; -1: derived
    /// Width in pixels of the frames fed through the mock ISP input (a replayed video); -1: none.
    std::int32_t mockIspWidth = -1;
    std::int32_t mockIspHeight = -1;  ///< height in pixels of those frames; -1: none
    /// Sensor mode; gives the sensor width and height.
    SensorResolution resolution = SensorResolution::RES_1920X1080;
    float fps = 30.0f;          ///< sensor frame rate in frames per second
    std::int32_t isp3aFps = 0;  ///< rate of the ISP's 3A processing, per second
    /// Left edge of the sensor crop, a fraction of the width in [0, 1); -1 with sensorCropY -1:
    /// centred crop.
    float sensorCropX = -1.0f;
    float sensorCropY = -1.0f;                             ///< top edge of the sensor crop in [0, 1); -1 as above
    bool previewKeepAspectRatio = true;                    ///< keep the aspect ratio when scaling to the preview size
    IspScale ispScale;                                     ///< ISP scaling; default: none
    std::int32_t numFramesPoolRaw = 3;                     ///< frames in the raw pool
    std::int32_t numFramesPoolIsp = 3;                     ///< frames in the ISP pool
    std::int32_t numFramesPoolVideo = 4;                   ///< frames in the video pool
    std::int32_t numFramesPoolPreview = 4;                 ///< frames in the preview pool
    std::int32_t numFramesPoolStill = 4;                   ///< frames in the still pool
    WarpMeshSource warpMeshSource = WarpMeshSource::AUTO;  ///< where the warp mesh comes from
    std::string warpMeshUri;                               ///< asset URI of the warp mesh
    std::int32_t warpMeshWidth = 0;                        ///< width of the warp mesh
    std::int32_t warpMeshHeight = 0;                       ///< height of the warp mesh
    /// Alpha of the undistortion computed from the calibration, 0 to 1.
    float calibAlpha = 1.0f;
    std::int32_t warpMeshStepWidth = 32;   ///< horizontal distance in pixels between mesh points
    std::int32_t warpMeshStepHeight = 32;  ///< vertical distance in pixels between mesh points
    std::vector<FrameEvent> eventFilter;   ///< frame events to report
    std::optional<bool> rawPacked;         ///< whether the raw output is packed; empty: not set

    TAVK_MEMBER_LIST(ColorCameraProperties, initialControl, boardSocket, cameraName, imageOrientation, previewType,
                     previewHeight, previewWidth, videoWidth, videoHeight, stillWidth, stillHeight, mockIspWidth,
                     mockIspHeight, resolution, fps, isp3aFps, sensorCropX, sensorCropY, previewKeepAspectRatio,
                     ispScale, numFramesPoolRaw, numFramesPoolIsp, numFramesPoolVideo, numFramesPoolPreview,
                     numFramesPoolStill, warpMeshSource, warpMeshUri, warpMeshWidth, warpMeshHeight, calibAlpha,
                     warpMeshStepWidth, warpMeshStepHeight, eventFilter, rawPacked)
};

/// Settings of the mono camera node (node::MonoCamera).
struct TAVK_API MonoCameraProperties : PropertiesSerializable<Properties, MonoCameraProperties> {
    /// Sensor mode; values outside the table count as RES_1280X720.
    enum class SensorResolution : std::int32_t {
        RES_1280X720 = 0,  ///< 1280 x 720 pixels
        RES_1280X800,      ///< 1280 x 800 pixels
        RES_640X400,       ///< 640 x 400 pixels
        RES_640X480,       ///< 640 x 480 pixels
        RES_1920X1200,     ///< 1920 x 1200 pixels
        RES_4000X3000,     ///< 4000 x 3000 pixels
        RES_4224X3136,     ///< 4224 x 3136 pixels
    };

    /// Camera control applied when the camera starts (only the control's own members travel).
    CameraControl initialControl;
    CameraBoardSocket boardSocket = CameraBoardSocket::AUTO;  ///< socket of the camera
    std::string cameraName;                                   ///< name of the camera; empty: none
    /// Image orientation, passed to the device as set.
    CameraImageOrientation imageOrientation = CameraImageOrientation::AUTO;
    /// Width in pixels of the frames fed through the mock ISP input (a replayed video); -1: none.
    std::int32_t mockIspWidth = -1;
    std::int32_t mockIspHeight = -1;  ///< height in pixels of those frames; -1: none
    /// Sensor mode; gives the sensor width and height.
    SensorResolution resolution = SensorResolution::RES_1280X720;
    float fps = 30.0f;                  ///< sensor frame rate in frames per second
    std::int32_t isp3aFps = 0;          ///< rate of the ISP's 3A processing, per second
    std::int32_t numFramesPool = 3;     ///< frames in the output pool
    std::int32_t numFramesPoolRaw = 3;  ///< frames in the raw pool
    std::optional<bool> rawPacked;      ///< whether the raw output is packed; empty: not set
    /// Frame events to report. Kept by the node, copied with the record, never serialized.
    std::vector<FrameEvent> eventFilter;

    TAVK_MEMBER_LIST(MonoCameraProperties, initialControl, boardSocket, cameraName, imageOrientation, mockIspWidth,
                     mockIspHeight, resolution, fps, isp3aFps, numFramesPool, numFramesPoolRaw, rawPacked)
};

}  // namespace tavk
