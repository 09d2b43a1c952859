#pragma once

#include "utility/InternalApi.hpp"

#include "tavk/common/Color.hpp"

namespace tavk::beta {

/// Colours of the visualisation messages of the beta result classes.
TAVK_INTERNAL_API extern const Color classificationsTextColor;
TAVK_INTERNAL_API extern const Color classificationsBackgroundColor;
TAVK_INTERNAL_API extern const Color keypointsOutlineColor;
TAVK_INTERNAL_API extern const Color keypointsEdgeColor;
TAVK_INTERNAL_API extern const Color predictionsTextColor;
TAVK_INTERNAL_API extern const Color predictionsBackgroundColor;

}  // namespace tavk::beta
