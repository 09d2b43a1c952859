/*
 * Defines the fixed colours declared in the header, with components given as fractions of 1; both
 * background colours have zero in all four components.
 */
#include "beta/VisualizationColors.hpp"

namespace tavk::beta {

const Color classificationsTextColor{1.0f, 1.0f, 1.0f, 1.0f};
const Color classificationsBackgroundColor{0.0f, 0.0f, 0.0f, 0.0f};
const Color keypointsOutlineColor{0.0f, 1.0f, 1.0f, 1.0f};
const Color keypointsEdgeColor{21.0f / 255.0f, 127.0f / 255.0f, 88.0f / 255.0f, 1.0f};
const Color predictionsTextColor{1.0f, 1.0f, 1.0f, 1.0f};
const Color predictionsBackgroundColor{0.0f, 0.0f, 0.0f, 0.0f};

}  // namespace tavk::beta
