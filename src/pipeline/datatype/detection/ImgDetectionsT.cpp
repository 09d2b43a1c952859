// Segmentation-mask accessors of the detection messages (both record types).
#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "pipeline/datatype/detection/LabelMask.hpp"
#include "pipeline/datatype/detection/LabelMaskCv.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"

namespace tavk {

// Returns a copy, so changing it does not touch the message. An empty buffer means that no mask is
// set.
template <class D>
std::optional<std::vector<std::uint8_t>> ImgDetectionsT<D>::getMaskData() const {
    const auto bytes = getData();
    if (bytes.empty()) return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

template <class D>
void ImgDetectionsT<D>::setSegmentationMask(const std::vector<std::uint8_t>& bytes, std::uint64_t width,
                                            std::uint64_t height) {
    // Checked before any member changes, so a mismatch leaves the previous mask in place. 6 bytes
    // fit 3 by 2; a product that overflows is rejected. No bytes with a zero size pass and read
    // back as no mask.
    if (!detail::sizeMatches(bytes.size(), width, height))
        throw std::runtime_error("SegmentationMask: data size does not match width*height");
    // A new buffer is installed instead of overwriting the old one, so other holders of the old
    // pointer keep their bytes.
    data = std::make_shared<VectorMemory>(bytes);
    segmentationMaskWidth = width;
    segmentationMaskHeight = height;
}

template <class D>
void ImgDetectionsT<D>::setSegmentationMask(const ImgFrame& frame) {
    // Throws for an unsuitable frame before the message is touched. Row padding is dropped here,
    // so the plain width describes the stored rows even if the frame's stride was larger.
    auto bytes = detail::frameMaskBytes(frame);
    data = std::make_shared<VectorMemory>(std::move(bytes));
    segmentationMaskWidth = frame.getWidth();
    segmentationMaskHeight = frame.getHeight();
}

template <class D>
std::optional<ImgFrame> ImgDetectionsT<D>::getSegmentationMask() const {
    const auto bytes = getData();
    if (bytes.empty()) return std::nullopt;
    ImgFrame frame;
    frame.setBufferMetadataFrom(this);
    frame.setType(ImgFrame::Type::GRAY8);
    frame.setSize(static_cast<std::uint32_t>(segmentationMaskWidth),
                  static_cast<std::uint32_t>(segmentationMaskHeight));
    // The qualified call stores the bytes through Buffer, whatever setData overloads ImgFrame has
    // itself.
    frame.Buffer::setData(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return frame;
}

template <class D>
void ImgDetectionsT<D>::setCvSegmentationMask(cv::Mat mask) {
    // Rejects any type but CV_8UC1 by throwing, so the members below change only for a usable
    // mask.
    auto bytes = detail::cvMaskBytes(mask);
    data = std::make_shared<VectorMemory>(std::move(bytes));
    segmentationMaskWidth = static_cast<std::uint64_t>(mask.cols);
    segmentationMaskHeight = static_cast<std::uint64_t>(mask.rows);
}

template <class D>
std::optional<cv::Mat> ImgDetectionsT<D>::getCvSegmentationMask(cv::MatAllocator* allocator) const {
    const auto bytes = getData();
    if (bytes.empty()) return std::nullopt;
    const auto width = static_cast<std::int32_t>(segmentationMaskWidth);
    const auto height = static_cast<std::int32_t>(segmentationMaskHeight);
    // Also catches sizes that turned negative in the conversion to 32 bits, before they are
    // widened for the product.
    if (width < 1 || height < 1)
        throw std::runtime_error("Segmentation mask metadata not valid (width or height <= 0).");
    // Multiplied in 64 bits, since two valid 32-bit sizes can exceed 32 bits: 100000 by 100000 is
    // 10^10.
    const std::uint64_t required = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // The sizes must agree exactly, because copyToCvMask reads width * height bytes without a
    // check of its own.
    if (bytes.size() != required) detail::throwMaskSizeMismatch(required, bytes.size());
    return detail::copyToCvMask(bytes, width, height, allocator);
}

template <class D>
std::optional<cv::Mat> ImgDetectionsT<D>::getCvSegmentationMaskByIndex(std::uint8_t index,
                                                                       cv::MatAllocator* allocator) const {
    auto mask = getCvSegmentationMask(allocator);
    if (!mask) return std::nullopt;
    cv::Mat result;
    // The comparison writes 255 where the pixel equals index and 0 elsewhere. An index of 255
    // selects the background pixels.
    cv::compare(*mask, cv::Scalar(index), result, cv::CMP_EQ);
    return result;
}

// Maps every pixel through a table indexed by detection number. With labels 2, 5, 2 and classLabel
// 2, entries 0 and 2 become 0 and the rest stay 255, so the result is 0 on pixels of that class
// and 255, the background label, elsewhere.
template <class D>
std::optional<cv::Mat> ImgDetectionsT<D>::getCvSegmentationMaskByClass(std::uint8_t classLabel,
                                                                       cv::MatAllocator* allocator) const {
    auto mask = getCvSegmentationMask(allocator);
    if (!mask) return std::nullopt;
    // Pixel value i names detection i; only indices below 255 can own pixels.
    std::array<std::uint8_t, 256> lookup;
    lookup.fill(255);
    // The cap keeps entry 255 as background and the index inside the table: of 300 detections,
    // only the first 255 are looked at.
    const std::size_t owners = std::min<std::size_t>(this->detections.size(), detail::BACKGROUND_LABEL);
    for (std::size_t i = 0; i < owners; ++i)
        if (this->detections[i].label == classLabel) lookup[i] = 0;
    cv::Mat result;
    // The matrix header only wraps lookup without copying it, so the array has to outlive this
    // call.
    cv::LUT(*mask, cv::Mat(1, 256, CV_8UC1, lookup.data()), result);
    return result;
}

// The template bodies are defined in this source, so another record type needs its own
// instantiation here or its users fail to link.
template class ImgDetectionsT<ImgDetection>;
template class ImgDetectionsT<SpatialImgDetection>;

}  // namespace tavk
