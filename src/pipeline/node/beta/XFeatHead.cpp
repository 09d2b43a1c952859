/*
 * Reads and checks the image sizes that XFeat parsers take from head metadata or from their
 * record. A missing size is reported as nullopt, so the caller can fall back or leave its record
 * alone, while a malformed one throws.
 */
#include "pipeline/node/beta/XFeatHead.hpp"

#include <cmath>

namespace tavk::parser {

std::optional<InputSize> xfeatSizeValue(const nlohmann::json& metadata, const char* key) {
    const auto* value = metadataValue(metadata, key);
    if (!value) return std::nullopt;
    if (!value->is_array() || value->size() != 2) {
        throw std::runtime_error(fmt::format("{} must be a list of two positive integers.", key));
    }
    std::uint32_t sides[2] = {0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& element = (*value)[i];
        if (!element.is_number()) throw std::runtime_error(fmt::format("{} must be a list of two positive integers.", key));
        const double side = element.get<double>();
        // Written as a negated conjunction so that NaN fails too. The upper bound is the largest
        // 32-bit value, which keeps the cast below defined: 640.0 passes, 640.5 and 4294967296
        // throw.
        if (!(side > 0.0 && side <= 4294967295.0 && std::floor(side) == side)) {
            throw std::runtime_error(fmt::format("{} must be a list of two positive integers, got {}.", key, side));
        }
        sides[i] = static_cast<std::uint32_t>(side);
    }
    return InputSize{sides[0], sides[1]};
}

void checkXFeatInputSize(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) throw std::runtime_error("Input image size must be greater than 0.");
}

void checkXFeatOriginalSize(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) throw std::runtime_error("Original image size must be greater than 0.");
}

}  // namespace tavk::parser
