/*
 * Projects several calibrated images onto a common plane and blends them as one virtual camera
 * would see it. setConfig validates the plane and limits; prepare turns the extrinsics into poses
 * in a shared origin frame, picks the view and traces its pixels through the plane into each
 * input, keeping a remap table and mask for inputs that see something. The first compose after
 * that estimates exposure gains and seams from its own images, and later calls reuse them. Poses
 * and plane geometry are held in centimetres. compose does not test whether the transformations
 * still hold; validateTransformations does.
 */
#include "imageproc/stitching/PlanarStitcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>

#include "imageproc/stitching/StitchingComponents.hpp"
#include "tavk/common/Distortion.hpp"
#include "tavk/common/EepromData.hpp"

namespace tavk::utilities {

namespace {

using Vec3 = cv::Vec3d;
constexpr std::uint32_t INT_LIMIT = 2147483647u;

const char* const NO_PLANE = "Stitching in PLANAR_PROJECTION mode needs a plane, set it with setPlane()";
const char* const ZERO_NORMAL = "The plane normal must not be a zero vector";

Vec3 toVec(const Point3f& p) {
    return {p.x, p.y, p.z};
}

Vec3 toVec(const std::array<double, 3>& p) {
    return {p[0], p[1], p[2]};
}

cv::Matx33d rotationOf(const PlanarStitcher::SourcePose& pose) {
    return cv::Matx33d(pose.rotation.data());
}

std::string socketText(CameraBoardSocket socket) {
    return toString(socket);
}

void tooSmall(std::uint64_t width, std::uint64_t height) {
    throw std::runtime_error(fmt::format("The view is {}x{} pixels, which is too small", width, height));
}

// Checks that the inputs share one coordinate frame and returns the socket it belongs to. An
// unknown origin is refused outright for input 0, and for the others it fails the comparison with
// input 0.
CameraBoardSocket resolveOriginSocket(const std::vector<ImgTransformation>& transformations) {
    if (transformations.empty()) throw std::runtime_error("Stitching in PLANAR_PROJECTION mode needs at least one input");
    for (std::size_t i = 0; i < transformations.size(); ++i)
        if (!transformations[i].isValid())
            throw std::runtime_error(fmt::format("Input {} carries no valid transformation", i));
    const auto origin = transformations[0].getExtrinsics().toCameraSocket;
    if (origin == CameraBoardSocket::AUTO)
        throw std::runtime_error(
            "Stitching in PLANAR_PROJECTION mode needs calibrated inputs with a known origin camera socket, but input 0 "
            "has no origin");
    for (std::size_t i = 1; i < transformations.size(); ++i) {
        const auto other = transformations[i].getExtrinsics().toCameraSocket;
        if (other != origin)
            throw std::runtime_error(fmt::format(
                "Stitching in PLANAR_PROJECTION mode needs all inputs expressed relative to the same origin camera "
                "socket, but input 0 uses {} and input {} uses {}",
                socketText(origin), i, socketText(other)));
    }
    return origin;
}

}  // namespace

double lengthToCentimeters(double value, LengthUnit unit) {
    // A multiplier of 1000 units per metre gives q = 0.1, so a value of 250 becomes about 25.
    const float q = 100.0f / getLengthUnitMultiplier(unit);
    return value * static_cast<double>(q);
}

PlanarStitcher::PlanarStitcher() = default;
PlanarStitcher::~PlanarStitcher() = default;

// All checks run before the assignment, so a refused configuration leaves the current one and its
// preparation in force.
void PlanarStitcher::setConfig(const Config& value) {
    if (!value.plane) throw std::runtime_error(NO_PLANE);
    // Written so that a NaN length fails too.
    if (!(cv::norm(toVec(value.plane->normal)) > 1e-9)) throw std::runtime_error(ZERO_NORMAL);
    if (value.maxViewWidth == 0 || value.maxViewHeight == 0)
        throw std::runtime_error(fmt::format("The maximum view size must not be empty, got {}x{} pixels",
                                             value.maxViewWidth, value.maxViewHeight));
    if (value.maxViewWidth > INT_LIMIT || value.maxViewHeight > INT_LIMIT)
        throw std::runtime_error(fmt::format("The maximum view size must fit in a signed integer, got {}x{} pixels",
                                             value.maxViewWidth, value.maxViewHeight));
    // The negated form refuses NaN as well; infinity passes and switches the range limit off.
    if (!(value.maxRange > 0.0f))
        throw std::runtime_error(fmt::format("The maximum range must be positive, got {}", value.maxRange));
    if (!(value.minIncidenceAngle >= 0.0f && value.minIncidenceAngle < 90.0f))
        throw std::runtime_error(
            fmt::format("The minimum incidence angle must be within [0, 90) degrees, got {}", value.minIncidenceAngle));
    if (value.view) {
        const auto& v = *value.view;
        if (v.width < 16 || v.height < 16) tooSmall(v.width, v.height);
        if (v.width > INT_LIMIT || v.height > INT_LIMIT)
            throw std::runtime_error(
                fmt::format("The view must fit in a signed integer, got {}x{} pixels", v.width, v.height));
        if (!(v.intrinsics[0][0] > 0.0f && v.intrinsics[1][1] > 0.0f))
            throw std::runtime_error("The view needs a positive focal length");
    }
    config = value;
    reset();
}

void PlanarStitcher::reset() {
    // The origin and the resolved view keep their old values, but their getters are guarded by
    // this flag.
    prepared = false;
    compositingPrepared = false;
    inputCount = 0;
    transformations.clear();
    sources.clear();
    compensator.release();
}

void PlanarStitcher::prepare(const std::vector<ImgTransformation>& inputs) {
    reset();
    if (!config.plane) throw std::runtime_error(NO_PLANE);
    inputCount = inputs.size();
    origin = resolveOriginSocket(inputs);
    std::vector<SourcePose> poses;
    for (const auto& input : inputs) {
        const auto m = input.getExtrinsics().getTransformationMatrix(false, LengthUnit::CENTIMETER);
        // The pose takes camera coordinates to the origin frame: the rotation in row order, the
        // camera centre as translation.
        SourcePose pose;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) pose.rotation[static_cast<std::size_t>(3 * r + c)] = m[r][c];
            pose.translation[static_cast<std::size_t>(r)] = m[r][3];
        }
        poses.push_back(pose);
    }

    const auto& plane = *config.plane;
    const Vec3 point = toVec(plane.point) * lengthToCentimeters(1.0, plane.unit);
    Vec3 normal = toVec(plane.normal);
    const double length = cv::norm(normal);
    if (length > 1e-9) normal /= length;
    if (!(cv::norm(normal) > 0.5)) throw std::runtime_error(ZERO_NORMAL);

    double h0 = 0.0;
    for (std::size_t k = 0; k < poses.size(); ++k) {
        // h is the signed height of the camera centre over the plane. Heights of 120 and 95 share
        // a side, while 120 and -30 have a negative product and are refused, as no single normal
        // could face both cameras.
        const double h = (toVec(poses[k].translation) - point).dot(normal);
        // Also refuses a NaN centre.
        if (!(std::fabs(h) > 1e-9))
            throw std::runtime_error(
                fmt::format("Input {} camera center lies on the plane, so the plane cannot be projected onto", k));
        if (k == 0) h0 = h;
        if (k > 0 && h * h0 <= 0.0)
            throw std::runtime_error(
                fmt::format("The input camera centers lie on opposite sides of the plane (inputs 0 and {})", k));
    }
    // From here on the normal points towards the cameras; computeView relies on this to place its
    // camera on their side.
    if (h0 < 0.0) normal = -normal;
    planePoint = {point[0], point[1], point[2]};
    planeNormal = {normal[0], normal[1], normal[2]};

    // Runs even when a view is configured, because it also throws for an input none of whose
    // border rays reach the plane.
    const auto computed = computeView(inputs, poses);
    resolvedView = config.view ? *config.view : computed;
    if (resolvedView.width < 16 || resolvedView.height < 16) tooSmall(resolvedView.width, resolvedView.height);

    const int W = static_cast<int>(resolvedView.width), H = static_cast<int>(resolvedView.height);
    cv::Matx33d rv;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rv(r, c) = resolvedView.pose[r][c];
    const double viewUnit = lengthToCentimeters(1.0, resolvedView.unit);
    const Vec3 cv0(resolvedView.pose[0][3] * viewUnit, resolvedView.pose[1][3] * viewUnit,
                   resolvedView.pose[2][3] * viewUnit);
    cv::Matx33d k;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) k(r, c) = resolvedView.intrinsics[r][c];
    const cv::Matx33d kInv = k.inv(cv::DECOMP_LU);
    // Takes a pixel (x, y, 1) to a viewing direction in the origin frame. The direction is not
    // normalised, so t below is a factor, not a distance.
    const cv::Matx33d rayToOrigin = rv * kInv;
    const double range2 = static_cast<double>(config.maxRange) * config.maxRange;
    // A ray of length L that meets the plane at angle a spans a height of L * sin(a). At a minimum
    // of 30 degrees, a ray 200 long therefore needs a height of at least 100.
    const double sInc = std::sin(static_cast<double>(config.minIncidenceAngle) * CV_PI / 180.0);
    // Matches the scale in prepareCompositing, so that inputs too small for it can be dropped
    // here: a view of 2000x1250 gives sqrt(0.04) = 0.2.
    const double seamScale = std::min(1.0, std::sqrt(100000.0 / (static_cast<double>(W) * H)));
    const double planeOffset = (point - cv0).dot(normal);

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Pixels the input does not see keep (-1, -1), which lies outside the image, so remap in
        // compose fills them with black.
        cv::Mat map(H, W, CV_32FC2, cv::Scalar(-1.0f, -1.0f));
        cv::Mat mask = cv::Mat::zeros(H, W, CV_8UC1);
        const auto [inW, inH] = inputs[i].getSize();
        // The destination-crop test fills its cache on first use; fill it here, once, so that
        // the row jobs below only read it.
        ImgTransformation shared = inputs[i];
        shared.getDstMaskPt(0, 0);
        const cv::Matx33d ri = rotationOf(poses[i]);
        const Vec3 ci = toVec(poses[i].translation);
        const float maxU = static_cast<float>(inW) - 1.0f, maxW = static_cast<float>(inH) - 1.0f;
        // Each job writes just the rows of its own range, so the shared map and mask need no lock.
        cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                auto* mapRow = map.ptr<cv::Vec2f>(y);
                auto* maskRow = mask.ptr<std::uint8_t>(y);
                for (int x = 0; x < W; ++x) {
                    const Vec3 d = rayToOrigin * Vec3(x, y, 1.0);
                    // Intersects the view ray with the plane: with planeOffset -300 and den -1, t
                    // is 300. A ray almost parallel to the plane has no usable hit, and a t at or
                    // below 0 means the plane lies behind the view.
                    const double den = d.dot(normal);
                    if (std::fabs(den) < 1e-9) continue;
                    const double t = planeOffset / den;
                    if (!(t > 0.0)) continue;
                    // v runs from the input camera's centre to the point on the plane, so range
                    // and incidence are judged from the input and not from the virtual camera.
                    const Vec3 v = cv0 + t * d - ci;
                    const double v2 = v.dot(v);
                    if (v2 > range2) continue;
                    if (std::sqrt(v2) * sInc > std::fabs(v.dot(normal))) continue;
                    // The transpose is the inverse of a rotation, so p is the point in the input
                    // camera's frame; without a positive z it is not in front of that camera.
                    const Vec3 p = ri.t() * v;
                    if (!(p[2] > 1e-6)) continue;
                    const auto uv = shared.project3DPoint(Point3f(static_cast<float>(p[0]), static_cast<float>(p[1]),
                                                                  static_cast<float>(p[2])));
                    // Refuses NaN too, and has to come before the mask test, because a negative
                    // float must not be cast to an unsigned integer.
                    if (!(uv.x >= 0.0f && uv.y >= 0.0f && uv.x <= maxU && uv.y <= maxW)) continue;
                    if (!shared.getDstMaskPt(static_cast<std::uint64_t>(uv.x), static_cast<std::uint64_t>(uv.y)))
                        continue;
                    mapRow[x] = cv::Vec2f(uv.x, uv.y);
                    maskRow[x] = 255;
                }
            }
        });
        // An input that sees nothing, or whose area rounds to zero at the seam scale, gets no
        // source: at 0.2, a width of 2 rounds to 0 and a width of 3 to 1. Sources can therefore be
        // fewer than inputs, and inputIndex records which image each one reads.
        const cv::Rect roi = cv::boundingRect(mask);
        if (roi.width <= 0 || roi.height <= 0 || std::lround(roi.width * seamScale) <= 0 ||
            std::lround(roi.height * seamScale) <= 0)
            continue;
        Source source;
        source.inputIndex = i;
        cv::convertMaps(map(roi), cv::noArray(), source.map1, source.map2, CV_16SC2, false);
        source.mask = mask(roi).clone();
        // Shares its pixels with mask until prepareCompositing assigns a new matrix, so it must
        // not be edited in place.
        source.blendMask = source.mask;
        source.roi = roi;
        source.inputSize = cv::Size(static_cast<int>(inW), static_cast<int>(inH));
        sources.push_back(std::move(source));
    }
    if (sources.empty())
        throw std::runtime_error(
            fmt::format("None of the {} inputs sees the plane, check the plane definition, the extrinsics of the inputs "
                        "and the range and incidence limits",
                        inputs.size()));
    transformations = inputs;
    prepared = true;
}

StitchingProperties::VirtualCamera PlanarStitcher::computeView(const std::vector<ImgTransformation>& inputs,
                                                               const std::vector<SourcePose>& poses) const {
    const Vec3 n = toVec(planeNormal);
    const Vec3 point = toVec(planePoint);
    const Vec3 ez(0, 0, 1), ex(1, 0, 0);
    // The z axis of the origin frame, projected onto the plane, serves as up, or x when the normal
    // is nearly parallel to z. A normal of (0, -1, 0) gives u = (0, 0, 1), right = (1, 0, 0) and
    // down = (0, 0, -1).
    Vec3 u = ez - n.dot(ez) * n;
    if (cv::norm(u) < 0.001) u = ex - n.dot(ex) * n;
    if (cv::norm(u) > 1e-9) u /= cv::norm(u);
    const Vec3 right = u.cross(n);
    const Vec3 down = -u;

    double minR = DBL_MAX, minG = DBL_MAX, maxR = -DBL_MAX, maxG = -DBL_MAX;
    const double sInc = std::sin(static_cast<double>(config.minIncidenceAngle) * CV_PI / 180.0);
    std::uint32_t largest = 0;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const auto [w64, h64] = inputs[k].getSize();
        const auto w = static_cast<std::uint32_t>(w64), h = static_cast<std::uint32_t>(h64);
        largest = std::max({largest, w, h});
        const cv::Matx33d rk = rotationOf(poses[k]);
        const Vec3 ck = toVec(poses[k].translation);
        const float wl = static_cast<float>(w) - 1.0f, hl = static_cast<float>(h) - 1.0f;
        bool kept = false;
        for (int l = 0; l < 64; ++l) {
            // Each side of the image border is walked in 64 steps. f stays below 1, so a side
            // stops short of the corner where the next one starts.
            const float f = static_cast<float>(l) / 64.0f;
            const float a = wl * f, b = hl * f;
            for (const Point2f border : {Point2f(a, 0.0f), Point2f(wl, b), Point2f(wl - a, hl), Point2f(0.0f, hl - b)}) {
                const auto ray = pixelToRay(inputs[k].invTransformPoint(border), inputs[k]);
                Vec3 d = rk * Vec3(ray[0], ray[1], ray[2]);
                if (cv::norm(d) > 1e-9) d /= cv::norm(d);
                const double dn = d.dot(n);
                if (!(std::fabs(dn) >= 1e-9)) continue;
                double t = (point - ck).dot(n) / dn;
                if (!(t > 0.0)) continue;
                // d has unit length, so t is a distance in centimetres. A hit beyond the range is
                // pulled back along the ray and so leaves the plane; p below drops it back along
                // the normal. With a finite range, rays near the horizon thus cannot stretch the
                // view without bound.
                t = std::min(t, static_cast<double>(config.maxRange));
                const Vec3 x = ck + t * d;
                if (std::fabs(n.dot(x - ck)) < cv::norm(x - ck) * sInc) continue;
                const Vec3 p = x - (x - point).dot(n) * n - point;
                minR = std::min(minR, right.dot(p));
                maxR = std::max(maxR, right.dot(p));
                minG = std::min(minG, down.dot(p));
                maxG = std::max(maxG, down.dot(p));
                kept = true;
            }
        }
        if (!kept)
            throw std::runtime_error(fmt::format(
                "Input {} has no forward-facing border rays that intersect the plane; check that the camera faces the "
                "plane",
                k));
    }
    // Both extents are divisors below, so they are kept at 1 cm or more even when the hits fall on
    // a line or a point.
    const double er = std::max(1.0, maxR - minR), eg = std::max(1.0, maxG - minG);
    const double cr = (maxR + minR) / 2.0, cg = (maxG + minG) / 2.0;
    const double m = largest;
    // The longer side of the view gets as many pixels as the largest input side. Extents of 400 by
    // 200 with m = 1920 give 1920x960, and 200 by 400 gives 960x1920; a maximum of 1280x1280 then
    // shrinks the first to 1280x640.
    double wPx = m, hPx = m * eg / er;
    if (hPx > m) {
        hPx = m;
        wPx = m * er / eg;
    }
    const double sMax = std::min(config.maxViewHeight / hPx, config.maxViewWidth / wPx);
    if (sMax < 1.0) {
        wPx *= sMax;
        hPx *= sMax;
    }
    StitchingProperties::VirtualCamera view;
    view.width = static_cast<std::uint32_t>(std::max(16L, std::lround(wPx)));
    view.height = static_cast<std::uint32_t>(std::max(16L, std::lround(hPx)));
    const double extent = std::max(er, eg);
    // The camera stands at height extent over the plane, so a length er there covers focal * er /
    // extent = width pixels. With er and extent at 400 and a width of 1920, focal is 1920.
    const auto focal = static_cast<float>(view.width * extent / er);
    view.intrinsics = {{{focal, 0.0f, static_cast<float>((view.width - 1.0) * 0.5)},
                        {0.0f, focal, static_cast<float>((view.height - 1.0) * 0.5)},
                        {0.0f, 0.0f, 1.0f}}};
    view.unit = LengthUnit::CENTIMETER;
    const Vec3 centre = point + cr * right + cg * down + extent * n;
    // The camera looks against the normal, straight at the middle of the covered area; in this
    // order the columns form a right-handed rotation.
    const Vec3 columns[3] = {right, down, -n};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) view.pose[r][c] = static_cast<float>(columns[c][r]);
        view.pose[r][3] = static_cast<float>(centre[r]);
    }
    view.pose[3] = {0.0f, 0.0f, 0.0f, 1.0f};
    return view;
}

// Runs once per preparation, on the first composed images. The compensator's indices are positions
// in sources, not input indices, and compose has to use the same ones.
void PlanarStitcher::prepareCompositing(const std::vector<cv::Mat>& remapped) {
    compensator = cv::detail::ExposureCompensator::createDefault(cv::detail::ExposureCompensator::GAIN_BLOCKS);
    std::vector<cv::Point> corners, seamCorners;
    std::vector<cv::UMat> images, masks, seamImages, seamMasks;
    const double W = resolvedView.width, H = resolvedView.height;
    const double s = std::min(1.0, std::sqrt(100000.0 / (W * H)));
    for (std::size_t k = 0; k < sources.size(); ++k) {
        corners.push_back(sources[k].roi.tl());
        images.push_back(remapped[k].getUMat(cv::ACCESS_READ));
        masks.push_back(sources[k].mask.getUMat(cv::ACCESS_READ));
        const cv::Size small(std::max(1L, std::lround(remapped[k].cols * s)),
                             std::max(1L, std::lround(remapped[k].rows * s)));
        cv::Mat resized, floats, smallMask;
        cv::resize(remapped[k], resized, small, 0, 0, cv::INTER_LINEAR_EXACT);
        resized.convertTo(floats, CV_32F);
        cv::resize(sources[k].mask, smallMask, small, 0, 0, cv::INTER_NEAREST);
        // Cloned because floats and smallMask end with this pass.
        seamImages.push_back(floats.getUMat(cv::ACCESS_READ).clone());
        seamMasks.push_back(smallMask.getUMat(cv::ACCESS_RW).clone());
        seamCorners.emplace_back(static_cast<int>(std::lround(sources[k].roi.x * s)),
                                 static_cast<int>(std::lround(sources[k].roi.y * s)));
    }
    compensator->feed(corners, images, masks);
    // These are views of the remapped images and masks, released before compose changes the images
    // in place.
    images.clear();
    masks.clear();
    // Cuts seamMasks down in place. The gains above were estimated with the full masks, which
    // still hold the overlaps they are compared on.
    stitching::createSeamFinder(config.seamFinder)->find(seamImages, seamCorners, seamMasks);
    for (std::size_t k = 0; k < sources.size(); ++k) {
        cv::Mat dilated, resized, blend;
        // Growing the small mask by one pixel lets neighbours overlap at a seam, which guards
        // against holes after enlarging; the AND then removes pixels the input does not see.
        cv::dilate(seamMasks[k], dilated, cv::Mat());
        cv::resize(dilated, resized, sources[k].mask.size(), 0, 0, cv::INTER_LINEAR);
        cv::bitwise_and(resized, sources[k].mask, blend);
        sources[k].blendMask = blend;
    }
    compositingPrepared = true;
}

cv::Mat PlanarStitcher::compose(const std::vector<cv::Mat>& images) {
    requirePrepared();
    // An input without a source still needs its place in the list, because images are picked by
    // inputIndex.
    if (images.size() != inputCount)
        throw std::runtime_error(fmt::format("Expected {} images, got {}", inputCount, images.size()));
    std::vector<cv::Mat> remapped(sources.size());
    for (std::size_t k = 0; k < sources.size(); ++k) {
        const auto& source = sources[k];
        const auto& image = images[source.inputIndex];
        if (image.cols != source.inputSize.width || image.rows != source.inputSize.height)
            throw std::runtime_error(fmt::format("Input {} changed its size from {}x{} to {}x{}", source.inputIndex,
                                                 source.inputSize.width, source.inputSize.height, image.cols,
                                                 image.rows));
        cv::remap(image, remapped[k], source.map1, source.map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
    }
    // Seams and gains depend on all inputs together, so this waits until the loop above has
    // remapped the whole group.
    if (!compositingPrepared) prepareCompositing(remapped);
    const cv::Size size(static_cast<int>(resolvedView.width), static_cast<int>(resolvedView.height));
    auto blender = stitching::createBlender(size);
    blender->prepare(cv::Rect(cv::Point(0, 0), size));
    for (std::size_t k = 0; k < sources.size(); ++k) {
        // Scales remapped[k] in place; the caller's images stay as they were.
        compensator->apply(static_cast<int>(k), sources[k].roi.tl(), remapped[k], sources[k].mask);
        cv::Mat signedImage;
        remapped[k].convertTo(signedImage, CV_16S);
        blender->feed(signedImage, sources[k].blendMask, sources[k].roi.tl());
    }
    cv::Mat result, resultMask, bytes;
    blender->blend(result, resultMask);
    result.convertTo(bytes, CV_8U);
    if (bytes.size() == size) return bytes;
    // A blend of another size is cropped to the view or padded with black, so the result has the
    // view's size either way.
    cv::Mat fitted = cv::Mat::zeros(size, bytes.type());
    const cv::Rect overlap = cv::Rect(cv::Point(0, 0), bytes.size()) & cv::Rect(cv::Point(0, 0), size);
    bytes(overlap).copyTo(fitted(overlap));
    return fitted;
}

void PlanarStitcher::validateTransformations(const std::vector<ImgTransformation>& current) const {
    requirePrepared();
    if (current.size() != inputCount)
        throw std::runtime_error(fmt::format("The planar projection was prepared for {} inputs, but the current group has {}",
                                             inputCount, current.size()));
    const auto now = resolveOriginSocket(current);
    if (now != origin)
        throw std::runtime_error(fmt::format("The planar projection was prepared relative to origin {}, but the current "
                                             "group uses {}",
                                             socketText(origin), socketText(now)));
    // Inputs are compared by position, so a group in another order is refused unless the swapped
    // transformations are equal.
    for (std::size_t i = 0; i < current.size(); ++i)
        if (!current[i].isEqualTransformation(transformations[i]))
            throw std::runtime_error(
                fmt::format("Input {} transformation changed after the planar projection was prepared", i));
}

void PlanarStitcher::requirePrepared() const {
    if (!prepared) throw std::runtime_error("The planar projection was not prepared yet");
}

CameraBoardSocket PlanarStitcher::getOrigin() const {
    requirePrepared();
    return origin;
}

const StitchingProperties::VirtualCamera& PlanarStitcher::getResolvedView() const {
    requirePrepared();
    // The reference is to a member that the next prepare overwrites.
    return resolvedView;
}

}  // namespace tavk::utilities
