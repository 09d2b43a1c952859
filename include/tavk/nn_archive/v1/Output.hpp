#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/nn_archive/v1/DataType.hpp"

namespace tavk::nn_archive::v1 {

/// One network output.
struct TAVK_API Output {
    DataType dtype = DataType::BOOLEAN;              ///< "dtype" (required)
    std::optional<std::string> layout;               ///< "layout": dimension order such as "NCHW"
    std::string name;                                ///< "name": the network's output name (required)
    std::optional<std::vector<std::int64_t>> shape;  ///< "shape" in `layout` order
};

/// Reads the object; the JSON library's exceptions report a missing required key or a wrong type.
TAVK_API void from_json(const nlohmann::json& j, Output& x);

}  // namespace tavk::nn_archive::v1
