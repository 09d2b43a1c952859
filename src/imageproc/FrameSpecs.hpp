#pragma once

#include "utility/InternalApi.hpp"
// Plane layouts of the frames the host image engine reads and writes: where each plane starts
// in the memory window and how far apart its rows lie.

#include <cstdint>
#include <memory>

#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace spdlog {
class logger;
}

namespace tavk::impl {

struct TAVK_INTERNAL_API FrameSpecs {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t p1Offset = 0;
    std::uint32_t p2Offset = 0;
    std::uint32_t p3Offset = 0;
    std::uint32_t p1Stride = 0;
    std::uint32_t p2Stride = 0;
    std::uint32_t p3Stride = 0;
    bool operator==(const FrameSpecs&) const = default;
};

/// Layout of an incoming frame from its specs; missing offsets and strides are derived.
/// Unknown types up to NONE throw "Frame type {n} not supported".
TAVK_INTERNAL_API FrameSpecs getSrcFrameSpecs(const ImgFrame::Specs& specs);
/// Layout the engine writes: luma and grey rows aligned to 128 bytes, luma height to 32 rows,
/// chroma planes to 4096 bytes. Unknown types up to NONE throw "Frame type not supported".
TAVK_INTERNAL_API FrameSpecs getDstFrameSpecs(std::uint64_t width, std::uint64_t height, ImgFrame::Type type);
/// `specs` itself when no conversion happens, else the destination layout of `to`.
TAVK_INTERNAL_API FrameSpecs getCcDstFrameSpecs(const FrameSpecs& specs, ImgFrame::Type from, ImgFrame::Type to);
/// Bytes of a frame of this layout up to the end of its last plane (0 for other types).
TAVK_INTERNAL_API std::uint64_t getFrameSize(ImgFrame::Type type, const FrameSpecs& specs);
/// Buffer size for a frame of this type written with the destination layout.
TAVK_INTERNAL_API std::uint64_t getAlignedOutputFrameSize(ImgFrame::Type type, std::uint64_t width, std::uint64_t height);
/// Plane count and bytes per pixel; false for types without a fixed layout.
TAVK_INTERNAL_API bool getFrameTypeInfo(ImgFrame::Type type, int& planes, float& bytesPerPixel);
/// The formats the engine's warp and undistortion handle.
TAVK_INTERNAL_API bool isTypeSupported(ImgFrame::Type type);
/// OpenCV element type of bytes per element 1 or 2 and 1 to 3 channels; other pairs throw
/// std::invalid_argument "Unsupported combination of bpp {} and channels {}".
TAVK_INTERNAL_API int getCvType(int bytesPerPixel, int channels);
/// Logs the layout at debug level.
TAVK_INTERNAL_API void printSpecs(const std::shared_ptr<spdlog::logger>& logger, const FrameSpecs& specs);

/// How far into the memory window the planes of a frame reach: the last byte of every row of
/// every plane, in 64-bit arithmetic. Chroma rows and columns of odd sizes count rounded up
/// when `roundChromaUp`, else rounded down (the warp's half-size planes).
TAVK_INTERNAL_API std::uint64_t getRequiredWindowSize(ImgFrame::Type type, const FrameSpecs& specs, bool roundChromaUp);

/// Throws std::runtime_error "{what} memory holds {n} bytes, the {type} layout needs {m}" when the
/// window is smaller than `required`.
TAVK_INTERNAL_API void checkWindowSize(const char* what, std::size_t windowSize, std::uint64_t required, ImgFrame::Type type);

}  // namespace tavk::impl
