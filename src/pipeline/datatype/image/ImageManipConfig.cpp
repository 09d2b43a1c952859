#include "tavk/pipeline/datatype/ImageManipConfig.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "serialization/MessageForms.hpp"

namespace tavk {

TAVK_DEFINE_MESSAGE_SERIALIZATION(ImageManipConfig)

namespace {

// Four finite points, no three of them on one line (the tolerance grows with the spread).
void validatePointSet(const std::array<Point2f, 4>& points, const std::string& name) {
    for (const auto& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            throw std::invalid_argument(name + " points must have finite coordinates.");
        }
    }
    constexpr int triples[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    const double tolerance = std::ldexp(1.0, -23);
    for (const auto& t : triples) {
        const auto& a = points[t[0]];
        const auto& b = points[t[1]];
        const auto& c = points[t[2]];
        const double dx1 = static_cast<double>(b.x) - a.x;
        const double dy1 = static_cast<double>(b.y) - a.y;
        const double dx2 = static_cast<double>(c.x) - a.x;
        const double dy2 = static_cast<double>(c.y) - a.y;
        const double scale = std::max({1.0, std::fabs(dx1), std::fabs(dy1), std::fabs(dx2), std::fabs(dy2)});
        if (std::fabs(dx1 * dy2 - dx2 * dy1) <= scale * scale * tolerance) {
            throw std::invalid_argument("No three " + name + " points may be collinear.");
        }
    }
}

}  // namespace

ImageManipConfig& ImageManipConfig::clearOps() {
    base.operations.clear();
    return *this;
}

ImageManipConfig& ImageManipConfig::addCrop(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                            std::uint32_t height) {
    base.crop(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), static_cast<float>(height),
              false, false);
    return *this;
}

ImageManipConfig& ImageManipConfig::addCrop(const Rect& rect, bool normalizedCoords) {
    base.crop(rect.x, rect.y, rect.width, rect.height, normalizedCoords, false);
    return *this;
}

ImageManipConfig& ImageManipConfig::addCropRotatedRect(const RotatedRect& rect, bool normalizedCoords) {
    base.operations.emplace_back(
        Translate(rect.size.width / 2.0f - rect.center.x, rect.size.height / 2.0f - rect.center.y, normalizedCoords));
    base.operations.emplace_back(CropRotated(rect.size.width, rect.size.height, rect.angle, normalizedCoords));
    return *this;
}

ImageManipConfig& ImageManipConfig::addScale(float scaleX, float scaleY) {
    base.operations.emplace_back(Resize(scaleX, scaleY, true, Resize::Mode::VALUE));
    return *this;
}

ImageManipConfig& ImageManipConfig::addRotateDeg(float angle) {
    base.rotateDegrees(angle, true, 0.0f, 0.0f, false);
    return *this;
}

ImageManipConfig& ImageManipConfig::addRotateDeg(float angle, Point2f center) {
    base.rotateDegrees(angle, true, center.x, center.y, true);
    return *this;
}

ImageManipConfig& ImageManipConfig::addFlipHorizontal() {
    base.operations.emplace_back(Flip(Flip::Direction::HORIZONTAL, true));
    return *this;
}

ImageManipConfig& ImageManipConfig::addFlipVertical() {
    base.operations.emplace_back(Flip(Flip::Direction::VERTICAL, true));
    return *this;
}

ImageManipConfig& ImageManipConfig::addTransformAffine(const std::array<float, 4>& matrix) {
    base.operations.emplace_back(Affine(matrix));
    return *this;
}

ImageManipConfig& ImageManipConfig::addTransformPerspective(const std::array<float, 9>& matrix) {
    base.operations.emplace_back(Perspective(matrix));
    return *this;
}

ImageManipConfig& ImageManipConfig::addTransformFourPoints(const std::array<Point2f, 4>& src,
                                                           const std::array<Point2f, 4>& dst, bool normalizedCoords) {
    validatePointSet(src, "Source");
    validatePointSet(dst, "Destination");
    base.operations.emplace_back(FourPoints(src, dst, normalizedCoords));
    return *this;
}

ImageManipConfig& ImageManipConfig::setOutputSize(std::uint32_t width, std::uint32_t height, ResizeMode mode) {
    base.outputWidth = width;
    base.outputHeight = height;
    base.resizeMode = mode;
    base.center = true;
    return *this;
}

ImageManipConfig& ImageManipConfig::setOutputCenter(bool center) {
    base.center = center;
    base.outputWidth = 0;
    base.outputHeight = 0;
    base.resizeMode = ResizeMode::NONE;
    return *this;
}

ImageManipConfig& ImageManipConfig::setBackgroundColor(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    base.background = ImageManipOpsEnums::Background::COLOR;
    base.backgroundR = red;
    base.backgroundG = green;
    base.backgroundB = blue;
    return *this;
}

ImageManipConfig& ImageManipConfig::setBackgroundColor(std::uint32_t value) {
    return setBackgroundColor(value, value, value);
}

ImageManipConfig& ImageManipConfig::setColormap(Colormap value) {
    base.colormap = value;
    return *this;
}

ImageManipConfig& ImageManipConfig::setUndistort(bool value) {
    base.undistort = value;
    return *this;
}

bool ImageManipConfig::getUndistort() const {
    return base.undistort;
}

ImageManipConfig& ImageManipConfig::setFrameType(ImgFrame::Type type) {
    outputFrameType = type;
    return *this;
}

ImageManipConfig& ImageManipConfig::setReusePreviousImage(bool reuse) {
    reusePreviousImage = reuse;
    return *this;
}

bool ImageManipConfig::getReusePreviousImage() const {
    return reusePreviousImage;
}

ImageManipConfig& ImageManipConfig::setSkipCurrentImage(bool skip) {
    skipCurrentImage = skip;
    return *this;
}

bool ImageManipConfig::getSkipCurrentImage() const {
    return skipCurrentImage;
}

}  // namespace tavk
