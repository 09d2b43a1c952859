/*
 * Tracks how an image was made from its source frame and maps points and rectangles between such
 * images. Geometric steps are multiplied onto transformationMatrix with its inverse kept in step,
 * so the order of the add calls matters. Crop outlines are stored in source coordinates and
 * reduced to one rectangle by calcCrops when a mask is queried. Remapping goes back to source
 * pixels, across to the other source frame as a ray, and forward through the target's matrix. The
 * project methods work with depth and use the extrinsics translation as well.
 */
#include "tavk/common/ImgTransformation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/math/MatrixMath.hpp"
#include "common/math/RotatedRectGeometry.hpp"
#include "tavk/common/Distortion.hpp"

namespace tavk {

namespace {

using impl::mat::Matrix3;
using impl::mat::Vec3;

constexpr float PI_F = 3.1415927f;

Matrix3 translation(float tx, float ty) {
    return {{{1.0f, 0.0f, tx}, {0.0f, 1.0f, ty}, {0.0f, 0.0f, 1.0f}}};
}

// The tolerance is absolute for each entry, and the negated test makes NaN count as unequal.
bool matricesEqual(const Matrix3& a, const Matrix3& b, float tolerance) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!(std::fabs(a[i][j] - b[i][j]) <= tolerance)) return false;
    return true;
}

// |a - b| <= max(|a|, |b|) x 0.002 + 0.001; NaN fails.
bool closeRelative(float a, float b) {
    // 1000 and 1002 match, since the limit is 1002 * 0.002 + 0.001 = 2.005. The constant part lets
    // values near zero match, such as 0 and 0.0005.
    return std::fabs(a - b) <= std::max(std::fabs(a), std::fabs(b)) * 0.002f + 0.001f;
}

Point2f pixel(float x, float y) {
    return Point2f(x, y);
}

// Maps the four corners of `rect` with `map` and keeps the input's orientation: the minimum-area
// rectangle is turned by the multiple of 90 degrees closest to the input angle.
template <class Map>
RotatedRect mapRect(const RotatedRect& rect, Map&& map) {
    const auto corners = rect.getPoints();
    std::vector<std::array<float, 2>> mapped;
    mapped.reserve(4);
    for (const auto& corner : corners) {
        const Point2f p = map(corner);
        mapped.push_back({p.x, p.y});
    }
    RotatedRect outer = impl::getOuterRotatedRect(mapped);
    // An input angle of 80 and a fitted angle of -10 differ by 90, so turns is 1: the sides are
    // swapped and the angle becomes 80 again.
    const auto turns = static_cast<long>(std::round((rect.angle - outer.angle) / 90.0f));
    // An odd number of quarter turns exchanges the sides, and a half turn does not. The test
    // against 0 also works for negative odd values, whose remainder is -1.
    if (turns % 2 != 0) std::swap(outer.size.width, outer.size.height);
    outer.angle = outer.angle + 90.0f * static_cast<float>(turns);
    return outer;
}

// Sets the pixel flags explicitly. Otherwise a tiny result with values between 0 and 1 would be
// taken for normalized, and RotatedRect::normalize would return it unscaled.
void markPixels(RotatedRect& rect) {
    rect.center.normalized = false;
    rect.center.hasNormalized = true;
    rect.size.normalized = false;
    rect.size.hasNormalized = true;
}

// The explicit flag keeps a point that falls outside the target image, and so outside 0 to 1,
// marked as normalized.
Point2f normalizedResult(const Point2f& p, std::uint64_t width, std::uint64_t height) {
    return Point2f(p.x / static_cast<float>(width), p.y / static_cast<float>(height), true);
}

// Throws invalid_argument with the label in the text, which tells the caller which of the two
// extrinsics was refused. rebaseExtrinsics runs it on both before changing anything, so a refusal
// leaves the object as it was.
void validateForRebase(const Extrinsics& e, const char* label) {
    const auto fail = [&](const char* what) {
        throw std::invalid_argument(std::string("ImgTransformation ") + label + what);
    };
    if (e.toDeviceId.empty()) fail(" device ID cannot be empty.");
    const auto socket = static_cast<std::int32_t>(e.toCameraSocket);
    // AUTO is refused because a rebase needs a known frame at both ends.
    if (socket < 0 || socket > 10) fail(" socket must be concrete.");
    const auto unit = static_cast<std::int32_t>(e.lengthUnit);
    if (unit < 0 || unit > 4) fail(" length unit is not supported.");
    try {
        matrix::validateRotationMatrix3x3(e.rotationMatrix);
    } catch (const std::runtime_error&) {
        fail(" rotation matrix is invalid.");
    }
    if (!std::isfinite(e.translation.x) || !std::isfinite(e.translation.y) || !std::isfinite(e.translation.z))
        fail(" translation must be finite.");
}

// Divides by z, distorts, and then applies the intrinsics with the image steps included, so the
// result is in output pixels rather than source pixels. The point must be in the frame of this
// camera. Cylindrical and equirectangular models throw inside distortPoint.
Point2f projectNormalized(const Point3f& q, const ImgTransformation& camera) {
    if (q.z <= 0.0f) throw std::runtime_error("Cannot project point with z <= 0 (point is behind or at the camera).");
    const Vec3 n{q.x / q.z, q.y / q.z, 1.0f};
    const auto d = distortPoint(n, camera.getDistortionModel(), camera.distortionCoefficients);
    const auto u = matrix::dehomogenizePoint3(matrix::matVecMul(camera.getIntrinsicMatrix(), d));
    return pixel(u[0], u[1]);
}

}  // namespace

ImgTransformation::ImgTransformation(std::uint64_t width, std::uint64_t height)
    : srcWidth(width), srcHeight(height), width(width), height(height) {}

// The output size starts equal to the source size, because no step has been applied yet.
ImgTransformation::ImgTransformation(std::uint64_t srcWidth, std::uint64_t srcHeight, const Matrix3& intrinsics,
                                     CameraModel model, std::vector<float> coefficients, Extrinsics extrinsics)
    : extrinsics(std::move(extrinsics)),
      sourceIntrinsicMatrix(intrinsics),
      sourceIntrinsicMatrixInv(matrix::getMatrixInverse(intrinsics)),
      distortionModel(model),
      distortionCoefficients(std::move(coefficients)),
      srcWidth(srcWidth),
      srcHeight(srcHeight),
      width(srcWidth),
      height(srcHeight) {}

// The path by which the add methods change the matrix. It also drops the cached crops, since
// dstCrop depends on the matrix.
void ImgTransformation::appendStep(const Matrix3& step) {
    cropsValid = false;
    // Multiplying from the left makes the new step act last. A scale by 2 followed by a shift of
    // 10 sends x = 5 to 20, not to 30.
    transformationMatrix = matrix::matMul(step, transformationMatrix);
    // Has to follow each change of the matrix, because addCrop, invTransformPoint and
    // getIntrinsicMatrixInv read the stored inverse.
    transformationMatrixInv = matrix::getMatrixInverse(transformationMatrix);
}

ImgTransformation& ImgTransformation::addTransformation(const Matrix3& matrix) {
    appendStep(matrix);
    return *this;
}

// x and y are in the coordinates of the current output image, after the steps added so far.
ImgTransformation& ImgTransformation::addCrop(std::int32_t x, std::int32_t y, std::int32_t cropWidth,
                                              std::int32_t cropHeight) {
    width = static_cast<std::uint64_t>(static_cast<std::int64_t>(cropWidth));
    height = static_cast<std::uint64_t>(static_cast<std::int64_t>(cropHeight));
    cropsValid = false;
    // The crop's corner becomes the new origin. This has to come before the corners are mapped
    // back, as they are given relative to that origin.
    if (x != 0 || y != 0) appendStep(translation(-static_cast<float>(x), -static_cast<float>(y)));
    const auto w = static_cast<float>(cropWidth);
    const auto h = static_cast<float>(cropHeight);
    std::vector<std::array<float, 2>> corners;
    // Carries the crop back to the source frame. After a scale by 0.5, a 200 x 100 crop at (100,
    // 50) covers source pixels (200, 100) to (600, 300).
    for (const auto& c : {std::array<float, 2>{0.0f, 0.0f}, {w, 0.0f}, {w, h}, {0.0f, h}})
        corners.push_back(impl::mat::mapPoint(transformationMatrixInv, c[0], c[1]));
    // Kept as a rotated rectangle, since an earlier rotation leaves the crop slanted in the
    // source.
    srcCrops.push_back(impl::getOuterRotatedRect(corners));
    cropsValid = false;
    return *this;
}

ImgTransformation& ImgTransformation::addScale(float scaleX, float scaleY) {
    // The 0.001 keeps products such as 720 x 0.65 = 467.99997 at the intended whole number.
    const auto scaled = [](std::uint64_t size, float scale) {
        const float value = static_cast<float>(size) * scale + 0.001f;
        // The cast cuts to whole pixels, so 1280 x 0.33 gives 422. A negative or NaN product gives
        // 0, because converting such a float to an unsigned integer is undefined.
        return value > 0.0f ? static_cast<std::uint64_t>(value) : std::uint64_t{0};
    };
    width = scaled(width, scaleX);
    height = scaled(height, scaleY);
    // The matrix takes the exact factors, not the ratio of the truncated sizes.
    appendStep({{{scaleX, 0.0f, 0.0f}, {0.0f, scaleY, 0.0f}, {0.0f, 0.0f, 1.0f}}});
    return *this;
}

ImgTransformation& ImgTransformation::addRotation(float angle, Point2f center) {
    float cx = center.x;
    float cy = center.y;
    // A normalized center refers to the output size at the time of this call, so a later crop or
    // scale does not move it.
    if (center.isNormalized()) {
        cx *= static_cast<float>(width);
        cy *= static_cast<float>(height);
    }
    const float a = angle * PI_F / 180.0f;
    const float c = std::cos(a);
    const float s = std::sin(a);
    // Moves the center to the origin, turns, and moves back. Turning by 90 degrees about (50, 50)
    // sends (60, 50) to (50, 60). The output size stays the same, so corners may leave the image.
    appendStep(translation(-cx, -cy));
    appendStep({{{c, -s, 0.0f}, {s, c, 0.0f}, {0.0f, 0.0f, 1.0f}}});
    appendStep(translation(cx, cy));
    return *this;
}

// Mirrors about half the current width, so x becomes width - x: at width 640, 100 goes to 540. The
// size must be right before the call, since the axis is fixed here.
ImgTransformation& ImgTransformation::addFlipHorizontal() {
    const float cx = static_cast<float>(width) * 0.5f;
    const float cy = static_cast<float>(height) * 0.5f;
    appendStep(translation(-cx, -cy));
    appendStep({{{-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}});
    appendStep(translation(cx, cy));
    return *this;
}

// The same three steps as the horizontal flip, but about half the height, so y becomes height - y.
ImgTransformation& ImgTransformation::addFlipVertical() {
    const float cx = static_cast<float>(width) * 0.5f;
    const float cy = static_cast<float>(height) * 0.5f;
    appendStep(translation(-cx, -cy));
    appendStep({{{1.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}});
    appendStep(translation(cx, cy));
    return *this;
}

ImgTransformation& ImgTransformation::addPadding(std::int32_t top, std::int32_t bottom, std::int32_t left,
                                                 std::int32_t right) {
    // Sums in 32-bit signed arithmetic, widened as signed values (wrapping like the device).
    const auto horizontal =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(left) + static_cast<std::uint32_t>(right));
    const auto vertical =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(top) + static_cast<std::uint32_t>(bottom));
    width += static_cast<std::uint64_t>(static_cast<std::int64_t>(horizontal));
    height += static_cast<std::uint64_t>(static_cast<std::int64_t>(vertical));
    // Just the top and left amounts move the content; bottom and right merely enlarge the image.
    // No crop is recorded, so the added border lies outside dstCrop and masks as false.
    if (top != 0 || left != 0) appendStep(translation(static_cast<float>(left), static_cast<float>(top)));
    cropsValid = false;
    return *this;
}

// The crops are taken as source pixel rectangles and narrow the masks without changing the matrix
// or the output size.
ImgTransformation& ImgTransformation::addSrcCrops(const std::vector<RotatedRect>& crops) {
    srcCrops.insert(srcCrops.end(), crops.begin(), crops.end());
    cropsValid = false;
    return *this;
}

// Changes the recorded output size alone; no scaling step is added to the matrix.
ImgTransformation& ImgTransformation::setSize(std::uint64_t newWidth, std::uint64_t newHeight) {
    width = newWidth;
    height = newHeight;
    return *this;
}

ImgTransformation& ImgTransformation::setSourceSize(std::uint64_t newWidth, std::uint64_t newHeight) {
    srcWidth = newWidth;
    srcHeight = newHeight;
    return *this;
}

ImgTransformation& ImgTransformation::setIntrinsicMatrix(const Matrix3& intrinsics) {
    sourceIntrinsicMatrix = intrinsics;
    // The inverse is stored beside the matrix and read by pixelToRay, so the two must change
    // together.
    sourceIntrinsicMatrixInv = matrix::getMatrixInverse(intrinsics);
    return *this;
}

ImgTransformation& ImgTransformation::setDistortionModel(CameraModel model) {
    distortionModel = model;
    return *this;
}

ImgTransformation& ImgTransformation::setDistortionCoefficients(std::vector<float> coefficients) {
    distortionCoefficients = std::move(coefficients);
    return *this;
}

ImgTransformation& ImgTransformation::setExtrinsics(const Extrinsics& value) {
    extrinsics = value;
    return *this;
}

// Makes the extrinsics lead to the target of base instead of the present one. The base has to
// start in the frame that the current extrinsics lead to.
ImgTransformation& ImgTransformation::rebaseExtrinsics(const Extrinsics& base) {
    validateForRebase(extrinsics, "current extrinsics");
    validateForRebase(base, "rebase extrinsics");
    const auto a = extrinsics.getTransformationMatrix(false, LengthUnit::CENTIMETER);
    const auto b = base.getTransformationMatrix(false, LengthUnit::CENTIMETER);
    // The current transform acts first and so stands on the right. Both matrices were requested in
    // centimetres, which is therefore the unit of the result.
    Extrinsics rebased(matrix::matMul(b, a), base.toCameraSocket, LengthUnit::CENTIMETER);
    // The constructor takes the socket but no device ID, so it is copied here; without it, later
    // compatibility checks would compare against the wrong ID.
    rebased.toDeviceId = base.toDeviceId;
    extrinsics = std::move(rebased);
    return *this;
}

// The source intrinsics act first and the image steps after them, which leads from camera
// coordinates straight to output pixels.
ImgTransformation::Matrix3 ImgTransformation::getIntrinsicMatrix() const {
    return matrix::matMul(transformationMatrix, sourceIntrinsicMatrix);
}

ImgTransformation::Matrix3 ImgTransformation::getIntrinsicMatrixInv() const {
    // The inverse of a product is the product of the inverses in reverse order, so the two stored
    // inverses suffice.
    return matrix::matMul(sourceIntrinsicMatrixInv, transformationMatrixInv);
}

float ImgTransformation::getHFov(bool source) const {
    const auto k = source ? sourceIntrinsicMatrix : getIntrinsicMatrix();
    const auto w = static_cast<float>(source ? srcWidth : width);
    // With a width of 640 and a focal length of 320, atan(1) is 45 degrees and the field of view
    // 90. Distortion is not taken into account.
    return 2.0f * std::atan(w / (2.0f * k[0][0])) * 180.0f / PI_F;
}

float ImgTransformation::getVFov(bool source) const {
    const auto k = source ? sourceIntrinsicMatrix : getIntrinsicMatrix();
    const auto h = static_cast<float>(source ? srcHeight : height);
    return 2.0f * std::atan(h / (2.0f * k[1][1])) * 180.0f / PI_F;
}

float ImgTransformation::getDFov(bool source) const {
    const auto w = static_cast<float>(source ? srcWidth : width);
    const auto h = static_cast<float>(source ? srcHeight : height);
    if (h <= 0.0f) throw std::runtime_error(fmt::format("fovHeight is invalid. Height: {}", h));
    if (w <= 0.0f) throw std::runtime_error(fmt::format("fovWidth is invalid. Width: {}", w));
    const float hfov = getHFov(source);
    const auto d = static_cast<float>(std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h));
    // From 180 degrees upward the tangent of the half angle is no longer a usable positive number.
    if (hfov <= 0.0f || hfov >= 180.0f)
        throw std::runtime_error(fmt::format("Horizontal FOV is invalid. Horizontal FOV: {}", hfov));
    // Scales the half-width tangent to the half diagonal. For 400 x 300 with a horizontal view of
    // 90 degrees, d is 500, the tangent 1.25 and the result about 102.7 degrees.
    return 2.0f * std::atan((d / w) * std::tan(hfov * 0.017453292f * 0.5f)) * 57.295776f;
}

bool ImgTransformation::isValid() const {
    return srcWidth != 0 && srcHeight != 0 && width != 0 && height != 0;
}

// The strict comparison behind the shortcut in interSourceFrameTransform. Crops take no part in
// it.
bool ImgTransformation::isEqualTransformation(const ImgTransformation& other) const {
    constexpr float tolerance = 1e-6f;
    if (!matricesEqual(other.getIntrinsicMatrix(), getIntrinsicMatrix(), tolerance)) return false;
    if (!matricesEqual(other.sourceIntrinsicMatrix, sourceIntrinsicMatrix, tolerance)) return false;
    if (distortionModel != other.distortionModel) return false;
    // Exact, length included: an empty vector and a vector of zeros differ here, whereas
    // isAlignedTo treats them alike.
    if (distortionCoefficients != other.distortionCoefficients) return false;
    if (!extrinsics.isEqualExtrinsics(other.extrinsics, tolerance)) return false;
    return width == other.width && height == other.height && srcWidth == other.srcWidth && srcHeight == other.srcHeight;
}

// A looser test than isEqualTransformation: source sizes may differ as long as the combined
// intrinsics, output size, model and target frame agree.
bool ImgTransformation::isAlignedTo(const ImgTransformation& other) const {
    if (!extrinsics.hasCompatibleCoordinateSystem(other.extrinsics)) return false;
    if (width != other.width || height != other.height || distortionModel != other.distortionModel) return false;
    const auto& a = distortionCoefficients;
    const auto& b = other.distortionCoefficients;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        // The shorter vector is padded with zeros, so five coefficients match fourteen whose last
        // nine are zero.
        if (!closeRelative(i < a.size() ? a[i] : 0.0f, i < b.size() ? b[i] : 0.0f)) return false;
    }
    const auto ka = getIntrinsicMatrix();
    const auto kb = other.getIntrinsicMatrix();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!closeRelative(ka[i][j], kb[i][j])) return false;
    return true;
}

// Intersects the upright bounds of the source crops with the source image and caches the result
// until cropsValid is cleared. With no crops, the whole source image remains.
void ImgTransformation::calcCrops() {
    if (cropsValid) return;
    std::uint64_t left = 0, top = 0, right = srcWidth, bottom = srcHeight;
    const auto sw = static_cast<float>(srcWidth);
    const auto sh = static_cast<float>(srcHeight);
    for (const auto& crop : srcCrops) {
        std::vector<std::array<float, 2>> points;
        for (const auto& p : crop.getPoints()) points.push_back({p.x, p.y});
        auto [minX, maxX, minY, maxY] = impl::getOuterRect(points);
        // Clamped on both sides so that a crop outside the image cannot wrap the unsigned bounds.
        minX = std::clamp(minX, 0.0f, sw);
        maxX = std::clamp(maxX, 0.0f, sw);
        minY = std::clamp(minY, 0.0f, sh);
        maxY = std::clamp(maxY, 0.0f, sh);
        // Lower bounds round down and upper bounds round up, so partly covered pixels stay in:
        // 10.3 to 20.2 becomes 10 to 21.
        left = std::max(left, static_cast<std::uint64_t>(std::floor(minX)));
        top = std::max(top, static_cast<std::uint64_t>(std::floor(minY)));
        right = std::min(right, static_cast<std::uint64_t>(std::ceil(maxX)));
        bottom = std::min(bottom, static_cast<std::uint64_t>(std::ceil(maxY)));
    }
    srcCrop = RotatedRect();
    // Crops that merely touch have equal bounds and go to the other branch, where they give a
    // rectangle of zero width or height.
    if (right < left || bottom < top) {
        // Crops without a common part: a negative size makes every mask test false.
        srcCrop.size = Size2f(-1.0f, -1.0f);
        srcCrop.size.hasNormalized = false;
        dstCrop = srcCrop;
    } else {
        srcCrop.center.x = static_cast<float>(left + right) * 0.5f;
        srcCrop.center.y = static_cast<float>(top + bottom) * 0.5f;
        srcCrop.size.width = static_cast<float>(right - left);
        srcCrop.size.height = static_cast<float>(bottom - top);
        // Must come after srcCrop is filled in. With a rotation among the steps, dstCrop is a
        // slanted rectangle.
        dstCrop = transformRect(srcCrop);
    }
    cropsValid = true;
}

// Takes source pixel coordinates, while getDstMaskPt takes output coordinates. Neither is const,
// because the first query may have to compute the crops.
bool ImgTransformation::getSrcMaskPt(std::uint64_t x, std::uint64_t y) {
    calcCrops();
    return isPointInRotatedRectangle(pixel(static_cast<float>(x), static_cast<float>(y)), srcCrop);
}

bool ImgTransformation::getDstMaskPt(std::uint64_t x, std::uint64_t y) {
    calcCrops();
    return isPointInRotatedRectangle(pixel(static_cast<float>(x), static_cast<float>(y)), dstCrop);
}

Point2f ImgTransformation::transformPoint(Point2f point) const {
    const auto p = impl::mat::mapPoint(transformationMatrix, point.x, point.y);
    return pixel(p[0], p[1]);
}

Point2f ImgTransformation::invTransformPoint(Point2f point) const {
    const auto p = impl::mat::mapPoint(transformationMatrixInv, point.x, point.y);
    return pixel(p[0], p[1]);
}

RotatedRect ImgTransformation::transformRect(const RotatedRect& rect) const {
    return mapRect(rect, [this](const Point2f& p) { return transformPoint(p); });
}

RotatedRect ImgTransformation::invTransformRect(const RotatedRect& rect) const {
    return mapRect(rect, [this](const Point2f& p) { return invTransformPoint(p); });
}

// Works between source frames, before any image steps. No depth is known, so just the rotation
// between the cameras is applied and parallax from their distance is ignored.
Point2f interSourceFrameTransform(Point2f point, const ImgTransformation& from, const ImgTransformation& to) {
    // Equal images return the point untouched, which avoids rounding from the trip through the
    // ray.
    if (from.isEqualTransformation(to)) return point;
    const auto ray = pixelToRay(point, from);
    Matrix3 rotation = ImgTransformation::identity();
    // An AUTO socket says nothing about how the cameras relate, so the rotation stays the identity
    // and only the intrinsics and distortion differ.
    if (from.extrinsics.toCameraSocket != CameraBoardSocket::AUTO &&
        to.extrinsics.toCameraSocket != CameraBoardSocket::AUTO) {
        const auto e = from.extrinsics.getExtrinsicsTransformationTo(to.extrinsics, false, LengthUnit::CENTIMETER);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) rotation[i][j] = e[i][j];
    }
    // The result can be NaN, for instance when the turned ray points behind a pinhole target.
    return rayToPixel(matrix::matVecMul(rotation, ray), to);
}

RotatedRect interSourceFrameTransform(const RotatedRect& rect, const ImgTransformation& from,
                                      const ImgTransformation& to) {
    if (from.isEqualTransformation(to)) return rect;
    return mapRect(rect, [&](const Point2f& p) { return interSourceFrameTransform(p, from, to); });
}

Point2f ImgTransformation::remapPointTo(const ImgTransformation& to, Point2f point) const {
    // Remembered before the conversion so that the answer comes back in the form of the input:
    // scaled by this image's size on the way in and by the target's size on the way out.
    const bool normalized = point.isNormalized();
    if (normalized) point = pixel(point.x * static_cast<float>(width), point.y * static_cast<float>(height));
    const Point2f source = invTransformPoint(point);
    const Point2f other = interSourceFrameTransform(source, *this, to);
    const Point2f result = to.transformPoint(other);
    return normalized ? normalizedResult(result, to.width, to.height) : result;
}

Point2f ImgTransformation::remapPointFrom(const ImgTransformation& from, Point2f point) const {
    return from.remapPointTo(*this, point);
}

RotatedRect ImgTransformation::remapRectTo(const ImgTransformation& to, RotatedRect rect) const {
    const bool normalized = rect.isNormalized();
    // From here on, getPoints flags the corners as pixels, so remapPointTo does not scale them a
    // second time.
    if (normalized) rect = rect.denormalize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    RotatedRect result = mapRect(rect, [&](const Point2f& p) { return remapPointTo(to, p); });
    markPixels(result);
    if (normalized)
        result = result.normalize(static_cast<std::uint32_t>(to.width), static_cast<std::uint32_t>(to.height));
    return result;
}

RotatedRect ImgTransformation::remapRectFrom(const ImgTransformation& from, const RotatedRect& rect) const {
    return from.remapRectTo(*this, rect);
}

Point2f ImgTransformation::project3DPoint(const Point3f& point) const {
    return projectNormalized(point, *this);
}

Point2f ImgTransformation::project3DPointTo(const ImgTransformation& to, const Point3f& point) const {
    return projectNormalized(remap3DPointTo(to, point), to);
}

Point2f ImgTransformation::project3DPointFrom(const ImgTransformation& from, const Point3f& point) const {
    return from.project3DPointTo(*this, point);
}

// Unlike remapPointTo, this uses the depth and the translation between the cameras, so parallax is
// included. The depth is in millimetres, to match the unit requested for the extrinsics below.
Point2f ImgTransformation::projectPointTo(const ImgTransformation& to, Point2f& point, float depth) const {
    if (depth <= 0.0f) throw std::runtime_error(fmt::format("Depth must be greater than 0. Provided depth: {}", depth));
    // Works on a copy, so the caller's point stays unchanged although it is passed by non-const
    // reference.
    Point2f p = point;
    const bool normalized = p.isNormalized();
    if (normalized) p = pixel(p.x * static_cast<float>(width), p.y * static_cast<float>(height));
    const Point2f source = invTransformPoint(p);
    const auto ray = pixelToRay(source, *this);
    const Point3f lifted(ray[0] * depth, ray[1] * depth, depth);
    const auto e = extrinsics.getExtrinsicsTransformationTo(to.extrinsics, false, LengthUnit::MILLIMETER);
    const Point3f q = matrix::transformPoint3f(e, lifted);
    if (q.z <= 0.0f)
        throw std::runtime_error(
            fmt::format("Projected point is behind the target camera socket. Cannot project to 2D. Target spatial "
                        "point: ({}, {}, {})",
                        q.x, q.y, q.z));
    // Brought to z = 1 before projection; rayToPixel then adds the target's distortion and
    // intrinsics, giving pixels of the target's source frame.
    const Point2f targetSource = rayToPixel({q.x / q.z, q.y / q.z, 1.0f}, to);
    const Point2f result = to.transformPoint(targetSource);
    return normalized ? normalizedResult(result, to.width, to.height) : result;
}

RotatedRect ImgTransformation::projectRectTo(const ImgTransformation& to, RotatedRect rect, float depth) const {
    const bool normalized = rect.isNormalized();
    if (normalized) rect = rect.denormalize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    // The four corners share one depth, so the rectangle is treated as flat. If one corner ends up
    // behind the target camera, the exception ends the whole call.
    RotatedRect result = mapRect(rect, [&](const Point2f& corner) {
        // projectPointTo takes a non-const reference, and the corner is const here, hence the
        // copy.
        Point2f p = corner;
        return projectPointTo(to, p, depth);
    });
    if (normalized)
        result = result.normalize(static_cast<std::uint32_t>(to.width), static_cast<std::uint32_t>(to.height));
    return result;
}

Point3f ImgTransformation::remap3DPointTo(const ImgTransformation& to, const Point3f& point) const {
    // The translation comes in the default unit of getExtrinsicsTransformationMatrixTo, so the
    // point must be given in that unit too.
    return matrix::transformPoint3f(getExtrinsicsTransformationMatrixTo(to), point);
}

Point3f ImgTransformation::remap3DPointFrom(const ImgTransformation& from, const Point3f& point) const {
    return from.remap3DPointTo(*this, point);
}

ImgTransformation::Matrix3 ImgTransformation::getRotationMatrixTo(const ImgTransformation& to) const {
    const auto e = getExtrinsicsTransformationMatrixTo(to);
    return {{{e[0][0], e[0][1], e[0][2]}, {e[1][0], e[1][1], e[1][2]}, {e[2][0], e[2][1], e[2][2]}}};
}

std::vector<float> ImgTransformation::getTranslationVectorTo(const ImgTransformation& to, bool useSpecTranslation,
                                                             LengthUnit unit) const {
    const auto e = getExtrinsicsTransformationMatrixTo(to, useSpecTranslation, unit);
    return {e[0][3], e[1][3], e[2][3]};
}

ImgTransformation::Matrix4 ImgTransformation::getExtrinsicsTransformationMatrixTo(const ImgTransformation& to,
                                                                                  bool useSpecTranslation,
                                                                                  LengthUnit unit) const {
    return extrinsics.getExtrinsicsTransformationTo(to.extrinsics, useSpecTranslation, unit);
}

// Turns the offset from the center back by the rectangle's angle, so the test becomes an upright
// one. Edges count as inside, and NaN coordinates give false. With center (10, 10), size 4 x 2 and
// angle 90, the point (10, 11.5) has turned offsets 1.5 and 0 and lies inside.
bool isPointInRotatedRectangle(const Point2f& point, const RotatedRect& rect) {
    const float a = -rect.angle * PI_F / 180.0f;
    const float dx = point.x - rect.center.x;
    const float dy = point.y - rect.center.y;
    const float c = std::cos(a);
    const float s = std::sin(a);
    return std::fabs(dx * c - dy * s) <= rect.size.width * 0.5f &&
           std::fabs(dx * s + dy * c) <= rect.size.height * 0.5f;
}

}  // namespace tavk
