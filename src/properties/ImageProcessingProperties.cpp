/*
 * Instantiates serialize for the image processing records, so that code seeing only their
 * declarations can link to it.
 */
#include "tavk/properties/ImageProcessingProperties.hpp"

#include "properties/PropertiesImpl.hpp"

TAVK_INSTANTIATE_PROPERTIES(tavk::WarpProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::EdgeDetectorProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::FeatureTrackerProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::AprilTagProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::CastProperties)
