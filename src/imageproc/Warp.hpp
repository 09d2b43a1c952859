#pragma once

#include "utility/InternalApi.hpp"
// The geometric stage of the host image engine: warps every plane of a frame with one 3x3
// matrix (chroma planes at half size), reads only the source region its crops keep, and can
// remove lens distortion on the way.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "imageproc/FrameSpecs.hpp"
#include "imageproc/ImageManipMemory.hpp"
#include "imageproc/Undistort.hpp"
#include "tavk/utility/Matrix.hpp"

namespace spdlog {
class logger;
}

namespace tavk {
struct ImageManipProperties;
}

namespace tavk::impl {

/// A source quadrilateral: four (x, y) corners.
using Quad = std::array<std::array<float, 2>, 4>;

class TAVK_INTERNAL_API Warp {
public:
    explicit Warp(std::shared_ptr<spdlog::logger> logger = {}) : logger(std::move(logger)) {}
    virtual ~Warp() = default;
    virtual void init(ImageManipProperties& properties) = 0;
    /// Stores layouts, format and matrix and intersects the image with every quad's bounds;
    /// an empty region throws "Initial crop is outside the source image".
    virtual void build(FrameSpecs srcSpecs, FrameSpecs dstSpecs, ImgFrame::Type type, matrix::Matrix3x3 matrix,
                       std::vector<Quad> srcCorners) = 0;
    virtual void buildUndistort(bool enable, const matrix::Matrix3x3& cameraMatrix,
                                const matrix::Matrix3x3& newCameraMatrix, const std::vector<float>& coefficients,
                                std::optional<float> unused, ImgFrame::Type type, std::uint32_t srcWidth,
                                std::uint32_t srcHeight, std::uint32_t dstWidth, std::uint32_t dstHeight) = 0;
    virtual void apply(const std::shared_ptr<OffsetMemory>& src, std::shared_ptr<OffsetMemory> dst) = 0;

    /// Fill values of the area outside the warped image, per plane or channel of `type`
    /// (YUV formats take the BT.601 values of the colour). Call after `build`.
    Warp& setBackgroundColor(std::uint32_t r, std::uint32_t g, std::uint32_t b);

    bool isUndistortEnabled() const { return undistortEnabled; }
    bool isUndistortCombined() const { return undistortCombined; }
    const std::array<std::uint32_t, 3>& getBackground() const { return background; }
    std::array<std::uint64_t, 4> getCropRegion() const { return {cropMinX, cropMinY, cropMaxX, cropMaxY}; }

protected:
    /// Exactly the identity matrix and equal source and output sizes.
    bool isIdentityWarp() const;

    std::shared_ptr<spdlog::logger> logger;
    matrix::Matrix3x3 matrix{};
    std::array<std::uint32_t, 3> background{0, 0, 0};
    bool undistortEnabled = false;
    bool undistortCombined = false;
    ImgFrame::Type type = ImgFrame::Type::NONE;
    FrameSpecs srcSpecs;
    FrameSpecs dstSpecs;
    std::uint64_t cropMinX = 0, cropMinY = 0, cropMaxX = 0, cropMaxY = 0;
    std::shared_ptr<_ImageManipMemory> undistortMemory;
    std::unique_ptr<Undistort> undistortImpl;
};

class TAVK_INTERNAL_API WarpH : public Warp {
public:
    using Warp::Warp;
    void init(ImageManipProperties&) override {}
    void build(FrameSpecs srcSpecs, FrameSpecs dstSpecs, ImgFrame::Type type, matrix::Matrix3x3 matrix,
               std::vector<Quad> srcCorners) override;
    /// Enables, rebuilds or drops the undistortion back-end; the returned status tells which.
    void buildUndistort(bool enable, const matrix::Matrix3x3& cameraMatrix, const matrix::Matrix3x3& newCameraMatrix,
                        const std::vector<float>& coefficients, std::optional<float> unused, ImgFrame::Type type,
                        std::uint32_t srcWidth, std::uint32_t srcHeight, std::uint32_t dstWidth,
                        std::uint32_t dstHeight) override;
    /// Undistorts and warps one frame. Both windows (and the intermediate frame) are checked
    /// against their layouts before any pixel is touched.
    void apply(const std::shared_ptr<OffsetMemory>& src, std::shared_ptr<OffsetMemory> dst) override;

    /// Status of the last buildUndistort (NO_COEFFICIENTS also stands for "disabled").
    Undistort::BuildStatus getLastUndistortStatus() const { return lastStatus; }

private:
    struct PlaneView {
        std::uint8_t* data;
        std::uint32_t width, height, stride;
    };
    void transform(const PlaneView& src, const PlaneView& dst, std::uint16_t channels, std::uint16_t bpp,
                   const std::vector<std::uint32_t>& background) const;

    Undistort::BuildStatus lastStatus = Undistort::BuildStatus::NO_COEFFICIENTS;
};

/// Warps one plane: region of interest from the crop bounds (halved for chroma planes),
/// translation folded into the matrix, then a region copy, warpAffine or warpPerspective.
TAVK_INTERNAL_API void transformOpenCV(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t srcWidth, std::uint32_t srcHeight,
                     std::uint32_t srcStride, std::uint32_t dstWidth, std::uint32_t dstHeight, std::uint32_t dstStride,
                     std::uint16_t channels, std::uint16_t bpp, const matrix::Matrix3x3& matrix,
                     const std::vector<std::uint32_t>& background, const FrameSpecs& srcImgSpecs,
                     std::uint64_t cropMinX, std::uint64_t cropMinY, std::uint64_t cropMaxX, std::uint64_t cropMaxY);

}  // namespace tavk::impl
