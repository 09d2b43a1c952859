#pragma once

#include "tavk/utility/Export.hpp"
// The geometric operations of an image-manipulation configuration and the list that holds
// them. The alternative order of ManipOp travels on the wire and must not change.

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "tavk/common/Colormap.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Base of the operation records: a one-line text form for logs.
class TAVK_API OpBase {
public:
    virtual ~OpBase() = default;
    /// A short one-line summary of the operation for logs (a translation starts "T:x="); not a stable format.
    virtual std::string toStr() const = 0;

protected:
    OpBase() = default;
    /// Copies are made through the derived records only.
    OpBase(const OpBase&) = default;
    /// Assignment through the derived records only.
    OpBase& operator=(const OpBase&) = default;
};

/// Moves the image by an offset.
class TAVK_API Translate : public OpBase {
public:
    float offsetX = 0.0f;     ///< rightward shift: pixels, or a fraction of the current image's width when normalized
    float offsetY = 0.0f;     ///< downward shift: pixels, or a fraction of the current image's height when normalized
    bool normalized = false;  ///< the offsets are fractions of the current image's size

    Translate() = default;
    /// A shift by (offsetX, offsetY), in pixels or, when normalized, fractions of the image's size.
    Translate(float offsetX, float offsetY, bool normalized = false)
        : offsetX(offsetX), offsetY(offsetY), normalized(normalized) {}
    /// "T:x=…" with the offsets and flag.
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Translate, offsetX, offsetY, normalized)
};

/// Rotates the image; in image coordinates (y down) a positive angle turns it clockwise.
class TAVK_API Rotate : public OpBase {
public:
    /// Radians.
    float angle = 0.0f;
    /// True rotates about the current image's centre moved by the offsets; false about the origin (top-left
    /// corner), ignoring the offsets.
    bool center = false;
    float offsetX = 0.0f;     ///< horizontal shift of the pivot from the centre: pixels, or a fraction of the width
    float offsetY = 0.0f;     ///< vertical shift of the pivot from the centre: pixels, or a fraction of the height
    bool normalized = false;  ///< the offsets are fractions of the current image's size

    Rotate() = default;
    /// A rotation by `angle` radians; by default about the image's centre.
    Rotate(float angle, bool center = true, float offsetX = 0.0f, float offsetY = 0.0f, bool normalized = false)
        : angle(angle), center(center), offsetX(offsetX), offsetY(offsetY), normalized(normalized) {}
    /// A one-line summary of the rotation for logs.
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Rotate, angle, center, offsetX, offsetY, normalized)
};

/// Scales the image.
class TAVK_API Resize : public OpBase {
public:
    /// How the scale is found.
    enum class Mode : std::int32_t {
        /// From `width` and `height`; one of them 0 or below keeps the aspect ratio from the other.
        VALUE = 0,
        /// Keeps the aspect ratio and fits the image inside the output size (which must be set).
        FIT = 1,
        /// Keeps the aspect ratio and covers the whole output size (which must be set).
        FILL = 2
    };

    float width = 0.0f;       ///< target width in pixels, or the horizontal scale factor when normalized (VALUE)
    float height = 0.0f;      ///< target height in pixels, or the vertical scale factor when normalized (VALUE)
    bool normalized = false;  ///< `width` and `height` are scale factors, not pixels
    Mode mode = Mode::FIT;    ///< how the scale is found

    Resize() = default;
    /// A scaling by the given size or factors in the given mode.
    Resize(float width, float height, bool normalized, Mode mode)
        : width(width), height(height), normalized(normalized), mode(mode) {}
    /// A one-line summary of the scaling for logs.
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Resize, width, height, normalized, mode)
};

/// Mirrors the image.
class TAVK_API Flip : public OpBase {
public:
    /// Which way the image is mirrored.
    enum class Direction : std::int32_t {
        HORIZONTAL = 0,  ///< left and right swap (x is negated)
        VERTICAL = 1     ///< top and bottom swap (y is negated)
    };

    Direction direction = Direction::HORIZONTAL;  ///< which way the image is mirrored
    bool center = false;  ///< true mirrors about the current image's centre, false about the axis through the origin

    Flip() = default;
    /// A mirroring in the given direction, about the centre when `center` is true.
    Flip(Direction direction, bool center) : direction(direction), center(center) {}
    /// A one-line summary of the mirroring for logs.
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Flip, direction, center)
};

/// Applies a linear 2 × 2 transform to pixel coordinates (about the origin, no translation).
class TAVK_API Affine : public OpBase {
public:
    /// 2 × 2, row-major.
    std::array<float, 4> matrix = {1.0f, 0.0f, 0.0f, 1.0f};

    Affine() = default;
    /// The transform of a 2 × 2 row-major matrix.
    explicit Affine(const std::array<float, 4>& matrix) : matrix(matrix) {}
    /// A one-line summary of the matrix for logs.
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Affine, matrix)
};

/// Applies a perspective transform (a homography on pixel coordinates).
class TAVK_API Perspective : public OpBase {
public:
    /// 3 × 3, row-major.
    std::array<float, 9> matrix = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    Perspective() = default;
    /// The transform of a 3 × 3 row-major matrix.
    explicit Perspective(const std::array<float, 9>& matrix) : matrix(matrix) {}
    /// A one-line summary of the matrix for logs.
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Perspective, matrix)
};

/// The perspective warp that takes four points of the image onto four points of the output; the
/// destination quadrilateral becomes the new image.
class TAVK_API FourPoints : public OpBase {
public:
    /// Points of the current image: pixels, or fractions of its size when normalized.
    std::array<Point2f, 4> src = {Point2f(0, 0), Point2f(1, 0), Point2f(1, 1), Point2f(0, 1)};
    /// Where the source points land: pixels, or fractions of the output size when normalized.
    std::array<Point2f, 4> dst = {Point2f(0, 0), Point2f(1, 0), Point2f(1, 1), Point2f(0, 1)};
    /// Both point sets are fractions; the output size must then be set.
    bool normalized = false;

    FourPoints() = default;
    /// The warp taking `src[i]` to `dst[i]`; the points are not checked here (ImageManipConfig's
    /// addTransformFourPoints checks them).
    FourPoints(const std::array<Point2f, 4>& src, const std::array<Point2f, 4>& dst, bool normalized)
        : src(src), dst(dst), normalized(normalized) {}
    /// A one-line summary of the points for logs.
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(FourPoints, src, dst, normalized)
};

/// Keeps a width × height window at the origin of the current image; it becomes the image's new size.
/// One side 0 or below follows the other with the image's aspect ratio; both 0 or below reach to the
/// image's right and bottom edges. A side between 0 and 1 that is not normalized is refused when the transform is
/// built.
class TAVK_API Crop : public OpBase {
public:
    float width = 0.0f;      ///< window width: pixels, or a fraction of the current image's width when normalized
    float height = 0.0f;     ///< window height: pixels, or a fraction of the current image's height when normalized
    bool normalized = true;  ///< the sizes are fractions of the current image's size
    bool center = true;      ///< centre the current image in the window

    Crop() = default;
    /// A window of width × height (pixels or fractions).
    Crop(float width, float height, bool normalized, bool center)
        : width(width), height(height), normalized(normalized), center(center) {}
    /// A one-line summary of the crop for logs.
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Crop, width, height, normalized, center)
};

/// Keeps a width × height window turned by an angle; it becomes the image's new size. Both sizes must be
/// positive when the transform is built.
class TAVK_API CropRotated : public OpBase {
public:
    float width = 0.0f;   ///< window width: pixels, or a fraction of the current image's width when normalized
    float height = 0.0f;  ///< window height: pixels, or a fraction of the current image's height when normalized
    /// Degrees.
    float angle = 0.0f;
    bool normalized = true;  ///< the sizes are fractions of the current image's size

    CropRotated() = default;
    /// A window of width × height (pixels or fractions) turned by `angle` degrees.
    CropRotated(float width, float height, float angle, bool normalized)
        : width(width), height(height), angle(angle), normalized(normalized) {}
    /// A one-line summary of the crop for logs.
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(CropRotated, width, height, angle, normalized)
};

/// One element of an operation list; a new one holds a default Translate.
struct TAVK_API ManipOp {
    /// The operation; the alternative's index travels on the wire.
    std::variant<Translate, Rotate, Resize, Flip, Affine, Perspective, FourPoints, Crop, CropRotated> op;

    ManipOp() = default;
    /// Wraps any operation record, so an operation list accepts the records directly.
    template <class Op>
    requires std::is_base_of_v<OpBase, Op> ManipOp(Op operation)  // NOLINT(google-explicit-constructor)
        : op(std::move(operation)) {}

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ManipOp, op)
};

/// The enumerations of an operation list's output geometry.
struct TAVK_API ImageManipOpsEnums {
    /// How the result is fitted into the output size.
    enum class ResizeMode : std::uint8_t {
        NONE = 0,        ///< no scaling: the result keeps the size the operations give it
        STRETCH = 1,     ///< scaled to the output size, aspect ratio not kept
        LETTERBOX = 2,   ///< scaled to fit inside the output size, aspect ratio kept; the rest is background
        CENTER_CROP = 3  ///< scaled to cover the output size, aspect ratio kept; the overflow is cut off
    };
    /// What fills the output where no input pixel lands.
    enum class Background : std::uint8_t {
        COLOR = 0  ///< a solid colour from `backgroundR`, `backgroundG`, `backgroundB`
    };
};

/// The operation list of an image manipulation with its output geometry.
template <class Container>
class ImageManipOpsBase {
public:
    using ResizeMode = ImageManipOpsEnums::ResizeMode;  ///< how the result is fitted into the output size
    using Background = ImageManipOpsEnums::Background;  ///< what fills the output where no input pixel lands

    Container operations;  ///< the operations, applied in order
    /// Output width in pixels; 0 takes the width of the transformed image (at most 4000).
    std::uint32_t outputWidth = 0;
    /// Output height in pixels; 0 takes the height of the transformed image (at most 3000).
    std::uint32_t outputHeight = 0;
    bool center = true;                         ///< centre the result in the output
    ResizeMode resizeMode = ResizeMode::NONE;   ///< how the result is fitted into the output size
    Background background = Background::COLOR;  ///< what fills the uncovered output
    std::uint32_t backgroundR = 0;              ///< red of the background colour
    std::uint32_t backgroundG = 0;              ///< green of the background colour
    std::uint32_t backgroundB = 0;              ///< blue of the background colour
    /// Colour map for a single-channel input (NONE: none); ignored, with a warning, for colour input.
    Colormap colormap = Colormap::NONE;
    bool undistort = false;  ///< undistort with the frame's intrinsics and distortion coefficients

    /// A translation by (−x, −y), then a crop of width × height at the origin.
    ImageManipOpsBase& crop(float x, float y, float width, float height, bool normalized, bool center) {
        operations.emplace_back(Translate(-x, -y, normalized));
        operations.emplace_back(Crop(width, height, normalized, center));
        return *this;
    }
    /// A rotation by `degrees` (stored as radians, degrees × 3.1415927 / 180) with the pivot of Rotate.
    ImageManipOpsBase& rotateDegrees(float degrees, bool center, float offsetX, float offsetY, bool normalized) {
        operations.emplace_back(Rotate(degrees * 3.1415927f / 180.0f, center, offsetX, offsetY, normalized));
        return *this;
    }

    TAVK_MEMBER_LIST(ImageManipOpsBase, operations, outputWidth, outputHeight, center, resizeMode, background,
                     backgroundR, backgroundG, backgroundB, colormap, undistort)
};

}  // namespace tavk
