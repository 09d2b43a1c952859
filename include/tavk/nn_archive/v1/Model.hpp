#pragma once

#include "tavk/utility/Export.hpp"

#include <optional>
#include <vector>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/nn_archive/v1/Input.hpp"
#include "tavk/nn_archive/v1/MetadataClass.hpp"
#include "tavk/nn_archive/v1/Output.hpp"

namespace tavk::nn_archive::v1 {

/// The "model" object: the network's identity, inputs, outputs and decoding heads.
struct TAVK_API Model {
    /// Absent when the document has no "heads" (or null); present and maybe empty otherwise.
    std::optional<std::vector<Head>> heads;
    std::vector<Input> inputs;    ///< "inputs" (required)
    MetadataClass metadata;       ///< "metadata" (required)
    std::vector<Output> outputs;  ///< "outputs" (required)
};

/// Reads the object; the JSON library's exceptions report a missing required key or a wrong type.
TAVK_API void from_json(const nlohmann::json& j, Model& x);

}  // namespace tavk::nn_archive::v1
