#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace tavk::nn_archive::v1 {

/// Element type of a tensor, read from its lower-case name ("float16", "uint8", ...).
enum class DataType : std::int32_t {
    BOOLEAN = 0,  ///< "boolean"
    FLOAT16 = 1,  ///< "float16"
    FLOAT32 = 2,  ///< "float32"
    FLOAT64 = 3,  ///< "float64"
    INT16 = 4,    ///< "int16"
    INT32 = 5,    ///< "int32"
    INT4 = 6,     ///< "int4"
    INT64 = 7,    ///< "int64"
    INT8 = 8,     ///< "int8"
    STRING = 9,   ///< "string"
    UINT16 = 10,  ///< "uint16"
    UINT32 = 11,  ///< "uint32"
    UINT4 = 12,   ///< "uint4"
    UINT64 = 13,  ///< "uint64"
    UINT8 = 14,   ///< "uint8"
};

/// Accepts exactly the names above; anything else throws std::runtime_error
/// "Input JSON does not conform to schema!".
TAVK_API void from_json(const nlohmann::json& j, DataType& x);

}  // namespace tavk::nn_archive::v1
