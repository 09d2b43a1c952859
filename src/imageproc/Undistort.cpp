/*
 * Prepares lookup tables that tell, for each output pixel, where to sample the distorted source,
 * and applies them to one image plane at a time. build compares its arguments with the stored ones
 * and calls initMaps only on a difference; its status tells whether the new camera matrix went
 * into the maps. undistort then picks the full-size or half-size maps by the destination's size
 * alone, so a build must come first and the planes must match its output size.
 */
#include "imageproc/Undistort.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "imageproc/FrameSpecs.hpp"

namespace tavk::impl {

// The half-size pair is filled only for YUV420p and NV12 and stays empty for other types, which
// undistort checks.
struct UndistortOpenCvImpl::Maps {
    cv::Mat map1, map2, halfMap1, halfMap2;
};

namespace {

cv::Mat toCv(const matrix::Matrix3x3& m) {
    cv::Mat out(3, 3, CV_32F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.at<float>(r, c) = m[r][c];
    return out;
}

// Exact float comparison: NaN never equals, so a NaN parameter always rebuilds.
bool sameMatrix(const matrix::Matrix3x3& a, const matrix::Matrix3x3& b) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!(a[r][c] == b[r][c])) return false;
    return true;
}
bool sameCoefficients(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// Wraps the plane's memory without copying or owning it, so the memory must outlive the returned
// Mat. The stride lets rows carry padding.
cv::Mat header(const UndistortInput& p) {
    return {static_cast<int>(p.height), static_cast<int>(p.width), getCvType(p.bpp, p.channels),
            p.data->getOffsetData().data(), static_cast<std::size_t>(p.stride)};
}

}  // namespace

UndistortOpenCvImpl::UndistortOpenCvImpl(std::shared_ptr<spdlog::logger> logger)
    : logger(std::move(logger)), maps(std::make_unique<Maps>()) {}

// Defined where Maps is complete, which the unique_ptr needs to delete it.
UndistortOpenCvImpl::~UndistortOpenCvImpl() = default;

// Accepts a pinhole matrix without skew: focal lengths on the diagonal, last row 0, 0, 1. The
// offsets m[0][2] and m[1][2] are free, and negative diagonal entries pass. NaN in a tested entry
// fails, as its comparisons are false.
bool UndistortOpenCvImpl::validMatrix(const matrix::Matrix3x3& m) {
    constexpr float eps = 1e-6f;
    return std::fabs(m[0][0]) > eps && std::fabs(m[1][1]) > eps && std::fabs(m[0][1]) <= eps &&
           std::fabs(m[1][0]) <= eps && std::fabs(m[2][0]) <= eps && std::fabs(m[2][1]) <= eps &&
           std::fabs(m[2][2] - 1.0f) <= eps;
}

Undistort::BuildStatus UndistortOpenCvImpl::build(matrix::Matrix3x3 k, matrix::Matrix3x3 n,
                                                  std::vector<float> coefficients, ImgFrame::Type t, std::uint32_t sw,
                                                  std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
    // This return and the one for an invalid matrix leave the stored parameters and maps of an
    // earlier build untouched.
    if (coefficients.empty()) return BuildStatus::NO_COEFFICIENTS;
    if (!validMatrix(k)) {
        if (logger)
            logger->error(
                "Invalid camera matrix provided for undistortion, will not be applied ({},{},{},{},{},{},{},{},{})",
                k[0][0], k[0][1], k[0][2], k[1][0], k[1][1], k[1][2], k[2][0], k[2][1], k[2][2]);
        return BuildStatus::INVALID_MATRIX;
    }
    // Compared before the coefficients are moved into initMaps. The destination size and new
    // matrix are checked apart, because the two cases below expect different values for them.
    const bool sameSource = t == type && sw == srcWidth && sh == srcHeight &&
                            sameCoefficients(coefficients, distortionCoefficients) && sameMatrix(k, cameraMatrix);
    if (validMatrix(n)) {
        if (sameSource && dw == dstWidth && dh == dstHeight && sameMatrix(n, newCameraMatrix))
            return BuildStatus::UNCHANGED;
        initMaps(k, n, std::move(coefficients), t, sw, sh, dw, dh);
        return BuildStatus::BUILT_WITH_NEW_MATRIX;
    }
    // The combined matrix is no pinhole matrix (a rotation, say): undistort at source size
    // with the camera matrix itself; the warp follows separately.
    if (sameSource && dstWidth == srcWidth && dstHeight == srcHeight && sameMatrix(newCameraMatrix, cameraMatrix))
        return BuildStatus::UNCHANGED;
    // The requested dw and dh are ignored here, so undistort then expects planes of the source
    // size.
    initMaps(k, k, std::move(coefficients), t, sw, sh, sw, sh);
    return BuildStatus::BUILT_SAME_MATRIX;
}

void UndistortOpenCvImpl::initMaps(const matrix::Matrix3x3& k, const matrix::Matrix3x3& n,
                                   std::vector<float>&& coefficients, ImgFrame::Type t, std::uint32_t sw,
                                   std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
    type = t;
    srcWidth = sw;
    srcHeight = sh;
    dstWidth = dw;
    dstHeight = dh;
    cameraMatrix = k;
    newCameraMatrix = n;
    distortionCoefficients = std::move(coefficients);
    *maps = Maps{};
    // Points into the member vector without copying; the parameter has already been moved from.
    const cv::Mat coefficientsMat(1, static_cast<int>(distortionCoefficients.size()), CV_32F,
                                  distortionCoefficients.data());
    cv::initUndistortRectifyMap(toCv(k), coefficientsMat, cv::noArray(), toCv(n),
                                cv::Size(static_cast<int>(dw), static_cast<int>(dh)), CV_16SC2, maps->map1, maps->map2);
    if (t != ImgFrame::Type::YUV420p && t != ImgFrame::Type::NV12) return;
    // Scales the camera to a plane of half resolution: focal length 1000 and centre 640 become 500
    // and 320. The distortion coefficients act on normalized coordinates and stay the same.
    auto halve = [](matrix::Matrix3x3 m) {
        m[0][0] *= 0.5f;
        m[1][1] *= 0.5f;
        m[0][2] *= 0.5f;
        m[1][2] *= 0.5f;
        return m;
    };
    cv::initUndistortRectifyMap(toCv(halve(k)), coefficientsMat, cv::noArray(), toCv(halve(n)),
                                cv::Size(static_cast<int>(dw / 2), static_cast<int>(dh / 2)), CV_16SC2, maps->halfMap1,
                                maps->halfMap2);
}

void UndistortOpenCvImpl::undistort(const UndistortInput& src, const UndistortInput& dst, std::int32_t) {
    const cv::Mat in = header(src);
    // Being const, this header cannot be reallocated by OpenCV: a mismatch in size or type raises
    // an error instead of sending the result to other memory.
    const cv::Mat out = header(dst);
    if (dst.width == dstWidth && dst.height == dstHeight) {
        cv::remap(in, out, maps->map1, maps->map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
        return;
    }
    // After a 1280 x 720 build, a 640 x 360 destination is taken as a chroma plane. Its border
    // value is 127, about neutral chroma, so that with luma 0 the uncovered area looks black.
    if (dst.width == dstWidth / 2 && dst.height == dstHeight / 2) {
        if (maps->halfMap1.empty() || maps->halfMap2.empty())
            throw std::runtime_error("UndistortImpl: Undistort maps for this type are not initialized");
        cv::remap(in, out, maps->halfMap1, maps->halfMap2, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                  cv::Scalar(127, 127, 0, 0));
        return;
    }
    throw std::runtime_error(
        fmt::format("UndistortImpl: Output size does not match the expected size (got {}x{}, expected {}x{} or {}x{})",
                    dst.width, dst.height, dstWidth, dstHeight, dstWidth / 2, dstHeight / 2));
}

}  // namespace tavk::impl
