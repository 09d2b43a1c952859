#pragma once
// The node properties base lives with the properties records; this header keeps the pipeline's
// include path working.
#include "tavk/properties/Properties.hpp"
