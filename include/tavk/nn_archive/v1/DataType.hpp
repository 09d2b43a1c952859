#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace tavk::nn_archive::v1 {

/// Element type of a tensor, read from its lower-case name ("float16", "uint8", ...).
enum class DataType : std::int32_t {
    BOOLEAN = 0,
    FLOAT16 = 1,
    FLOAT32 = 2,
    FLOAT64 = 3,
    INT16 = 4,
    INT32 = 5,
    INT4 = 6,
    INT64 = 7,
    INT8 = 8,
    STRING = 9,
    UINT16 = 10,
    UINT32 = 11,
    UINT4 = 12,
    UINT64 = 13,
    UINT8 = 14,
};

/// Accepts exactly the names above; anything else throws std::runtime_error
/// "Input JSON does not conform to schema!".
TAVK_API void from_json(const nlohmann::json& j, DataType& x);

}  // namespace tavk::nn_archive::v1
