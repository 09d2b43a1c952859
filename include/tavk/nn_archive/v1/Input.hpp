#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/nn_archive/v1/DataType.hpp"
#include "tavk/nn_archive/v1/InputType.hpp"
#include "tavk/nn_archive/v1/PreprocessingBlock.hpp"

namespace tavk::nn_archive::v1 {

/// One network input.
struct TAVK_API Input {
    DataType dtype = DataType::BOOLEAN;      ///< "dtype" (required)
    InputType inputType = InputType::IMAGE;  ///< "input_type" (required)
    /// Dimension order such as "NCHW" or "NHWC".
    std::optional<std::string> layout;
    std::string name;                  ///< "name": the network's input name (required)
    PreprocessingBlock preprocessing;  ///< "preprocessing" (required, may be {})
    /// Dimensions in `layout` order.
    std::vector<std::int64_t> shape;
};

/// Reads the object; the JSON library's exceptions report a missing required key or a wrong type.
TAVK_API void from_json(const nlohmann::json& j, Input& x);

}  // namespace tavk::nn_archive::v1
