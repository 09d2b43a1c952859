// Coverage of the image by matched normalized points.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <functional>
#include <string>

#include "FeatureTestSupport.hpp"
#include "core/math/PointConversions.hpp"
#include "features/metrics/ComputeCoverageProcess.hpp"
#include "solvers/UndistortPointsProcess.hpp"

namespace vrnf {
namespace {

// Checks how normalized points are counted into a grid over the image and turned into percentages.
// coverageOf wraps a point list, runs the process and returns its data, and cellCentre gives
// points known to lie inside a chosen cell. Further tests cover the order of the constructor's
// checks and the static range and counting functions, which the fisheye test calls directly before
// it runs the whole process. With this principal point the pixels 0 to 799 and 0 to 599 lie evenly
// around zero.
const cv::Matx33d kCamera(100, 0, 399.5, 0, 100, 299.5, 0, 0, 1);
const Resolution kResolution{800, 600};
// 8 columns, 6 rows, one point to fill a cell, 2000 points wanted and 70 percent of the cells
// wanted, as the expected values below bear out.
const CoverageSettings kModeDefault{8, 6, 1, 2000, 70.0f};

std::shared_ptr<const PointStorage> pointsOf(std::vector<cv::Point2d> points) {
    return std::make_shared<const PointStorage>(std::move(points), std::vector<cv::Point2d>{},
                                                std::vector<cv::Point2d>{});
}

// Without a calibration the points are rated against kCamera with no distortion, the linear range
// that cellCentre assumes.
CoverageData coverageOf(const std::vector<cv::Point2d>& points, const CoverageSettings& settings,
                        std::shared_ptr<const CameraCalibration> calibration = nullptr) {
    if(!calibration) calibration = test::makeCalibration(kCamera, PerspectiveDistortion{});
    ComputeCoverageProcess process(pointsOf(points), kResolution, calibration, settings);
    process.runAndWait();
    return process.coverage();
}

// The normalized centre of grid cell (column, row) of the linear 800 x 600 range.
cv::Point2d cellCentre(int column, int row) {
    // The range runs between the first and last pixel centres, so it is 7.99 wide and not 8. The
    // centre of column 0 is -3.995 + 0.5 * 0.99875, about -3.4956.
    const double xMin = -399.5 / 100, yMin = -299.5 / 100;
    return {xMin + (column + 0.5) * (7.99 / 8), yMin + (row + 0.5) * (5.99 / 6)};
}

TEST(Coverage, ModeDefaultWithOnePointInEachOf24Cells) {
    std::vector<cv::Point2d> points;
    for(int row = 0; row < 6; ++row)
        for(int column = 0; column < 4; ++column) points.push_back(cellCentre(column, row));
    const CoverageData data = coverageOf(points, kModeDefault);
    // 24 of the 48 cells are full.
    EXPECT_DOUBLE_EQ(data.meanCoverage, 50.0);
    // The expected number goes through float because the exact comparison would otherwise fail on
    // digits that a float does not hold.
    EXPECT_DOUBLE_EQ(data.coverageAcquired, static_cast<double>(static_cast<float>(50.0 / 70.0 * 100.0)));
    EXPECT_NEAR(data.coverageAcquired, 71.43, 0.005);
    // 24 of the 2000 wanted points, in percent.
    EXPECT_NEAR(data.dataAcquired, 1.2, 1e-5);
    ASSERT_EQ(data.coveragePerCell.size(), 1u);
    // Indexed by row and then column; columns 0 to 3 were filled, so column 4 is the first empty
    // one.
    EXPECT_EQ(data.coveragePerCell[0][0][3], 1.0f);
    EXPECT_EQ(data.coveragePerCell[0][0][4], 0.0f);
}

TEST(Coverage, EdgesCapsAndRequirements) {
    // Multiplies by the inverse focal length, since a plain division can round differently in the
    // last bit and put the point just beside the edge.
    const double xMax = (799 - 399.5) * (1.0 / 100);
    const CoverageData edge = coverageOf({{xMax, 0.0}, {xMax + 1e-9, 0.1}, {NAN, 0}, {INFINITY, 0}}, kModeDefault);
    EXPECT_EQ(edge.coveragePerCell[0][3][7], 1.0f) << "a point on the right edge lands in the last column";
    // Only the first of the four points counts. The one 1e-9 past the edge, the NaN and the
    // infinity are dropped, which leaves one cell of 48.
    EXPECT_DOUBLE_EQ(edge.meanCoverage, 100.0 / 48);

    std::vector<cv::Point2d> crowded(3, cellCentre(0, 0));
    crowded.insert(crowded.end(), 12, cellCentre(1, 0));
    const CoverageData capped = coverageOf(crowded, {8, 6, 5, 4000, 75.0f});
    // Three points against a cap of 5 fill 0.6 of a cell; twelve stop at 1.0 instead of reaching
    // 2.4.
    EXPECT_FLOAT_EQ(capped.coveragePerCell[0][0][0], 0.6f);
    EXPECT_FLOAT_EQ(capped.coveragePerCell[0][0][1], 1.0f);

    const CoverageData none = coverageOf({}, kModeDefault);
    EXPECT_EQ(none.meanCoverage, 0.0);
    EXPECT_EQ(none.coverageAcquired, 0.0);
    EXPECT_EQ(none.coveragePerCell[0].size(), 6u);
    // If no coverage is demanded, the goal counts as reached even without points, and 0 / 0 never
    // shows up in the result.
    EXPECT_EQ(coverageOf({}, {8, 6, 0, 1500, 0.0f}).coverageAcquired, 100.0);
    // A demand of zero points is treated the other way round and reports 0, even though one point
    // is present.
    EXPECT_EQ(coverageOf({cellCentre(2, 2)}, {8, 6, 0, 0, 0.0f}).dataAcquired, 0.0);
    EXPECT_EQ(coverageOf({cellCentre(2, 2)}, {8, 6, 0, 0, 0.0f}).coveragePerCell[0][2][2], 1.0f)
        << "a cap of 0 counts as 1";
}

TEST(Coverage, ConstructionChecksInOrder) {
    const auto good = test::makeCalibration(kCamera, PerspectiveDistortion{});
    // Returns an empty string if nothing is thrown, so a check that lets bad input through fails
    // the comparison.
    const auto message = [](const std::function<void()>& make) -> std::string {
        try {
            make();
        } catch(const std::runtime_error& error) {
            return error.what();
        }
        return "";
    };
    const auto build = [&](std::shared_ptr<const CameraCalibration> calibration, Resolution resolution,
                           CoverageSettings settings) {
        // Captures by value because the returned function runs after the parameters of `build` are
        // gone.
        return [=] { ComputeCoverageProcess(nullptr, resolution, calibration, settings); };
    };
    EXPECT_EQ(message(build(nullptr, kResolution, kModeDefault)),
              "ComputeCoverageProcess: camera calibration is nullptr for camera.");
    // Both the grid and the resolution are invalid here, and the message shows that the grid is
    // checked first.
    EXPECT_EQ(message(build(good, {0, 600}, {0, 6, 1, 1, 1})),
              "ComputeCoverageProcess: coverage grid dimensions must be > 0.");
    EXPECT_EQ(message(build(good, {0, 600}, kModeDefault)),
              "ComputeCoverageProcess: invalid sensor resolution for camera.");
    EXPECT_EQ(message(build(test::makeCalibration(cv::Matx33d(0, 0, 1, 0, 1, 1, 0, 0, 1), PerspectiveDistortion{}),
                            kResolution, kModeDefault)),
              "ComputeCoverageProcess: invalid focal length in camera matrix for camera.");
    EXPECT_EQ(message(build(test::makeCalibration(cv::Matx33d(1, 0, NAN, 0, 1, 1, 0, 0, 1), PerspectiveDistortion{}),
                            kResolution, kModeDefault)),
              "ComputeCoverageProcess: invalid principal point in camera matrix for camera.");
    // A focal length of 1e300 is finite and positive, but it shrinks the horizontal range to about
    // 8e-298, which is refused as a range.
    EXPECT_EQ(message(build(test::makeCalibration(cv::Matx33d(1e300, 0, 1, 0, 1, 1, 0, 0, 1), PerspectiveDistortion{}),
                            kResolution, kModeDefault)),
              "ComputeCoverageProcess: invalid normalization range for camera.");

    // A principal point right of the image still gives a valid, all-negative range.
    const auto outside = test::makeCalibration(cv::Matx33d(100, 0, 900, 0, 100, 300, 0, 0, 1), PerspectiveDistortion{});
    const NormalizationRange range = ComputeCoverageProcess::computeNormalizationRange(outside, kResolution, 8, 6);
    // The left edge is (0 - 900) / 100 = -9 and the right edge (799 - 900) / 100 = -1.01.
    EXPECT_LT(range.xMin, 0);
    EXPECT_LT(range.xMax, 0);
}

// Points spread over a fisheye image, undistorted as the loading steps do, must all count:
// the grid spans the undistorted image outline, not the linear image of the pixel rectangle.
TEST(Coverage, FisheyeEdgePointsAreCounted) {
    const auto rig = test::makeRig(true);
    const auto calibration = test::calibrationOf(rig.left);
    const Resolution resolution{1280, 800};
    std::vector<cv::Point2d> pixels;
    // 64 by 40 = 2560 points, with the outermost ones exactly on the first and last pixel of each
    // axis.
    for(int j = 0; j < 40; ++j)
        for(int i = 0; i < 64; ++i) pixels.emplace_back(i * 1279.0 / 63, j * 799.0 / 39);
    auto undistort = std::make_unique<UndistortPointsProcess>(calibration, pointsOf(pixels),
                                                             UndistortPointsParameters{true, 15, 1e-6});
    undistort->runAndWait();
    const auto normalized = matsToPointStorage(undistort->undistorted);

    const NormalizationRange range = ComputeCoverageProcess::computeNormalizationRange(calibration, resolution, 8, 6);
    // The right edge if the lens did not bend anything, about 1.064. The centre 640.5 and focal
    // length 600 repeat the rig's numbers and must follow them.
    const double linearXMax = (1279 - 640.5) / 600.0;
    std::size_t beyondLinear = 0;
    for(const auto& point : *normalized->point) beyondLinear += std::abs(point.x) > linearXMax ? 1 : 0;
    // Over 256 points have to lie outside the linear range, or the count below could not tell the
    // two kinds of range apart.
    ASSERT_GT(beyondLinear, pixels.size() / 10) << "the lens must push many points past the linear range";

    // The caller sizes the grid as 6 rows of 8 columns, matching the column and row numbers passed
    // to accumulatePoints.
    std::vector<std::vector<uint32_t>> counts(6, std::vector<uint32_t>(8, 0));
    ComputeCoverageProcess::accumulatePoints(*normalized->point, counts, range, 8, 6);
    std::size_t counted = 0;
    for(const auto& row : counts)
        for(const uint32_t count : row) counted += count;
    // The sum over all cells equals the number of points, so none fell outside the range.
    EXPECT_EQ(counted, pixels.size());

    ComputeCoverageProcess process(normalized, resolution, calibration, {8, 6, 1, 2000, 70.0f});
    process.runAndWait();
    // The outline bows, so its bounding box has empty corners; every edge column is reached.
    const CoverageData data = process.coverage();
    const auto& grid = data.coveragePerCell[0];
    // Skips the first and last rows, whose end cells are the corners of the box and may stay
    // empty.
    for(std::size_t row = 1; row + 1 < grid.size(); ++row) {
        EXPECT_EQ(grid[row].front(), 1.0f);
        EXPECT_EQ(grid[row].back(), 1.0f);
    }
}

}  // namespace
}  // namespace vrnf
