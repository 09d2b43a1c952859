/*
 * Instantiates serialize for the detections filter record from the template.
 */
#include "tavk/properties/ImgDetectionsFilterProperties.hpp"

#include "properties/PropertiesImpl.hpp"

TAVK_INSTANTIATE_PROPERTIES(tavk::ImgDetectionsFilterProperties)
