#pragma once

#include "tavk/utility/Export.hpp"

#include <optional>
#include <string>
#include <vector>

#include "tavk/nn_archive/v1/Metadata.hpp"

namespace tavk::nn_archive::v1 {

/// One decoding head: which host parser turns which outputs into results, and how.
struct TAVK_API Head {
    Metadata metadata;                                ///< "metadata": the decoding parameters
    std::optional<std::string> name;                  ///< "name", for messages
    std::optional<std::vector<std::string>> outputs;  ///< "outputs": the network outputs the head reads
    std::string parser;  ///< "parser": the decoder, such as "YOLO" or "SCRFDParser" (required)
};

/// Reads the object; the JSON library's exceptions report a missing required key or a wrong type.
TAVK_API void from_json(const nlohmann::json& j, Head& x);

}  // namespace tavk::nn_archive::v1
