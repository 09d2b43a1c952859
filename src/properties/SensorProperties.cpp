/*
 * Instantiates serialize for the sensor and encoder records, whose full definitions the cast
 * inside needs.
 */
#include "tavk/properties/SensorProperties.hpp"

#include "properties/PropertiesImpl.hpp"

TAVK_INSTANTIATE_PROPERTIES(tavk::ToFProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::ThermalProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::IMUProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::VideoEncoderProperties)
