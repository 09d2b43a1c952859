#pragma once

#include "tavk/utility/Export.hpp"

#include <optional>
#include <string>

#include "tavk/nn_archive/v1/Model.hpp"

namespace tavk::nn_archive::v1 {

/// Root of an NN archive's "config.json". The version text is kept as written and never
/// interpreted: every document this reader accepts is read as version 1.
struct TAVK_API Config {
    std::optional<std::string> configVersion;  ///< "config_version", such as "1.0"
    Model model;                               ///< "model"
};

/// Reads the whole document; the first error ends the read. Missing required keys and values of
/// the wrong JSON type throw the JSON library's out_of_range / type_error exceptions.
TAVK_API void from_json(const nlohmann::json& j, Config& x);

}  // namespace tavk::nn_archive::v1
