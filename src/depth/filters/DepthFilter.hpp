#pragma once

#include "utility/InternalApi.hpp"
// The depth post-processing filters (median, spatial, speckle, temporal). Each works in place on
// the payload of one RAW8 or RAW16 frame. Shared by the ImageFilters host loop and the emulated
// device node, so both placements give the same bytes.

#include <memory>
#include <stdexcept>
#include <string>

#include "tavk/pipeline/datatype/FilterParams.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::impl {

/// A frame whose payload does not hold the rows its size and stride describe. The chain refuses
/// such a frame (a warning) instead of ending the node: the next frame may be fine.
class TAVK_INTERNAL_API FrameLayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TAVK_INTERNAL_API DepthFilter {
public:
    virtual ~DepthFilter() = default;
    /// Filters the frame's payload in place. Throws std::runtime_error (unsupported type, bad
    /// kernel) or FrameLayoutError.
    virtual void process(ImgFrame& frame) = 0;
    /// Replaces the parameters; throws std::runtime_error for parameters of another kind.
    virtual void setParams(const FilterParams& params) = 0;
    /// Kind and parameters in one line, such as MedianFilter(5).
    virtual std::string toString() const = 0;
};

/// The filter the variant's alternative names; std::bad_variant_access for a valueless variant.
TAVK_INTERNAL_API std::unique_ptr<DepthFilter> createFilter(const FilterParams& params);

/// The payload of a single-plane frame as rows of `bytesPerPixel`-byte pixels.
template <class Byte>
struct PixelRows {
    Byte* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;

    bool empty() const { return width == 0 || height == 0; }
    template <class T>
    auto row(int r) const {
        using Pixel = std::conditional_t<std::is_const_v<Byte>, const T, T>;
        return reinterpret_cast<Pixel*>(data + static_cast<std::size_t>(r) * stride);
    }
};

/// The frame's rows; FrameLayoutError when the stride is shorter than a row or not a whole
/// number of pixels, or the payload is shorter than height x stride.
TAVK_INTERNAL_API PixelRows<std::uint8_t> pixelRows(ImgFrame& frame, int bytesPerPixel, const char* who);
TAVK_INTERNAL_API PixelRows<const std::uint8_t> pixelRows(const ImgFrame& frame, int bytesPerPixel, const char* who);

/// 1 for RAW8, 2 for RAW16, 0 for any other type.
TAVK_INTERNAL_API int depthPixelBytes(ImgFrame::Type type);

}  // namespace tavk::impl
