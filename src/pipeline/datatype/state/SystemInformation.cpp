/*
 * Serializes two separate system information messages, each with its own decoder registration and
 * type tag.
 */
#include "tavk/pipeline/datatype/SystemInformation.hpp"

#include "serialization/MessageForms.hpp"
#include "tavk/pipeline/datatype/SystemInformationQRNC4.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(SystemInformation)
TAVK_REGISTER_DATATYPE_DECODER(SystemInformationQRNC4)

SystemInformation::~SystemInformation() = default;

// writeMetadata runs first, so if it throws, datatype keeps the caller's value.
void SystemInformation::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::SystemInformation;
}

TAVK_DEFINE_STR(SystemInformation)

SystemInformationQRNC4::~SystemInformationQRNC4() = default;

// Same steps as for SystemInformation but with this class's tag; sharing one would label both
// messages alike.
void SystemInformationQRNC4::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::SystemInformationQRNC4;
}

TAVK_DEFINE_STR(SystemInformationQRNC4)

}  // namespace tavk
