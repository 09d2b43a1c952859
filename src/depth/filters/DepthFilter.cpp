/*
 * Gives the depth filters their common ground: checked row access to a frame's payload, the pixel
 * size of a supported type, one-line descriptions, and the choice of filter for a set of
 * parameters. Layout problems surface as FrameLayoutError before a pixel is touched, which lets
 * FilterChain drop one frame and carry on.
 */
#include "depth/filters/DepthFilter.hpp"

#include <fmt/format.h>

#include "depth/filters/FilterKinds.hpp"
#include "tavk/serialization/Json.hpp"

namespace tavk::impl {

namespace {

// Serves both the mutable and the const overload of pixelRows. The result points into the frame's
// payload without owning it, so the frame must outlive the rows. bytesPerPixel must not be 0, as
// the stride is divided by it.
template <class Byte, class Frame>
PixelRows<Byte> rowsOf(Frame& frame, int bytesPerPixel, const char* who) {
    PixelRows<Byte> rows;
    rows.width = static_cast<int>(frame.getWidth());
    rows.height = static_cast<int>(frame.getHeight());
    rows.stride = frame.getStride();
    auto payload = frame.getData();
    rows.data = payload.data();
    const std::size_t rowBytes = static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(bytesPerPixel);
    // A stride that is not a whole number of pixels would start later rows in the middle of one.
    // For 640 pixels of 2 bytes, 1280 and 1282 pass, 1281 and 1278 throw.
    if (rows.stride < rowBytes || rows.stride % static_cast<std::size_t>(bytesPerPixel) != 0) {
        throw FrameLayoutError(fmt::format("{}: stride {} does not hold a row of {} pixels of {} bytes", who,
                                           rows.stride, rows.width, bytesPerPixel));
    }
    // Padding counts for the last row too: 480 rows of stride 1280 need 614400 bytes.
    const std::size_t needed = rows.stride * static_cast<std::size_t>(rows.height);
    if (payload.size() < needed) {
        throw FrameLayoutError(fmt::format("{}: payload of {} bytes is shorter than {} rows of stride {}", who,
                                           payload.size(), rows.height, rows.stride));
    }
    return rows;
}

}  // namespace

PixelRows<std::uint8_t> pixelRows(ImgFrame& frame, int bytesPerPixel, const char* who) {
    return rowsOf<std::uint8_t>(frame, bytesPerPixel, who);
}

PixelRows<const std::uint8_t> pixelRows(const ImgFrame& frame, int bytesPerPixel, const char* who) {
    return rowsOf<const std::uint8_t>(frame, bytesPerPixel, who);
}

// The 0 marks an unsupported type, and callers must reject it before passing the size to
// pixelRows.
int depthPixelBytes(ImgFrame::Type type) {
    if (type == ImgFrame::Type::RAW8) return 1;
    if (type == ImgFrame::Type::RAW16) return 2;
    return 0;
}

namespace {

// The record converts itself to JSON, and dump() without an indent keeps the text on one line.
template <class P>
std::string describeRecord(const char* kind, const P& params) {
    nlohmann::json j = params;
    return std::string(kind) + "(" + j.dump() + ")";
}

}  // namespace

std::string describeFilter(const char* kind, const filters::params::SpatialFilter& params) {
    return describeRecord(kind, params);
}
std::string describeFilter(const char* kind, const filters::params::SpeckleFilter& params) {
    return describeRecord(kind, params);
}
std::string describeFilter(const char* kind, const filters::params::TemporalFilter& params) {
    return describeRecord(kind, params);
}

std::unique_ptr<DepthFilter> createFilter(const FilterParams& params) {
    // The decay strips const and reference, without which no comparison below would match. An
    // alternative added to FilterParams needs its own branch here, since nothing follows the last
    // one.
    return std::visit(
        [](const auto& p) -> std::unique_ptr<DepthFilter> {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, filters::params::MedianFilter>) return makeMedianFilter(p);
            if constexpr (std::is_same_v<P, filters::params::SpatialFilter>) return makeSpatialFilter(p);
            if constexpr (std::is_same_v<P, filters::params::SpeckleFilter>) return makeSpeckleFilter(p);
            if constexpr (std::is_same_v<P, filters::params::TemporalFilter>) return makeTemporalFilter(p);
        },
        params);
}

}  // namespace tavk::impl
