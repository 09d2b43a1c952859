#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace tavk::nn_archive::v1 {

/// What a network input takes: an image ("image") or a raw tensor ("raw").
enum class InputType : std::int32_t {
    IMAGE = 0,  ///< "image": frames, preprocessed as the input says
    RAW = 1,    ///< "raw": tensors passed as they are
};

/// Accepts exactly "image" or "raw"; anything else throws std::runtime_error
/// "Input JSON does not conform to schema!".
TAVK_API void from_json(const nlohmann::json& j, InputType& x);

}  // namespace tavk::nn_archive::v1
