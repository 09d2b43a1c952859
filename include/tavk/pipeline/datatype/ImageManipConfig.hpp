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
    using ResizeMode = ImageManipOpsEnums::ResizeMode;  ///< how the result is fitted into the output size

    /// The operations and the output geometry, background, colour map and undistortion.
    ImageManipOpsBase<std::vector<ManipOp>> base;
    /// Pixel format of the output; NONE keeps the input's (RGB888i when a colour map colours a one-channel input).
    ImgFrame::Type outputFrameType = ImgFrame::Type::NONE;
    bool reusePreviousImage = false;  ///< the node reuses its previous input image
    bool skipCurrentImage = false;    ///< the node skips the current input image

    /// No operations, output size 0 × 0 (the transformed image's size), centred, input pixel format.
    ImageManipConfig() = default;
    ~ImageManipConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ImageManipConfig; }

    /// Removes every operation; the output settings stay.
    ImageManipConfig& clearOps();
    /// Pixels: a translation by (−x, −y), then a width × height crop.
    ImageManipConfig& addCrop(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
    /// The rectangle's own normalization flags are not consulted; `normalizedCoords` decides.
    ImageManipConfig& addCrop(const Rect& rect, bool normalizedCoords);
    /// Keeps the rotated rectangle `rect` (centre, size, angle in degrees): a translation that moves its
    /// centre to (width / 2, height / 2), then a CropRotated of its size and angle; `normalizedCoords` decides the
    /// units.
    ImageManipConfig& addCropRotatedRect(const RotatedRect& rect, bool normalizedCoords);
    /// Scales by the factors (a normalized Resize in VALUE mode): 0.5, 0.5 halves both sides.
    ImageManipConfig& addScale(float scaleX, float scaleY);
    /// Rotation by `angle` degrees about the image's centre (stored as radians).
    ImageManipConfig& addRotateDeg(float angle);
    /// Rotation about `center` (normalized coordinates; the point's own flags are not consulted).
    ImageManipConfig& addRotateDeg(float angle, Point2f center);
    /// Mirrors left and right about the image's centre.
    ImageManipConfig& addFlipHorizontal();
    /// Mirrors top and bottom about the image's centre.
    ImageManipConfig& addFlipVertical();
    /// Appends the linear transform of a 2 × 2 row-major matrix.
    ImageManipConfig& addTransformAffine(const std::array<float, 4>& matrix);
    /// Appends the perspective transform of a 3 × 3 row-major matrix.
    ImageManipConfig& addTransformPerspective(const std::array<float, 9>& matrix);
    /// Throws std::invalid_argument, appending nothing, when a point set has a non-finite
    /// coordinate or three collinear points.
    ImageManipConfig& addTransformFourPoints(const std::array<Point2f, 4>& src, const std::array<Point2f, 4>& dst,
                                             bool normalizedCoords);

    /// Sets the output size and fit, and centres the output.
    ImageManipConfig& setOutputSize(std::uint32_t width, std::uint32_t height, ResizeMode mode = ResizeMode::STRETCH);
    /// Sets centring and forgets the output size and fit.
    ImageManipConfig& setOutputCenter(bool center);
    /// A solid background colour of red, green and blue values.
    ImageManipConfig& setBackgroundColor(std::uint32_t red, std::uint32_t green, std::uint32_t blue);
    /// A solid grey background: red, green and blue all `value`.
    ImageManipConfig& setBackgroundColor(std::uint32_t value);
    /// Colour map for a one-channel input (ignored, with a warning, for colour input); NONE turns it off.
    ImageManipConfig& setColormap(Colormap colormap);
    /// Undistort with the frame's intrinsics and distortion coefficients.
    ImageManipConfig& setUndistort(bool undistort);
    /// True when the output is undistorted.
    bool getUndistort() const;
    /// Pixel format of the output; NONE keeps the input's.
    ImageManipConfig& setFrameType(ImgFrame::Type type);
    /// Sets `reusePreviousImage`.
    ImageManipConfig& setReusePreviousImage(bool reuse);
    /// True when the node reuses its previous input image.
    bool getReusePreviousImage() const;
    /// Sets `skipCurrentImage`.
    ImageManipConfig& setSkipCurrentImage(bool skip);
    /// True when the node skips the current input image.
    bool getSkipCurrentImage() const;

    /// The operations and output geometry (`base`).
    const ImageManipOpsBase<std::vector<ManipOp>>& getOperations() const { return base; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ImageManipConfig, base, outputFrameType, reusePreviousImage, skipCurrentImage)
};

}  // namespace tavk
