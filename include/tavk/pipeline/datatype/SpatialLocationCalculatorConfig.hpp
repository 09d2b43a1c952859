#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tavk/common/Rect.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Depth statistic of a region.
enum class SpatialLocationCalculatorAlgorithm : std::uint32_t {
    AVERAGE = 0,
    MEAN = AVERAGE,
    MIN = 1,
    MAX = 2,
    MODE = 3,
    MEDIAN = 4,
};

struct TAVK_API SpatialLocationCalculatorConfigThresholds {
    std::uint32_t lowerThreshold = 100;
    std::uint32_t upperThreshold = 65535;

    TAVK_MEMBER_LIST(SpatialLocationCalculatorConfigThresholds, lowerThreshold, upperThreshold)
};

/// One region of interest with its depth range, statistic and sampling step (-1 = AUTO).
struct TAVK_API SpatialLocationCalculatorConfigData {
    Rect roi;
    SpatialLocationCalculatorConfigThresholds depthThresholds;
    SpatialLocationCalculatorAlgorithm calculationAlgorithm = SpatialLocationCalculatorAlgorithm::MEDIAN;
    std::int32_t stepSize = -1;

    TAVK_MEMBER_LIST(SpatialLocationCalculatorConfigData, roi, depthThresholds, calculationAlgorithm, stepSize)
};

/// Run-time configuration of the spatial location calculator (DatatypeEnum 13). The setters
/// validate; values assigned directly or read from the wire or JSON are not checked.
class TAVK_API SpatialLocationCalculatorConfig : public Buffer {
public:
    std::int32_t globalStepSize = -1;
    std::uint32_t globalLowerThreshold = 100;
    std::uint32_t globalUpperThreshold = 65535;
    SpatialLocationCalculatorAlgorithm globalCalculationAlgorithm = SpatialLocationCalculatorAlgorithm::MEDIAN;
    std::int32_t globalKeypointRadius = 10;
    bool calculateSpatialKeypoints = true;
    bool useSegmentation = true;
    bool segmentationPassthrough = true;
    float bBoxScaleFactor = 1.0f;
    std::vector<SpatialLocationCalculatorConfigData> config;

    SpatialLocationCalculatorConfig() = default;
    ~SpatialLocationCalculatorConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::SpatialLocationCalculatorConfig; }

    void addROI(const SpatialLocationCalculatorConfigData& roi) { config.push_back(roi); }
    void setROIs(const std::vector<SpatialLocationCalculatorConfigData>& rois) { config = rois; }
    std::vector<SpatialLocationCalculatorConfigData> getConfigData() const { return config; }

    /// Throws std::invalid_argument unless lower < upper.
    void setDepthThresholds(std::uint32_t lower, std::uint32_t upper);
    /// The two thresholds reinterpreted as signed 32-bit values.
    std::pair<std::int32_t, std::int32_t> getDepthThresholds() const;
    void setCalculationAlgorithm(SpatialLocationCalculatorAlgorithm algorithm) {
        globalCalculationAlgorithm = algorithm;
    }
    SpatialLocationCalculatorAlgorithm getCalculationAlgorithm() const { return globalCalculationAlgorithm; }
    /// -1 (AUTO) or a positive step; anything else throws std::invalid_argument.
    void setStepSize(std::int32_t step);
    std::int32_t getStepSize() const { return globalStepSize; }
    /// Must be positive.
    void setKeypointRadius(std::int32_t radius);
    std::int32_t getKeypointRadius() const { return globalKeypointRadius; }
    void setCalculateSpatialKeypoints(bool value) { calculateSpatialKeypoints = value; }
    bool getCalculateSpatialKeypoints() const { return calculateSpatialKeypoints; }
    void setUseSegmentation(bool value) { useSegmentation = value; }
    bool getUseSegmentation() const { return useSegmentation; }
    void setSegmentationPassthrough(bool value) { segmentationPassthrough = value; }
    bool getSegmentationPassthrough() const { return segmentationPassthrough; }
    /// Must be larger than 0.
    void setBoundingBoxScaleFactor(float factor);
    float getBoundingBoxScaleFactor() const { return bBoxScaleFactor; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SpatialLocationCalculatorConfig, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice,
                     Buffer::tsSystem, globalStepSize, globalLowerThreshold, globalUpperThreshold,
                     globalCalculationAlgorithm, globalKeypointRadius, calculateSpatialKeypoints, useSegmentation,
                     segmentationPassthrough, bBoxScaleFactor, config)
};

}  // namespace tavk
