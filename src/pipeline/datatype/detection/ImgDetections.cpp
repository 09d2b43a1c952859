/*
 * Encodes the detections message into a local libnop buffer and hands it over only on success, so
 * a failed encoding leaves the caller's outputs unchanged.
 */
#include "tavk/pipeline/datatype/ImgDetections.hpp"

#include <stdexcept>

#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(ImgDetections)

ImgDetections::~ImgDetections() = default;

void ImgDetections::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    std::vector<std::uint8_t> bytes;
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, bytes);
    metadata = std::move(bytes);
    datatype = getDatatype();
}

}  // namespace tavk
