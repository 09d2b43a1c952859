/*
 * Instantiates serialize for the depth, alignment, point cloud and filter records. The template
 * body is not in the public properties header, so a record without such a line has no definition
 * to link against.
 */
#include "tavk/properties/DepthProperties.hpp"

#include "properties/PropertiesImpl.hpp"

TAVK_INSTANTIATE_PROPERTIES(tavk::NeuralDepthProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::GPUStereoProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::VppProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::RectificationProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::ImageAlignProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::AlignProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::PointCloudProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::ToFDepthConfidenceFilterProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::ImageFiltersProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::ToFStereoFusionProperties)
