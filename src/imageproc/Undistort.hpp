#pragma once

#include "utility/InternalApi.hpp"
// Lens undistortion of frame planes through cv::remap with cached maps.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/Memory.hpp"
#include "tavk/utility/Matrix.hpp"

namespace spdlog {
class logger;
}

namespace tavk::impl {

/// One plane handed to the undistortion back-end; `data`'s window starts at the plane's first byte.
struct TAVK_INTERNAL_API UndistortInput {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t stride = 0;
    std::int32_t bpp = 1;
    std::int32_t channels = 1;
    std::shared_ptr<OffsetMemory> data;
};

class TAVK_INTERNAL_API Undistort {
public:
    enum class BuildStatus : std::int32_t {
        BUILT_WITH_NEW_MATRIX = 0,
        BUILT_SAME_MATRIX = 1,
        NO_COEFFICIENTS = 2,
        UNCHANGED = 3,
        INVALID_MATRIX = 4,
    };
    virtual ~Undistort() = default;
    virtual BuildStatus build(matrix::Matrix3x3 cameraMatrix, matrix::Matrix3x3 newCameraMatrix,
                              std::vector<float> coefficients, ImgFrame::Type type, std::uint32_t srcWidth,
                              std::uint32_t srcHeight, std::uint32_t dstWidth, std::uint32_t dstHeight) = 0;
    virtual void undistort(const UndistortInput& src, const UndistortInput& dst, std::int32_t plane) = 0;
    virtual void finish() {}
};

class TAVK_INTERNAL_API UndistortOpenCvImpl : public Undistort {
public:
    explicit UndistortOpenCvImpl(std::shared_ptr<spdlog::logger> logger = {});
    ~UndistortOpenCvImpl() override;

    /// Maps are rebuilt only when a parameter differs from the cached one (UNCHANGED otherwise).
    BuildStatus build(matrix::Matrix3x3 cameraMatrix, matrix::Matrix3x3 newCameraMatrix,
                      std::vector<float> coefficients, ImgFrame::Type type, std::uint32_t srcWidth,
                      std::uint32_t srcHeight, std::uint32_t dstWidth, std::uint32_t dstHeight) override;
    /// Full-size planes use the full maps (border 0), half-size chroma planes the half maps
    /// (border 127); any other output size throws.
    void undistort(const UndistortInput& src, const UndistortInput& dst, std::int32_t plane) override;
    void finish() override {}

    /// A pinhole matrix: non-zero focal lengths, no skew, bottom row (0, 0, 1), within 1e-6.
    static bool validMatrix(const matrix::Matrix3x3& m);

private:
    void initMaps(const matrix::Matrix3x3& cameraMatrix, const matrix::Matrix3x3& newCameraMatrix,
                  std::vector<float>&& coefficients, ImgFrame::Type type, std::uint32_t srcWidth,
                  std::uint32_t srcHeight, std::uint32_t dstWidth, std::uint32_t dstHeight);

    struct Maps;
    std::shared_ptr<spdlog::logger> logger;
    ImgFrame::Type type = ImgFrame::Type::NONE;
    std::uint32_t srcWidth = 0, srcHeight = 0, dstWidth = 0, dstHeight = 0;
    matrix::Matrix3x3 cameraMatrix{};
    matrix::Matrix3x3 newCameraMatrix{};
    std::vector<float> distortionCoefficients;
    std::unique_ptr<Maps> maps;
};

}  // namespace tavk::impl
