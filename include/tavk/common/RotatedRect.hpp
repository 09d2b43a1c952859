#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>

#include "tavk/common/Point2f.hpp"
#include "tavk/common/Size2f.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// A rectangle rotated about its centre; angle in degrees, positive turns x towards y.
/// Centre and size agree on normalization (checked on construction and when asked).
struct TAVK_API RotatedRect {
    Point2f center;      ///< the centre
    Size2f size;         ///< width and height before rotation
    float angle = 0.0f;  ///< degrees

    RotatedRect() = default;
    /// Throws std::runtime_error when centre and size disagree on normalization.
    RotatedRect(const Point2f& center, const Size2f& size, float angle);

    /// Whether centre and size are normalized; throws when they disagree.
    bool isNormalized() const;
    /// The four corners: (-w/2,-h/2), (+w/2,-h/2), (+w/2,+h/2), (-w/2,+h/2) rotated and moved.
    std::array<Point2f, 4> getPoints() const;
    /// xmin, ymin, xmax, ymax of the corners.
    std::array<float, 4> getOuterRect() const;
    /// The same rectangle as shares of a width x height image; a normalized one is returned as
    /// is. A zero size throws std::runtime_error.
    RotatedRect normalize(std::uint32_t width, std::uint32_t height) const;
    /// The same rectangle in pixels of a width x height image; `force` scales even one that reads
    /// as pixels. A zero size throws std::runtime_error.
    RotatedRect denormalize(std::uint32_t width, std::uint32_t height, bool force = false) const;

    TAVK_MEMBER_LIST(RotatedRect, center, size, angle)
};

}  // namespace tavk
