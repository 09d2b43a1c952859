#pragma once
// Properties of the image-processing nodes: warp, edge detector, feature tracker, AprilTag and
// cast.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/common/Interpolation.hpp"
#include "tavk/pipeline/datatype/AprilTagConfig.hpp"
#include "tavk/pipeline/datatype/EdgeDetectorConfig.hpp"
#include "tavk/pipeline/datatype/FeatureTrackerConfig.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

struct WarpProperties : PropertiesSerializable<Properties, WarpProperties> {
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

struct EdgeDetectorProperties : PropertiesSerializable<Properties, EdgeDetectorProperties> {
    EdgeDetectorConfig initialConfig;  ///< travels with its message header
    std::int32_t outputFrameSize = 1 * 1024 * 1024;
    std::int32_t numFramesPool = 4;

    TAVK_MEMBER_LIST(EdgeDetectorProperties, initialConfig, outputFrameSize, numFramesPool)
};

struct FeatureTrackerProperties : PropertiesSerializable<Properties, FeatureTrackerProperties> {
    FeatureTrackerConfig initialConfig;
    std::int32_t numShaves = 1;
    std::int32_t numMemorySlices = 1;

    TAVK_MEMBER_LIST(FeatureTrackerProperties, initialConfig, numShaves, numMemorySlices)
};

struct AprilTagProperties : PropertiesSerializable<Properties, AprilTagProperties> {
    AprilTagConfig initialConfig;  ///< travels with its message header
    bool inputConfigSync = false;  ///< wait for a configuration message with each frame
    /// Detector threads. Copied with the record, never serialized.
    std::int32_t numThreads = 1;

    TAVK_MEMBER_LIST(AprilTagProperties, initialConfig, inputConfigSync)
};

struct CastProperties : PropertiesSerializable<Properties, CastProperties> {
    ImgFrame::Type outputType = ImgFrame::Type::RAW8;
    std::int32_t numFramesPool = 4;
    std::optional<float> scale;
    std::optional<float> offset;

    // The wire order puts numFramesPool first.
    TAVK_MEMBER_LIST(CastProperties, numFramesPool, outputType, scale, offset)
};

}  // namespace tavk
