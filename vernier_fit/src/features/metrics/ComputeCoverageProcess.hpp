#pragma once

#include "core/InternalApi.hpp"

#include <memory>
#include <vector>

#include "core/model/Calibration.hpp"
#include "core/model/ParameterRecords.hpp"
#include "core/tasks/Process.hpp"
#include "features/storage/FeatureDependentStorage.hpp"
#include "vrnf/VernierFit.hpp"

namespace vrnf {

/// The rectangle of normalized image coordinates the grid covers.
struct VRNF_INTERNAL_API NormalizationRange {
    double xMin = 0.0;
    double xMax = 0.0;
    double yMin = 0.0;
    double yMax = 0.0;
    double xScale = 0.0;
    double yScale = 0.0;
};

/// Lays the coverage grid over one camera's image and counts its matched normalized points
/// per cell. The grid spans the undistorted image border, so points near the edge of a
/// strongly distorted image still count.
class VRNF_INTERNAL_API ComputeCoverageProcess : public Process {
public:
    /// Throws std::runtime_error for an unusable calibration, resolution or grid.
    ComputeCoverageProcess(std::shared_ptr<const PointStorage> points, const Resolution& resolution,
                           std::shared_ptr<const CameraCalibration> calibration, const CoverageSettings& settings);
    Task run() override;
    virtual CoverageData coverage() const { return data; }

    static NormalizationRange computeNormalizationRange(const std::shared_ptr<const CameraCalibration>& calibration,
                                                        const Resolution& resolution, uint32_t gridColumns,
                                                        uint32_t gridRows);
    static void accumulatePoints(const std::vector<cv::Point_<double>>& container,
                                 std::vector<std::vector<uint32_t>>& counts, const NormalizationRange& range,
                                 uint32_t gridColumns, uint32_t gridRows);

    CoverageSettings settings;
    std::shared_ptr<const PointStorage> points;
    Resolution resolution;
    std::shared_ptr<const CameraCalibration> calibration;
    NormalizationRange range;

private:
    CoverageData data;
};

}  // namespace vrnf
