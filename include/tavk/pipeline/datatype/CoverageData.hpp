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
    /// Which markers of the world constraints have been seen, and by which cameras.
    struct MarkerCoverage {
        std::vector<std::int32_t> requiredMarkers;  ///< ids of the markers the world constraints name
        /// For each required marker seen, the cameras that saw it in the latest image set.
        std::map<std::int32_t, std::vector<CameraBoardSocket>> seenBy;
        std::vector<std::int32_t> missingMarkers;  ///< required markers not seen by at least two cameras
        std::map<std::int32_t, float> tooSmallPx;  ///< markers seen too small to use: id to their size, pixels
        /// Share of the required markers seen by at least two cameras, 0 to 1 (1 when none is required).
        float markersAcquired = 0.0f;
        bool accepted = false;              ///< no required marker is missing
        std::uint32_t observationSets = 0;  ///< marker observation sets kept for the calibration (at most 50)

        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(MarkerCoverage, requiredMarkers, seenBy, missingMarkers, tooSmallPx, markersAcquired, accepted,
                         observationSets)
    };

    /// Coverage grid of the left camera of the stereo pair, [row][column], percent per cell.
    std::vector<std::vector<float>> coveragePerCellA;
    /// Coverage grid of the right camera of the stereo pair, [row][column], percent per cell.
    std::vector<std::vector<float>> coveragePerCellB;
    /// Coverage grid of every connected camera, [row][column], percent per cell.
    std::unordered_map<CameraBoardSocket, std::vector<std::vector<float>>> coveragePerCell;
    float meanCoverage = 0.0f;              ///< mean fill of all cells, percent
    float coverageAcquired = 0.0f;          ///< share of the required coverage reached, percent (up to 100)
    float dataAcquired = 0.0f;              ///< share of the required point count reached, percent (up to 100)
    std::optional<MarkerCoverage> markers;  ///< marker coverage, when world constraints with markers are set

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::CoverageData; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(CoverageData, coveragePerCellA, coveragePerCellB, coveragePerCell, meanCoverage, dataAcquired,
                     coverageAcquired, markers)
};

}  // namespace tavk
