#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"

#include <stdexcept>

#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(SpatialImgDetections)

SpatialImgDetections::~SpatialImgDetections() = default;

void SpatialImgDetections::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    std::vector<std::uint8_t> bytes;
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, bytes);
    metadata = std::move(bytes);
    datatype = DatatypeEnum::SpatialImgDetections;
}

}  // namespace tavk
