#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/pipeline/datatype/ImgDetectionsFilterConfig.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

/// Properties of the detections filter node: its complete initial configuration.
struct TAVK_API ImgDetectionsFilterProperties : PropertiesSerializable<Properties, ImgDetectionsFilterProperties> {
    ImgDetectionsFilterConfig initialConfig;  ///< the filter settings at start

    TAVK_MEMBER_LIST(ImgDetectionsFilterProperties, initialConfig)
};

}  // namespace tavk
