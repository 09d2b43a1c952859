#include <stdexcept>

#include "tavk/pipeline/datatype/SpatialLocationCalculatorConfig.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorData.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(SpatialLocationCalculatorConfig)
TAVK_REGISTER_DATATYPE_DECODER(SpatialLocationCalculatorData)

SpatialLocationCalculatorConfig::~SpatialLocationCalculatorConfig() = default;

void SpatialLocationCalculatorConfig::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    metadata.clear();
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, metadata);
    datatype = DatatypeEnum::SpatialLocationCalculatorConfig;
}

void SpatialLocationCalculatorConfig::setDepthThresholds(std::uint32_t lower, std::uint32_t upper) {
    if (lower >= upper) throw std::invalid_argument("Lower threshold must be less than upper threshold");
    globalLowerThreshold = lower;
    globalUpperThreshold = upper;
}

std::pair<std::int32_t, std::int32_t> SpatialLocationCalculatorConfig::getDepthThresholds() const {
    return {static_cast<std::int32_t>(globalLowerThreshold), static_cast<std::int32_t>(globalUpperThreshold)};
}

void SpatialLocationCalculatorConfig::setStepSize(std::int32_t step) {
    if (step != -1 && step < 1) throw std::invalid_argument("Step size must be -1 (AUTO) or a positive integer.");
    globalStepSize = step;
}

void SpatialLocationCalculatorConfig::setKeypointRadius(std::int32_t radius) {
    if (radius <= 0) throw std::invalid_argument("Keypoint radius must be positive");
    globalKeypointRadius = radius;
}

void SpatialLocationCalculatorConfig::setBoundingBoxScaleFactor(float factor) {
    if (!(factor > 0.0f)) throw std::invalid_argument("Scale factor must be larger than 0.");
    bBoxScaleFactor = factor;
}

SpatialLocationCalculatorData::~SpatialLocationCalculatorData() = default;

void SpatialLocationCalculatorData::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    metadata.clear();
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, metadata);
    datatype = DatatypeEnum::SpatialLocationCalculatorData;
}

}  // namespace tavk
