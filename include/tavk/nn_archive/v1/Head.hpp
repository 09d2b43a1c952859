#pragma once

#include "tavk/utility/Export.hpp"

#include <optional>
#include <string>
#include <vector>

#include "tavk/nn_archive/v1/Metadata.hpp"

namespace tavk::nn_archive::v1 {

/// One decoding head: which host parser turns which outputs into results, and how.
struct TAVK_API Head {
    Metadata metadata;
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> outputs;
    std::string parser;
};

TAVK_API void from_json(const nlohmann::json& j, Head& x);

}  // namespace tavk::nn_archive::v1
