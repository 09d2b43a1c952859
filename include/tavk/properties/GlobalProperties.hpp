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
    std::optional<std::string> pipelineName;     ///< a name the application gives the pipeline
    std::optional<std::string> pipelineVersion;  ///< a version the application gives it
    /// Extrinsics between the devices of a multi-device pipeline, as last applied.
    std::optional<std::vector<MultiDeviceExtrinsics>> multiDeviceCalibration;

    TAVK_MEMBER_LIST(GlobalProperties, pipelineName, pipelineVersion, multiDeviceCalibration)
};

}  // namespace tavk
