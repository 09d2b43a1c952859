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
    DataType dtype = DataType::BOOLEAN;
    std::optional<std::string> layout;
    std::string name;
    std::optional<std::vector<std::int64_t>> shape;
};

TAVK_API void from_json(const nlohmann::json& j, Output& x);

}  // namespace tavk::nn_archive::v1
