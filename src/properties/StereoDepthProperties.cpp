/*
 * Instantiates serialize for the stereo depth record and prints its nested mesh record by way of
 * JSON.
 */
#include "tavk/properties/StereoDepthProperties.hpp"

#include "properties/PropertiesImpl.hpp"
#include "tavk/utility/JsonDisplay.hpp"

namespace tavk {

std::string StereoDepthProperties::RectificationMesh::str() const {
    return utility::jsonDisplay(utility::serialization::toJsonValue(*this), 0, 4);
}

}  // namespace tavk

TAVK_INSTANTIATE_PROPERTIES(tavk::StereoDepthProperties)
