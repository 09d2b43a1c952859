/*
 * Instantiates serialize for the global record, using the shared template.
 */
#include "tavk/properties/GlobalProperties.hpp"

#include "properties/PropertiesImpl.hpp"

TAVK_INSTANTIATE_PROPERTIES(tavk::GlobalProperties)
