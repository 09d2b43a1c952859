/*
 * Gives the two system information messages, the general one and the QRNC4 one, their wire form,
 * display text and decoder registration. They share the same helpers but are separate types with
 * separate tags.
 */
#include "tavk/pipeline/datatype/SystemInformation.hpp"

#include "pipeline/datatype/MessageForms.hpp"
#include "tavk/pipeline/datatype/SystemInformationQRNC4.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(SystemInformation)
TAVK_REGISTER_DATATYPE_DECODER(SystemInformationQRNC4)

SystemInformation::~SystemInformation() = default;

// The tag must name the same class that is registered above, since it is what tells a receiver
// which message the bytes hold.
void SystemInformation::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::SystemInformation;
}

std::string SystemInformation::str() const {
    return detail::displayText(*this);
}

SystemInformationQRNC4::~SystemInformationQRNC4() = default;

void SystemInformationQRNC4::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::SystemInformationQRNC4;
}

std::string SystemInformationQRNC4::str() const {
    return detail::displayText(*this);
}

}  // namespace tavk
