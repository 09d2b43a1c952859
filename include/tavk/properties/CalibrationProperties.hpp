#pragma once

#include "tavk/utility/Export.hpp"
// Properties of the calibration nodes.

#include <optional>

#include "tavk/common/WorldConstraints.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationConfig.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

/// Properties of the automatic calibration node.
struct TAVK_API AutoCalibrationProperties : PropertiesSerializable<Properties, AutoCalibrationProperties> {
    /// How the calibration runs; only the configuration's own members travel, not its Buffer header.
    AutoCalibrationConfig initialConfig;

    TAVK_MEMBER_LIST(AutoCalibrationProperties, initialConfig)
};

/// Properties of the VernierFit self-calibration node.
struct TAVK_API VernierFitProperties : PropertiesSerializable<Properties, VernierFitProperties> {
    bool emptyBool = false;  ///< placeholder, never set
    /// Marker geometry the calibration must respect; carried in its member form, not validated
    /// when read back.
    std::optional<WorldConstraints> worldConstraints;

    TAVK_MEMBER_LIST(VernierFitProperties, emptyBool, worldConstraints)
};

}  // namespace tavk
