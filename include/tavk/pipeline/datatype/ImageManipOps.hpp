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
    virtual std::string toStr() const = 0;

protected:
    OpBase() = default;
    OpBase(const OpBase&) = default;
    OpBase& operator=(const OpBase&) = default;
};

class TAVK_API Translate : public OpBase {
public:
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    bool normalized = false;

    Translate() = default;
    Translate(float offsetX, float offsetY, bool normalized = false)
        : offsetX(offsetX), offsetY(offsetY), normalized(normalized) {}
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Translate, offsetX, offsetY, normalized)
};

class TAVK_API Rotate : public OpBase {
public:
    /// Radians.
    float angle = 0.0f;
    bool center = false;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    bool normalized = false;

    Rotate() = default;
    Rotate(float angle, bool center = true, float offsetX = 0.0f, float offsetY = 0.0f, bool normalized = false)
        : angle(angle), center(center), offsetX(offsetX), offsetY(offsetY), normalized(normalized) {}
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Rotate, angle, center, offsetX, offsetY, normalized)
};

class TAVK_API Resize : public OpBase {
public:
    enum class Mode : std::int32_t { VALUE = 0, FIT = 1, FILL = 2 };

    float width = 0.0f;
    float height = 0.0f;
    bool normalized = false;
    Mode mode = Mode::FIT;

    Resize() = default;
    Resize(float width, float height, bool normalized, Mode mode)
        : width(width), height(height), normalized(normalized), mode(mode) {}
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Resize, width, height, normalized, mode)
};

class TAVK_API Flip : public OpBase {
public:
    enum class Direction : std::int32_t { HORIZONTAL = 0, VERTICAL = 1 };

    Direction direction = Direction::HORIZONTAL;
    bool center = false;

    Flip() = default;
    Flip(Direction direction, bool center) : direction(direction), center(center) {}
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Flip, direction, center)
};

class TAVK_API Affine : public OpBase {
public:
    /// 2 × 2, row-major.
    std::array<float, 4> matrix = {1.0f, 0.0f, 0.0f, 1.0f};

    Affine() = default;
    explicit Affine(const std::array<float, 4>& matrix) : matrix(matrix) {}
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Affine, matrix)
};

class TAVK_API Perspective : public OpBase {
public:
    /// 3 × 3, row-major.
    std::array<float, 9> matrix = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    Perspective() = default;
    explicit Perspective(const std::array<float, 9>& matrix) : matrix(matrix) {}
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Perspective, matrix)
};

class TAVK_API FourPoints : public OpBase {
public:
    std::array<Point2f, 4> src = {Point2f(0, 0), Point2f(1, 0), Point2f(1, 1), Point2f(0, 1)};
    std::array<Point2f, 4> dst = {Point2f(0, 0), Point2f(1, 0), Point2f(1, 1), Point2f(0, 1)};
    bool normalized = false;

    FourPoints() = default;
    FourPoints(const std::array<Point2f, 4>& src, const std::array<Point2f, 4>& dst, bool normalized)
        : src(src), dst(dst), normalized(normalized) {}
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(FourPoints, src, dst, normalized)
};

class TAVK_API Crop : public OpBase {
public:
    float width = 0.0f;
    float height = 0.0f;
    bool normalized = true;
    bool center = true;

    Crop() = default;
    Crop(float width, float height, bool normalized, bool center)
        : width(width), height(height), normalized(normalized), center(center) {}
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Crop, width, height, normalized, center)
};

class TAVK_API CropRotated : public OpBase {
public:
    float width = 0.0f;
    float height = 0.0f;
    /// Degrees.
    float angle = 0.0f;
    bool normalized = true;

    CropRotated() = default;
    CropRotated(float width, float height, float angle, bool normalized)
        : width(width), height(height), angle(angle), normalized(normalized) {}
    std::string toStr() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(CropRotated, width, height, angle, normalized)
};

/// One element of an operation list; a new one holds a default Translate.
struct TAVK_API ManipOp {
    std::variant<Translate, Rotate, Resize, Flip, Affine, Perspective, FourPoints, Crop, CropRotated> op;

    ManipOp() = default;
    template <class Op>
    requires std::is_base_of_v<OpBase, Op> ManipOp(Op operation)  // NOLINT(google-explicit-constructor)
        : op(std::move(operation)) {}

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ManipOp, op)
};

struct TAVK_API ImageManipOpsEnums {
    /// How the result is fitted into the output size.
    enum class ResizeMode : std::uint8_t { NONE = 0, STRETCH = 1, LETTERBOX = 2, CENTER_CROP = 3 };
    /// What fills the output where no input pixel lands.
    enum class Background : std::uint8_t { COLOR = 0 };
};

/// The operation list of an image manipulation with its output geometry.
template <class Container>
class ImageManipOpsBase {
public:
    using ResizeMode = ImageManipOpsEnums::ResizeMode;
    using Background = ImageManipOpsEnums::Background;

    Container operations;
    std::uint32_t outputWidth = 0;
    std::uint32_t outputHeight = 0;
    bool center = true;
    ResizeMode resizeMode = ResizeMode::NONE;
    Background background = Background::COLOR;
    std::uint32_t backgroundR = 0;
    std::uint32_t backgroundG = 0;
    std::uint32_t backgroundB = 0;
    Colormap colormap = Colormap::NONE;
    bool undistort = false;

    /// A translation by (−x, −y), then a crop of width × height at the origin.
    ImageManipOpsBase& crop(float x, float y, float width, float height, bool normalized, bool center) {
        operations.emplace_back(Translate(-x, -y, normalized));
        operations.emplace_back(Crop(width, height, normalized, center));
        return *this;
    }
    ImageManipOpsBase& rotateDegrees(float degrees, bool center, float offsetX, float offsetY, bool normalized) {
        operations.emplace_back(Rotate(degrees * 3.1415927f / 180.0f, center, offsetX, offsetY, normalized));
        return *this;
    }

    TAVK_MEMBER_LIST(ImageManipOpsBase, operations, outputWidth, outputHeight, center, resizeMode, background,
                     backgroundR, backgroundG, backgroundB, colormap, undistort)
};

}  // namespace tavk
