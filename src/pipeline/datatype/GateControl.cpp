/*
 * Builds the messages that open or close a gate and gives them, together with PacketizedData,
 * their wire form. The two factories fill a fresh GateControl, which serialize() later turns into
 * metadata bytes plus a type tag, and the decoder registrations serve the way back from bytes to
 * message.
 */
#include "tavk/pipeline/datatype/GateControl.hpp"

#include "pipeline/datatype/MessageForms.hpp"
#include "tavk/pipeline/datatype/PacketizedData.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(GateControl)
TAVK_REGISTER_DATATYPE_DECODER(PacketizedData)

GateControl::~GateControl() = default;

std::shared_ptr<GateControl> GateControl::openGate(std::int32_t numMessages, std::int32_t fps) {
    auto control = std::make_shared<GateControl>();
    control->open = true;
    control->numMessages = numMessages;
    control->fps = fps;
    return control;
}

// numMessages and fps keep the defaults of a new GateControl, since only the open flag is set for
// closing.
std::shared_ptr<GateControl> GateControl::closeGate() {
    auto control = std::make_shared<GateControl>();
    control->open = false;
    return control;
}

// The type is assigned after the bytes are written, so a failed write leaves both output arguments
// as they were.
void GateControl::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = getDatatype();
}

std::string GateControl::str() const {
    return detail::displayText(*this);
}

PacketizedData::~PacketizedData() = default;

void PacketizedData::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::PacketizedData;
}

}  // namespace tavk
