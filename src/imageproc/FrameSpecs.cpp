/*
 * Computes where the planes of a frame lie in memory and how many bytes they need.
 * getSrcFrameSpecs fills the gaps in the specs of an incoming frame, while getDstFrameSpecs lays
 * out a frame from its size and type alone. The resulting FrameSpecs then goes into getFrameSize
 * or getRequiredWindowSize, and checkWindowSize compares such a figure with the memory at hand.
 * The functions keep no state between calls. The aligned sizes and the destination layout use the
 * same rounding steps, so a change to one has to be made in the other too.
 */
#include "imageproc/FrameSpecs.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <opencv2/core/hal/interface.h>
#include <algorithm>
#include <stdexcept>
#include <string>

namespace tavk::impl {
namespace {

using Type = ImgFrame::Type;

// Rounds up to a multiple of `to`: align(130, 128) is 257 / 128 * 128 = 256, and 128 stays 128.
// The sum is formed in 32 bits, so value + to - 1 has to fit there, and `to` must not be 0.
constexpr std::uint32_t align(std::uint32_t value, std::uint32_t to) {
    return (value + to - 1) / to * to;
}
// The 64-bit twin serves the buffer sizes, where width times height times bytes may pass 32 bits.
constexpr std::uint64_t align64(std::uint64_t value, std::uint64_t to) {
    return (value + to - 1) / to * to;
}
constexpr std::int32_t typeNumber(Type t) {
    return static_cast<std::int32_t>(t);
}
// A zero divisor comes from frames of height 0 or 1, which the engine refuses later on; the
// stride is then left at 0 instead of dividing by zero.
constexpr std::uint32_t divideOrZero(std::uint32_t value, std::uint32_t divisor) {
    return divisor == 0 ? 0 : value / divisor;
}

}  // namespace

FrameSpecs getSrcFrameSpecs(const ImgFrame::Specs& s) {
    FrameSpecs f;
    f.width = s.width;
    f.height = s.height;
    f.p1Offset = s.p1Offset;
    // Types numbered above NONE have no plane layout here: they leave with size and first offset
    // set and every stride 0. Numbers up to NONE go on to the switch.
    if (typeNumber(s.type) > typeNumber(Type::NONE)) return f;
    const std::uint32_t w = s.width, h = s.height;
    switch (s.type) {
        case Type::YUV420p:
            // An offset of 0 counts as missing. For 640x480 without offsets, p2Offset is 307200
            // and p3Offset is 307200 + 76800 = 384000.
            f.p2Offset = s.p2Offset != 0 ? s.p2Offset : w * h;
            // A third offset that doesn't lie beyond the given second one is ignored and derived
            // from the resolved p2Offset.
            f.p3Offset = s.p3Offset > s.p2Offset ? s.p3Offset : f.p2Offset + w * h / 4;
            // A stride shorter than a row can't be real, so the distance between the planes gives
            // it: 307200 / 480 = 640.
            f.p1Stride = s.stride < w ? divideOrZero(f.p2Offset - f.p1Offset, h) : s.stride;
            // The specs carry one stride only, so the chroma stride comes from the gap between the
            // chroma planes: 76800 / 240 = 320.
            f.p2Stride = f.p3Stride = divideOrZero(f.p3Offset - f.p2Offset, h / 2);
            break;
        case Type::RGB888p:
        case Type::BGR888p: {
            // The larger of stride and width also covers a stride of 0, which then means tightly
            // packed rows.
            const std::uint32_t m = std::max(s.stride, w);
            f.p2Offset = s.p2Offset != 0 ? s.p2Offset : h * m;
            f.p3Offset = s.p3Offset != 0 ? s.p3Offset : 2 * h * m;
            f.p1Stride = f.p2Stride = f.p3Stride = m;
            break;
        }
        case Type::RGB888i:
        case Type::BGR888i:
            // Interleaved pixels have one plane, so all three offsets name the same start and a
            // row takes at least 3 * w bytes.
            f.p2Offset = f.p3Offset = f.p1Offset;
            f.p1Stride = f.p2Stride = f.p3Stride = std::max(s.stride, 3 * w);
            break;
        case Type::RAW16:
            f.p1Stride = std::max(s.stride, 2 * w);
            break;
        case Type::RAW8:
        case Type::GRAY8:
            f.p1Stride = std::max(s.stride, w);
            break;
        case Type::NV12:
            // NV12 keeps both chroma channels in one interleaved plane, so the third offset
            // repeats the second.
            f.p2Offset = f.p3Offset = s.p2Offset != 0 ? s.p2Offset : w * h;
            f.p1Stride = f.p2Stride = f.p3Stride = s.stride < w ? divideOrZero(f.p2Offset - f.p1Offset, h) : s.stride;
            break;
        default:
            throw std::runtime_error("Frame type " + std::to_string(typeNumber(s.type)) + " not supported");
    }
    return f;
}

FrameSpecs getDstFrameSpecs(std::uint64_t width, std::uint64_t height, Type type) {
    FrameSpecs f;
    f.width = static_cast<std::uint32_t>(width);
    f.height = static_cast<std::uint32_t>(height);
    if (typeNumber(type) > typeNumber(Type::NONE)) return f;
    const std::uint32_t W = f.width, H = f.height;
    const std::uint32_t A = align(W, 128);
    // Luma size with both directions padded. For 640x360, A is 640 and the height becomes 384, so
    // P is 245760, which is also where the chroma starts.
    const std::uint32_t P = align(H, 32) * A;
    switch (type) {
        case Type::YUV420p:
            f.p2Offset = P;
            // The chroma plane is padded by itself and then to 4096 bytes. For 640x360 that is 192
            // * 384 = 73728, already a multiple of 4096, so p3Offset is 245760 + 73728 = 319488.
            f.p3Offset = P + align(align(H / 2, 16) * align(W / 2, 128), 4096);
            f.p1Stride = A;
            f.p2Stride = f.p3Stride = align(W / 2, 128);
            break;
        case Type::RGB888p:
        case Type::BGR888p:
            // RGB output is packed without padding, unlike the luma and grey layouts.
            f.p2Offset = W * H;
            f.p3Offset = 2 * W * H;
            f.p1Stride = f.p2Stride = f.p3Stride = W;
            break;
        case Type::RGB888i:
        case Type::BGR888i:
            f.p1Stride = f.p2Stride = f.p3Stride = 3 * W;
            break;
        case Type::RAW16:
            f.p1Stride = 2 * W;
            break;
        case Type::RAW8:
        case Type::GRAY8:
            f.p1Stride = A;
            break;
        case Type::NV12:
            f.p2Offset = f.p3Offset = P;
            f.p1Stride = f.p2Stride = A;
            break;
        default:
            throw std::runtime_error("Frame type not supported");
    }
    return f;
}

FrameSpecs getCcDstFrameSpecs(const FrameSpecs& specs, Type from, Type to) {
    return from == to ? specs : getDstFrameSpecs(specs.width, specs.height, to);
}

std::uint64_t getFrameSize(Type type, const FrameSpecs& f) {
    // The 64-bit height keeps the products below from wrapping at 32 bits.
    const std::uint64_t H = f.height;
    switch (type) {
        case Type::YUV420p:
            // The product is formed before halving, so an odd height adds half a row: stride 128
            // and height 5 give 320 bytes.
            return f.p3Offset + std::uint64_t{f.p3Stride} * H / 2;
        case Type::RGB888p:
        case Type::BGR888p:
            return f.p3Offset + std::uint64_t{f.p3Stride} * H;
        case Type::RGB888i:
        case Type::BGR888i:
        case Type::RAW16:
        case Type::RAW8:
        case Type::GRAY8:
            return std::uint64_t{f.p1Stride} * H;
        case Type::NV12:
            return f.p2Offset + std::uint64_t{f.p2Stride} * H / 2;
        default:
            return 0;
    }
}

std::uint64_t getAlignedOutputFrameSize(Type type, std::uint64_t W, std::uint64_t H) {
    const std::uint64_t A = align64(W, 128), B = align64(H, 32), E = align64(H / 2, 16);
    switch (type) {
        case Type::YUV420p:
            // Agrees with the offsets of getDstFrameSpecs: 640x360 gives 245760 + 2 * 73728 =
            // 393216, the end of the padded third plane.
            return A * B + 2 * align64(align64(W / 2, 128) * E, 4096);
        case Type::RGB888p:
        case Type::BGR888p:
            // Larger than the packed planes getDstFrameSpecs describes, so the figure is an upper
            // bound for them.
            return 3 * A * B;
        case Type::RGB888i:
        case Type::BGR888i:
            return align64(3 * W, 128) * B;
        case Type::RAW16:
            return 2 * A * B;
        case Type::RAW8:
        case Type::GRAY8:
            return A * B;
        case Type::NV12:
            return A * B + align64(E * A, 4096);
        default:
            return 0;
    }
}

bool getFrameTypeInfo(Type type, int& planes, float& bytesPerPixel) {
    planes = 3;
    switch (type) {
        case Type::YUV420p:
        case Type::NV12:
            // One plane at 1.5 bytes describes the whole frame: a full luma plane plus two
            // quarter-size chroma planes.
            planes = 1;
            bytesPerPixel = 1.5f;
            return true;
        case Type::YUV400p:
        case Type::RAW8:
        case Type::GRAY8:
            planes = 1;
            bytesPerPixel = 1.0f;
            return true;
        case Type::RGB888p:
        case Type::BGR888p:
            planes = 3;
            bytesPerPixel = 1.0f;
            return true;
        case Type::RGB888i:
        case Type::BGR888i:
            planes = 1;
            bytesPerPixel = 3.0f;
            return true;
        case Type::RAW16:
            planes = 1;
            bytesPerPixel = 2.0f;
            return true;
        default:
            return typeNumber(type) > typeNumber(Type::NONE);
    }
}

// When a warp is due, ImageManipOperations first converts an input of any type missing here.
bool isTypeSupported(Type type) {
    switch (type) {
        case Type::YUV420p:
        case Type::RGB888p:
        case Type::BGR888p:
        case Type::RGB888i:
        case Type::BGR888i:
        case Type::RAW16:
        case Type::RAW8:
        case Type::NV12:
        case Type::GRAY8:
            return true;
        default:
            return false;
    }
}

int getCvType(int bytesPerPixel, int channels) {
    if (channels >= 1 && channels <= 3) {
        if (bytesPerPixel == 1) return CV_MAKETYPE(CV_8U, channels);
        if (bytesPerPixel == 2) return CV_MAKETYPE(CV_16U, channels);
    }
    throw std::invalid_argument(
        fmt::format("Unsupported combination of bpp {} and channels {}", bytesPerPixel, channels));
}

void printSpecs(const std::shared_ptr<spdlog::logger>& logger, const FrameSpecs& f) {
    // A null logger is accepted and nothing is written.
    if (!logger) return;
    logger->debug(
        "Width: {}, Height: {}, P1Offset: {}, P1Stride: {}, P2Offset: {}, P2Stride: {}, P3Offset: {}, P3Stride: {}",
        f.width, f.height, f.p1Offset, f.p1Stride, f.p2Offset, f.p2Stride, f.p3Offset, f.p3Stride);
}

std::uint64_t getRequiredWindowSize(Type type, const FrameSpecs& f, bool roundChromaUp) {
    const std::uint64_t w = f.width, h = f.height;
    if (w == 0 || h == 0) return 0;
    // A width of 5 has 3 chroma columns when rounded up and 2 when rounded down.
    const std::uint64_t cw = roundChromaUp ? (w + 1) / 2 : w / 2;
    const std::uint64_t ch = roundChromaUp ? (h + 1) / 2 : h / 2;
    const auto plane = [](std::uint64_t offset, std::uint64_t stride, std::uint64_t rows, std::uint64_t rowBytes) {
        // The last row counts only its pixels, not its padding: 4 rows of 100 bytes at stride 128
        // end at 3 * 128 + 100 = 484. Empty planes are handled first because rows - 1 would wrap
        // around at 0.
        return rows == 0 || rowBytes == 0 ? 0 : offset + stride * (rows - 1) + rowBytes;
    };
    switch (type) {
        case Type::YUV420p:
            // The planes may lie in any order, so the furthest end decides and not the end of the
            // third plane.
            return std::max({plane(f.p1Offset, f.p1Stride, h, w), plane(f.p2Offset, f.p2Stride, ch, cw),
                             plane(f.p3Offset, f.p3Stride, ch, cw)});
        case Type::NV12:
            // A chroma row holds cw pairs of bytes, so a width of 5 rounded up needs 6 bytes.
            return std::max(plane(f.p1Offset, f.p1Stride, h, w), plane(f.p2Offset, f.p2Stride, ch, 2 * cw));
        case Type::RGB888p:
        case Type::BGR888p:
            return std::max({plane(f.p1Offset, f.p1Stride, h, w), plane(f.p2Offset, f.p2Stride, h, w),
                             plane(f.p3Offset, f.p3Stride, h, w)});
        case Type::RGB888i:
        case Type::BGR888i:
            return plane(f.p1Offset, f.p1Stride, h, 3 * w);
        case Type::RAW16:
            return plane(f.p1Offset, f.p1Stride, h, 2 * w);
        case Type::RAW8:
        case Type::GRAY8:
            return plane(f.p1Offset, f.p1Stride, h, w);
        default:
            return 0;
    }
}

void checkWindowSize(const char* what, std::size_t windowSize, std::uint64_t required, Type type) {
    // A window of exactly the required size passes, and a requirement of 0 accepts any window.
    if (windowSize < required)
        throw std::runtime_error(fmt::format("{} memory holds {} bytes, the {} layout needs {}", what, windowSize,
                                             ImgFrame::typeToString(type), required));
}

}  // namespace tavk::impl
