/*
 * Holds a label map with one byte per pixel, row by row, and answers questions about single
 * labels. The setters replace the payload and both dimensions together, because the matrix-based
 * queries rely on the size being width times height. Masks and counts are computed on the bytes
 * directly, while contours and boxes go through getCvMask, then getCvMaskByIndex, then OpenCV's
 * contour search. Copying from or to an ImgFrame also carries the transformation and buffer
 * metadata.
 */
#include "tavk/pipeline/datatype/SegmentationMask.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "pipeline/datatype/detection/LabelMask.hpp"
#include "pipeline/datatype/detection/LabelMaskCv.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(SegmentationMask)

namespace {
constexpr const char* SIZE_MISMATCH = "SegmentationMask: data size does not match width*height";
}

SegmentationMask::SegmentationMask(const std::vector<std::uint8_t>& bytes, std::uint64_t width, std::uint64_t height) {
    setMask(bytes, width, height);
}

SegmentationMask::~SegmentationMask() = default;

void SegmentationMask::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    std::vector<std::uint8_t> bytes;
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, bytes);
    metadata = std::move(bytes);
    datatype = getDatatype();
}

// The size is checked before anything changes, so a mismatch leaves the old mask in place. The
// bytes go into new memory, and another holder of the previous payload keeps it unchanged.
void SegmentationMask::setMask(const std::vector<std::uint8_t>& bytes, std::uint64_t newWidth,
                               std::uint64_t newHeight) {
    if (!detail::sizeMatches(bytes.size(), newWidth, newHeight)) throw std::runtime_error(SIZE_MISMATCH);
    data = std::make_shared<VectorMemory>(bytes);
    width = newWidth;
    height = newHeight;
}

void SegmentationMask::setMask(std::span<const std::uint8_t> bytes, std::uint64_t newWidth, std::uint64_t newHeight) {
    if (!detail::sizeMatches(bytes.size(), newWidth, newHeight)) throw std::runtime_error(SIZE_MISMATCH);
    // Unlike the vector overload, this one reuses the current memory when it can take the new
    // size.
    auto target = prepareMask(newWidth, newHeight);
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(target.data(), bytes.data(), bytes.size());
}

// Sets the dimensions and returns the bytes for the caller to fill. Reused memory may still hold
// the previous mask, so every pixel has to be written.
std::span<std::uint8_t> SegmentationMask::prepareMask(std::uint64_t newWidth, std::uint64_t newHeight) {
    std::uint64_t length = 0;
    if (__builtin_mul_overflow(newWidth, newHeight, &length))
        throw std::invalid_argument("SegmentationMask: width*height too large");
    // A received payload may be unable to grow (shared memory keeps its size, a link packet
    // refuses to exceed its buffer): never write past it, give the mask its own memory instead.
    bool resized = false;
    if (data) {
        try {
            data->setSize(length);
            // A payload may keep its size without throwing, so the resulting size is compared
            // instead of trusting the call.
            resized = data->getData().size() == length;
        } catch (const std::invalid_argument&) {
            resized = false;
        }
    }
    if (!resized) data = std::make_shared<VectorMemory>(std::vector<std::uint8_t>(length));
    width = newWidth;
    height = newHeight;
    return data->getData();
}

// The mask is set first, since that step can throw; transformation and metadata are taken over
// only afterwards. The explicit span selects the overload that reuses memory.
void SegmentationMask::setMask(const ImgFrame& frame) {
    const auto bytes = detail::frameMaskBytes(frame);
    setMask(std::span<const std::uint8_t>(bytes), frame.getWidth(), frame.getHeight());
    transformation = frame.getTransformation();
    setBufferMetadataFrom(&frame);
}

ImgFrame SegmentationMask::getFrame() const {
    ImgFrame frame;
    frame.setBufferMetadataFrom(this);
    if (transformation) frame.setTransformation(*transformation);
    const auto bytes = getData();
    // Without mask bytes the frame gets only metadata and transformation, and its type and size
    // are left alone.
    if (!bytes.empty()) {
        frame.setType(ImgFrame::Type::GRAY8);
        frame.setSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        frame.Buffer::setData(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    return frame;
}

void SegmentationMask::setCvMask(cv::Mat mask) {
    // Throws for a matrix that is not CV_8UC1 before any member is changed. Row padding is
    // removed, so the byte count equals cols times rows.
    auto bytes = detail::cvMaskBytes(mask);
    data = std::make_shared<VectorMemory>(std::move(bytes));
    width = static_cast<std::uint64_t>(mask.cols);
    height = static_cast<std::uint64_t>(mask.rows);
}

std::vector<std::uint8_t> SegmentationMask::getMaskData() const {
    const auto bytes = getData();
    return {bytes.begin(), bytes.end()};
}

bool SegmentationMask::hasValidMask() const {
    return detail::sizeMatches(getData().size(), width, height);
}

cv::Mat SegmentationMask::getCvMask(cv::MatAllocator* allocator) const {
    const auto bytes = getData();
    if (bytes.empty()) return {};
    // copyToCvMask relies on a matching size, so this check has to come first. An empty mask is no
    // error and has already returned an empty matrix.
    if (!hasValidMask()) detail::throwMaskSizeMismatch(width * height, bytes.size());
    return detail::copyToCvMask(bytes, static_cast<int>(width), static_cast<int>(height), allocator);
}

cv::Mat SegmentationMask::getCvMaskByIndex(std::uint8_t index, cv::MatAllocator* allocator) const {
    const auto mask = getCvMask(allocator);
    if (mask.empty()) return {};
    cv::Mat result;
    // OpenCV marks matches with 255, whereas getMaskByIndex marks them with 1.
    cv::compare(mask, cv::Scalar(index), result, cv::CMP_EQ);
    return result;
}

std::vector<std::uint8_t> SegmentationMask::getMaskByIndex(std::uint8_t index) const {
    return detail::maskByIndex(getData(), index);
}

// The label's position in labels is its pixel value, and the first of two equal names wins. An
// unknown name gives an empty vector; a known one without pixels gives a mask of zeros.
std::vector<std::uint8_t> SegmentationMask::getMaskByLabel(const std::string& name) const {
    const auto it = std::find(labels.begin(), labels.end(), name);
    if (it == labels.end()) return {};
    return getMaskByIndex(static_cast<std::uint8_t>(it - labels.begin()));
}

std::vector<std::uint8_t> SegmentationMask::getUniqueIndices() const {
    return detail::uniqueIndices(getData());
}

// The area is a pixel count. An empty mask and a label that does not occur both give no value, so
// a returned area is not zero.
std::optional<std::uint32_t> SegmentationMask::getArea(std::uint8_t index) const {
    const auto bytes = getData();
    if (bytes.empty()) return std::nullopt;
    const auto count = detail::countEqual(bytes, index);
    if (count == 0) return std::nullopt;
    return static_cast<std::uint32_t>(count);
}

std::optional<Point2f> SegmentationMask::getCentroid(std::uint8_t index) const {
    return detail::centroid(getData(), width, height, index);
}

std::vector<std::vector<Point2f>> SegmentationMask::getContour(std::uint8_t index) const {
    auto mask = getCvMaskByIndex(index);
    if (mask.empty()) return {};
    std::vector<std::vector<cv::Point>> contours;
    // Only outer boundaries are returned, so holes inside a region are not reported. Straight runs
    // are reduced to their end points: a filled upright rectangle yields four points.
    cv::findContours(mask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<std::vector<Point2f>> result;
    result.reserve(contours.size());
    for (const auto& contour : contours) {
        std::vector<Point2f> points;
        points.reserve(contour.size());
        // The false flag marks the points as pixel coordinates, in contrast to the normalized
        // boxes of getBoundingBoxes.
        for (const auto& p : contour) points.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y), false);
        result.push_back(std::move(points));
    }
    return result;
}

// Gives one box per separate region of the label, so a label seen in two places yields two.
// Centres and sizes are fractions of the mask's width and height.
std::vector<RotatedRect> SegmentationMask::getBoundingBoxes(std::uint8_t index, bool rotated) const {
    auto mask = getCvMaskByIndex(index);
    if (mask.empty()) return {};
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    std::vector<RotatedRect> boxes;
    boxes.reserve(contours.size());
    for (const auto& contour : contours) {
        if (rotated) {
            // The tightest rectangle at any angle, measured between pixel positions: columns 10 to
            // 19 span 9. The angle is passed on as OpenCV measured it in pixel space.
            const cv::RotatedRect box = cv::minAreaRect(contour);
            boxes.emplace_back(Point2f(box.center.x / w, box.center.y / h, true),
                               Size2f(box.size.width / w, box.size.height / h, true), box.angle);
            continue;
        }
        // The upright box counts whole pixels, so columns 10 to 19 give a width of 10.
        const cv::Rect box = cv::boundingRect(contour);
        if (box.width == 0 || box.height == 0) continue;
        // Turns corner and size into a normalized centre: x 10 and width 20 in a mask 100 wide
        // give centre 0.2 and width 0.2.
        boxes.emplace_back(Point2f((box.x + box.width * 0.5f) / w, (box.y + box.height * 0.5f) / h, true),
                           Size2f(box.width / w, box.height / h, true), 0.0f);
    }
    return boxes;
}

}  // namespace tavk
