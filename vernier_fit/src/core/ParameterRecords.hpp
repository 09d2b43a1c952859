#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vrnf {

/// Settings of the least-squares solve of a stereo pair's relative pose.
struct CeresParameters {
    bool useInnerIterations = false;
    float functionTolerance = 1e-12f;
    float parameterTolerance = 1e-12f;
    float gradientTolerance = 1e-12f;
    int32_t maxNumIterations = 2000;
    float initialTrustRegionRadius = 2.0f;
    /// Carried with every record, not applied by the solver.
    float maxTrustRegionRadiusHint = 10.0f;
    float minTrustRegionRadius = 1e-12f;
    bool fixTranslation = false;
    bool cheiralityInitialization = false;
    double maxTranslationDirectionChangeDegrees = 30.0;
    double minInFrontFraction = 0.9;
    double minParallaxAngleDegrees = 0.1;
    uint64_t minReliablePointCount = 20;
    uint64_t minMatchedPointCount = 5;
    float lossScale = 0.0018f;
    int32_t lossType = 1;
};
using CeresSolverParameters = CeresParameters;

/// Settings of one recalibration of a sensor pair and of its solver.
struct RecalibrateDeviceParameters {
    int32_t count = 15;
    double epsilon = 1e-6;
    bool realignPair = false;
    CeresParameters ceres;
};
using RecalibrationParameters = RecalibrateDeviceParameters;

/// Base of the outlier filter settings records.
struct FilterParams {
    virtual ~FilterParams() = default;
};

struct FilterErrorsWithMADParameters : FilterParams {
    FilterErrorsWithMADParameters() { recalibration.ceres.minInFrontFraction = 0.0; }
    double threshold = 6.5;
    RecalibrateDeviceParameters recalibration;
};

struct FilterWithRansacParameters : FilterParams {
    double threshold = 0.00234375;
    double confidence = 0.995;
};

/// Filter steps applied in order. Copies share the step records.
struct ChainedFiltersParameters : FilterParams {
    /// The default chain: one MAD step with its defaults.
    ChainedFiltersParameters() : filters{std::make_shared<FilterErrorsWithMADParameters>()} {}
    std::vector<std::shared_ptr<FilterParams>> filters;
};

/// The coverage grid laid over one camera's image and the data requirements.
struct CoverageSettings {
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
struct ComputeMetricParameters {
    int32_t metricKind = 1;
    double scale = 1.0;
    /// 1: 1 / (1 + scale e), 2: 1 / (1 + scale e^2), otherwise e itself.
    int32_t transform = 0;
    ChainedFiltersParameters filters;
    RecalibrateDeviceParameters recalibration;
};
using MetricParameters = ComputeMetricParameters;

/// The world constraints of a solve after resolution into index form; filled by the facade.
struct ResolvedWorldConstraints {
    virtual ~ResolvedWorldConstraints() = default;
};

/// The settings one performance mode selects for a calibration check or search.
struct PerformanceModeParameters {
    float rotationChangeThreshold = 0.05f;
    float depthDifferenceThreshold = 1.0f;
    RecalibrateDeviceParameters recalibration;
    CoverageSettings coverage;
    ChainedFiltersParameters filters;
    std::shared_ptr<const ResolvedWorldConstraints> worldConstraints;
    bool skipChecks = false;
};

}  // namespace vrnf
