#pragma once

#include "core/InternalApi.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "core/model/Calibration.hpp"
#include "core/model/ParameterRecords.hpp"
#include "core/tasks/Process.hpp"
#include "features/filters/FeatureDependentFilter.hpp"
#include "features/storage/ResultStorage.hpp"

namespace vrnf {

class IProcessFactory;

/// Base of the confidence processes: the outcome lies in `confidence`, read through result()
/// after the run. The steps a metric needs (stereo errors, outlier filter, kept errors,
/// recalibration) are done once per process and kept; a cached step is reused only for the
/// same filter chain (and recalibration settings), so records that differ in those are rated
/// on their own data.
class VRNF_INTERNAL_API ComputeMetricProcess : public Process {
public:
    ComputeMetricProcess(std::shared_ptr<IProcessFactory> factory, std::shared_ptr<ResultStorage> resultStorage);
    virtual Result<double> result() const { return confidence; }

    std::shared_ptr<IProcessFactory> factory;
    /// "Metric data are empty" until a run decides.
    Result<double> confidence{0xEA101, 0.0};
    std::shared_ptr<const FeatureDependentFilter> errorFilter;
    std::shared_ptr<ResultStorage> resultStorage;
    std::shared_ptr<std::vector<double>> keptErrors;

protected:
    using CalibrationPtr = std::shared_ptr<const CameraCalibration>;
    using ChainEntries = std::vector<std::shared_ptr<FilterParams>>;

    /// The stereo reprojection errors of the stored matches, unless both are stored.
    Task computeStereoErrors(CalibrationPtr a, CalibrationPtr b);
    Task computeErrorFilter(CalibrationPtr a, CalibrationPtr b, const ChainedFiltersParameters& chain);
    /// Fills `keptErrors`: errors of camera A then of camera B at the rows the chain keeps.
    Task collectKeptErrors(CalibrationPtr a, CalibrationPtr b, const ChainedFiltersParameters& chain);
    /// Recalibrates the pair from the (filtered) stored matches into outA, outB; completes with
    /// the recalibration's code when it does not pass, leaving them unchanged.
    Task recalibrateFromStoredData(CalibrationPtr a, CalibrationPtr b, const ChainedFiltersParameters& chain,
                                   const RecalibrationParameters& settings, CalibrationPtr& outA,
                                   CalibrationPtr& outB);
    /// Throws std::runtime_error "ComputeMetricProcess: missing data!" without stored matches.
    void requireMatches() const;
    static double applyTransform(int32_t transform, double scale, double value);

    /// Whether the cached recalibration belongs to this chain and these settings.
    bool recalibrationCachedFor(const ChainedFiltersParameters& chain, const RecalibrationParameters& settings) const;
    void rememberRecalibration(const ChainedFiltersParameters& chain, const RecalibrationParameters& settings);
    /// Drops the cached recalibration's key, so that any later record reuses it.
    void recalibrationSuppliedForAll() { recalibrationKey = std::nullopt; recalibrationForAll = true; }

private:
    ChainEntries errorFilterChain;
    ChainEntries keptErrorsChain;
    std::pair<const CameraCalibration*, const CameraCalibration*> keptErrorsCalibrations{};
    std::optional<std::pair<ChainEntries, RecalibrationParameters>> recalibrationKey;
    bool recalibrationForAll = false;
};

/// Rates a calibration pair against the stored matches: the smallest confidence of its
/// metric records. Types: 1 mean kept stereo reprojection error; 2, 3, 4 the |x|, |y|, |z| of
/// the rotation change under a fresh recalibration; 5 that change's angle.
class VRNF_INTERNAL_API ComputeCalibrationConfidenceProcess : public ComputeMetricProcess {
public:
    /// Throws std::runtime_error "Missing Calibration data" without both calibrations.
    ComputeCalibrationConfidenceProcess(std::shared_ptr<IProcessFactory> factory,
                                        std::shared_ptr<const CameraCalibration> calibrationA,
                                        std::shared_ptr<const CameraCalibration> calibrationB,
                                        std::shared_ptr<ResultStorage> resultStorage, const MetricParameters& metric);
    Task run() override;
    /// Takes over the records of `list` (left empty); the first becomes `currentMetric`.
    void setMetrics(std::vector<MetricParameters>&& list);

    std::shared_ptr<const CameraCalibration> recalibratedA;
    std::shared_ptr<const CameraCalibration> recalibratedB;
    std::shared_ptr<Eigen::Vector3d> rotationChange;
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    MetricParameters currentMetric;
    std::vector<MetricParameters> metrics;

private:
    Task meanErrorMetric(Result<double>& out);
    Task rotationChangeMetric(int32_t type, Result<double>& out);
};

/// Rates the stored matches by how well they agree with the calibration they yield: the
/// variance (type 1) of the kept stereo reprojection errors under a fresh recalibration.
class VRNF_INTERNAL_API ComputeDataConfidenceProcess : public ComputeMetricProcess {
public:
    /// Throws std::runtime_error "Missing Calibration data" without both calibrations.
    ComputeDataConfidenceProcess(std::shared_ptr<IProcessFactory> factory,
                                 std::shared_ptr<const CameraCalibration> calibrationA,
                                 std::shared_ptr<const CameraCalibration> calibrationB,
                                 std::shared_ptr<ResultStorage> resultStorage, const MetricParameters& metric);
    Task run() override;
    /// A pair recalibrated by the caller; the run then neither filters nor recalibrates.
    virtual void setRecalibratedCalibrations(std::shared_ptr<const CameraCalibration> a,
                                             std::shared_ptr<const CameraCalibration> b);

    MetricParameters metric;
    std::shared_ptr<const CameraCalibration> calibrationA;
    std::shared_ptr<const CameraCalibration> calibrationB;
    std::shared_ptr<const CameraCalibration> recalibratedA;
    std::shared_ptr<const CameraCalibration> recalibratedB;

private:
    Task errorVarianceMetric(Result<double>& out);
};

}  // namespace vrnf
