/*
 * Builds and serializes a control message that carries one Command, and gives the command types a
 * text form. A command struct is filled first, then converted to Command and moved into the
 * message. The str() methods all pass their own object to the same helper, so a change to the text
 * format belongs there.
 */
#include "tavk/pipeline/datatype/VernierFitControl.hpp"

#include <utility>

#include "serialization/MessageForms.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(VernierFitControl)

VernierFitControl::VernierFitControl(Command command) : command(std::move(command)) {}

VernierFitControl::~VernierFitControl() = default;

// Packs the calibration and the flash flag into an ApplyCalibration command and returns it in a
// new message; nothing is applied by this call itself.
std::shared_ptr<VernierFitControl> VernierFitControl::applyCalibration(const CalibrationHandler& calibration,
                                                                       bool flash) {
    Commands::ApplyCalibration apply;
    apply.calibration = calibration;
    apply.flash = flash;
    // The constructor takes a Command, so the struct is converted to one on the way in.
    return std::make_shared<VernierFitControl>(std::move(apply));
}

void VernierFitControl::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = getDatatype();
}

std::string VernierFitControl::Commands::Calibrate::str() const {
    return detail::displayText(*this);
}
// The deprecated command keeps its text form for old callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string VernierFitControl::Commands::CalibrationQuality::str() const {
    return detail::displayText(*this);
}
#pragma GCC diagnostic pop
std::string VernierFitControl::Commands::StartCalibration::str() const {
    return detail::displayText(*this);
}
std::string VernierFitControl::Commands::ApplyCalibration::str() const {
    return detail::displayText(*this);
}
std::string VernierFitControl::Commands::SetPerformanceMode::str() const {
    return detail::displayText(*this);
}
std::string VernierFitControl::Commands::ComputeCalibrationMetrics::str() const {
    return detail::displayText(*this);
}

}  // namespace tavk
