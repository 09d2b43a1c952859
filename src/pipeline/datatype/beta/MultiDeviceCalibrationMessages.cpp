/*
 * Gives the calibration control and result messages their wire form and registers their decoders.
 * A result can also be shown as text or turned into a handler for working with its calibration
 * graph.
 */
#include "tavk/pipeline/datatype/beta/MultiDeviceCalibrationMessages.hpp"

#include "serialization/MessageForms.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk::beta {

TAVK_REGISTER_DATATYPE_DECODER(MultiDeviceCalibrationControl)
TAVK_REGISTER_DATATYPE_DECODER(MultiDeviceCalibrationResult)

MultiDeviceCalibrationControl::~MultiDeviceCalibrationControl() = default;

void MultiDeviceCalibrationControl::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = getDatatype();
}

MultiDeviceCalibrationResult::~MultiDeviceCalibrationResult() = default;

void MultiDeviceCalibrationResult::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = getDatatype();
}

std::string MultiDeviceCalibrationResult::str() const {
    return detail::displayText(*this);
}

std::optional<MultiDeviceCalibrationHandler> MultiDeviceCalibrationResult::getHandler() const {
    // A result without a graph yields no handler, so callers must test the optional before using
    // it. Each successful call constructs a new handler from the stored graph.
    if (!graph) return std::nullopt;
    return MultiDeviceCalibrationHandler(*graph);
}

}  // namespace tavk::beta
