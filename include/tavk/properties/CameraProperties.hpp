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

struct TAVK_API CameraProperties : PropertiesSerializable<Properties, CameraProperties> {
    CameraControl initialControl;  ///< only the control's own members travel
    CameraBoardSocket boardSocket = CameraBoardSocket::AUTO;
    CameraSensorType sensorType = CameraSensorType::AUTO;
    std::string cameraName;
    CameraImageOrientation imageOrientation = CameraImageOrientation::AUTO;
    std::int32_t resolutionWidth = -1;
    std::int32_t resolutionHeight = -1;
    std::int32_t mockIspWidth = -1;
    std::int32_t mockIspHeight = -1;
    float mockIspFps = -1.0f;
    float fps = -1.0f;
    std::int32_t isp3aFps = 0;
    std::int32_t numFramesPoolRaw = 3;
    std::int32_t maxSizePoolRaw = 10 * 1024 * 1024;
    std::int32_t numFramesPoolIsp = 3;
    std::int32_t maxSizePoolIsp = 10 * 1024 * 1024;
    std::int32_t numFramesPoolVideo = 4;
    std::int32_t numFramesPoolPreview = 4;
    std::int32_t numFramesPoolStill = 4;
    std::optional<std::int32_t> numFramesPoolOutputs;
    std::optional<std::int32_t> maxSizePoolOutputs;
    std::vector<ImgFrameCapability> outputRequests;  ///< in request order

    TAVK_MEMBER_LIST(CameraProperties, initialControl, boardSocket, sensorType, cameraName, imageOrientation,
                     resolutionWidth, resolutionHeight, mockIspWidth, mockIspHeight, mockIspFps, fps, isp3aFps,
                     numFramesPoolRaw, maxSizePoolRaw, numFramesPoolIsp, maxSizePoolIsp, numFramesPoolVideo,
                     numFramesPoolPreview, numFramesPoolStill, numFramesPoolOutputs, maxSizePoolOutputs, outputRequests)
};

struct TAVK_API ColorCameraProperties : PropertiesSerializable<Properties, ColorCameraProperties> {
    /// Sensor mode; values outside the table count as RES_1920X1080.
    enum class SensorResolution : std::int32_t {
        RES_1920X1080 = 0,
        RES_3840X2160,
        RES_4056X3040,
        RES_4208X3120,
        RES_1280X720,
        RES_1280X800,
        RES_1920X1200,
        RES_2592X1944,
        RES_4000X3000,
        RES_5312X6000,
        RES_8000X6000,
        RES_240X180,
        RES_1280X962,
        RES_2000X1500,
        RES_2028X1520,
        RES_2104X1560,
        RES_1440X1080,
        RES_1352X1012,
        RES_2024X1520,
    };
    enum class ColorOrder : std::int32_t { BGR = 0, RGB = 1 };
    /// Where the warp mesh comes from; interpreted by the device only.
    enum class WarpMeshSource : std::int32_t { AUTO = -1, NONE = 0, CALIBRATION = 1, URI = 2 };

    /// ISP scaling per axis; an axis with a numerator or denominator of 0 is not scaled.
    struct IspScale {
        std::int32_t horizNumerator = 0;
        std::int32_t horizDenominator = 0;
        std::int32_t vertNumerator = 0;
        std::int32_t vertDenominator = 0;

        /// The JSON form as indented display text.
        std::string str() const;

        TAVK_MEMBER_LIST(IspScale, horizNumerator, horizDenominator, vertNumerator, vertDenominator)
    };

    CameraControl initialControl;
    CameraBoardSocket boardSocket = CameraBoardSocket::AUTO;
    std::string cameraName;
    CameraImageOrientation imageOrientation = CameraImageOrientation::AUTO;
    ImgFrame::Type previewType = ImgFrame::Type::BGR888p;
    std::uint32_t previewHeight = 300;
    std::uint32_t previewWidth = 300;
    std::int32_t videoWidth = -1;  ///< -1: derived
    std::int32_t videoHeight = -1;
    std::int32_t stillWidth = -1;
    std::int32_t stillHeight = -1;
    std::int32_t mockIspWidth = -1;
    std::int32_t mockIspHeight = -1;
    SensorResolution resolution = SensorResolution::RES_1920X1080;
    float fps = 30.0f;
    std::int32_t isp3aFps = 0;
    float sensorCropX = -1.0f;  ///< -1 with sensorCropY -1: centred crop
    float sensorCropY = -1.0f;
    bool previewKeepAspectRatio = true;
    IspScale ispScale;
    std::int32_t numFramesPoolRaw = 3;
    std::int32_t numFramesPoolIsp = 3;
    std::int32_t numFramesPoolVideo = 4;
    std::int32_t numFramesPoolPreview = 4;
    std::int32_t numFramesPoolStill = 4;
    WarpMeshSource warpMeshSource = WarpMeshSource::AUTO;
    std::string warpMeshUri;
    std::int32_t warpMeshWidth = 0;
    std::int32_t warpMeshHeight = 0;
    float calibAlpha = 1.0f;
    std::int32_t warpMeshStepWidth = 32;
    std::int32_t warpMeshStepHeight = 32;
    std::vector<FrameEvent> eventFilter;
    std::optional<bool> rawPacked;

    TAVK_MEMBER_LIST(ColorCameraProperties, initialControl, boardSocket, cameraName, imageOrientation, previewType,
                     previewHeight, previewWidth, videoWidth, videoHeight, stillWidth, stillHeight, mockIspWidth,
                     mockIspHeight, resolution, fps, isp3aFps, sensorCropX, sensorCropY, previewKeepAspectRatio,
                     ispScale, numFramesPoolRaw, numFramesPoolIsp, numFramesPoolVideo, numFramesPoolPreview,
                     numFramesPoolStill, warpMeshSource, warpMeshUri, warpMeshWidth, warpMeshHeight, calibAlpha,
                     warpMeshStepWidth, warpMeshStepHeight, eventFilter, rawPacked)
};

struct TAVK_API MonoCameraProperties : PropertiesSerializable<Properties, MonoCameraProperties> {
    /// Sensor mode; values outside the table count as RES_1280X720.
    enum class SensorResolution : std::int32_t {
        RES_1280X720 = 0,
        RES_1280X800,
        RES_640X400,
        RES_640X480,
        RES_1920X1200,
        RES_4000X3000,
        RES_4224X3136,
    };

    CameraControl initialControl;
    CameraBoardSocket boardSocket = CameraBoardSocket::AUTO;
    std::string cameraName;
    CameraImageOrientation imageOrientation = CameraImageOrientation::AUTO;
    std::int32_t mockIspWidth = -1;
    std::int32_t mockIspHeight = -1;
    SensorResolution resolution = SensorResolution::RES_1280X720;
    float fps = 30.0f;
    std::int32_t isp3aFps = 0;
    std::int32_t numFramesPool = 3;
    std::int32_t numFramesPoolRaw = 3;
    std::optional<bool> rawPacked;
    /// Frame events to report. Kept by the node, copied with the record, never serialized.
    std::vector<FrameEvent> eventFilter;

    TAVK_MEMBER_LIST(MonoCameraProperties, initialControl, boardSocket, cameraName, imageOrientation, mockIspWidth,
                     mockIspHeight, resolution, fps, isp3aFps, numFramesPool, numFramesPoolRaw, rawPacked)
};

}  // namespace tavk
