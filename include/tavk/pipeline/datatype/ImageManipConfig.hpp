#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tavk/common/Colormap.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/common/Rect.hpp"
#include "tavk/common/RotatedRect.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/ImageManipOps.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// What an image-manipulation node does to each frame: an ordered list of geometric
/// operations, the output size and fit, background, colour map, undistortion, output pixel
/// format, and two frame-flow flags. Only these travel, not the sequence number or timestamps.
class TAVK_API ImageManipConfig : public Buffer {
public:
    using ResizeMode = ImageManipOpsEnums::ResizeMode;

    ImageManipOpsBase<std::vector<ManipOp>> base;
    ImgFrame::Type outputFrameType = ImgFrame::Type::NONE;
    bool reusePreviousImage = false;
    bool skipCurrentImage = false;

    ImageManipConfig() = default;
    ~ImageManipConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ImageManipConfig; }

    ImageManipConfig& clearOps();
    /// Pixels: a translation by (−x, −y), then a width × height crop.
    ImageManipConfig& addCrop(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
    /// The rectangle's own normalization flags are not consulted; `normalizedCoords` decides.
    ImageManipConfig& addCrop(const Rect& rect, bool normalizedCoords);
    ImageManipConfig& addCropRotatedRect(const RotatedRect& rect, bool normalizedCoords);
    ImageManipConfig& addScale(float scaleX, float scaleY);
    ImageManipConfig& addRotateDeg(float angle);
    /// Rotation about `center` (normalized coordinates; the point's own flags are not consulted).
    ImageManipConfig& addRotateDeg(float angle, Point2f center);
    ImageManipConfig& addFlipHorizontal();
    ImageManipConfig& addFlipVertical();
    ImageManipConfig& addTransformAffine(const std::array<float, 4>& matrix);
    ImageManipConfig& addTransformPerspective(const std::array<float, 9>& matrix);
    /// Throws std::invalid_argument, appending nothing, when a point set has a non-finite
    /// coordinate or three collinear points.
    ImageManipConfig& addTransformFourPoints(const std::array<Point2f, 4>& src, const std::array<Point2f, 4>& dst,
                                             bool normalizedCoords);

    /// Sets the output size and fit, and centres the output.
    ImageManipConfig& setOutputSize(std::uint32_t width, std::uint32_t height, ResizeMode mode = ResizeMode::STRETCH);
    /// Sets centring and forgets the output size and fit.
    ImageManipConfig& setOutputCenter(bool center);
    ImageManipConfig& setBackgroundColor(std::uint32_t red, std::uint32_t green, std::uint32_t blue);
    ImageManipConfig& setBackgroundColor(std::uint32_t value);
    ImageManipConfig& setColormap(Colormap colormap);
    ImageManipConfig& setUndistort(bool undistort);
    bool getUndistort() const;
    ImageManipConfig& setFrameType(ImgFrame::Type type);
    ImageManipConfig& setReusePreviousImage(bool reuse);
    bool getReusePreviousImage() const;
    ImageManipConfig& setSkipCurrentImage(bool skip);
    bool getSkipCurrentImage() const;

    const ImageManipOpsBase<std::vector<ManipOp>>& getOperations() const { return base; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ImageManipConfig, base, outputFrameType, reusePreviousImage, skipCurrentImage)
};

}  // namespace tavk
