/*
 * Instantiates serialize for the calibration records, using the shared template body.
 */
#include "tavk/properties/CalibrationProperties.hpp"

#include "properties/PropertiesImpl.hpp"

TAVK_INSTANTIATE_PROPERTIES(tavk::AutoCalibrationProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::VernierFitProperties)
