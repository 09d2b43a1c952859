/*
 * Renders camera features as display text by converting them to JSON first.
 */
#include "tavk/common/CameraFeatures.hpp"

#include "tavk/serialization/Json.hpp"
#include "tavk/utility/JsonDisplay.hpp"

namespace tavk {

std::string CameraFeatures::str() const {
    nlohmann::json j;
    to_json(j, *this);
    return utility::jsonDisplay(j, 0, 4);
}

}  // namespace tavk
