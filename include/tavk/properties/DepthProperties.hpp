#pragma once

#include "tavk/utility/Export.hpp"
// Properties of the depth family: neural depth, GPU stereo, Vpp, rectification, image
// alignment, alignment, point cloud, ToF depth-confidence filter, ToF-stereo fusion and the
// image filters. Most are an embedded initial configuration plus a few node settings.

#include <cstdint>
#include <optional>
#include <vector>

#include "tavk/common/Interpolation.hpp"
#include "tavk/pipeline/datatype/AlignConfig.hpp"
#include "tavk/pipeline/datatype/GPUStereoConfig.hpp"
#include "tavk/pipeline/datatype/ImageAlignConfig.hpp"
#include "tavk/pipeline/datatype/ImageFiltersConfig.hpp"
#include "tavk/pipeline/datatype/NeuralDepthConfig.hpp"
#include "tavk/pipeline/datatype/PointCloudConfig.hpp"
#include "tavk/pipeline/datatype/VppConfig.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

struct TAVK_API NeuralDepthProperties : PropertiesSerializable<Properties, NeuralDepthProperties> {
    NeuralDepthConfig initialConfig;

    TAVK_MEMBER_LIST(NeuralDepthProperties, initialConfig)
};

struct TAVK_API GPUStereoProperties : PropertiesSerializable<Properties, GPUStereoProperties> {
    GPUStereoConfig initialConfig;

    TAVK_MEMBER_LIST(GPUStereoProperties, initialConfig)
};

struct TAVK_API VppProperties : PropertiesSerializable<Properties, VppProperties> {
    VppConfig initialConfig;
    std::int32_t numFramesPool = 4;

    TAVK_MEMBER_LIST(VppProperties, initialConfig, numFramesPool)
};

struct TAVK_API RectificationProperties : PropertiesSerializable<Properties, RectificationProperties> {
    std::optional<std::uint32_t> outputWidth;
    std::optional<std::uint32_t> outputHeight;
    bool enableRectification = true;  ///< false: identity rectification rotations

    TAVK_MEMBER_LIST(RectificationProperties, outputWidth, outputHeight, enableRectification)
};

struct TAVK_API ImageAlignProperties : PropertiesSerializable<Properties, ImageAlignProperties> {
    ImageAlignConfig initialConfig;
    std::int32_t numFramesPool = 4;
    std::int32_t alignWidth = 0;  ///< 0: not set
    std::int32_t alignHeight = 0;
    std::vector<std::int32_t> warpHwIds;
    Interpolation interpolation = Interpolation::AUTO;
    bool outKeepAspectRatio = true;
    std::int32_t numShaves = 2;

    TAVK_MEMBER_LIST(ImageAlignProperties, initialConfig, numFramesPool, alignWidth, alignHeight, warpHwIds,
                     interpolation, outKeepAspectRatio, numShaves)
};

struct TAVK_API AlignProperties : PropertiesSerializable<Properties, AlignProperties> {
    AlignConfig initialConfig;
    std::int32_t numFramesPool = 4;
    Interpolation interpolation = Interpolation::AUTO;  ///< the node accepts -1 to 2

    TAVK_MEMBER_LIST(AlignProperties, initialConfig, numFramesPool, interpolation)
};

struct TAVK_API PointCloudProperties : PropertiesSerializable<Properties, PointCloudProperties> {
    enum class ComputeMethod : std::int32_t { CPU = 0, CPU_MT = 1, GPU = 2 };

    PointCloudConfig initialConfig;  ///< travels with its message header
    std::int32_t numFramesPool = 4;
    ComputeMethod computeMethod = ComputeMethod::CPU;
    std::uint32_t numThreads = 2;
    std::uint32_t gpuDevice = 0;

    TAVK_MEMBER_LIST(PointCloudProperties, initialConfig, numFramesPool, computeMethod, numThreads, gpuDevice)
};

struct TAVK_API ToFDepthConfidenceFilterProperties : PropertiesSerializable<Properties, ToFDepthConfidenceFilterProperties> {
    ToFDepthConfidenceFilterConfig initialConfig;

    TAVK_MEMBER_LIST(ToFDepthConfidenceFilterProperties, initialConfig)
};

struct TAVK_API ImageFiltersProperties : PropertiesSerializable<Properties, ImageFiltersProperties> {
    ImageFiltersConfig initialConfig;

    TAVK_MEMBER_LIST(ImageFiltersProperties, initialConfig)
};

namespace beta {

/// Configuration of the ToF-stereo fusion node (not a message).
struct TAVK_API ToFStereoFusionConfig {
    float confidenceThreshold = 0.5f;
    bool cropToOverlap = false;  ///< crop to the area both sources cover

    TAVK_MEMBER_LIST(ToFStereoFusionConfig, confidenceThreshold, cropToOverlap)
};

struct TAVK_API ToFStereoFusionProperties : PropertiesSerializable<Properties, ToFStereoFusionProperties> {
    ToFStereoFusionConfig initialConfig;

    TAVK_MEMBER_LIST(ToFStereoFusionProperties, initialConfig)
};

}  // namespace beta
}  // namespace tavk
