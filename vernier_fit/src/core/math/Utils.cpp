/*
 * Converts images, rotations and poses, and computes the statistics used on measured values. The
 * storage overloads flatten their three kinds into one vector and pass it to the vector overloads,
 * so the kinds are weighted by their number of values. Apart from the vector form of mean,
 * statistics of empty input return 0 with a nonzero code, which tells it from a computed 0. Poses
 * go through the rotation vector functions in both directions.
 */
#include "core/math/Utils.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <opencv2/imgproc.hpp>

#include "core/math/MatrixLayout.hpp"

namespace vrnf {

namespace {
constexpr uint32_t noMedianData = 0xE6001;
constexpr uint32_t noMadData = 0xE7001;
constexpr uint32_t noVarianceData = 0xE7101;
constexpr double tinyAngle = 2.220446049250313e-16;  // 2^-52
}  // namespace

Utils& globalUtils() {
    // A function-local static is built on first use, and the language makes that initialization
    // safe across threads.
    static Utils instance;
    return instance;
}

std::vector<double> concatenate(const ScalarStorage& values) {
    // The three kind vectors of the storage must be non-null, since they are dereferenced without
    // a check.
    std::vector<double> all;
    all.reserve(values.totalSize());
    all.insert(all.end(), values.point->begin(), values.point->end());
    all.insert(all.end(), values.sift->begin(), values.sift->end());
    all.insert(all.end(), values.charuco->begin(), values.charuco->end());
    return all;
}

cv::Mat Utils::imageDataToMat(const ImageData& image) const { return imageDataView(image).clone(); }

cv::Mat Utils::imageDataView(const ImageData& image) const {
    if(image.data.empty() || image.width == 0 || image.height == 0) throw std::runtime_error("ImageData is empty");
    int type = 0;
    uint64_t channels = 0;
    switch(image.format) {
        case ImageFormat::GRAY:
            type = CV_8UC1;
            channels = 1;
            break;
        case ImageFormat::BGR:
            type = CV_8UC3;
            channels = 3;
            break;
        default: throw std::runtime_error("Unsupported ImageFormat");
    }
    // The product is formed in 64 bits, as 32 bits could wrap and let a wrong size match. Rows
    // must be tightly packed, because padding bytes would make the sizes differ.
    const uint64_t expected = uint64_t{image.width} * uint64_t{image.height} * channels;
    if(image.data.size() != expected) {
        throw std::runtime_error("ImageData size does not match width, height, and channels");
    }
    // cv::Mat holds its dimensions as int, so larger values would turn negative in the casts
    // below.
    if(image.width > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
       image.height > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        throw std::runtime_error("ImageData size does not match width, height, and channels");
    }
    // The cast only satisfies the constructor's signature. The matrix borrows the pixels, so it
    // must not be written to or outlive the image.
    return cv::Mat(static_cast<int>(image.height), static_cast<int>(image.width), type,
                   const_cast<uint8_t*>(image.data.data()));
}

Result<double> Utils::mean(const std::vector<double>& values) const {
    double sum = 0;
    for(const double v : values) sum += v;
    return Result<double>::ok(sum / static_cast<double>(values.size()));
}

Result<double> Utils::mean(const ScalarStorage& values) const {
    // Checked before delegating, because the vector overload would divide 0 by 0. The code is the
    // one median uses for empty input.
    if(values.totalSize() == 0) return Result<double>::ok(0.0, noMedianData);
    return mean(concatenate(values));
}

Result<double> Utils::median(const std::vector<double>& values) const {
    if(values.empty()) return Result<double>::ok(0.0, noMedianData);
    // Sorting a copy leaves the caller's order intact. The values must not contain NaN, which
    // would break the ordering std::sort relies on.
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const double middle = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
    return Result<double>::ok(middle);
}

Result<double> Utils::median(const ScalarStorage& values) const { return median(concatenate(values)); }

Result<std::pair<double, double>> Utils::medianAbsoluteDeviation(const std::vector<double>& values) const {
    if(values.empty()) return Result<std::pair<double, double>>::ok({0.0, 0.0}, noMadData);
    std::vector<double> work = values;
    // For 1, 2, 3, 10 the rank is 2, so the median here is 3, while median() gives 2.5. The
    // deviations 2, 1, 0, 7 then have 2 at that rank, giving (3, 2). Selecting one rank avoids a
    // full sort.
    const auto rank = static_cast<std::ptrdiff_t>(work.size() / 2);
    std::nth_element(work.begin(), work.begin() + rank, work.end());
    const double m = work[static_cast<std::size_t>(rank)];
    for(std::size_t i = 0; i < values.size(); ++i) work[i] = std::abs(values[i] - m);
    std::nth_element(work.begin(), work.begin() + rank, work.end());
    return Result<std::pair<double, double>>::ok({m, work[static_cast<std::size_t>(rank)]});
}

Result<std::pair<double, double>> Utils::medianAbsoluteDeviation(const ScalarStorage& values) const {
    return medianAbsoluteDeviation(concatenate(values));
}

Result<double> Utils::variance(const std::vector<double>& values) const {
    if(values.empty()) return Result<double>::ok(0.0, noVarianceData);
    const double n = static_cast<double>(values.size());
    double sum = 0;
    for(const double v : values) sum += v;
    const double average = sum / n;
    double squares = 0;
    for(const double v : values) squares += (v - average) * (v - average);
    return Result<double>::ok(squares / n);
}

Result<double> Utils::variance(const ScalarStorage& values) const {
    if(values.totalSize() == 0) return Result<double>::ok(0.0, noVarianceData);
    return variance(concatenate(values));
}

Eigen::Vector3d Utils::rotationMatrixToRvec(const Eigen::Matrix3d& rotation) const {
    // Eigen's own conversion: matrix to unit quaternion by the trace method, then angle-axis.
    const Eigen::Quaterniond q(rotation);
    const double n = q.vec().norm();
    if(n == 0.0) return Eigen::Vector3d::Zero();
    // q and -q describe the same rotation. Using |w| picks the form with an angle of at most pi,
    // and the axis is flipped below when w was negative. With w = -0.5 and n = 0.866 the result is
    // 120 degrees about the reversed axis. atan2 also stays accurate for small angles, where acos
    // of w would lose digits.
    const double angle = 2.0 * std::atan2(n, std::abs(q.w()));
    if(std::abs(angle) < tinyAngle) return Eigen::Vector3d::Zero();
    Eigen::Vector3d axis = q.vec() / n;
    if(q.w() < 0) axis = -axis;
    return axis * angle;
}

Eigen::Matrix3d Utils::rvecToRotationMatrix(const Eigen::Vector3d& rvec) const {
    const double theta = rvec.norm();
    // A zero vector has no axis, and normalizing it would divide by zero.
    if(theta < tinyAngle) return Eigen::Matrix3d::Identity();
    const Eigen::Vector3d a = rvec / theta;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double x = a.x();
    const double y = a.y();
    const double z = a.z();
    Eigen::Matrix3d r;
    // Rodrigues' formula, c I + (1 - c) a a^T + s [a]x, written out by element. The sine terms
    // change sign across the diagonal, which sets the direction of rotation.
    r(0, 0) = (1 - c) * x * x + c;
    r(1, 0) = (1 - c) * x * y + s * z;
    r(2, 0) = (1 - c) * x * z - s * y;
    r(0, 1) = (1 - c) * x * y - s * z;
    r(1, 1) = (1 - c) * y * y + c;
    r(2, 1) = (1 - c) * y * z + s * x;
    r(0, 2) = (1 - c) * x * z + s * y;
    r(1, 2) = (1 - c) * y * z - s * x;
    r(2, 2) = (1 - c) * z * z + c;
    return r;
}

Eigen::Matrix4d Utils::poseToMatrix(const Pose& pose) const {
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.topLeftCorner<3, 3>() = rvecToRotationMatrix(Eigen::Vector3d(pose.rotation[0], pose.rotation[1], pose.rotation[2]));
    t.topRightCorner<3, 1>() = Eigen::Vector3d(pose.translation[0], pose.translation[1], pose.translation[2]);
    return t;
}

// The bottom row is not read, so the transform should be rigid. A rotation vector longer than pi
// does not survive a round trip through poseToMatrix: it comes back as the equivalent shorter one.
Pose Utils::matrixToPose(const Eigen::Matrix4d& transform) const {
    const Eigen::Matrix3d rotation = transform.topLeftCorner<3, 3>();
    const Eigen::Vector3d rvec = rotationMatrixToRvec(rotation);
    Pose pose;
    pose.rotation = {rvec.x(), rvec.y(), rvec.z()};
    pose.translation = {transform(0, 3), transform(1, 3), transform(2, 3)};
    return pose;
}

Eigen::Matrix4d Utils::relativePose(const Pose& a, const Pose& b) const {
    const Eigen::Matrix4d ta = poseToMatrix(a);
    const Eigen::Matrix4d tb = poseToMatrix(b);
    return tb * ta.inverse();
}

std::array<double, 9> Utils::toColumnMajor(const std::array<double, 9>& rowMajor) const {
    // Transposing is its own inverse, so both directions use the same function.
    return transpose3x3(rowMajor);
}

std::array<double, 9> Utils::toRowMajor(const std::array<double, 9>& columnMajor) const {
    return transpose3x3(columnMajor);
}

cv::Mat Utils::toGrayscale(cv::Mat image) const {
    // The returned matrix shares its pixels with the argument in this case, while the converted
    // grey image has its own.
    if(image.channels() != 3) return image;
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

}  // namespace vrnf
