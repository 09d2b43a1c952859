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

struct TAVK_API ImageManipProperties : PropertiesSerializable<Properties, ImageManipProperties> {
    /// Compute back-end of the device-side node; the default 3 is passed on unchanged.
    enum class Backend : std::uint8_t { CPU = 0, HW = 1, GPU = 2, DEFAULT = 3 };
    /// Performance mode of the device-side node, interpreted by the device only.
    enum class PerformanceMode : std::uint8_t { DEFAULT = 0 };

    ImageManipConfig initialConfig;  ///< only the configuration's own members travel
    std::int32_t outputFrameSize = 1024 * 1024;
    std::int32_t numFramesPool = 4;
    std::uint32_t maxPoolSize = 400000000;
    Backend backend = Backend::DEFAULT;
    PerformanceMode performanceMode = PerformanceMode::DEFAULT;

    TAVK_MEMBER_LIST(ImageManipProperties, initialConfig, outputFrameSize, numFramesPool, maxPoolSize, backend,
                     performanceMode)
};

struct TAVK_API WarpProperties : PropertiesSerializable<Properties, WarpProperties> {
    std::int32_t outputWidth = 0;
    std::int32_t outputHeight = 0;
    std::int32_t outputFrameSize = 1 * 1024 * 1024;
    std::int32_t numFramesPool = 4;
    std::int32_t meshWidth = 0;   ///< mesh points per row
    std::int32_t meshHeight = 0;  ///< mesh rows
    std::string meshUri;          ///< relative URI of the asset "mesh"
    std::vector<std::int32_t> warpHwIds;
    Interpolation interpolation = Interpolation::AUTO;

    TAVK_MEMBER_LIST(WarpProperties, outputWidth, outputHeight, outputFrameSize, numFramesPool, meshWidth, meshHeight,
                     meshUri, warpHwIds, interpolation)
};

struct TAVK_API EdgeDetectorProperties : PropertiesSerializable<Properties, EdgeDetectorProperties> {
    EdgeDetectorConfig initialConfig;  ///< travels with its message header
    std::int32_t outputFrameSize = 1 * 1024 * 1024;
    std::int32_t numFramesPool = 4;

    TAVK_MEMBER_LIST(EdgeDetectorProperties, initialConfig, outputFrameSize, numFramesPool)
};

struct TAVK_API FeatureTrackerProperties : PropertiesSerializable<Properties, FeatureTrackerProperties> {
    FeatureTrackerConfig initialConfig;
    std::int32_t numShaves = 1;
    std::int32_t numMemorySlices = 1;

    TAVK_MEMBER_LIST(FeatureTrackerProperties, initialConfig, numShaves, numMemorySlices)
};

struct TAVK_API AprilTagProperties : PropertiesSerializable<Properties, AprilTagProperties> {
    AprilTagConfig initialConfig;  ///< travels with its message header
    bool inputConfigSync = false;  ///< wait for a configuration message with each frame
    /// Detector threads. Copied with the record, never serialized.
    std::int32_t numThreads = 1;

    TAVK_MEMBER_LIST(AprilTagProperties, initialConfig, inputConfigSync)
};

struct TAVK_API CastProperties : PropertiesSerializable<Properties, CastProperties> {
    ImgFrame::Type outputType = ImgFrame::Type::RAW8;
    std::int32_t numFramesPool = 4;
    std::optional<float> scale;
    std::optional<float> offset;

    // The wire order puts numFramesPool first.
    TAVK_MEMBER_LIST(CastProperties, numFramesPool, outputType, scale, offset)
};

}  // namespace tavk
