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
    AVERAGE = 0,     ///< Mean of the depth values in range.
    MEAN = AVERAGE,  ///< Same as AVERAGE.
    MIN = 1,         ///< Smallest depth value in range.
    MAX = 2,         ///< Largest depth value in range.
    MODE = 3,        ///< Most frequent depth value in range.
    MEDIAN = 4,      ///< Median depth value in range (the default).
};

/// Depth range a region's statistic takes values from, in depth units (millimetres); values
/// outside it are ignored.
struct TAVK_API SpatialLocationCalculatorConfigThresholds {
    std::uint32_t lowerThreshold = 100;    ///< Smallest depth value used.
    std::uint32_t upperThreshold = 65535;  ///< Largest depth value used.

    TAVK_MEMBER_LIST(SpatialLocationCalculatorConfigThresholds, lowerThreshold, upperThreshold)
};

/// One region of interest with its depth range, statistic and sampling step (-1 = AUTO).
struct TAVK_API SpatialLocationCalculatorConfigData {
    Rect roi;  ///< The region of the depth frame, normalised (0..1) or in pixels.
    SpatialLocationCalculatorConfigThresholds depthThresholds;  ///< Depth range used (default 100..65535).
    /// Statistic that gives the region's depth.
    SpatialLocationCalculatorAlgorithm calculationAlgorithm = SpatialLocationCalculatorAlgorithm::MEDIAN;
    /// Sample every stepSize-th pixel of every stepSize-th row; -1 (AUTO) is 2 for MODE and MEDIAN, 1 otherwise.
    std::int32_t stepSize = -1;

    TAVK_MEMBER_LIST(SpatialLocationCalculatorConfigData, roi, depthThresholds, calculationAlgorithm, stepSize)
};

/// Run-time configuration of the spatial location calculator (DatatypeEnum 13). The setters
/// validate; values assigned directly or read from the wire or JSON are not checked.
class TAVK_API SpatialLocationCalculatorConfig : public Buffer {
public:
    std::int32_t globalStepSize = -1;            ///< Sampling step used for detections; -1 is AUTO.
    std::uint32_t globalLowerThreshold = 100;    ///< Smallest depth value used for detections (millimetres).
    std::uint32_t globalUpperThreshold = 65535;  ///< Largest depth value used for detections (millimetres).
    /// Statistic that gives a detection's depth.
    SpatialLocationCalculatorAlgorithm globalCalculationAlgorithm = SpatialLocationCalculatorAlgorithm::MEDIAN;
    std::int32_t globalKeypointRadius = 10;  ///< Radius in pixels measured around each keypoint.
    bool calculateSpatialKeypoints = true;   ///< Give the detections' keypoints spatial coordinates.
    bool useSegmentation = true;             ///< Measure only the pixels of a detection's segmentation mask.
    bool segmentationPassthrough = true;     ///< Copy the input detections' mask into the spatial detections.
    float bBoxScaleFactor = 1.0f;  ///< Factor applied to a detection's box (about its centre) before measuring.
    std::vector<SpatialLocationCalculatorConfigData> config;  ///< The regions of interest, measured in this order.

    SpatialLocationCalculatorConfig() = default;
    ~SpatialLocationCalculatorConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::SpatialLocationCalculatorConfig; }

    /// Appends a copy of the region (not checked).
    void addROI(const SpatialLocationCalculatorConfigData& roi) { config.push_back(roi); }
    /// Replaces all regions (not checked).
    void setROIs(const std::vector<SpatialLocationCalculatorConfigData>& rois) { config = rois; }
    /// A copy of the regions.
    std::vector<SpatialLocationCalculatorConfigData> getConfigData() const { return config; }

    /// Throws std::invalid_argument unless lower < upper.
    void setDepthThresholds(std::uint32_t lower, std::uint32_t upper);
    /// The two thresholds reinterpreted as signed 32-bit values.
    std::pair<std::int32_t, std::int32_t> getDepthThresholds() const;
    /// Sets the statistic used for detections.
    void setCalculationAlgorithm(SpatialLocationCalculatorAlgorithm algorithm) {
        globalCalculationAlgorithm = algorithm;
    }
    /// The statistic used for detections.
    SpatialLocationCalculatorAlgorithm getCalculationAlgorithm() const { return globalCalculationAlgorithm; }
    /// -1 (AUTO) or a positive step; anything else throws std::invalid_argument.
    void setStepSize(std::int32_t step);
    /// The sampling step used for detections (-1 is AUTO).
    std::int32_t getStepSize() const { return globalStepSize; }
    /// Must be positive.
    void setKeypointRadius(std::int32_t radius);
    /// The keypoint radius in pixels.
    std::int32_t getKeypointRadius() const { return globalKeypointRadius; }
    /// Whether detections' keypoints get spatial coordinates.
    void setCalculateSpatialKeypoints(bool value) { calculateSpatialKeypoints = value; }
    /// Whether detections' keypoints get spatial coordinates.
    bool getCalculateSpatialKeypoints() const { return calculateSpatialKeypoints; }
    /// Whether only the pixels of a detection's segmentation mask are measured.
    void setUseSegmentation(bool value) { useSegmentation = value; }
    /// Whether only the pixels of a detection's segmentation mask are measured.
    bool getUseSegmentation() const { return useSegmentation; }
    /// Whether the input detections' mask is copied into the spatial detections.
    void setSegmentationPassthrough(bool value) { segmentationPassthrough = value; }
    /// Whether the input detections' mask is copied into the spatial detections.
    bool getSegmentationPassthrough() const { return segmentationPassthrough; }
    /// Must be larger than 0.
    void setBoundingBoxScaleFactor(float factor);
    /// The factor applied to detection boxes.
    float getBoundingBoxScaleFactor() const { return bBoxScaleFactor; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SpatialLocationCalculatorConfig, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice,
                     Buffer::tsSystem, globalStepSize, globalLowerThreshold, globalUpperThreshold,
                     globalCalculationAlgorithm, globalKeypointRadius, calculateSpatialKeypoints, useSegmentation,
                     segmentationPassthrough, bBoxScaleFactor, config)
};

}  // namespace tavk
