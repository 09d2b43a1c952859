#pragma once

#include "tavk/utility/Export.hpp"

#include <optional>
#include <string>

#include "tavk/nn_archive/v1/DataType.hpp"

namespace tavk::nn_archive::v1 {

/// The model's identity.
struct TAVK_API MetadataClass {
    std::string name;  ///< "name" (required)
    /// Entry name of the model file inside the archive; its ending decides the model type.
    std::string path;
    std::optional<DataType> precision;  ///< "precision": the model's arithmetic
};

/// Reads the object; the JSON library's exceptions report a missing required key or a wrong type.
TAVK_API void from_json(const nlohmann::json& j, MetadataClass& x);

}  // namespace tavk::nn_archive::v1
