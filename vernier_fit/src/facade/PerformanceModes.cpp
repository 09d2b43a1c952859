/*
 * Turns a performance mode into a full settings record and holds the fixed metrics used for rating
 * confidence. A table row supplies the values that depend on the mode, and
 * makePerformanceModeParameters fills in the rest, which is the same for every mode. Mode records
 * and metrics start from the same recalibration defaults, but the mode records then switch
 * reseeding on.
 */
#include "facade/PerformanceModes.hpp"

#include <stdexcept>
#include <string>

namespace vrnf {

namespace {

struct ModeValues {
    float rotationChangeThreshold;
    float depthDifferenceThreshold;
    uint32_t pointsPerCell;
    uint32_t requiredPoints;
    float requiredCoverage;
};

// The row position is the numeric value of the mode, so rows must stay in that order, and a new
// row also needs the range check below raised.
constexpr ModeValues modeTable[] = {
    {0.05f, 1.0f, 1, 2000, 70.0f},   // DEFAULT
    {0.05f, 1.0f, 0, 1500, 0.0f},    // STATIC_SCENERY
    {0.05f, 1.0f, 0, 800, 60.0f},    // OPTIMIZE_SPEED
    {0.05f, 1.0f, 5, 4000, 75.0f},   // OPTIMIZE_PERFORMANCE
    {0.0f, 100.0f, 0, 0, 0.0f},      // SKIP_CHECKS: a change is always significant
    {0.05f, 1.0f, 1, 2000, 30.0f},   // RELAXED_COVERAGE
};

/// The recalibration settings every record starts from.
RecalibrationParameters defaultRecalibration() {
    RecalibrationParameters recalibration;
    recalibration.ceres.reseedFromEssential = false;
    recalibration.ceres.minInFrontFraction = 0.9;
    return recalibration;
}

MetricParameters metric(int32_t type, double scale, int32_t transform) {
    MetricParameters record;
    record.type = type;
    record.scale = scale;
    record.transform = transform;
    record.recalibrationSettings = defaultRecalibration();
    return record;
}

// Built at load, before any call can read them.
const std::vector<MetricParameters> calibrationConfidenceMetrics{metric(1, 347127.808, 2), metric(3, 145888.0, 2)};
const MetricParameters dataConfidenceMetric = metric(1, 7136870.4, 1);

}  // namespace

PerformanceModeParameters makePerformanceModeParameters(PerformanceMode mode) {
    const auto value = static_cast<int32_t>(mode);
    // The cast to unsigned lets one comparison cover both ends: -1 becomes 4294967295 and is
    // refused just like 6. It must come before the table is indexed.
    if(static_cast<uint32_t>(value) > 5u) {
        throw std::runtime_error("Unsupported PerformanceMode: " + std::to_string(value));
    }
    const ModeValues& values = modeTable[value];
    PerformanceModeParameters record;
    record.rotationChangeThreshold = values.rotationChangeThreshold;
    record.depthDifferenceThreshold = values.depthDifferenceThreshold;
    record.recalibration = defaultRecalibration();
    // Overrides the shared default, which the metrics keep as false.
    record.recalibration.ceres.reseedFromEssential = true;
    record.coverage = CoverageSettings{};
    record.coverage.gridColumns = 8;
    record.coverage.gridRows = 6;
    record.coverage.maxPointsPerCell = values.pointsPerCell;
    record.coverage.requiredPoints = values.requiredPoints;
    record.coverage.requiredCoverage = values.requiredCoverage;
    record.filters = ChainedFiltersParameters{};
    record.worldConstraints = nullptr;
    record.skipChecks = false;
    return record;
}

// Returns a reference to the object built at load, so callers share it and nothing is copied.
const std::vector<MetricParameters>& defaultCalibrationConfidenceMetrics() { return calibrationConfidenceMetrics; }
const MetricParameters& defaultDataConfidenceMetric() { return dataConfidenceMetric; }

}  // namespace vrnf
