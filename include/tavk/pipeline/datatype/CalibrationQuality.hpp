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
    struct Data {
        std::array<float, 3> rotationChange{};
        std::vector<double> depthErrorDifference;
        float sampsonErrorCurrent = 0.0f;
        float sampsonErrorNew = 0.0f;
        std::map<std::pair<CameraBoardSocket, CameraBoardSocket>, std::vector<float>> pairwiseRotationDifference;

        std::string str() const;
        TAVK_MEMBER_LIST(Data, rotationChange, sampsonErrorCurrent, sampsonErrorNew, depthErrorDifference,
                         pairwiseRotationDifference)
    };

    std::optional<Data> qualityData;
    std::string info;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::CalibrationQuality; }
    std::string str() const;

    TAVK_MEMBER_LIST(CalibrationQuality, qualityData, info)
};

}  // namespace tavk
