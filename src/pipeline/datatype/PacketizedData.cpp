/*
 * Gives PacketizedData its wire form and registers its decoder, so that the message can be both
 * written to and read from a stream.
 */
#include "tavk/pipeline/datatype/PacketizedData.hpp"

#include "serialization/MessageForms.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(PacketizedData)

PacketizedData::~PacketizedData() = default;

void PacketizedData::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::PacketizedData;
}

}  // namespace tavk
