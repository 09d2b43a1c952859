#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/common/Point3f.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorConfig.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Depth statistics and 3-D position measured for one region.
struct TAVK_API SpatialLocations {
    SpatialLocationCalculatorConfigData config;  ///< The region entry this result belongs to.
    float depthAverage = 0.0f;   ///< Mean of the sampled depth values in range, depth units (millimetres).
    float depthMode = 0.0f;      ///< Mode of the depth values; this library's calculator leaves it 0.
    float depthMedian = 0.0f;    ///< Median of the depth values; this library's calculator leaves it 0.
    std::uint16_t depthMin = 0;  ///< Smallest sampled depth value in range.
    std::uint16_t depthMax = 0;  ///< Largest sampled depth value in range.
    std::uint32_t depthAveragePixelCount = 0;  ///< Number of depth pixels that entered the statistics.
    /// 3-D position of the region's centre in the depth camera's frame, depth units (millimetres):
    /// z is the statistic the entry's algorithm chooses.
    Point3f spatialCoordinates;

    TAVK_MEMBER_LIST(SpatialLocations, config, depthAverage, depthMode, depthMedian, depthMin, depthMax,
                     depthAveragePixelCount, spatialCoordinates)
};

/// Results of the spatial location calculator, one per configured region (DatatypeEnum 14).
class TAVK_API SpatialLocationCalculatorData : public Buffer {
public:
    std::vector<SpatialLocations> spatialLocations;  ///< One result per configured region, in region order.

    SpatialLocationCalculatorData() = default;
    ~SpatialLocationCalculatorData() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::SpatialLocationCalculatorData; }

    /// A copy of the results.
    std::vector<SpatialLocations> getSpatialLocations() const { return spatialLocations; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SpatialLocationCalculatorData, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem,
                     spatialLocations)
};

}  // namespace tavk
