#pragma once

#include "utility/InternalApi.hpp"
// Box bookkeeping shared by ImgDetection and SpatialImgDetection: both hold the corner values
// (xmin, ymin, xmax, ymax) and an optional rotated box, kept consistent by their setters.

#include <array>
#include <cstdint>
#include <optional>

#include "tavk/common/RotatedRect.hpp"

namespace tavk::detail {

bool allCornersZero(float xmin, float ymin, float xmax, float ymax);

/// Axis-aligned box of the corners (in either order); normalized when both maxima are <= 1.
RotatedRect boxFromCorners(float xmin, float ymin, float xmax, float ymax);

/// Outer rectangle of `box` as it lies in a width × height image, in the box's normalization.
/// Throws for a normalized box on a zero-sized image.
std::array<float, 4> outerRectInImage(const RotatedRect& box, std::uint32_t width, std::uint32_t height);

/// The box operations of a detection record D (fields xmin…ymax and boundingBox).
template <class D>
struct DetectionBoxOps {
    static RotatedRect getBoundingBox(const D& d) {
        if (d.boundingBox) return *d.boundingBox;
        if (allCornersZero(d.xmin, d.ymin, d.xmax, d.ymax)) throwAllZero();
        return boxFromCorners(d.xmin, d.ymin, d.xmax, d.ymax);
    }
    static void setBoundingBox(D& d, const RotatedRect& box) {
        d.boundingBox = box;
        setCorners(d, box.getOuterRect());
    }
    static void setBoundingBox(D& d, const RotatedRect& box, std::uint32_t width, std::uint32_t height) {
        d.boundingBox = box;
        setCorners(d, outerRectInImage(box, width, height));
    }
    static void setOuterBoundingBox(D& d, float xmin, float ymin, float xmax, float ymax) {
        d.xmin = xmin;
        d.ymin = ymin;
        d.xmax = xmax;
        d.ymax = ymax;
        d.boundingBox = boxFromCorners(xmin, ymin, xmax, ymax);
    }
    static std::array<float, 4> getOuterBoundingBox(const D& d) {
        if (!allCornersZero(d.xmin, d.ymin, d.xmax, d.ymax)) return {d.xmin, d.ymin, d.xmax, d.ymax};
        if (d.boundingBox) return d.boundingBox->getOuterRect();
        throwAllZero();
    }
    static void setCorners(D& d, const std::array<float, 4>& corners) {
        d.xmin = corners[0];
        d.ymin = corners[1];
        d.xmax = corners[2];
        d.ymax = corners[3];
    }
    [[noreturn]] static void throwAllZero();
};

[[noreturn]] TAVK_INTERNAL_API void throwAllBoxValuesZero();

template <class D>
void DetectionBoxOps<D>::throwAllZero() {
    throwAllBoxValuesZero();
}

}  // namespace tavk::detail
