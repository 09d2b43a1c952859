#pragma once

#include "tavk/common/Color.hpp"

namespace tavk::beta {

/// Colours of the visualisation messages of the beta result classes.
extern const Color classificationsTextColor;
extern const Color classificationsBackgroundColor;
extern const Color keypointsOutlineColor;
extern const Color keypointsEdgeColor;
extern const Color predictionsTextColor;
extern const Color predictionsBackgroundColor;

}  // namespace tavk::beta
