// Messages of the calibration nodes: wire form, str() and their decoders.
#include "serialization/MessageForms.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationConfig.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationResult.hpp"
#include "tavk/pipeline/datatype/CalibrationMetrics.hpp"
#include "tavk/pipeline/datatype/CalibrationQuality.hpp"
#include "tavk/pipeline/datatype/CoverageData.hpp"
#include "tavk/pipeline/datatype/VernierFitResult.hpp"

namespace tavk {

// These classes declare their destructors inline, so only serialize, str and the decoder are here.
#define TAVK_CALIBRATION_MESSAGE(Class)                                                        \
    void Class::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const { \
        detail::writeMetadata(*this, metadata);                                                \
        datatype = DatatypeEnum::Class;                                                        \
    }                                                                                          \
    TAVK_DEFINE_STR(Class)                                                                     \
    TAVK_REGISTER_DATATYPE_DECODER(Class)

// Each use expands to the class's serialize, which writes the metadata first and then sets the
// datatype, so if the write throws the caller's datatype keeps its old value. The argument is
// pasted after DatatypeEnum:: as well, so a class can be listed here only if an enumerator has
// exactly the same name. A nested type such as CoverageData::MarkerCoverage cannot meet that rule,
// which is why those types get their str() from TAVK_DEFINE_STR on its own.
TAVK_CALIBRATION_MESSAGE(CalibrationMetrics)
TAVK_CALIBRATION_MESSAGE(CalibrationQuality)
TAVK_CALIBRATION_MESSAGE(CoverageData)
TAVK_CALIBRATION_MESSAGE(VernierFitResult)
TAVK_CALIBRATION_MESSAGE(AutoCalibrationConfig)
TAVK_CALIBRATION_MESSAGE(AutoCalibrationResult)

TAVK_DEFINE_STR(CalibrationQuality::Data)
TAVK_DEFINE_STR(CoverageData::MarkerCoverage)
TAVK_DEFINE_STR(VernierFitResult::Data)

}  // namespace tavk
