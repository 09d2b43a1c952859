#pragma once

#include "tavk/utility/Export.hpp"

#include <optional>
#include <string>
#include <vector>

#include "tavk/common/MultiDeviceExtrinsics.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

/// Settings of a whole pipeline, carried as the schema's global properties.
struct TAVK_API GlobalProperties : PropertiesSerializable<Properties, GlobalProperties> {
    std::optional<std::string> pipelineName;
    std::optional<std::string> pipelineVersion;
    /// Extrinsics between the devices of a multi-device pipeline, as last applied.
    std::optional<std::vector<MultiDeviceExtrinsics>> multiDeviceCalibration;

    TAVK_MEMBER_LIST(GlobalProperties, pipelineName, pipelineVersion, multiDeviceCalibration)
};

}  // namespace tavk
