#pragma once

#include "tavk/utility/Export.hpp"
// Properties of the image-processing nodes: image manipulation, warp, edge detector, feature
// tracker, AprilTag and cast.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/common/Interpolation.hpp"
#include "tavk/pipeline/datatype/AprilTagConfig.hpp"
#include "tavk/pipeline/datatype/EdgeDetectorConfig.hpp"
#include "tavk/pipeline/datatype/FeatureTrackerConfig.hpp"
#include "tavk/pipeline/datatype/ImageManipConfig.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

/// Settings of the image manipulation node (node::ImageManip).
struct TAVK_API ImageManipProperties : PropertiesSerializable<Properties, ImageManipProperties> {
    /// Compute back-end of the device-side node; the default 3 is passed on unchanged.
    enum class Backend : std::uint8_t {
        CPU = 0,     ///< processor back-end
        HW = 1,      ///< hardware back-end
        GPU = 2,     ///< GPU back-end
        DEFAULT = 3  ///< the default, passed to the device unchanged
    };
    /// Performance mode of the device-side node, interpreted by the device only.
    enum class PerformanceMode : std::uint8_t {
        DEFAULT = 0  ///< the default mode
    };

    ImageManipConfig initialConfig;              ///< initial operations; only the configuration's own members travel
    std::int32_t outputFrameSize = 1024 * 1024;  ///< largest output frame in bytes
    std::int32_t numFramesPool = 4;              ///< frames in the output pool
    std::uint32_t maxPoolSize = 400000000;       ///< upper limit of the output pool's size in bytes
    Backend backend = Backend::DEFAULT;          ///< compute back-end
    PerformanceMode performanceMode = PerformanceMode::DEFAULT;  ///< performance mode

    TAVK_MEMBER_LIST(ImageManipProperties, initialConfig, outputFrameSize, numFramesPool, maxPoolSize, backend,
                     performanceMode)
};

/// Settings of the warp node (node::Warp).
struct TAVK_API WarpProperties : PropertiesSerializable<Properties, WarpProperties> {
    std::int32_t outputWidth = 0;                    ///< width in pixels of the warped output
    std::int32_t outputHeight = 0;                   ///< height in pixels of the warped output
    std::int32_t outputFrameSize = 1 * 1024 * 1024;  ///< largest output frame in bytes
    std::int32_t numFramesPool = 4;                  ///< frames in the output pool
    std::int32_t meshWidth = 0;   ///< mesh points per row
    std::int32_t meshHeight = 0;  ///< mesh rows
    std::string meshUri;          ///< relative URI of the asset "mesh"
    std::vector<std::int32_t> warpHwIds;                ///< ids of the hardware warp engines to use
    Interpolation interpolation = Interpolation::AUTO;  ///< interpolation of the warp

    TAVK_MEMBER_LIST(WarpProperties, outputWidth, outputHeight, outputFrameSize, numFramesPool, meshWidth, meshHeight,
                     meshUri, warpHwIds, interpolation)
};

/// Settings of the edge detector node (node::EdgeDetector).
struct TAVK_API EdgeDetectorProperties : PropertiesSerializable<Properties, EdgeDetectorProperties> {
    EdgeDetectorConfig initialConfig;                ///< initial kernels; travels with its message header
    std::int32_t outputFrameSize = 1 * 1024 * 1024;  ///< largest output frame in bytes
    std::int32_t numFramesPool = 4;                  ///< frames in the output pool

    TAVK_MEMBER_LIST(EdgeDetectorProperties, initialConfig, outputFrameSize, numFramesPool)
};

/// Settings of the feature tracker node (node::FeatureTracker).
struct TAVK_API FeatureTrackerProperties : PropertiesSerializable<Properties, FeatureTrackerProperties> {
    FeatureTrackerConfig initialConfig;  ///< initial tracking configuration
    std::int32_t numShaves = 1;          ///< SHAVE vector cores reserved for the node
    std::int32_t numMemorySlices = 1;    ///< memory slices reserved for the node

    TAVK_MEMBER_LIST(FeatureTrackerProperties, initialConfig, numShaves, numMemorySlices)
};

/// Settings of the AprilTag detector node (node::AprilTag).
struct TAVK_API AprilTagProperties : PropertiesSerializable<Properties, AprilTagProperties> {
    AprilTagConfig initialConfig;  ///< initial detector settings; travels with its message header
    bool inputConfigSync = false;  ///< wait for a configuration message with each frame
    /// Detector threads. Copied with the record, never serialized.
    std::int32_t numThreads = 1;

    TAVK_MEMBER_LIST(AprilTagProperties, initialConfig, inputConfigSync)
};

/// Settings of the cast node, whose output frames have the pixel type outputType.
struct TAVK_API CastProperties : PropertiesSerializable<Properties, CastProperties> {
    ImgFrame::Type outputType = ImgFrame::Type::RAW8;  ///< pixel type of the cast result
    std::int32_t numFramesPool = 4;                    ///< frames in the output pool
    std::optional<float> scale;                        ///< scale factor of the cast; empty: none given
    std::optional<float> offset;                       ///< offset of the cast; empty: none given

    // The wire order puts numFramesPool first.
    TAVK_MEMBER_LIST(CastProperties, numFramesPool, outputType, scale, offset)
};

}  // namespace tavk
