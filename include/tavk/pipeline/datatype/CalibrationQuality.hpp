#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// How far the current calibration is from a freshly estimated one.
class TAVK_API CalibrationQuality : public Buffer {
public:
    /// The figures comparing two calibrations.
    struct Data {
        /// Change of the relative rotation of the left-right camera pair, per axis, degrees.
        std::array<float, 3> rotationChange{};
        std::vector<double> depthErrorDifference;  ///< depth error differences; the library leaves it empty
        float sampsonErrorCurrent = 0.0f;          ///< mean Sampson (epipolar) error of the current calibration, pixels
        float sampsonErrorNew = 0.0f;              ///< mean Sampson (epipolar) error of the new calibration, pixels
        /// Change of the relative rotation per camera pair, three values per pair, degrees.
        std::map<std::pair<CameraBoardSocket, CameraBoardSocket>, std::vector<float>> pairwiseRotationDifference;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(Data, rotationChange, sampsonErrorCurrent, sampsonErrorNew, depthErrorDifference,
                         pairwiseRotationDifference)
    };

    std::optional<Data> qualityData;  ///< the figures; empty when the check produced none
    std::string info;                 ///< text about the outcome

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::CalibrationQuality; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(CalibrationQuality, qualityData, info)
};

}  // namespace tavk
