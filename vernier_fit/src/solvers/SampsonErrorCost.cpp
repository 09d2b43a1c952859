/*
 * Adds up Sampson residuals on plain doubles with the functor that also evaluates on Jets; the
 * pose stays fixed during the loop, so the per-thread essential matrix is built at most once per
 * call.
 */
#include "solvers/SampsonErrorCost.hpp"

#include <opencv2/core/types.hpp>

namespace vrnf {

void accumulateSampsonErrors(const std::vector<cv::Point2d>& first, const std::vector<cv::Point2d>& second,
                             const double* rotation, const double* translation, double& sum, uint64_t& count) {
    for(std::size_t i = 0; i < first.size(); ++i) {
        const cv::Point2d& b = second.at(i);
        const SampsonErrorCost cost(first[i].x, first[i].y, b.x, b.y);
        double residual = 0.0;
        cost(rotation, translation, &residual);
        sum += std::abs(residual);
        ++count;
    }
}

}  // namespace vrnf
