#pragma once

#include "core/InternalApi.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include "vrnf/WorldConstraints.hpp"

namespace vrnf {

/// Settings of the least-squares solve of a stereo pair's relative pose. The floats reach the
/// solver widened to double (0.0018f arrives as 0.0017999999690800905).
struct VRNF_INTERNAL_API CeresSolverParameters {
    bool useInnerIterations = false;
    float functionTolerance = 1e-12f;
    float parameterTolerance = 1e-12f;
    float gradientTolerance = 1e-12f;
    int32_t maxIterations = 2000;
    float initialTrustRegionRadius = 2.0f;
    /// Carried with every record, not applied by the solver.
    float reservedValue = 10.0f;
    float minTrustRegionRadius = 1e-12f;
    /// Holds the translation constant; also skips the re-seed and the cheirality check.
    bool holdTranslation = false;
    bool reseedFromEssential = true;
    /// Largest translation-direction change of the re-seed; 0 switches the test off.
    double maxReseedAngleDeg = 30.0;
    /// Least fraction of reliable matches in front of both cameras; 0 switches the test off.
    double minInFrontFraction = 0.9;
    /// Least angle between the two viewing rays of a reliable match.
    double minParallaxDeg = 0.1;
    uint64_t minReliablePoints = 20;
    uint64_t minMatchedPoints = 5;
    float lossScale = 0.0018f;
    /// A LossFunctionType value; 1 is plain least squares.
    uint32_t lossType = 1;

    bool operator==(const CeresSolverParameters&) const = default;
};
using CeresParameters = CeresSolverParameters;

/// Settings of one recalibration of a sensor pair and of its solver.
struct VRNF_INTERNAL_API RecalibrationParameters {
    /// Not read by the recalibration; carried into the metric settings.
    int32_t count = 15;
    double epsilon = 1e-6;
    /// Turns both cameras about their centres until the mean optical axis is perpendicular to
    /// the baseline.
    bool keepCameraCenters = false;
    CeresSolverParameters ceres;

    bool operator==(const RecalibrationParameters&) const = default;
};
using RecalibrateDeviceParameters = RecalibrationParameters;

/// Base of the outlier filter settings records.
struct VRNF_INTERNAL_API FilterParams {
    virtual ~FilterParams() = default;
};

struct VRNF_INTERNAL_API FilterErrorsWithMADParameters : FilterParams {
    FilterErrorsWithMADParameters() {
        recalibration.ceres.reseedFromEssential = false;
        recalibration.ceres.minInFrontFraction = 0.0;
    }
    double threshold = 6.5;
    RecalibrateDeviceParameters recalibration;
};

struct VRNF_INTERNAL_API FilterWithRansacParameters : FilterParams {
    double threshold = 0.00234375;
    double confidence = 0.995;
};

/// Filter steps applied in order. Copies share the step records.
struct VRNF_INTERNAL_API ChainedFiltersParameters : FilterParams {
    /// The default chain: one MAD step with its defaults.
    ChainedFiltersParameters() : filters{std::make_shared<FilterErrorsWithMADParameters>()} {}
    std::vector<std::shared_ptr<FilterParams>> filters;
};

/// The coverage grid laid over one camera's image and the data requirements.
struct VRNF_INTERNAL_API CoverageSettings {
    uint32_t gridColumns = 8;
    uint32_t gridRows = 6;
    /// Points at which a cell counts as full; 0 counts as 1.
    uint32_t maxPointsPerCell = 1;
    /// Points at which the data count as complete; 0 switches the data percentage off.
    uint32_t requiredPoints = 2000;
    /// Mean coverage in percent that counts as sufficient; 0 or below: always sufficient.
    float requiredCoverage = 70.0f;
};
using ComputeCoverageParameters = CoverageSettings;

/// One metric of the confidence processes.
struct VRNF_INTERNAL_API MetricParameters {
    /// Which metric; see the metric processes.
    int32_t type = 1;
    double scale = 1.0;
    /// 1: 1 / (1 + scale e), 2: 1 / (1 + scale e^2), otherwise e itself.
    int32_t transform = 0;
    /// Outlier filters applied to the stored matches first; an empty chain filters nothing.
    ChainedFiltersParameters filterChain;
    RecalibrationParameters recalibrationSettings;
};
using ComputeMetricParameters = MetricParameters;

/// The settings one performance mode selects for a calibration check or search.
struct VRNF_INTERNAL_API PerformanceModeParameters {
    float rotationChangeThreshold = 0.05f;
    float depthDifferenceThreshold = 1.0f;
    RecalibrateDeviceParameters recalibration;
    CoverageSettings coverage;
    ChainedFiltersParameters filters;
    std::shared_ptr<const ResolvedWorldConstraints> worldConstraints;
    bool skipChecks = false;
};

}  // namespace vrnf
