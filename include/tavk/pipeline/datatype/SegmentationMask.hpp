#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/common/RotatedRect.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/Transformable.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/utility/ProtoSerializable.hpp"

namespace cv {
class Mat;
class MatAllocator;
}  // namespace cv

namespace tavk {

class ImgFrame;

/// A label map (DatatypeEnum 4): the payload holds width × height bytes, row by row without
/// padding; value v < 255 is label v (named by labels[v] when present), 255 is background.
/// The OpenCV accessors take and return cv::Mat; include <opencv2/core.hpp> to call them.
class TAVK_API SegmentationMask : public Buffer, public TransformableCRTP<SegmentationMask>, public ProtoSerializable {
public:
    std::uint64_t width = 0;          ///< Mask width in pixels.
    std::uint64_t height = 0;         ///< Mask height in pixels.
    std::vector<std::string> labels;  ///< Label names by index; may be shorter than the labels used, or empty.

    SegmentationMask() = default;
    /// Throws std::runtime_error unless bytes.size() == width × height.
    SegmentationMask(const std::vector<std::uint8_t>& bytes, std::uint64_t width, std::uint64_t height);
    ~SegmentationMask() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::SegmentationMask; }
    std::vector<std::uint8_t> serializeProto(bool metadataOnly = false) const override;
    void deserializeProto(const std::vector<std::uint8_t>& bytes) override;
    SchemaPair serializeSchema() const override;

    /// Replaces the payload by a new VectorMemory holding a copy of `bytes` and stores the size.
    /// Throws std::runtime_error "SegmentationMask: data size does not match width*height" (the
    /// message is then unchanged).
    void setMask(const std::vector<std::uint8_t>& bytes, std::uint64_t width, std::uint64_t height);
    /// Copies into the current payload memory; one that cannot take the length is replaced by a
    /// new VectorMemory first.
    void setMask(std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height);
    /// A GRAY8 frame: its rows without padding, its transformation, sequence number and timestamps.
    void setMask(const ImgFrame& frame);
    /// CV_8UC1 only; rows are copied without their padding.
    void setCvMask(cv::Mat mask);
    /// Sizes the payload to width × height and returns it for the caller to fill.
    std::span<std::uint8_t> prepareMask(std::uint64_t width, std::uint64_t height);
    /// Stores the size only (bytes untouched), for a producer that fills the payload afterwards.
    void setSize(std::uint64_t newWidth, std::uint64_t newHeight) {
        width = newWidth;
        height = newHeight;
    }
    /// Replaces the label names (index order).
    void setLabels(const std::vector<std::string>& names) { labels = names; }

    /// Mask width in pixels.
    std::uint64_t getWidth() const { return width; }
    /// Mask height in pixels.
    std::uint64_t getHeight() const { return height; }
    /// A copy of the label names.
    std::vector<std::string> getLabels() const { return labels; }
    /// A copy of the payload bytes (empty when there is none).
    std::vector<std::uint8_t> getMaskData() const;
    /// True when the payload holds exactly width × height bytes.
    bool hasValidMask() const;

    /// A GRAY8 frame of the mask with this message's metadata and transformation.
    ImgFrame getFrame() const;
    /// A CV_8UC1 copy of the mask (height rows, width columns) allocated through `allocator`
    /// (OpenCV's default when null); empty for an empty payload. Throws std::runtime_error when the
    /// payload is not width × height bytes.
    cv::Mat getCvMask(cv::MatAllocator* allocator = nullptr) const;
    /// A CV_8UC1 matrix of the mask's size: 255 where the mask equals `index`, 0 elsewhere; empty
    /// for an empty payload; throws as getCvMask.
    cv::Mat getCvMaskByIndex(std::uint8_t index, cv::MatAllocator* allocator = nullptr) const;
    /// 1 where the mask equals `index`, 0 elsewhere.
    std::vector<std::uint8_t> getMaskByIndex(std::uint8_t index) const;
    /// getMaskByIndex of the first label equal to `name`; empty when there is none.
    std::vector<std::uint8_t> getMaskByLabel(const std::string& name) const;
    /// The label indices present in the mask, ascending, background (255) left out.
    std::vector<std::uint8_t> getUniqueIndices() const;
    /// Number of pixels of the label; empty when the payload is empty or the label has none.
    std::optional<std::uint32_t> getArea(std::uint8_t index) const;
    /// Normalized mean position of the label's pixels.
    std::optional<Point2f> getCentroid(std::uint8_t index) const;
    /// Outer contours of the label, in pixels.
    std::vector<std::vector<Point2f>> getContour(std::uint8_t index) const;
    /// Normalized boxes around each outer contour of the label: upright (angle 0, contours
    /// without extent skipped) or, with `rotated`, the minimum-area rotated rectangles.
    std::vector<RotatedRect> getBoundingBoxes(std::uint8_t index, bool rotated) const;

    TAVK_MEMBER_LIST(SegmentationMask, ts, tsDevice, tsSystem, sequenceNum, transformation, width, height, labels)

protected:
    /// A label map is not resampled: the mask keeps its pixels and transformation.
    void transformToInternal(const ImgTransformation&) override {}
};

}  // namespace tavk
