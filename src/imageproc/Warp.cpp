/*
 * Warps a frame plane by plane with one 3x3 matrix through OpenCV, optionally after or together
 * with lens undistortion. WarpH::build stores layouts, format, matrix and crop; buildUndistort
 * then prepares the maps and two flags, and setBackgroundColor fills values according to the
 * stored format. WarpH::apply reads that state and takes one of three paths: undistortion alone, a
 * plain plane copy, or a warp that reads either the source or the undistorted intermediate frame.
 * The warp path calls transformOpenCV once per plane, with crop and matrix still in full-size
 * pixels, so that function does the halving for chroma planes.
 */
#include "imageproc/Warp.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "imageproc/ColorConvertLoops.hpp"

namespace tavk::impl {
namespace {

using Type = ImgFrame::Type;

// One plane of a format: which of the layout's planes, whether it is at half size, and its
// element shape and border.
struct PlaneKind {
    int index;  // 0, 1, 2 for planes 1, 2, 3
    // Width and height are both shifted right by one, so odd sizes round down: a width of 641
    // gives 320.
    bool half;
    std::uint16_t channels;
    std::uint16_t bpp;
    // Indexes into Warp::background, one per channel in channel order. The interleaved NV12 chroma
    // plane uses slots 1 and 2 for its channels 0 and 1.
    std::vector<int> backgroundSlots;
};

// apply calls this before it touches memory, so an unsupported format throws before any pixel is
// written. A format added here also needs a case in setBackgroundColor, or it is filled with the
// old background.
std::vector<PlaneKind> planesOf(Type type) {
    switch (type) {
        case Type::YUV420p:
            return {{0, false, 1, 1, {0}}, {1, true, 1, 1, {1}}, {2, true, 1, 1, {2}}};
        case Type::NV12:
            // The chroma width counts pairs of bytes: a 640 pixel wide frame has 320 elements of 2
            // channels, which is again 640 bytes per row.
            return {{0, false, 1, 1, {0}}, {1, true, 2, 1, {1, 2}}};
        case Type::RGB888p:
        case Type::BGR888p:
            return {{0, false, 1, 1, {0}}, {1, false, 1, 1, {1}}, {2, false, 1, 1, {2}}};
        case Type::RGB888i:
        case Type::BGR888i:
            return {{0, false, 3, 1, {0, 1, 2}}};
        case Type::RAW16:
            // bpp is bytes per channel element here, so a 640 pixel RAW16 row holds 1280 bytes.
            return {{0, false, 1, 2, {0}}};
        case Type::RAW8:
        case Type::GRAY8:
            return {{0, false, 1, 1, {0}}};
        default:
            throw std::runtime_error(
                "Unsupported image format. Only YUV420p, RGB888p, BGR888p, RGB888i, BGR888i, RAW8, NV12, GRAY8 are "
                "supported");
    }
}

// Indexes are 0 to 2 as planesOf produces them; anything other than 0 or 1 selects the third
// plane.
std::uint32_t planeOffset(const FrameSpecs& s, int index) {
    return index == 0 ? s.p1Offset : index == 1 ? s.p2Offset : s.p3Offset;
}
std::uint32_t planeStride(const FrameSpecs& s, int index) {
    return index == 0 ? s.p1Stride : index == 1 ? s.p2Stride : s.p3Stride;
}

// Negative values are raised to zero first, because converting a negative float to an unsigned
// integer is undefined in C++.
std::uint32_t roundToUnsigned(float v) {
    return static_cast<std::uint32_t>(std::max(0.0f, std::round(v)));
}

}  // namespace

// The switch reads the format stored by build, which is why build has to come first. For pure red
// (255, 0, 0) the YUV branch gives Y = 65.5 + 16, rounded to 82, U = -37.7 + 128, rounded to 90,
// and V = 111.9 + 128, rounded to 240.
Warp& Warp::setBackgroundColor(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    const float fr = static_cast<float>(r), fg = static_cast<float>(g), fb = static_cast<float>(b);
    switch (type) {
        case Type::YUV420p:
        case Type::NV12:
            background = {roundToUnsigned(((0.504f * fg + 0.257f * fr) + 0.098f * fb) + 16.0f),
                          roundToUnsigned(((-0.148f * fr - 0.291f * fg) + 0.439f * fb) + 128.0f),
                          roundToUnsigned(((0.439f * fr - 0.368f * fg) - 0.071f * fb) + 128.0f)};
            break;
        case Type::RGB888p:
        case Type::RGB888i:
            background = {r, g, b};
            break;
        case Type::BGR888p:
        case Type::BGR888i:
            // Slots follow the channel or plane order in memory, so blue goes into slot 0.
            background = {b, g, r};
            break;
        case Type::RAW16:
            // Single-plane formats read only slot 0 in apply; slots 1 and 2 keep their earlier
            // values.
            background[0] = r;
            break;
        case Type::RAW8:
        case Type::GRAY8:
            background[0] = b;
            break;
        default:
            break;
    }
    return *this;
}

// The comparison is exact, with no tolerance. A matrix that is off by a tiny amount takes the warp
// path, where transformOpenCV applies its own 1e-6 tolerance.
bool Warp::isIdentityWarp() const {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (matrix[r][c] != (r == c ? 1.0f : 0.0f)) return false;
    return dstSpecs.width == srcSpecs.width && dstSpecs.height == srcSpecs.height;
}

void WarpH::build(FrameSpecs src, FrameSpecs dst, Type t, matrix::Matrix3x3 m, std::vector<Quad> srcCorners) {
    matrix = m;
    type = t;
    srcSpecs = src;
    dstSpecs = dst;
    // The crop starts as the whole source image and can only shrink, so with no quads everything
    // is kept. Bounds are half-open: cropMaxX and cropMaxY are one past the last kept pixel.
    cropMinX = 0;
    cropMinY = 0;
    cropMaxX = src.width;
    cropMaxY = src.height;
    // Each quad is reduced to its axis-aligned bounds and intersected with the region so far: x
    // ranges 0 to 100 and 50 to 200 leave 50 to 100.
    for (const auto& quad : srcCorners) {
        float minX = quad[0][0], maxX = minX, minY = quad[0][1], maxY = minY;
        for (const auto& p : quad) {
            minX = std::min(minX, p[0]);
            maxX = std::max(maxX, p[0]);
            minY = std::min(minY, p[1]);
            maxY = std::max(maxY, p[1]);
        }
        // Minimums round down and maximums round up so that partly covered pixels stay inside:
        // 10.4 to 20.2 becomes 10 to 21. Both clamp at zero before the cast to unsigned; a quad
        // entirely left of the image gets a maximum of 0 and thus an empty region.
        const auto floorAtZero = [](float v) { return static_cast<std::uint64_t>(std::floor(std::max(0.0f, v))); };
        const auto ceilAtZero = [](float v) {
            return v <= 0.0f ? std::uint64_t{0} : static_cast<std::uint64_t>(std::ceil(v));
        };
        cropMinX = std::max(cropMinX, floorAtZero(minX));
        cropMinY = std::max(cropMinY, floorAtZero(minY));
        cropMaxX = std::min(cropMaxX, ceilAtZero(maxX));
        cropMaxY = std::min(cropMaxY, ceilAtZero(maxY));
    }
    if (cropMinX >= cropMaxX || cropMinY >= cropMaxY)
        throw std::runtime_error("Initial crop is outside the source image");
}

void WarpH::buildUndistort(bool enable, const matrix::Matrix3x3& cameraMatrix, const matrix::Matrix3x3& newCameraMatrix,
                           const std::vector<float>& coefficients, std::optional<float>, Type t, std::uint32_t srcWidth,
                           std::uint32_t srcHeight, std::uint32_t dstWidth, std::uint32_t dstHeight) {
    // Disabling destroys the back-end along with its cached maps, so enabling it again later
    // builds them anew.
    if (!enable) {
        undistortImpl.reset();
        undistortEnabled = false;
        undistortCombined = false;
        lastStatus = Undistort::BuildStatus::NO_COEFFICIENTS;
        return;
    }
    // The back-end is kept between calls; without that its cached parameters would be lost and
    // UNCHANGED could not be returned.
    if (!undistortImpl) undistortImpl = std::make_unique<UndistortOpenCvImpl>(logger);
    lastStatus =
        undistortImpl->build(cameraMatrix, newCameraMatrix, coefficients, t, srcWidth, srcHeight, dstWidth, dstHeight);
    switch (lastStatus) {
        case Undistort::BuildStatus::BUILT_WITH_NEW_MATRIX:
            // Combined means the remap already yields the final output, so apply returns after it
            // and runs no separate warp.
            undistortEnabled = undistortCombined = true;
            break;
        case Undistort::BuildStatus::BUILT_SAME_MATRIX:
            undistortEnabled = true;
            undistortCombined = false;
            break;
        case Undistort::BuildStatus::NO_COEFFICIENTS:
        case Undistort::BuildStatus::INVALID_MATRIX:
            undistortEnabled = undistortCombined = false;
            break;
        case Undistort::BuildStatus::UNCHANGED:
            // The cached maps are still right, but the flags may stem from other parameters
            // (maps built for an identity warp now serving one that must run, or a build that
            // was refused in between): set them from the parameters given now.
            undistortEnabled = true;
            // This is the same matrix test that the back-end class exposes, applied to the matrix
            // of this call instead of the one from the cached build.
            undistortCombined = UndistortOpenCvImpl::validMatrix(newCameraMatrix);
            break;
    }
    // Only a separate undistortion needs an intermediate frame. It has the source size, since the
    // warp that follows expects source coordinates. The buffer is reused while it is large enough
    // and replaced only when it is missing or too small.
    if (undistortEnabled && !undistortCombined) {
        const std::uint64_t needed = getAlignedOutputFrameSize(t, srcWidth, srcHeight);
        if (!undistortMemory || undistortMemory->getOffsetData().size() < needed)
            undistortMemory = std::make_shared<_ImageManipMemory>(needed);
    }
}

void WarpH::apply(const std::shared_ptr<OffsetMemory>& src, std::shared_ptr<OffsetMemory> dst) {
    if (!src || !dst) throw std::invalid_argument("ImageManip warp needs a source and a destination memory");
    const auto planes = planesOf(type);
    const bool identity = isIdentityWarp();
    checkWindowSize("ImageManip warp source", src->getOffsetData().size(), getRequiredWindowSize(type, srcSpecs, false),
                    type);
    checkWindowSize("ImageManip warp destination", dst->getOffsetData().size(),
                    getRequiredWindowSize(type, dstSpecs, false), type);

    // The intermediate frame is used only when undistortion and a real warp must both run. With an
    // identity warp the undistortion writes straight to the destination, and a combined one does
    // so too.
    const bool intermediate = undistortEnabled && !identity && !undistortCombined;
    const FrameSpecs targetSpecs = intermediate ? getDstFrameSpecs(srcSpecs.width, srcSpecs.height, type) : dstSpecs;
    // A missing intermediate buffer counts as size 0 in this check. The buffer was sized from the
    // dimensions given to buildUndistort, whereas the layout checked here comes from build, so the
    // two calls must agree.
    if (intermediate)
        checkWindowSize("ImageManip undistortion", undistortMemory ? undistortMemory->getOffsetData().size() : 0,
                        getRequiredWindowSize(type, targetSpecs, false), type);
    const std::uint8_t* srcBytes = src->getOffsetData().data();
    std::uint8_t* out = dst->getOffsetData().data();

    if (undistortEnabled) {
        const auto target = intermediate ? std::static_pointer_cast<OffsetMemory>(undistortMemory) : dst;
        for (const auto& p : planes) {
            const auto planeInput = [&](const FrameSpecs& specs, const std::shared_ptr<OffsetMemory>& memory) {
                const auto half = [&](std::uint32_t v) { return p.half ? v >> 1 : v; };
                // Width and height are in elements of this plane, while the stride is in bytes.
                // The memory is narrowed to the plane's first byte, as the back-end expects.
                return UndistortInput{half(specs.width),
                                      half(specs.height),
                                      planeStride(specs, p.index),
                                      p.bpp,
                                      p.channels,
                                      memory->offset(planeOffset(specs, p.index))};
            };
            undistortImpl->undistort(planeInput(srcSpecs, src), planeInput(targetSpecs, target), p.index);
        }
    }
    if (undistortCombined) return;
    if (identity) {
        if (undistortEnabled) return;  // the undistortion wrote the output
        // Nothing to warp: the planes are copied so the output is complete.
        for (const auto& p : planes) {
            const auto half = [&](std::uint32_t v) { return p.half ? v >> 1 : v; };
            color::copyPlane(srcBytes + planeOffset(srcSpecs, p.index), planeStride(srcSpecs, p.index),
                             out + planeOffset(dstSpecs, p.index), planeStride(dstSpecs, p.index),
                             std::size_t{half(srcSpecs.width)} * p.channels * p.bpp, half(srcSpecs.height));
        }
        return;
    }
    // Undistortion still enabled at this point implies the intermediate path, because the combined
    // and identity cases have returned. targetSpecs therefore describes undistortMemory here, not
    // the destination.
    const FrameSpecs& warpSpecs = undistortEnabled ? targetSpecs : srcSpecs;
    // After a separate undistortion the warp reads the intermediate frame.
    std::uint8_t* warpSource =
        undistortEnabled ? undistortMemory->getOffsetData().data() : const_cast<std::uint8_t*>(srcBytes);
    for (const auto& p : planes) {
        const auto half = [&](std::uint32_t v) { return p.half ? v >> 1 : v; };
        std::vector<std::uint32_t> fill;
        for (const int slot : p.backgroundSlots) fill.push_back(background[slot]);
        transform({warpSource + planeOffset(warpSpecs, p.index), half(warpSpecs.width), half(warpSpecs.height),
                   planeStride(warpSpecs, p.index)},
                  {out + planeOffset(dstSpecs, p.index), half(dstSpecs.width), half(dstSpecs.height),
                   planeStride(dstSpecs, p.index)},
                  p.channels, p.bpp, fill);
    }
}

void WarpH::transform(const PlaneView& src, const PlaneView& dst, std::uint16_t channels, std::uint16_t bpp,
                      const std::vector<std::uint32_t>& fill) const {
    // srcSpecs stays the full frame layout even for chroma planes: transformOpenCV compares the
    // plane width with it to recognise a half-size plane.
    transformOpenCV(src.data, dst.data, src.width, src.height, src.stride, dst.width, dst.height, dst.stride, channels,
                    bpp, matrix, fill, srcSpecs, cropMinX, cropMinY, cropMaxX, cropMaxY);
}

void transformOpenCV(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t srcWidth, std::uint32_t srcHeight,
                     std::uint32_t srcStride, std::uint32_t dstWidth, std::uint32_t dstHeight, std::uint32_t dstStride,
                     std::uint16_t channels, std::uint16_t bpp, const matrix::Matrix3x3& m,
                     const std::vector<std::uint32_t>& background, const FrameSpecs& srcImgSpecs,
                     std::uint64_t cropMinX, std::uint64_t cropMinY, std::uint64_t cropMaxX, std::uint64_t cropMaxY) {
    // cv::Scalar starts at zero, so channels without a background value are filled with 0.
    cv::Scalar border;
    for (std::size_t i = 0; i < std::min<std::size_t>(channels, background.size()); ++i)
        border[static_cast<int>(i)] = background[i];
    const int cvType = getCvType(bpp, channels);
    // Both matrices are headers over the caller's memory; nothing is copied, and writes to out
    // land directly in dst.
    const cv::Mat in(static_cast<int>(srcHeight), static_cast<int>(srcWidth), cvType, const_cast<std::uint8_t*>(src),
                     srcStride);
    const cv::Mat out(static_cast<int>(dstHeight), static_cast<int>(dstWidth), cvType, dst, dstStride);

    // A plane whose width differs from the frame's is taken as half size. A crop from x = 100 to
    // 300 then becomes column 50 with width 100.
    const std::uint64_t d = srcWidth == srcImgSpecs.width ? 1 : 2;
    const float df = static_cast<float>(d);
    // The region is intersected with the plane, so a crop can never read outside it.
    const cv::Rect region =
        cv::Rect(static_cast<int>(cropMinX / d), static_cast<int>(cropMinY / d),
                 static_cast<int>((cropMaxX - cropMinX) / d), static_cast<int>((cropMaxY - cropMinY) / d)) &
        cv::Rect(0, 0, in.cols, in.rows);
    // Halving can empty a small crop: one pixel wide gives 1 / 2 = 0 columns in a chroma plane.
    // The whole output is still filled, so no old pixels remain.
    if (region.empty()) {
        cv::Mat(out).setTo(border);
        return;
    }
    matrix::Matrix3x3 pm = m;
    // The translation is in full-size pixels: a shift of 10 is a shift of 5 on a half-size plane.
    pm[0][2] /= df;
    pm[1][2] /= df;
    // The warp input starts at the crop corner, so its pixel (0, 0) has to land where the corner
    // landed before. The matrix is multiplied by a translation to the corner: with a shift of -100
    // and a crop starting at x = 100, the new shift is 100 - 100 = 0, which can end in a plain
    // copy.
    if (cropMinX != 0 || cropMinY != 0) {
        const float tx = static_cast<float>(cropMinX) / df, ty = static_cast<float>(cropMinY) / df;
        const auto before = pm;
        pm[0][2] = (ty * before[0][1] + tx * before[0][0]) + before[0][2];
        pm[1][2] = (ty * before[1][1] + tx * before[1][0]) + before[1][2];
        pm[2][2] = (ty * before[2][1] + tx * before[2][0]) + before[2][2];
    }
    const cv::Mat roi = in(region);
    // Linear sampling of the last kept row and column reads one pixel further: the warps see
    // it, so edge pixels are not blended with the background while the image goes on.
    const cv::Mat sampled =
        in(cv::Rect(region.x, region.y, region.width + 1, region.height + 1) & cv::Rect(0, 0, in.cols, in.rows));
    constexpr float eps = 1e-6f;
    // Tested after the crop was folded in, because that step may change pm[2][2] when the bottom
    // row has perspective terms.
    if (std::fabs(pm[2][0]) <= eps && std::fabs(pm[2][1]) <= eps && std::fabs(pm[2][2] - 1.0f) <= eps) {
        const float affine[2][3] = {{pm[0][0], pm[0][1], pm[0][2]}, {pm[1][0], pm[1][1], pm[1][2]}};
        bool identity = true;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c) identity = identity && std::fabs(affine[r][c] - (r == c ? 1.0f : 0.0f)) <= eps;
        // A pure crop is a region copy, but only when the region fills the output exactly;
        // otherwise the warp writes every output pixel (the background where nothing maps).
        if (identity && roi.cols == out.cols && roi.rows == out.rows) {
            // Size and type already match, so copyTo writes into the caller's buffer instead of
            // allocating a new one.
            roi.copyTo(out);
            return;
        }
        // The matrix maps source to destination; without WARP_INVERSE_MAP OpenCV inverts it
        // itself. The cv::Mat only wraps the local array, which outlives the call.
        cv::warpAffine(sampled, out, cv::Mat(2, 3, CV_32F, const_cast<float*>(&affine[0][0])), out.size(),
                       cv::INTER_LINEAR, cv::BORDER_CONSTANT, border);
        return;
    }
    cv::Mat perspective(3, 3, CV_32F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) perspective.at<float>(r, c) = pm[r][c];
    cv::warpPerspective(sampled, out, perspective, out.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, border);
}

}  // namespace tavk::impl
