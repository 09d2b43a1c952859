#pragma once

#include "core/InternalApi.hpp"

#include <cstddef>
#include <memory>
#include <vector>

#include "core/model/ParameterRecords.hpp"
#include "core/tasks/Process.hpp"
#include "features/filters/FeatureDependentFilter.hpp"
#include "features/storage/ResultStorage.hpp"

namespace vrnf {

class IProcessFactory;

/// Cleans a pair's matches through filter steps. Each MAD or RANSAC step edits a copy of the
/// current filter and appends it to `history`; the matched points themselves never change.
/// A step keeps a reference to its parameter record, which must outlive the step's Task.
class VRNF_INTERNAL_API FilterProcess : public Process {
public:
    /// Throws std::runtime_error "Result storage is null." without a result storage.
    FilterProcess(std::shared_ptr<IProcessFactory> factory, std::shared_ptr<ResultStorage> resultStorage,
                  const std::shared_ptr<const FeatureDependentFilter>& filter);

    /// Filters nothing.
    Task run() override;
    /// Rejects matches whose reprojection error in either image lies more than `threshold`
    /// median absolute deviations from the median; computes the errors first when missing.
    virtual Task filterErrorsWithMAD(const FilterErrorsWithMADParameters& parameters);
    /// Keeps the inliers of a RANSAC essential matrix of the kept matches.
    virtual Task filterWithRansac(const FilterWithRansacParameters& parameters);
    /// Runs the steps in order; stops at the first code that does not pass.
    virtual Task filterChained(const ChainedFiltersParameters& parameters);
    /// History entry `index`; std::out_of_range past the end.
    virtual std::shared_ptr<const FeatureDependentFilter> filterAt(std::size_t index) const;
    /// The last step's filter, or the initial one before any step.
    virtual std::shared_ptr<const FeatureDependentFilter> currentFilter() const;

    std::shared_ptr<const FeatureDependentFilter> initialFilter;
    std::vector<std::shared_ptr<const FeatureDependentFilter>> history;
    std::shared_ptr<ResultStorage> resultStorage;
    std::shared_ptr<IProcessFactory> factory;

private:
    std::shared_ptr<FeatureDependentFilter> makeWorkingFilter() const;
    void pushFilter(const FeatureDependentFilter& filter);
    /// Recalibrates, triangulates and reprojects the pair when its errors are not stored yet.
    Task computeMissingReprojectionErrors(const RecalibrationParameters& recalibration);
};

}  // namespace vrnf
