/*
 * Copies label masks between OpenCV matrices and tightly packed byte vectors, one byte per pixel.
 * Both directions make a real copy, so the result does not depend on the lifetime of the source.
 */
#include "pipeline/datatype/detection/LabelMaskCv.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace tavk::detail {

std::vector<std::uint8_t> cvMaskBytes(const cv::Mat& mask) {
    if (mask.type() != CV_8UC1) {
        throw std::runtime_error("SetCvSegmentationMask: Mask must be of INT8 type, got opencv type " +
                                 cv::typeToString(mask.type()) + ".");
    }
    const auto rowBytes = static_cast<std::size_t>(mask.cols) * mask.elemSize();
    std::vector<std::uint8_t> bytes(rowBytes * static_cast<std::size_t>(mask.rows));
    if (mask.isContinuous()) {
        // An empty matrix may have a null data pointer, which memcpy must not be given.
        if (!bytes.empty()) std::memcpy(bytes.data(), mask.data, bytes.size());
    } else {
        // Rows of a submatrix are separated by the parent's other bytes, so each is copied from
        // its own start.
        for (int r = 0; r < mask.rows; ++r) std::memcpy(bytes.data() + r * rowBytes, mask.ptr(r), rowBytes);
    }
    return bytes;
}

cv::Mat copyToCvMask(std::span<const std::uint8_t> bytes, int width, int height, cv::MatAllocator* allocator) {
    // Wraps the bytes without copying; the cast is needed for the constructor, and the data is
    // only read. The caller must supply at least width * height bytes.
    const cv::Mat wrapped(height, width, CV_8UC1, const_cast<std::uint8_t*>(bytes.data()));
    cv::Mat copy;
    // Has to be set before copyTo, which allocates the destination.
    if (allocator != nullptr) copy.allocator = allocator;
    wrapped.copyTo(copy);
    return copy;
}

}  // namespace tavk::detail
