/*
 * Serializes the AprilTag configuration and result messages to libnop bytes and reports the
 * matching datatype, which the receiver needs to pick a decoder.
 */
#include "tavk/pipeline/datatype/AprilTags.hpp"

#include "tavk/pipeline/datatype/AprilTagConfig.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(AprilTagConfig)
TAVK_REGISTER_DATATYPE_DECODER(AprilTags)

AprilTagConfig::~AprilTagConfig() = default;

void AprilTagConfig::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    std::vector<std::uint8_t> bytes;
    // Encoding goes to a local buffer, so if it throws, metadata and datatype keep their previous
    // contents.
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, bytes);
    metadata = std::move(bytes);
    datatype = DatatypeEnum::AprilTagConfig;
}

AprilTags::~AprilTags() = default;

void AprilTags::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    std::vector<std::uint8_t> bytes;
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, bytes);
    metadata = std::move(bytes);
    datatype = DatatypeEnum::AprilTags;
}

}  // namespace tavk
