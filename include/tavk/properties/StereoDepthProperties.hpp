#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/pipeline/datatype/StereoDepthConfig.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

/// Everything the device's stereo engine needs before the pipeline starts.
struct TAVK_API StereoDepthProperties : PropertiesSerializable<Properties, StereoDepthProperties> {
    /// A custom rectification mesh; the mesh bytes travel as the assets "meshLeft" and
    /// "meshRight", the record holds their URIs and common size.
    struct RectificationMesh {
        std::string meshLeftUri;  ///< empty: no custom mesh
        std::string meshRightUri;
        std::optional<std::uint32_t> meshSize;
        std::uint16_t stepWidth = 16;
        std::uint16_t stepHeight = 16;

        /// The JSON form as indented display text.
        std::string str() const;

        TAVK_MEMBER_LIST(RectificationMesh, meshLeftUri, meshRightUri, meshSize, stepWidth, stepHeight)
    };

    StereoDepthConfig initialConfig;  ///< only the configuration's own members travel
    CameraBoardSocket depthAlignCamera = CameraBoardSocket::AUTO;
    bool enableRectification = true;
    std::int32_t rectifyEdgeFillColor = 0;
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> height;
    std::optional<std::int32_t> outWidth;
    std::optional<std::int32_t> outHeight;
    bool outKeepAspectRatio = true;
    RectificationMesh mesh;
    bool enableRuntimeStereoModeSwitch = false;
    std::int32_t numFramesPool = 3;
    std::int32_t numPostProcessingShaves = -1;        ///< -1: not set
    std::int32_t numPostProcessingMemorySlices = -1;  ///< -1: not set
    bool focalLengthFromCalibration = true;
    std::optional<bool> useHomographyRectification;
    bool enableFrameSync = true;
    std::optional<float> baseline;
    std::optional<float> focalLength;
    std::optional<bool> disparityToDepthUseSpecTranslation;
    std::optional<bool> rectificationUseSpecTranslation;
    std::optional<bool> depthAlignmentUseSpecTranslation;
    std::optional<float> alphaScaling;

    TAVK_MEMBER_LIST(StereoDepthProperties, initialConfig, depthAlignCamera, enableRectification, rectifyEdgeFillColor,
                     width, height, outWidth, outHeight, outKeepAspectRatio, mesh, enableRuntimeStereoModeSwitch,
                     numFramesPool, numPostProcessingShaves, numPostProcessingMemorySlices, focalLengthFromCalibration,
                     useHomographyRectification, enableFrameSync, baseline, focalLength,
                     disparityToDepthUseSpecTranslation, rectificationUseSpecTranslation,
                     depthAlignmentUseSpecTranslation, alphaScaling)
};

}  // namespace tavk
