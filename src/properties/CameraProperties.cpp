/*
 * Instantiates serialize for the camera records and gives the nested scale record a text form,
 * made by converting it to a JSON value first.
 */
#include "tavk/properties/CameraProperties.hpp"

#include "properties/PropertiesImpl.hpp"
#include "tavk/utility/JsonDisplay.hpp"

namespace tavk {

std::string ColorCameraProperties::IspScale::str() const {
    return utility::jsonDisplay(utility::serialization::toJsonValue(*this), 0, 4);
}

}  // namespace tavk

TAVK_INSTANTIATE_PROPERTIES(tavk::CameraProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::ColorCameraProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::MonoCameraProperties)
