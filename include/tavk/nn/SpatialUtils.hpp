#pragma once

#include "tavk/utility/Export.hpp"
// Depth statistics of regions of a 16-bit depth frame and their 3-D positions: the host work of
// the spatial location calculator (regions of interest) and of spatial detection (boxes, their
// segmentation masks and keypoints).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/Keypoint.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/common/Point3f.hpp"
#include "tavk/common/RotatedRect.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorConfig.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorData.hpp"

namespace spdlog {
class logger;
}

namespace tavk::utilities::SpatialUtils {

/// The node's logger (an asynchronous logger converts to it).
using Logger = std::shared_ptr<spdlog::logger>;

/// Accepts depth values strictly between two thresholds and gives one statistic of them.
struct TAVK_API DepthStats {
    double sum = 0.0;                   ///< sum of the accepted values
    std::uint32_t count = 0;            ///< number of accepted values
    std::uint32_t max = 0;              ///< largest accepted value (0 without any)
    std::uint32_t min = 0xFFFF;         ///< smallest accepted value (0xFFFF without any)
    std::uint32_t lowerThreshold = 0;   ///< values at or below it are rejected (depth units, mm)
    std::uint32_t upperThreshold = 0;   ///< values at or above it are rejected (depth units, mm)
    std::vector<std::uint16_t> values;  ///< the accepted values in the order added

    /// Empty statistics for the thresholds; `reserve` is the expected number of values.
    DepthStats(std::uint32_t lowerThreshold, std::uint32_t upperThreshold, std::uint32_t reserve);

    /// Adds one depth pixel when it lies strictly between the thresholds.
    void addPixel(std::uint16_t value) {
        if (value <= lowerThreshold || value >= upperThreshold) return;
        values.push_back(value);
        ++count;
        sum += value;
        if (value < min) min = value;
        if (value > max) max = value;
    }

    /// 0 without accepted values. MODE and MEDIAN reorder `values`; the smallest value wins a
    /// MODE tie and MEDIAN gives the upper middle value of an even count.
    float calculateDepth(SpatialLocationCalculatorAlgorithm algorithm);
};

/// One result per region, written into `results` (resized to the number of regions). A region
/// outside the frame is logged and gets a default result. Throws std::invalid_argument for a
/// step of 0, below -1 or not below half the frame size, std::runtime_error for an invalid
/// transformation or a payload shorter than the frame.
TAVK_API void computeSpatialData(const std::shared_ptr<const ImgFrame>& depthFrame,
                        const std::vector<SpatialLocationCalculatorConfigData>& configs,
                        std::vector<SpatialLocations>& results, const Logger& logger);

/// Every detection with its 3-D position (and its keypoints' when asked) into `output`.
TAVK_API void computeSpatialDetections(const ImgFrame& depthFrame, const SpatialLocationCalculatorConfig& config,
                              const ImgDetections& detections, SpatialImgDetections& output, const Logger& logger);

/// One detection; `mask` (maskWidth × maskHeight bytes, or empty) restricts sampling to the
/// pixels whose byte is `detectionIndex`.
TAVK_API SpatialImgDetection computeSpatialDetection(const ImgFrame& depthFrame, const ImgDetection& detection,
                                            std::span<const std::uint8_t> mask,
                                            const SpatialLocationCalculatorConfig& config, std::int32_t detectionIndex,
                                            const ImgTransformation& detectionsTransformation, std::int32_t maskWidth,
                                            std::int32_t maskHeight);

TAVK_API SpatialImgDetection createSpatialDetection(const ImgDetection& detection, const Point3f& coordinates,
                                           const ImgTransformation& transformation);
TAVK_API SpatialKeypoint createSpatialKeypoint(const Keypoint& keypoint, const Point3f& coordinates);

/// Pinhole back-projection of pixel `point` at depth `depth`.
TAVK_API Point3f calculateSpatialCoordinates(float depth, const ImgTransformation::Matrix3& intrinsics, const Point2f& point);

/// A copy with its size multiplied by `factor`.
TAVK_API RotatedRect scaleRect(const RotatedRect& rectangle, float factor);

}  // namespace tavk::utilities::SpatialUtils
