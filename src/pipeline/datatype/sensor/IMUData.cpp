/*
 * Encodes an IMUData message into a local vector first, so a throw during encoding leaves both the
 * metadata and the datatype output untouched.
 */
#include "tavk/pipeline/datatype/IMUData.hpp"

#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(IMUData)

IMUData::~IMUData() = default;

void IMUData::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    std::vector<std::uint8_t> bytes;
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, bytes);
    metadata = std::move(bytes);
    datatype = DatatypeEnum::IMUData;
}

}  // namespace tavk
