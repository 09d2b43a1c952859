#pragma once
// OpenCV side of the label maps of SegmentationMask and the detection messages.

#include <cstdint>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

namespace tavk::detail {

/// The bytes of a CV_8UC1 matrix without row padding; throws std::runtime_error for other types.
std::vector<std::uint8_t> cvMaskBytes(const cv::Mat& mask);

/// A copy of `bytes` as a height × width CV_8UC1 matrix made with `allocator` (default when null).
/// The caller has checked that bytes.size() == width × height.
cv::Mat copyToCvMask(std::span<const std::uint8_t> bytes, int width, int height, cv::MatAllocator* allocator);

}  // namespace tavk::detail
