#pragma once

#include "tavk/utility/Export.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"

namespace cv {
class Mat;
class MatAllocator;
}  // namespace cv

namespace tavk {

class ImgFrame;

/// Container of a detections message over the detection record D: the detections and an
/// optional segmentation mask whose bytes are the payload (width × height bytes, row by row;
/// pixel value i < 255 names detection i, 255 is background).
///
/// The OpenCV accessors take and return cv::Mat; include <opencv2/core.hpp> to call them.
template <class D>
class TAVK_API ImgDetectionsT : public Buffer {
public:
    std::vector<D> detections;                 ///< the detections; a mask pixel value i names detections[i]
    std::uint64_t segmentationMaskWidth = 0;   ///< mask width, pixels; 0 without a mask
    std::uint64_t segmentationMaskHeight = 0;  ///< mask height, pixels; 0 without a mask

    /// Number of detections.
    std::size_t size() const { return detections.size(); }
    /// True without detections.
    bool empty() const { return detections.empty(); }
    /// Detection i; unchecked, i must be below size().
    const D& operator[](std::size_t i) const { return detections[i]; }
    /// Detection i, for changing in place; unchecked, i must be below size().
    D& operator[](std::size_t i) { return detections[i]; }
    /// First detection, for range-for.
    typename std::vector<D>::const_iterator begin() const { return detections.begin(); }
    /// Past the last detection.
    typename std::vector<D>::const_iterator end() const { return detections.end(); }

    /// Mask width, pixels; 0 without a mask.
    std::uint64_t getSegmentationMaskWidth() const { return segmentationMaskWidth; }
    /// Mask height, pixels; 0 without a mask.
    std::uint64_t getSegmentationMaskHeight() const { return segmentationMaskHeight; }

    /// A copy of the mask bytes; empty when there is no mask.
    std::optional<std::vector<std::uint8_t>> getMaskData() const;
    /// Throws std::runtime_error unless bytes.size() == width × height.
    void setSegmentationMask(const std::vector<std::uint8_t>& bytes, std::uint64_t width, std::uint64_t height);

    /// A GRAY8 frame; its rows are stored without padding. Metadata and transformation stay.
    void setSegmentationMask(const ImgFrame& frame);
    /// A GRAY8 frame of the mask with this message's sequence number and timestamps.
    std::optional<ImgFrame> getSegmentationMask() const;

    /// CV_8UC1 only; rows are copied without their padding.
    void setCvSegmentationMask(cv::Mat mask);
    /// Empty without mask bytes; throws when the size members do not describe the bytes.
    std::optional<cv::Mat> getCvSegmentationMask(cv::MatAllocator* allocator = nullptr) const;
    /// 255 where the mask names detection `index`, 0 elsewhere.
    std::optional<cv::Mat> getCvSegmentationMaskByIndex(std::uint8_t index,
                                                        cv::MatAllocator* allocator = nullptr) const;
    /// 0 where the mask names a detection of label `classLabel`, 255 elsewhere.
    std::optional<cv::Mat> getCvSegmentationMaskByClass(std::uint8_t classLabel,
                                                        cv::MatAllocator* allocator = nullptr) const;
};

}  // namespace tavk
