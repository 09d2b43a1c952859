#pragma once

#include "tavk/utility/Export.hpp"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavk::nn_archive::v1 {

/// What is done to a frame before it enters an input. Every key is optional.
struct TAVK_API PreprocessingBlock {
    std::optional<std::string> tavkType;  ///< "tavk_type": the ImgFrame::Type name the input takes, such as "BGR888p"
    std::optional<bool> interleavedToPlanar;   ///< "interleaved_to_planar"
    std::optional<std::vector<double>> mean;   ///< "mean": per-channel values the model expects removed from the input
    std::optional<bool> reverseChannels;       ///< "reverse_channels": swap the channel order (RGB and BGR)
    std::optional<std::vector<double>> scale;  ///< "scale": per-channel scale the model expects applied to the input
    /// "CROP", "STRETCH" or "LETTERBOX"; other texts are refused when reading.
    std::optional<std::string> resizeMode;
};

/// Reads the object; the JSON library's exceptions report a missing required key or a wrong type.
TAVK_API void from_json(const nlohmann::json& j, PreprocessingBlock& x);

}  // namespace tavk::nn_archive::v1
