#pragma once

#include "tavk/utility/Export.hpp"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavk::nn_archive::v1 {

/// What is done to a frame before it enters an input. Every key is optional.
struct TAVK_API PreprocessingBlock {
    std::optional<std::string> tavkType;
    std::optional<bool> interleavedToPlanar;
    std::optional<std::vector<double>> mean;
    std::optional<bool> reverseChannels;
    std::optional<std::vector<double>> scale;
    /// "CROP", "STRETCH" or "LETTERBOX"; other texts are refused when reading.
    std::optional<std::string> resizeMode;
};

TAVK_API void from_json(const nlohmann::json& j, PreprocessingBlock& x);

}  // namespace tavk::nn_archive::v1
