/*
 * Instantiates serialize for the tracking and stitching records.
 */
#include "tavk/properties/TrackingProperties.hpp"

#include "properties/PropertiesImpl.hpp"

TAVK_INSTANTIATE_PROPERTIES(tavk::ObjectTrackerProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::StitchingProperties)
