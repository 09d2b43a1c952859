#pragma once
// One remap stage of a whole frame, by frame type: single-plane types directly, planar RGB
// plane by plane, YUV 4:2:0 through BGR. Source and destination are frames of the same type;
// the destination has the map's size and a payload laid out plane after plane.

#include <cstdint>
#include <memory>
#include <optional>

#include <opencv2/core.hpp>

#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::impl::reprojection {

/// The factor that sizes a frame's pixel payload (width x height x factor), for the types the
/// re-projection can move; empty for the others.
std::optional<float> payloadFactor(ImgFrame::Type type);

/// A frame of `type` (one `payloadFactor` knows) and the given size, stride bytes-per-pixel x
/// width, plane offsets zero (planes follow each other), and a zeroed payload.
std::shared_ptr<ImgFrame> blankFrame(ImgFrame::Type type, int width, int height);

/// Throws std::runtime_error when the frame's payload cannot hold the planes its header
/// describes (the text `remapFrame` would give), so that nothing is sized from a header that
/// lies. 4:2:0 frames of odd size throw the odd-size text; empty sizes are left to the caller.
void checkPayload(const ImgFrame& frame);

/// Whether a type goes through BGR and the 4:2:0 chroma layout.
bool isYuv420(ImgFrame::Type type);

/// Remaps `src` into `dst` (already sized and allocated) with maps of dst's size. The 4:2:0
/// types need an even destination size: std::runtime_error "Remapped image has odd width or
/// height, cannot convert to <type>" otherwise. `fill` is the constant border (B, G, R order
/// for colour).
void remapFrame(const ImgFrame& src, ImgFrame& dst, const cv::Mat& mapX, const cv::Mat& mapY, int interpolation,
                const cv::Scalar& fill);

/// The pixels of a single-plane frame (grey, RAW8, RAW16, interleaved colour) as `remapFrame`
/// reads them: a view from the first plane's offset with the frame's stride, checked against
/// the payload.
cv::Mat singlePlane(const ImgFrame& frame);

/// The frame's pixels in packed 4:2:0 layout of its own type (rows of `width` bytes, the Y
/// plane then the chroma), copied only when the frame is not laid out that way already.
cv::Mat packed420(const ImgFrame& frame);

}  // namespace tavk::impl::reprojection
