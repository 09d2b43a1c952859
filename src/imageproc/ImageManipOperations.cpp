/*
 * Plans and runs the stages that turn one frame into another: an optional conversion first, then
 * warp, colour map and a last conversion. build decides from the operation set, the types and the
 * layout which stages are needed and prepares them with their buffers; apply then sends the pixels
 * through them. stageMask, warpFrameType, srcSpecs and base carry that plan from build to apply
 * and to the size getters, so these describe the last build. buildUndistort has to follow build,
 * since it depends on the size check made there.
 */
#include "imageproc/ImageManipOperations.hpp"

#include <spdlog/logger.h>

#include <algorithm>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "common/math/RotatedRectGeometry.hpp"
#include "tavk/serialization/Json.hpp"

namespace tavk::impl {
namespace {

using Type = ImgFrame::Type;

constexpr matrix::Matrix3x3 identity() {
    return {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
}

constexpr std::uint64_t align(std::uint64_t value, std::uint64_t to) {
    return (value + to - 1) / to * to;
}

bool isMono(Type t) {
    return t == Type::GRAY8 || t == Type::RAW8;
}

// Exact text of the set: floats keep every digit, so any change of a field changes the key.
std::string keyOf(const ImageManipOpsSet& ops) {
    return utility::serialization::toJsonValue(ops).dump();
}

template <class Memory>
void ensureSize(std::shared_ptr<Memory>& buffer, std::uint64_t size) {
    // A buffer that is large enough stays, so repeated builds don't allocate again. It may then be
    // larger than asked for and still hold bytes of an earlier frame.
    if (!buffer || buffer->getOffsetData().size() < size) buffer = std::make_shared<Memory>(size);
}

}  // namespace

// The converters and the warp get the member `logger`, because `log` has been moved from by then.
// This needs `logger` to be declared before them in the class.
template <class Memory, class CC, class WS>
ImageManipOperations<Memory, CC, WS>::ImageManipOperations(ImageManipProperties props,
                                                           std::shared_ptr<spdlog::logger> log)
    : properties(std::move(props)),
      matrix(identity()),
      matrixInv(identity()),
      logger(std::move(log)),
      preprocCc(logger),
      warp(logger),
      postprocCc(logger) {
    base.outputWidth = 0;
    base.outputHeight = 0;
    base.center = true;
    warp.init(properties);
}

template <class Memory, class CC, class WS>
bool ImageManipOperations<Memory, CC, WS>::colormapActive() const {
    // Tests the type that reaches the warp, so the answer is valid only after buildStages has set
    // base and warpFrameType.
    return base.colormap != Colormap::NONE && isMono(warpFrameType);
}

// The colour map produces RGB888i; the final conversion starts from there.
template <class Memory, class CC, class WS>
Type ImageManipOperations<Memory, CC, WS>::postSourceType() const {
    return colormapActive() ? Type::RGB888i : warpFrameType;
}

template <class Memory, class CC, class WS>
ImageManipOperations<Memory, CC, WS>& ImageManipOperations<Memory, CC, WS>::build(const ImageManipOpsSet& ops,
                                                                                  Type outputType, FrameSpecs specs,
                                                                                  Type inputType) {
    // A colour map turns a one-channel input into RGB888i unless another type is asked for. The
    // set being built decides, not the one kept from the last build: the first coloured frame is
    // already RGB888i, and the output type does not change one frame after the set did.
    if (outputType == Type::NONE)
        outputType = (ops.colormap != Colormap::NONE && isMono(inputType)) ? Type::RGB888i : inputType;
    std::string key = keyOf(ops);
    // An empty key means that there is no finished build to reuse. Layout and types are compared
    // as well, because the key covers the operation set alone.
    if (!opsKey.empty() && key == opsKey && outputType == outputFrameType && specs == inputSpecs &&
        inputType == inputFrameType)
        return *this;
    // Cleared before the work and set again only after success, so a build that throws is repeated
    // on the next call.
    opsKey.clear();
    try {
        buildStages(ops, outputType, specs, inputType);
    } catch (...) {
        // Half-built stages must not be reused by a later call with the same key.
        stageMask = 0;
        throw;
    }
    opsKey = std::move(key);
    return *this;
}

template <class Memory, class CC, class WS>
void ImageManipOperations<Memory, CC, WS>::buildStages(const ImageManipOpsSet& ops, Type To, const FrameSpecs& S,
                                                       Type Ti) {
    extraOps.clear();
    stageMask = 0;
    preConverted = false;
    oversized = false;
    // With a single row or column the halved chroma size would be 0.
    if (S.width < 2 || S.height < 2) throw std::runtime_error("Input image is one dimensional");

    // An output size of 0 means that the source size is kept. A 640x480 source with outputWidth
    // 640 and outputHeight 0 thus needs no warp unless there are operations or an undistortion.
    if (!ops.operations.empty() || (ops.outputWidth != 0 && ops.outputWidth != S.width) ||
        (ops.outputHeight != 0 && ops.outputHeight != S.height) || ops.undistort)
        stageMask |= STAGE_WARP;
    if (ops.colormap != Colormap::NONE && isMono(Ti)) stageMask |= STAGE_COLORMAP;
    if (Ti != To) stageMask |= STAGE_CONVERT;

    // A copy, because the colour map and the output size may be changed below while the key still
    // describes the set as it was given.
    base = ops;
    outputFrameType = To;
    inputFrameType = warpFrameType = Ti;
    inputSpecs = srcSpecs = S;
    if (!isMono(Ti) && base.colormap != Colormap::NONE) {
        if (logger)
            logger->warn("ImageManip | Colormap can only be applied to single channel images, ignoring colormap");
        // Also makes colormapActive false, so apply leaves the stage out.
        base.colormap = Colormap::NONE;
    }
    if (stageMask == 0) return;

    // A plain conversion takes one step from the source layout to the final one and writes
    // straight to the destination, without warp or second converter.
    if (stageMask == STAGE_CONVERT) {
        preprocCc.build(S, getCcDstFrameSpecs(S, Ti, To), Ti, To);
    } else if (!isTypeSupported(Ti)) {
        const Type mid = isMono(Ti) ? Type::GRAY8 : Type::RGB888i;
        const FrameSpecs D = getCcDstFrameSpecs(S, Ti, mid);
        preprocCc.build(S, D, Ti, mid);
        // From here on srcSpecs and warpFrameType describe the converted frame. inputSpecs and
        // inputFrameType keep the original, which build compares and apply checks the source
        // memory against.
        srcSpecs = D;
        warpFrameType = mid;
        preConverted = true;
    }

    matrix = identity();
    matrixInv = identity();
    srcCorners.clear();
    if (stageMask & STAGE_WARP) {
        auto [M, C, Q] =
            getFullTransform(base, srcSpecs.width, srcSpecs.height, warpFrameType, outputFrameType, extraOps);
        matrix = M;
        matrixInv = matrix::getMatrixInverse(M);
        srcCorners = std::move(Q);
        logMatrices(C);
        // The warp works in warpFrameType on both sides; a different output type is left to the
        // last conversion.
        warp.build(srcSpecs, getDstFrameSpecs(base.outputWidth, base.outputHeight, warpFrameType), warpFrameType,
                   matrix, srcCorners);
        warp.setBackgroundColor(base.backgroundR, base.backgroundG, base.backgroundB);
    } else {
        // Without a warp the size can't change, and the set may hold 0 here. The size getters and
        // apply read base, so the real size is filled in.
        base.outputWidth = srcSpecs.width;
        base.outputHeight = srcSpecs.height;
    }
    const std::uint32_t outW = base.outputWidth, outH = base.outputHeight;
    // An output beyond the frame size limit is dropped by the caller: its stages and buffers
    // are not made, so a configuration cannot make the engine allocate without bound.
    oversized = false;
    try {
        const std::int64_t limit = properties.outputFrameSize;
        // A negative limit counts as 0. Cast directly, -1 would become the largest 64-bit value
        // and let every size through.
        oversized = getOutputSize() > static_cast<std::uint64_t>(limit < 0 ? 0 : limit);
    } catch (const std::runtime_error&) {
        // types without an output size fail where the size is asked for
    }
    // The build still counts as successful: getOutputSize reports the size, and only apply throws.
    if (oversized) return;
    // The last conversion reads what the warp or the colour map wrote, hence the destination
    // layout on both sides.
    if (stageMask != STAGE_CONVERT && postSourceType() != outputFrameType)
        postprocCc.build(getDstFrameSpecs(outW, outH, postSourceType()), getDstFrameSpecs(outW, outH, outputFrameType),
                         postSourceType(), outputFrameType);

    // preprocBuffer holds the converted source, warpBuffer the grey image ahead of the colour map,
    // and convertBuffer the image ahead of the last conversion. The sizes have both directions
    // padded, so they cover the aligned layouts.
    ensureSize(preprocBuffer, getAlignedOutputFrameSize(warpFrameType, srcSpecs.width, srcSpecs.height));
    ensureSize(warpBuffer, getAlignedOutputFrameSize(warpFrameType, outW, outH));
    ensureSize(convertBuffer, getAlignedOutputFrameSize(postSourceType(), outW, outH));
}

template <class Memory, class CC, class WS>
void ImageManipOperations<Memory, CC, WS>::logMatrices(const Quad& C) const {
    if (!logger) return;
    logger->trace("Image corners: ");
    logger->trace("|{} {}|{} {}|", C[0][0], C[0][1], C[1][0], C[1][1]);
    logger->trace("-------------");
    // The corners run around the image, so corner 3 is printed before corner 2 to show them as
    // they lie.
    logger->trace("|{} {}|{} {}|", C[3][0], C[3][1], C[2][0], C[2][1]);
    const auto rows = [&](const char* title, const matrix::Matrix3x3& m) {
        logger->trace(title);
        for (int r = 0; r < 3; ++r) {
            if (r > 0) logger->trace("-------------");
            logger->trace("|{} {} {}|", m[r][0], m[r][1], m[r][2]);
        }
    };
    rows("Transformation matrix: ", matrix);
    rows("Transformation matrix inverse: ", matrixInv);
}

template <class Memory, class CC, class WS>
ImageManipOperations<Memory, CC, WS>& ImageManipOperations<Memory, CC, WS>::buildUndistort(
    bool enable, const matrix::Matrix3x3& cameraMatrix, const matrix::Matrix3x3& newCameraMatrix,
    const std::vector<float>& coefficients, std::optional<float> unused, Type type, std::uint32_t srcWidth,
    std::uint32_t srcHeight, std::uint32_t dstWidth, std::uint32_t dstHeight) {
    // An oversized output has no stages to run, so no undistortion is prepared for it either.
    warp.buildUndistort(enable && !oversized, cameraMatrix, newCameraMatrix, coefficients, unused, type, srcWidth,
                        srcHeight, dstWidth, dstHeight);
    return *this;
}

template <class Memory, class CC, class WS>
bool ImageManipOperations<Memory, CC, WS>::apply(const std::shared_ptr<OffsetMemory>& src,
                                                 std::shared_ptr<OffsetMemory> dst) {
    if (!src || !dst) throw std::invalid_argument("ImageManip needs a source and a destination memory");
    const std::size_t srcSize = src->getOffsetData().size();
    // Every byte the layout reaches must be there; the last row's padding may be missing.
    if (srcSize < getRequiredWindowSize(inputFrameType, inputSpecs, true))
        throw std::runtime_error(
            "ImageManip not built for the source image specs. Consider rebuilding with the new configuration.");
    if (oversized) throw std::runtime_error("ImageManip output is larger than the maximum output frame size");
    if (stageMask == 0) {
        // The whole source window is copied, including bytes after the last plane, so the
        // destination has to hold all of it.
        if (dst->getOffsetData().size() < srcSize)
            throw std::runtime_error("ImageManip destination memory is smaller than the source");
        std::memcpy(dst->getOffsetData().data(), src->getOffsetData().data(), srcSize);
        return true;
    }
    bool ok = true;
    if (preConverted || stageMask == STAGE_CONVERT)
        ok = preprocCc.apply(src, stageMask == STAGE_CONVERT ? dst : std::shared_ptr<OffsetMemory>(preprocBuffer));
    if (stageMask == STAGE_CONVERT) return ok;

    const std::uint32_t W = base.outputWidth, H = base.outputHeight;
    const bool cmap = colormapActive();
    if (stageMask & STAGE_WARP) {
        const std::shared_ptr<OffsetMemory> input = preConverted ? std::shared_ptr<OffsetMemory>(preprocBuffer) : src;
        std::shared_ptr<OffsetMemory> output;
        // The target depends on what still follows. GRAY8 with a colour map and NV12 output goes
        // to warpBuffer, then as RGB888i to convertBuffer, then to dst. With no later stage the
        // warp writes to dst directly.
        if (cmap)
            output = warpBuffer;
        else if (outputFrameType == warpFrameType)
            output = dst;
        else
            output = convertBuffer;
        warp.apply(input, output);
    }
    if (cmap) {
        const bool fromBuffer = (stageMask & STAGE_WARP) || preConverted;
        const std::shared_ptr<OffsetMemory> from =
            (stageMask & STAGE_WARP) ? std::shared_ptr<OffsetMemory>(warpBuffer)
                                     : (preConverted ? std::shared_ptr<OffsetMemory>(preprocBuffer) : src);
        // The engine's own buffers have grey rows padded to 128 bytes and start at 0, so a width
        // of 100 has stride 128. An untouched source keeps its own stride and offset.
        const std::size_t fromStride = fromBuffer ? align(W, 128) : srcSpecs.p1Stride;
        const std::shared_ptr<OffsetMemory> to =
            outputFrameType == Type::RGB888i ? dst : std::shared_ptr<OffsetMemory>(convertBuffer);
        // Packed rows, the same RGB888i stride that getDstFrameSpecs gives and the last conversion
        // expects.
        const std::size_t toStride = std::size_t{3} * W;
        const std::size_t offset = fromBuffer ? 0 : srcSpecs.p1Offset;
        // The last row needs only its W pixels, so missing padding at the end is accepted.
        checkWindowSize("ImageManip colormap source", from->getOffsetData().size(), offset + fromStride * (H - 1) + W,
                        Type::GRAY8);
        checkWindowSize("ImageManip colormap destination", to->getOffsetData().size(), toStride * H, Type::RGB888i);
        const cv::Mat in(static_cast<int>(H), static_cast<int>(W), CV_8UC1, from->getOffsetData().data() + offset,
                         fromStride);
        // Both cv::Mat objects are headers over existing memory. `out` already has the size and
        // type of the result, so OpenCV writes into it instead of allocating another image, which
        // would never reach `to`.
        cv::Mat out(static_cast<int>(H), static_cast<int>(W), CV_8UC3, to->getOffsetData().data(), toStride);
        // Both turbo variants share one OpenCV map; every other colour map is drawn as JET.
        const int map = (base.colormap == Colormap::TURBO || base.colormap == Colormap::STEREO_TURBO)
                            ? cv::COLORMAP_TURBO
                            : cv::COLORMAP_JET;
        cv::applyColorMap(in, out, map);
        // OpenCV's maps are BGR; the frame is labelled RGB888i.
        cv::cvtColor(out, out, cv::COLOR_BGR2RGB);
    }
    // The call stands before `&& ok`, so the conversion runs even if an earlier stage reported
    // false, and that false is kept.
    if (postSourceType() != outputFrameType) ok = postprocCc.apply(convertBuffer, dst) && ok;
    return ok;
}

template <class Memory, class CC, class WS>
FrameSpecs ImageManipOperations<Memory, CC, WS>::getOutputFrameSpecs(Type type) const {
    // Without stages the output is the source, so its own layout is returned and `type` has no
    // effect.
    return stageMask != 0 ? getDstFrameSpecs(base.outputWidth, base.outputHeight, type) : srcSpecs;
}

template <class Memory, class CC, class WS>
std::uint32_t ImageManipOperations<Memory, CC, WS>::getOutputStride(std::uint8_t plane) const {
    const FrameSpecs specs = getOutputFrameSpecs(outputFrameType);
    switch (plane) {
        case 0:
            return specs.p1Stride;
        case 1:
            return specs.p2Stride;
        case 2:
            return specs.p3Stride;
        default:
            return 0;
    }
}

template <class Memory, class CC, class WS>
std::uint64_t ImageManipOperations<Memory, CC, WS>::getOutputPlaneSize(std::uint8_t plane) const {
    // No stages means that no output buffer is needed. The answer is 0 here, whereas a size of 0
    // with stages throws below.
    if (stageMask == 0) return 0;
    const std::uint64_t H = base.outputHeight;
    const FrameSpecs s = getDstFrameSpecs(base.outputWidth, base.outputHeight, outputFrameType);
    std::uint64_t size = 0;
    switch (outputFrameType) {
        case Type::YUV420p:
            // Each plane is padded as in getDstFrameSpecs. For 640x360 the planes take 384 * 640 =
            // 245760 and twice 384 * 192 = 73728 bytes.
            if (plane == 0)
                size = align(H, 32) * s.p1Stride;
            else if (plane == 1)
                size = align(std::uint64_t{s.p2Stride} * align(H / 2, 16), 4096);
            else if (plane == 2)
                size = align(std::uint64_t{s.p3Stride} * align(H / 2, 16), 4096);
            break;
        case Type::NV12:
            if (plane == 0)
                size = align(H, 32) * s.p1Stride;
            else if (plane == 1)
                size = align(align(H / 2, 16) * s.p2Stride, 4096);
            break;
        case Type::GRAY8:
        case Type::RAW8:
            // Grey planes have their height padded to 32 rows, while the RGB and RAW16 types below
            // count the real rows.
            size = align(H, 32) * s.p1Stride;
            break;
        case Type::RGB888p:
        case Type::BGR888p:
        case Type::RGB888i:
        case Type::BGR888i:
        case Type::RAW16:
            size = std::uint64_t{s.p1Stride} * H;
            break;
        default:
            if (static_cast<std::int32_t>(outputFrameType) <= static_cast<std::int32_t>(Type::NONE))
                throw std::runtime_error("Output frame type not supported");
            break;
    }
    // Reached for a plane the type doesn't have, such as plane 2 of NV12, and for types numbered
    // above NONE, which leave the size at 0.
    if (size == 0) throw std::runtime_error("Output size is 0 for plane " + std::to_string(plane));
    return size;
}

template <class Memory, class CC, class WS>
std::uint64_t ImageManipOperations<Memory, CC, WS>::getOutputSize() const {
    if (stageMask == 0) return 0;
    std::uint64_t size = 0;
    switch (outputFrameType) {
        case Type::YUV420p:
            size = getOutputPlaneSize(0) + getOutputPlaneSize(1) + getOutputPlaneSize(2);
            break;
        case Type::NV12:
            size = getOutputPlaneSize(0) + getOutputPlaneSize(1);
            break;
        case Type::RGB888p:
        case Type::BGR888p:
            // The three colour planes are equal in size, so plane 0 stands for each of them.
            size = getOutputPlaneSize(0) * 3;
            break;
        case Type::GRAY8:
        case Type::RAW8:
        case Type::RGB888i:
        case Type::BGR888i:
        case Type::RAW16:
            size = getOutputPlaneSize(0);
            break;
        default:
            if (static_cast<std::int32_t>(outputFrameType) <= static_cast<std::int32_t>(Type::NONE))
                throw std::runtime_error("Output frame type not supported");
            break;
    }
    // buildStages catches the runtime errors of this method during its limit check, so they
    // surface when a caller asks for the size.
    if (size == 0) throw std::runtime_error("Output size is 0");
    return size;
}

template <class Memory, class CC, class WS>
std::vector<RotatedRect> ImageManipOperations<Memory, CC, WS>::getSrcCrops() const {
    std::vector<RotatedRect> crops;
    crops.reserve(srcCorners.size());
    // Each source quad becomes the rotated rectangle around it, in the same order; without quads
    // the list is empty.
    for (const auto& quad : srcCorners) crops.push_back(getOuterRotatedRect({quad.begin(), quad.end()}));
    return crops;
}

// The member templates are defined in this .cpp, so other sources can link only to the
// combinations instantiated here. Another memory, converter or warp type needs its own line.
template class ImageManipOperations<_ImageManipMemory, ColorChangeH, WarpH>;

}  // namespace tavk::impl
