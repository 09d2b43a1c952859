#pragma once
// Properties of the calibration nodes.

#include <optional>

#include "tavk/common/WorldConstraints.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

/// Properties of the VernierFit self-calibration node.
struct VernierFitProperties : PropertiesSerializable<Properties, VernierFitProperties> {
    bool emptyBool = false;  ///< placeholder, never set
    /// Marker geometry the calibration must respect; carried in its member form, not validated
    /// when read back.
    std::optional<WorldConstraints> worldConstraints;

    TAVK_MEMBER_LIST(VernierFitProperties, emptyBool, worldConstraints)
};

}  // namespace tavk
