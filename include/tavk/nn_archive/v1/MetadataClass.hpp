#pragma once

#include "tavk/utility/Export.hpp"

#include <optional>
#include <string>

#include "tavk/nn_archive/v1/DataType.hpp"

namespace tavk::nn_archive::v1 {

/// The model's identity.
struct TAVK_API MetadataClass {
    std::string name;
    /// Entry name of the model file inside the archive; its ending decides the model type.
    std::string path;
    std::optional<DataType> precision;
};

TAVK_API void from_json(const nlohmann::json& j, MetadataClass& x);

}  // namespace tavk::nn_archive::v1
