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
    SpatialLocationCalculatorConfigData config;
    float depthAverage = 0.0f;
    float depthMode = 0.0f;
    float depthMedian = 0.0f;
    std::uint16_t depthMin = 0;
    std::uint16_t depthMax = 0;
    std::uint32_t depthAveragePixelCount = 0;
    Point3f spatialCoordinates;

    TAVK_MEMBER_LIST(SpatialLocations, config, depthAverage, depthMode, depthMedian, depthMin, depthMax,
                     depthAveragePixelCount, spatialCoordinates)
};

/// Results of the spatial location calculator, one per configured region (DatatypeEnum 14).
class TAVK_API SpatialLocationCalculatorData : public Buffer {
public:
    std::vector<SpatialLocations> spatialLocations;

    SpatialLocationCalculatorData() = default;
    ~SpatialLocationCalculatorData() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::SpatialLocationCalculatorData; }

    std::vector<SpatialLocations> getSpatialLocations() const { return spatialLocations; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SpatialLocationCalculatorData, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem,
                     spatialLocations)
};

}  // namespace tavk
