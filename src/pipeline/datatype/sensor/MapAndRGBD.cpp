/*
 * Serializes map and RGB-D messages, and lets an RGBDData message carry its color and depth frames
 * as either ImgFrame or EncodedFrame. The setters drop the concrete frame type by storing an
 * ADatatype pointer, and the getters recover it from the message's own getDatatype(). Frames are
 * shared, not copied.
 */
#include <stdexcept>

#include "serialization/MessageForms.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MapData.hpp"
#include "tavk/pipeline/datatype/RGBDData.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(MapData)
TAVK_REGISTER_DATATYPE_DECODER(RGBDData)

MapData::~MapData() = default;

void MapData::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::MapData;
}

TAVK_DEFINE_STR(MapData)

namespace {

// The explicit return type converts each alternative to the base pointer, since std::visit needs
// one common type. A null pointer in the variant stays null.
std::shared_ptr<ADatatype> heldMessage(const RGBDData::FrameVariant& frame) {
    return std::visit([](const auto& pointer) -> std::shared_ptr<ADatatype> { return pointer; }, frame);
}

// A null message gives nullopt, so an unset frame is not an error. A datatype other than the two
// listed throws with the caller's text, which names the slot.
std::optional<RGBDData::FrameVariant> asVariant(const std::shared_ptr<ADatatype>& message, const char* error) {
    if (!message) return std::nullopt;
    switch (message->getDatatype()) {
        case DatatypeEnum::ImgFrame:
            return RGBDData::FrameVariant(std::dynamic_pointer_cast<ImgFrame>(message));
        case DatatypeEnum::EncodedFrame:
            return RGBDData::FrameVariant(std::dynamic_pointer_cast<EncodedFrame>(message));
        default:
            throw std::runtime_error(error);
    }
}

}  // namespace

RGBDData::~RGBDData() = default;

void RGBDData::setRGBFrame(const FrameVariant& frame) {
    colorFrame = heldMessage(frame);
}

void RGBDData::setDepthFrame(const FrameVariant& frame) {
    depthFrame = heldMessage(frame);
}

std::optional<RGBDData::FrameVariant> RGBDData::getRGBFrame() const {
    return asVariant(colorFrame, "Unhandled frame type in RGBDData color frame variant");
}

std::optional<RGBDData::FrameVariant> RGBDData::getDepthFrame() const {
    return asVariant(depthFrame, "Unhandled frame type in RGBDData depth frame variant");
}

void RGBDData::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::RGBDData;
}

TAVK_DEFINE_STR(RGBDData)

}  // namespace tavk
