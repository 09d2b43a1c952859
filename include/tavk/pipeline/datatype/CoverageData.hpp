#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// How well the collected images cover each camera's image area, and which markers were seen.
class TAVK_API CoverageData : public Buffer {
public:
    struct MarkerCoverage {
        std::vector<std::int32_t> requiredMarkers;
        std::map<std::int32_t, std::vector<CameraBoardSocket>> seenBy;
        std::vector<std::int32_t> missingMarkers;
        std::map<std::int32_t, float> tooSmallPx;
        float markersAcquired = 0.0f;
        bool accepted = false;
        std::uint32_t observationSets = 0;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(MarkerCoverage, requiredMarkers, seenBy, missingMarkers, tooSmallPx, markersAcquired, accepted,
                         observationSets)
    };

    std::vector<std::vector<float>> coveragePerCellA;
    std::vector<std::vector<float>> coveragePerCellB;
    std::unordered_map<CameraBoardSocket, std::vector<std::vector<float>>> coveragePerCell;
    float meanCoverage = 0.0f;
    float coverageAcquired = 0.0f;
    float dataAcquired = 0.0f;
    std::optional<MarkerCoverage> markers;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::CoverageData; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(CoverageData, coveragePerCellA, coveragePerCellB, coveragePerCell, meanCoverage, dataAcquired,
                     coverageAcquired, markers)
};

}  // namespace tavk
