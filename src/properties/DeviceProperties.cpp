/*
 * Instantiates serialize for the device record, using the shared template.
 */
#include "tavk/properties/DeviceProperties.hpp"

#include "properties/PropertiesImpl.hpp"

TAVK_INSTANTIATE_PROPERTIES(tavk::DeviceProperties)
