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
        std::string meshLeftUri;                ///< asset URI of the left mesh; empty: no custom mesh
        std::string meshRightUri;               ///< asset URI of the right mesh
        std::optional<std::uint32_t> meshSize;  ///< size in bytes of each mesh (both have it)
        std::uint16_t stepWidth = 16;           ///< horizontal distance in pixels between mesh points
        std::uint16_t stepHeight = 16;          ///< vertical distance in pixels between mesh points

        /// The JSON form as indented display text.
        std::string str() const;

        TAVK_MEMBER_LIST(RectificationMesh, meshLeftUri, meshRightUri, meshSize, stepWidth, stepHeight)
    };

    StereoDepthConfig initialConfig;  ///< only the configuration's own members travel
    /// Camera the depth output is aligned to; AUTO leaves it to the configuration's depthAlign.
    CameraBoardSocket depthAlignCamera = CameraBoardSocket::AUTO;
    bool enableRectification = true;  ///< rectify the left and right inputs before matching
    /// Fill value of the rectified image's edge area that no source pixel covers.
    std::int32_t rectifyEdgeFillColor = 0;
    std::optional<std::int32_t> width;                ///< input frame width in pixels, when set explicitly
    std::optional<std::int32_t> height;               ///< input frame height in pixels, when set explicitly
    std::optional<std::int32_t> outWidth;             ///< output width in pixels, when the output is scaled
    std::optional<std::int32_t> outHeight;            ///< output height in pixels, when the output is scaled
    bool outKeepAspectRatio = true;                   ///< keep the aspect ratio when scaling to outWidth x outHeight
    RectificationMesh mesh;                           ///< custom rectification mesh
    bool enableRuntimeStereoModeSwitch = false;       ///< allow the stereo mode to be switched at run time
    std::int32_t numFramesPool = 3;                   ///< frames in each output pool
    std::int32_t numPostProcessingShaves = -1;        ///< -1: not set
    std::int32_t numPostProcessingMemorySlices = -1;  ///< -1: not set
    /// Take the focal length of the disparity-to-depth conversion from the calibration.
    bool focalLengthFromCalibration = true;
    /// Rectify with a homography, without distortion correction; empty: not set.
    std::optional<bool> useHomographyRectification;
    bool enableFrameSync = true;       ///< synchronize the left and right input frames
    std::optional<float> baseline;     ///< baseline override of the disparity-to-depth conversion; empty: calibration
    std::optional<float> focalLength;  ///< focal-length override of that conversion; empty: calibration
    /// Use the design translation instead of the calibrated one for disparity to depth.
    std::optional<bool> disparityToDepthUseSpecTranslation;
    std::optional<bool> rectificationUseSpecTranslation;   ///< the same choice for rectification
    std::optional<bool> depthAlignmentUseSpecTranslation;  ///< the same choice for depth alignment
    std::optional<float> alphaScaling;                     ///< alpha scaling of the rectification; empty: not set

    TAVK_MEMBER_LIST(StereoDepthProperties, initialConfig, depthAlignCamera, enableRectification, rectifyEdgeFillColor,
                     width, height, outWidth, outHeight, outKeepAspectRatio, mesh, enableRuntimeStereoModeSwitch,
                     numFramesPool, numPostProcessingShaves, numPostProcessingMemorySlices, focalLengthFromCalibration,
                     useHomographyRectification, enableFrameSync, baseline, focalLength,
                     disparityToDepthUseSpecTranslation, rectificationUseSpecTranslation,
                     depthAlignmentUseSpecTranslation, alphaScaling)
};

}  // namespace tavk
