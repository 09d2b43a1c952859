/*
 * Converts a frame from one pixel format to another in two steps. build stores both layouts and
 * formats and provides the auxiliary image; apply then checks the memories against them and picks
 * the conversion function by destination format, and that function picks its road by source
 * format. A built object can be applied to many frames of the same layout. Since the auxiliary
 * image is shared by all of them, two calls of apply on one object must not overlap.
 */
#include <spdlog/logger.h>

#include <chrono>
#include <stdexcept>

#include "imageproc/ColorChange.hpp"

namespace tavk::impl {

void ColorChangeH::build(FrameSpecs src, FrameSpecs dst, ImgFrame::Type fromType, ImgFrame::Type toType) {
    srcSpecs = src;
    dstSpecs = dst;
    from = fromType;
    to = toType;
    // Rows are rounded up to 128 bytes and the height to 32 lines: 1920 x 1080 gives 5760 * 1088 =
    // 6266880 bytes.
    const std::uint32_t auxSize = (src.width * 3 + 127) / 128 * 128 * ((src.height + 31) / 32 * 32);
    if (!auxMemory || auxMemory->getOffsetData().size() < auxSize)
        auxMemory = std::make_shared<_ImageManipMemory>(auxSize);
}

bool ColorChangeH::apply(const std::shared_ptr<OffsetMemory>& src, std::shared_ptr<OffsetMemory> dst) {
    const auto start = std::chrono::steady_clock::now();
    if (!src || !dst)
        throw std::invalid_argument("ImageManip colour conversion needs a source and a destination memory");
    // The roads address the destination with the source's size, so both must agree.
    if (srcSpecs.width != dstSpecs.width || srcSpecs.height != dstSpecs.height)
        throw std::runtime_error("ImageManip colour conversion keeps the image size, but the layouts differ in size");
    checkWindowSize("ImageManip colour conversion source", src->getOffsetData().size(),
                    getRequiredWindowSize(from, srcSpecs, true), from);
    checkWindowSize("ImageManip colour conversion destination", dst->getOffsetData().size(),
                    getRequiredWindowSize(to, dstSpecs, true), to);
    // Uses the same row stride as build but the plain height and 64-bit arithmetic: 1920 x 1080
    // needs 5760 * 1080 = 6220800 bytes. A missing auxiliary memory counts as size 0.
    const std::uint64_t auxNeeded = (std::uint64_t{srcSpecs.width} * 3 + 127) / 128 * 128 * srcSpecs.height;
    checkWindowSize("ImageManip colour conversion auxiliary", auxMemory ? auxMemory->getOffsetData().size() : 0,
                    auxNeeded, ImgFrame::Type::BGR888i);

    const ColorChangeArgs args{src, std::move(dst), srcSpecs, dstSpecs, from, auxMemory};
    // Stays false for a destination format without a case below.
    bool converted = false;
    switch (to) {
        case ImgFrame::Type::YUV420p:
            converted = colorConvertToYUV420p(args);
            break;
        case ImgFrame::Type::RGB888p:
            converted = colorConvertToRGB888p(args);
            break;
        case ImgFrame::Type::BGR888p:
            converted = colorConvertToBGR888p(args);
            break;
        case ImgFrame::Type::RGB888i:
            converted = colorConvertToRGB888i(args);
            break;
        case ImgFrame::Type::BGR888i:
            converted = colorConvertToBGR888i(args);
            break;
        case ImgFrame::Type::RAW8:
        case ImgFrame::Type::GRAY8:
            converted = colorConvertToGRAY8(args);
            break;
        case ImgFrame::Type::NV12:
            converted = colorConvertToNV12(args);
            break;
        default:
            break;
    }
    if (logger) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        logger->trace("ImageManip | colorConvert took {}ns", ns.count());
    }
    // An unconverted frame must not leave labelled with the new format: the caller drops it.
    if (!converted && logger)
        logger->error("Convert color from {} to {} not supported or failed.", static_cast<int>(from),
                      static_cast<int>(to));
    return converted;
}

}  // namespace tavk::impl
