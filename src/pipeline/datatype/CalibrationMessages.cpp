// Messages of the calibration nodes: wire form, str() and their decoders.
#include <nlohmann/json.hpp>

#include "tavk/pipeline/datatype/AutoCalibrationConfig.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationResult.hpp"
#include "tavk/pipeline/datatype/CalibrationMetrics.hpp"
#include "tavk/pipeline/datatype/CalibrationQuality.hpp"
#include "tavk/pipeline/datatype/CoverageData.hpp"
#include "tavk/pipeline/datatype/VernierFitResult.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/JsonDisplay.hpp"

namespace tavk {
namespace {

// Encodes into a local vector first, so if serialization throws, the caller's metadata and
// datatype keep their old values.
template <class T>
void serializeMessage(const T& message, std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) {
    std::vector<std::uint8_t> bytes;
    utility::serialize<SerializationType::LIBNOP_BYTES>(message, bytes);
    metadata = std::move(bytes);
    datatype = message.getDatatype();
}

// Text is produced from the JSON form, so str() shows whatever toJsonValue yields for the type.
template <class T>
std::string display(const T& record) {
    return utility::jsonDisplay(utility::serialization::toJsonValue(record), 0, 4);
}

}  // namespace

// Gives a message its serialize, its str and its decoder registration together, so that none is
// forgotten. The class has to declare both methods, and the macro must be used inside namespace
// tavk because it defines members by their unqualified class name.
#define TAVK_CALIBRATION_MESSAGE(Class)                                                        \
    void Class::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const { \
        serializeMessage(*this, metadata, datatype);                                           \
    }                                                                                          \
    std::string Class::str() const {                                                           \
        return display(*this);                                                                 \
    }                                                                                          \
    TAVK_REGISTER_DATATYPE_DECODER(Class)

// A further calibration message needs its header included above and one line here.
TAVK_CALIBRATION_MESSAGE(CalibrationMetrics)
TAVK_CALIBRATION_MESSAGE(CalibrationQuality)
TAVK_CALIBRATION_MESSAGE(CoverageData)
TAVK_CALIBRATION_MESSAGE(VernierFitResult)
TAVK_CALIBRATION_MESSAGE(AutoCalibrationConfig)
TAVK_CALIBRATION_MESSAGE(AutoCalibrationResult)

std::string CalibrationQuality::Data::str() const {
    // The nested records below get str() alone, so each can be printed by itself without a decoder
    // being registered for it.
    return display(*this);
}
std::string CoverageData::MarkerCoverage::str() const {
    return display(*this);
}
std::string VernierFitResult::Data::str() const {
    return display(*this);
}

}  // namespace tavk
