/*
 * Measures how evenly and how fully matched points fill a camera's view, using a grid laid over
 * the image's extent in normalized coordinates. The constructor checks its input and derives that
 * extent with the scales from coordinate to cell, so bad settings throw before run(). run() then
 * counts the points of the three kinds into one grid, caps each cell, and turns the mean fill and
 * the point count into percentages of what the settings require. The points must already be
 * normalized, since they are compared with the range as they are.
 */
#include "features/metrics/ComputeCoverageProcess.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "solvers/UndistortPointsProcess.hpp"

namespace vrnf {

namespace {

constexpr double lengthEpsilon = 2.220446049250313e-16;

bool hasDistortion(const Distortion& distortion) {
    if(std::holds_alternative<FisheyeDistortion>(distortion)) return true;  // never the linear map
    const auto& coefficients = std::get<PerspectiveDistortion>(distortion).coefficients;
    // All-zero coefficients leave the map linear, so the two image edges per axis give the exact
    // range and the border walk can be skipped.
    return std::any_of(coefficients.begin(), coefficients.end(), [](double c) { return c != 0.0; });
}

// Every pixel of the image's outline.
std::vector<cv::Point2d> borderPixels(const Resolution& resolution) {
    std::vector<cv::Point2d> border;
    const double right = resolution.width - 1.0;
    const double bottom = resolution.height - 1.0;
    // Corner pixels are listed twice, which does not matter to the minimum and maximum taken from
    // them.
    for(uint32_t x = 0; x < resolution.width; ++x) {
        border.emplace_back(x, 0.0);
        border.emplace_back(x, bottom);
    }
    for(uint32_t y = 0; y < resolution.height; ++y) {
        border.emplace_back(0.0, y);
        border.emplace_back(right, y);
    }
    return border;
}

// The normalized extent of the undistorted image outline, with the undistortion the loading
// steps use; false when no border point comes back.
bool undistortedBorderRange(const CameraCalibration& calibration, const Resolution& resolution,
                            NormalizationRange& range) {
    const std::vector<cv::Point2d> border = borderPixels(resolution);
    const cv::Mat normalized = undistortToNormalized(calibration, cv::Mat(border), 15, 1e-6);
    // The limits start inverted, so if no finite point arrives, xMin stays above xMax and the test
    // after the loop fails.
    double xMin = std::numeric_limits<double>::infinity(), xMax = -xMin, yMin = xMin, yMax = -xMin;
    for(int i = 0; i < normalized.rows; ++i) {
        const cv::Vec2d point = normalized.at<cv::Vec2d>(i, 0);
        if(!std::isfinite(point[0]) || !std::isfinite(point[1])) continue;
        xMin = std::min(xMin, point[0]);
        xMax = std::max(xMax, point[0]);
        yMin = std::min(yMin, point[1]);
        yMax = std::max(yMax, point[1]);
    }
    // `range` is untouched on this path, so the caller goes on with the linear range it computed
    // before. A zero extent on either axis also ends here.
    if(!(xMin < xMax) || !(yMin < yMax)) return false;
    range.xMin = xMin;
    range.xMax = xMax;
    range.yMin = yMin;
    range.yMax = yMax;
    return true;
}

}  // namespace

NormalizationRange ComputeCoverageProcess::computeNormalizationRange(
    const std::shared_ptr<const CameraCalibration>& calibration, const Resolution& resolution, uint32_t gridColumns,
    uint32_t gridRows) {
    if(!calibration) throw std::runtime_error("ComputeCoverageProcess: camera calibration is nullptr for camera.");
    // The cast also turns away sizes above the int32_t maximum, because accumulatePoints()
    // compares cell indices as int32_t.
    if(static_cast<int32_t>(gridColumns) <= 0 || static_cast<int32_t>(gridRows) <= 0) {
        throw std::runtime_error("ComputeCoverageProcess: coverage grid dimensions must be > 0.");
    }
    if(resolution.width == 0 || resolution.height == 0) {
        throw std::runtime_error("ComputeCoverageProcess: invalid sensor resolution for camera.");
    }
    const auto& k = calibration->cameraMatrix;
    // The matrix is stored column by column, so the principal point sits at indices 6 and 7.
    const double fx = k[0], fy = k[4], cx = k[6], cy = k[7];
    if(!std::isfinite(fx) || !std::isfinite(fy) || std::abs(fx) <= lengthEpsilon || std::abs(fy) <= lengthEpsilon) {
        throw std::runtime_error("ComputeCoverageProcess: invalid focal length in camera matrix for camera.");
    }
    if(!std::isfinite(cx) || !std::isfinite(cy)) {
        throw std::runtime_error("ComputeCoverageProcess: invalid principal point in camera matrix for camera.");
    }
    NormalizationRange range;
    range.xMin = (0.0 - cx) * (1.0 / fx);
    // The last pixel is width - 1: for width 640, fx 500 and cx 319.5 the range runs from -0.639
    // to 0.639.
    range.xMax = (static_cast<double>(resolution.width - 1u) - cx) * (1.0 / fx);
    // A negative focal length mirrors the axis, and the later steps need the minimum first.
    if(range.xMin > range.xMax) std::swap(range.xMin, range.xMax);
    range.yMin = (0.0 - cy) * (1.0 / fy);
    range.yMax = (static_cast<double>(resolution.height - 1u) - cy) * (1.0 / fy);
    if(range.yMin > range.yMax) std::swap(range.yMin, range.yMax);
    // A distorted image's outline does not map linearly: its undistorted extent is the range.
    if(hasDistortion(calibration->distortion)) undistortedBorderRange(*calibration, resolution, range);

    // An undistorted image one pixel wide or high has zero extent and is refused here, before the
    // divisions below.
    const double width = range.xMax - range.xMin;
    const double height = range.yMax - range.yMin;
    if(!std::isfinite(width) || width <= lengthEpsilon || !std::isfinite(height) || height <= lengthEpsilon) {
        throw std::runtime_error("ComputeCoverageProcess: invalid normalization range for camera.");
    }
    // Cells per normalized unit: 10 columns over a width of 1.278 give about 7.82.
    range.xScale = gridColumns / width;
    range.yScale = gridRows / height;
    return range;
}

void ComputeCoverageProcess::accumulatePoints(const std::vector<cv::Point_<double>>& container,
                                              std::vector<std::vector<uint32_t>>& counts,
                                              const NormalizationRange& range, uint32_t gridColumns,
                                              uint32_t gridRows) {
    for(const cv::Point_<double>& point : container) {
        // NaN would pass the range test below, as its comparisons are false, and then reach an
        // undefined conversion to integer.
        if(!std::isfinite(point.x) || !std::isfinite(point.y)) continue;
        if(point.x < range.xMin || point.x > range.xMax || point.y < range.yMin || point.y > range.yMax) continue;
        int32_t column = static_cast<int32_t>((point.x - range.xMin) * range.xScale);
        // A point exactly on the upper limit belongs to the last cell. With 10 columns over -0.639
        // to 0.639, x = 0.1 gives 5.78 and so column 5, while x = 0.639 gives 10 and is moved to
        // 9.
        if(column == static_cast<int32_t>(gridColumns)) column = static_cast<int32_t>(gridColumns) - 1;
        if(column < 0) continue;
        int32_t row = static_cast<int32_t>((point.y - range.yMin) * range.yScale);
        if(row == static_cast<int32_t>(gridRows)) row = static_cast<int32_t>(gridRows) - 1;
        if(row < 0) continue;
        ++counts[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    }
}

// The range is computed from the member `calibration`, as the parameter has been moved from; that
// member must therefore be declared before `range`.
ComputeCoverageProcess::ComputeCoverageProcess(std::shared_ptr<const PointStorage> points,
                                               const Resolution& resolution,
                                               std::shared_ptr<const CameraCalibration> calibration,
                                               const CoverageSettings& settings)
    : settings(settings),
      points(points ? std::move(points) : std::make_shared<const PointStorage>()),
      resolution(resolution),
      calibration(std::move(calibration)),
      range(computeNormalizationRange(this->calibration, resolution, settings.gridColumns, settings.gridRows)) {
    data.coveragePerCell = {{std::vector<float>()}};
}

Task ComputeCoverageProcess::run() {
    const uint32_t columns = settings.gridColumns;
    const uint32_t rows = settings.gridRows;
    data.coveragePerCell.assign(1, std::vector<std::vector<float>>(rows, std::vector<float>(columns, 0.0f)));
    const std::size_t total = points->totalSize();
    if(total == 0) {
        data.meanCoverage = 0.0;
        // With no points, a coverage requirement is wholly unmet, and the absence of one counts as
        // met.
        data.coverageAcquired = settings.requiredCoverage > 0.0f ? 0.0 : 100.0;
        co_return Result<void>{};
    }
    std::vector<std::vector<uint32_t>> counts(rows, std::vector<uint32_t>(columns, 0u));
    accumulatePoints(*points->point, counts, range, columns, rows);
    accumulatePoints(*points->sift, counts, range, columns, rows);
    accumulatePoints(*points->charuco, counts, range, columns, rows);

    // A limit of 0 is treated as 1, which also keeps the division below defined.
    const uint32_t cap = settings.maxPointsPerCell == 0 ? 1u : settings.maxPointsPerCell;
    double sum = 0.0;
    auto& grid = data.coveragePerCell.front();
    for(uint32_t row = 0; row < rows; ++row) {
        for(uint32_t column = 0; column < columns; ++column) {
            // With a cap of 4, three points fill a cell to 0.75 and nine fill it to 1, so a
            // crowded cell cannot make up for empty ones.
            const float fill = static_cast<float>(std::min(counts[row][column], cap)) / static_cast<float>(cap);
            grid[row][column] = fill;
            sum += fill;
        }
    }
    const int32_t cells = static_cast<int32_t>(rows * columns);
    data.meanCoverage = cells > 0 ? sum * 100.0 / cells : 0.0;
    if(settings.requiredCoverage > 0.0f) {
        // Both values are percentages: a mean of 30 against a required 60 gives 50. The clamp
        // holds the result at 100 once the requirement is exceeded.
        const float reached = static_cast<float>(data.meanCoverage / settings.requiredCoverage * 100.0);
        data.coverageAcquired = std::clamp(reached, 0.0f, 100.0f);
    } else {
        data.coverageAcquired = 100.0;
    }
    data.dataAcquired = 0.0;
    if(settings.requiredPoints != 0) {
        // `total` includes points that accumulatePoints() skipped, so this measures quantity
        // alone: 150 of 200 required points give 75.
        data.dataAcquired =
            std::min(1.0f, static_cast<float>(total) / static_cast<float>(settings.requiredPoints)) * 100.0f;
    }
    co_return Result<void>{};
}

}  // namespace vrnf
