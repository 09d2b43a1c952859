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

/// Settings of the neural depth node (node::NeuralDepth).
struct TAVK_API NeuralDepthProperties : PropertiesSerializable<Properties, NeuralDepthProperties> {
    NeuralDepthConfig initialConfig;  ///< configuration of the neural depth engine at start

    TAVK_MEMBER_LIST(NeuralDepthProperties, initialConfig)
};

/// Settings of the GPU stereo node.
struct TAVK_API GPUStereoProperties : PropertiesSerializable<Properties, GPUStereoProperties> {
    GPUStereoConfig initialConfig;  ///< configuration of the GPU stereo engine at start

    TAVK_MEMBER_LIST(GPUStereoProperties, initialConfig)
};

/// Settings of the virtual pattern projection node (node::Vpp).
struct TAVK_API VppProperties : PropertiesSerializable<Properties, VppProperties> {
    VppConfig initialConfig;         ///< configuration of the node at start
    std::int32_t numFramesPool = 4;  ///< frames in each output pool

    TAVK_MEMBER_LIST(VppProperties, initialConfig, numFramesPool)
};

/// Settings of the rectification node.
struct TAVK_API RectificationProperties : PropertiesSerializable<Properties, RectificationProperties> {
    std::optional<std::uint32_t> outputWidth;   ///< width in pixels of the rectified output; empty: not set
    std::optional<std::uint32_t> outputHeight;  ///< height in pixels of the rectified output; empty: not set
    bool enableRectification = true;  ///< false: identity rectification rotations

    TAVK_MEMBER_LIST(RectificationProperties, outputWidth, outputHeight, enableRectification)
};

/// Settings of the image alignment node (node::ImageAlign).
struct TAVK_API ImageAlignProperties : PropertiesSerializable<Properties, ImageAlignProperties> {
    ImageAlignConfig initialConfig;                     ///< alignment configuration at start
    std::int32_t numFramesPool = 4;                     ///< frames in each output pool
    std::int32_t alignWidth = 0;                        ///< width in pixels of the aligned output; 0: not set
    std::int32_t alignHeight = 0;                       ///< height in pixels of the aligned output; 0: not set
    std::vector<std::int32_t> warpHwIds;                ///< ids of the hardware warp engines to use
    Interpolation interpolation = Interpolation::AUTO;  ///< interpolation of the warp
    bool outKeepAspectRatio = true;  ///< keep the aspect ratio when resizing to alignWidth x alignHeight
    std::int32_t numShaves = 2;      ///< SHAVE vector cores for the alignment

    TAVK_MEMBER_LIST(ImageAlignProperties, initialConfig, numFramesPool, alignWidth, alignHeight, warpHwIds,
                     interpolation, outKeepAspectRatio, numShaves)
};

/// Settings of the alignment node (node::Align).
struct TAVK_API AlignProperties : PropertiesSerializable<Properties, AlignProperties> {
    AlignConfig initialConfig;       ///< alignment configuration at start
    std::int32_t numFramesPool = 4;  ///< frames in each output pool
    /// Interpolation when remapping; the node accepts -1 to 2.
    Interpolation interpolation = Interpolation::AUTO;

    TAVK_MEMBER_LIST(AlignProperties, initialConfig, numFramesPool, interpolation)
};

/// Settings of the point cloud node (node::PointCloud).
struct TAVK_API PointCloudProperties : PropertiesSerializable<Properties, PointCloudProperties> {
    /// How the points are computed.
    enum class ComputeMethod : std::int32_t {
        CPU = 0,     ///< one CPU thread
        CPU_MT = 1,  ///< numThreads CPU threads
        GPU = 2      ///< the GPU device gpuDevice
    };

    /// Point-cloud configuration at start; travels with its message header.
    PointCloudConfig initialConfig;
    std::int32_t numFramesPool = 4;                    ///< frames in each output pool
    ComputeMethod computeMethod = ComputeMethod::CPU;  ///< how the points are computed
    std::uint32_t numThreads = 2;                      ///< worker threads of CPU_MT
    std::uint32_t gpuDevice = 0;                       ///< index of the GPU device of GPU

    TAVK_MEMBER_LIST(PointCloudProperties, initialConfig, numFramesPool, computeMethod, numThreads, gpuDevice)
};

/// Settings of the ToF depth-confidence filter node.
struct TAVK_API ToFDepthConfidenceFilterProperties : PropertiesSerializable<Properties, ToFDepthConfidenceFilterProperties> {
    ToFDepthConfidenceFilterConfig initialConfig;  ///< confidence-filter configuration at start

    TAVK_MEMBER_LIST(ToFDepthConfidenceFilterProperties, initialConfig)
};

/// Settings of the image filters node.
struct TAVK_API ImageFiltersProperties : PropertiesSerializable<Properties, ImageFiltersProperties> {
    ImageFiltersConfig initialConfig;  ///< filter chain at start

    TAVK_MEMBER_LIST(ImageFiltersProperties, initialConfig)
};

namespace beta {

/// Configuration of the ToF-stereo fusion node (not a message).
struct TAVK_API ToFStereoFusionConfig {
    float confidenceThreshold = 0.5f;  ///< confidence threshold of the fusion
    bool cropToOverlap = false;  ///< crop to the area both sources cover

    TAVK_MEMBER_LIST(ToFStereoFusionConfig, confidenceThreshold, cropToOverlap)
};

/// Settings of the ToF-stereo fusion node.
struct TAVK_API ToFStereoFusionProperties : PropertiesSerializable<Properties, ToFStereoFusionProperties> {
    ToFStereoFusionConfig initialConfig;  ///< fusion configuration at start

    TAVK_MEMBER_LIST(ToFStereoFusionProperties, initialConfig)
};

}  // namespace beta
}  // namespace tavk
