/*
 * Turns images with known cameras into one panorama, doing the costly geometry once and replaying
 * it per frame. prepare checks the cameras, measures the canvas, builds a map and mask per input
 * and, for blended output, has prepareCompositing derive gains and seams from the same images.
 * compose then warps new images through the stored sources and either copies them through their
 * masks or feeds them to the kept blender. It needs a successful prepare, which setConfig and
 * reset discard. Blended calls write to a shared blender and frame buffers, so they must not
 * overlap on one object.
 */
#include "imageproc/stitching/FixedPanoramaCompositor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>

#include "imageproc/stitching/ExposureGains.hpp"
#include "imageproc/stitching/StitchingComponents.hpp"

namespace tavk::utilities {

namespace {

bool finite(const cv::Mat& m) {
    return !m.empty() && cv::checkRange(m);
}

// NaN or zero focal lengths and non-finite rotations would reach the warper as garbage maps.
void checkCamera(const cv::detail::CameraParams& camera, std::size_t i) {
    const bool good = std::isfinite(camera.focal) && camera.focal > 0.0 && std::isfinite(camera.aspect) &&
                      camera.aspect > 0.0 && std::isfinite(camera.ppx) && std::isfinite(camera.ppy) &&
                      camera.R.rows == 3 && camera.R.cols == 3 && finite(camera.R);
    if (!good) throw std::runtime_error(fmt::format("Panorama camera {} has non-finite or degenerate parameters", i));
}

void checkArea(const cv::Rect& r) {
    // The product is taken in double because int would overflow, as for 50000x50000, which is 2.5
    // billion.
    if (static_cast<double>(r.width) * static_cast<double>(r.height) > stitching::MAX_CANVAS_AREA)
        throw std::runtime_error(fmt::format("The registered panorama of {}x{} pixels exceeds the limit of {} pixels",
                                             r.width, r.height, stitching::MAX_CANVAS_AREA));
}

}  // namespace

double medianFocal(const std::vector<cv::detail::CameraParams>& cameras) {
    if (cameras.empty()) return 0.0;
    // Sorts a copy, so the cameras keep their order; 500, 700, 900 and 600 give (600 + 700) / 2 =
    // 650.
    std::vector<double> focals;
    focals.reserve(cameras.size());
    for (const auto& c : cameras) focals.push_back(c.focal);
    std::sort(focals.begin(), focals.end());
    const std::size_t n = focals.size();
    return n % 2 == 1 ? focals[n / 2] : (focals[n / 2 - 1] + focals[n / 2]) * 0.5;
}

FixedPanoramaCompositor::FixedPanoramaCompositor() = default;
FixedPanoramaCompositor::~FixedPanoramaCompositor() = default;

void FixedPanoramaCompositor::setConfig(const Config& value) {
    config = value;
    reset();
}

// config stays. composeScale must return to 1.0 here, because prepare assigns it only when a
// megapixel limit is set.
void FixedPanoramaCompositor::reset() {
    prepared = false;
    warperScale = 0.0;
    composeScale = 1.0;
    canvas = cv::Rect();
    sources.clear();
    compensator.release();
    blender.release();
    frame = {};
}

void FixedPanoramaCompositor::prepare(const std::vector<cv::Mat>& images,
                                      const std::vector<cv::detail::CameraParams>& cameras,
                                      double registrationScale) {
    // Resetting first means that a throw further down leaves the object unprepared instead of
    // holding the previous panorama.
    reset();
    if (images.empty()) throw std::runtime_error("A fixed panorama needs at least one image");
    if (images.size() != cameras.size())
        throw std::runtime_error(
            fmt::format("Got {} panorama images but {} registered cameras", images.size(), cameras.size()));
    // An infinite scale would turn every focal length into 0.
    if (!(registrationScale > 0.0) || !std::isfinite(registrationScale))
        throw std::runtime_error(fmt::format("The panorama registration scale must be positive, got {}", registrationScale));
    for (std::size_t i = 0; i < cameras.size(); ++i) checkCamera(cameras[i], i);

    if (config.composeMegapixels > 0.0) {
        const double area = static_cast<double>(images[0].rows) * images[0].cols;
        // The first image sets the scale for all inputs, and the scale never enlarges: 4000x3000
        // with a limit of 3 megapixels gives sqrt(3 / 12) = 0.5.
        composeScale = std::min(1.0, std::sqrt(config.composeMegapixels * 1e6 / area));
    }
    // Converts pixel quantities from the registration images to the composed ones: cameras
    // estimated at 0.25 and composed at 0.5 give f = 2, so a focal length of 400 becomes 800.
    const double f = composeScale / registrationScale;
    warperScale = medianFocal(cameras) * f;
    auto warper = stitching::createWarper(config.cameraModel)->create(static_cast<float>(warperScale));

    struct Plan {
        cv::Mat K, R;
        cv::Size scaled;
    };
    std::vector<Plan> plans;
    // The whole canvas is measured before any map is built.
    cv::Rect extent;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (images[i].empty()) throw std::runtime_error(fmt::format("Panorama input {} is empty", i));
        // A copy, because the focal length and principal point are rescaled; the rotation has no
        // pixel unit and keeps its values. K and R become float matrices, which OpenCV's warpers
        // require.
        auto camera = cameras[i];
        camera.focal *= f;
        camera.ppx *= f;
        camera.ppy *= f;
        Plan plan;
        camera.K().convertTo(plan.K, CV_32F);
        camera.R.convertTo(plan.R, CV_32F);
        plan.scaled = cv::Size(cvRound(images[i].cols * composeScale), cvRound(images[i].rows * composeScale));
        const cv::Rect roi = warper->warpRoi(plan.scaled, plan.K, plan.R);
        checkArea(roi);
        // Small images placed far apart can still span a huge canvas, so the union is checked as
        // well as the single rectangle.
        extent = stitching::unite(extent, roi);
        checkArea(extent);
        plans.push_back(std::move(plan));
    }

    for (std::size_t i = 0; i < images.size(); ++i) {
        Source source;
        source.inputSize = cv::Size(images[i].cols, images[i].rows);
        source.scaledSize = plans[i].scaled;
        cv::Mat xmap, ymap;
        const cv::Rect rect = warper->buildMaps(source.scaledSize, plans[i].K, plans[i].R, xmap, ymap);
        source.corner = rect.tl();
        // The size comes from the map itself, since remap's output takes the size of its map and
        // the masks, gains and canvas must match it.
        source.warpedSize = xmap.size();
        // An all-white image goes through the map, so pixels that fall outside the input become 0.
        // Nearest-neighbour sampling keeps the mask at 0 or 255.
        cv::remap(cv::Mat(source.scaledSize, CV_8UC1, cv::Scalar(255)), source.warpedMask, xmap, ymap,
                  cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::convertMaps(xmap, ymap, source.map1, source.map2, CV_16SC2, false);
        const cv::Rect placed(source.corner, source.warpedSize);
        canvas = i == 0 ? placed : stitching::unite(canvas, placed);
        sources.push_back(std::move(source));
    }
    if (stitching::isEmptyRect(canvas)) throw std::runtime_error("The registered panorama has an empty canvas");
    if (config.composition == Composition::BLENDED) {
        // This has to follow the loop: warp checks the images against all sources, and the seam
        // scale depends on the finished canvas.
        prepareCompositing(warp(images));
        blender = stitching::createBlender(canvas.size());
    }
    prepared = true;
}

void FixedPanoramaCompositor::prepareCompositing(const std::vector<cv::Mat>& warped) {
    compensator = cv::detail::ExposureCompensator::createDefault(cv::detail::ExposureCompensator::GAIN_BLOCKS);
    double s = 1.0;
    if (config.seamMegapixels > 0.0) {
        const double area = static_cast<double>(canvas.height) * canvas.width;
        // A canvas of 4000x2500 with 0.1 megapixels gives s = 0.1; a corner at (1234, -57) then
        // lies at (123, -6).
        s = std::min(1.0, std::sqrt(config.seamMegapixels * 1e6 / area));
    }
    std::vector<cv::Point> corners;
    std::vector<cv::UMat> small, masks;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        cv::Mat image, mask;
        cv::resize(warped[i], image, cv::Size(), s, s, cv::INTER_LINEAR_EXACT);
        cv::resize(sources[i].warpedMask, mask, image.size(), 0, 0, cv::INTER_NEAREST);
        corners.emplace_back(static_cast<int>(std::lround(sources[i].corner.x * s)),
                             static_cast<int>(std::lround(sources[i].corner.y * s)));
        // The clones own their pixels, while the local image and mask are gone after this pass.
        small.push_back(image.getUMat(cv::ACCESS_READ).clone());
        masks.push_back(mask.getUMat(cv::ACCESS_RW).clone());
    }
    // The compensator must see the masks before the seam finder cuts them down in place, because
    // it compares inputs where they overlap.
    compensator->feed(corners, small, masks);
    std::vector<cv::Mat> grids;
    compensator->getMatGains(grids);
    // A source left without a usable grid keeps empty gains, and compose then falls back to the
    // compensator for it.
    for (std::size_t i = 0; i < sources.size() && i < grids.size(); ++i)
        sources[i].gains = stitching::gainsAtSize(grids[i], sources[i].warpedSize);
    std::vector<cv::UMat> floats(small.size());
    for (std::size_t i = 0; i < small.size(); ++i) small[i].convertTo(floats[i], CV_32F);
    stitching::createSeamFinder(config.seamFinder)->find(floats, corners, masks);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        cv::Mat dilated, resized;
        // Growing each mask by a pixel at the small scale makes neighbours overlap a little, which
        // guards against gaps along a seam after enlarging. Linear enlargement gives values
        // between 0 and 255 at the edges, and the AND with the warped mask cuts off what the input
        // does not cover.
        cv::dilate(masks[i], dilated, cv::Mat());
        cv::resize(dilated, resized, sources[i].warpedMask.size(), 0, 0, cv::INTER_LINEAR);
        cv::bitwise_and(resized, sources[i].warpedMask, sources[i].compositeMask);
    }
}

void FixedPanoramaCompositor::checkInputs(const std::vector<cv::Mat>& images) const {
    if (images.size() != sources.size())
        throw std::runtime_error(fmt::format("Expected {} panorama images, got {}", sources.size(), images.size()));
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto& expected = sources[i].inputSize;
        if (images[i].cols != expected.width || images[i].rows != expected.height)
            throw std::runtime_error(fmt::format("Panorama input {} changed its size from {}x{} to {}x{}", i,
                                                 expected.width, expected.height, images[i].cols, images[i].rows));
    }
}

void FixedPanoramaCompositor::warpInto(std::size_t i, const cv::Mat& image, cv::Mat& scaled, cv::Mat& warped) const {
    const cv::Mat* input = &image;
    if (image.size() != sources[i].scaledSize) {
        cv::resize(image, scaled, sources[i].scaledSize, 0, 0, cv::INTER_LINEAR_EXACT);
        input = &scaled;
    }
    // Reflected borders keep black from bleeding into the pixels interpolated at the image edge.
    cv::remap(*input, warped, sources[i].map1, sources[i].map2, cv::INTER_LINEAR, cv::BORDER_REFLECT);
}

std::vector<cv::Mat> FixedPanoramaCompositor::warp(const std::vector<cv::Mat>& images) const {
    checkInputs(images);
    std::vector<cv::Mat> warped(images.size());
    cv::Mat scaled;
    for (std::size_t i = 0; i < images.size(); ++i) warpInto(i, images[i], scaled, warped[i]);
    return warped;
}

cv::Mat FixedPanoramaCompositor::compose(const std::vector<cv::Mat>& images) {
    requirePrepared();
    if (config.composition == Composition::DIRECT) {
        auto warped = warp(images);
        cv::Mat result = cv::Mat::zeros(canvas.size(), warped[0].type());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // Corners may be negative; with the canvas starting at (-800, 100), a corner at (-300,
            // 140) goes to (500, 40).
            const cv::Rect at(sources[i].corner - canvas.tl(), warped[i].size());
            warped[i].copyTo(result(at), sources[i].warpedMask);
        }
        return result;
    }
    checkInputs(images);
    // Each input goes to the blender before the next is warped, through buffers kept from the
    // last frame: the blender copies what it is fed, and fresh frame-sized buffers cost a page
    // fault per page on every frame.
    blender->prepare(canvas);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        warpInto(i, images[i], frame.scaled, frame.warped);
        // Both branches leave signed 16-bit values in widened; the compensator first scales the
        // 8-bit image in place.
        if (!sources[i].gains.empty() && frame.warped.type() == CV_8UC3) {
            stitching::applyGainsToSigned(frame.warped, sources[i].gains, frame.widened);
        } else {
            compensator->apply(static_cast<int>(i), sources[i].corner, frame.warped, sources[i].warpedMask);
            frame.warped.convertTo(frame.widened, CV_16S);
        }
        // The corner is passed without subtracting the canvas origin, as the blender was prepared
        // with the canvas rectangle and does that itself.
        blender->feed(frame.widened, sources[i].compositeMask, sources[i].corner);
    }
    cv::Mat result, resultMask, bytes;
    blender->blend(result, resultMask);
    // The conversion saturates, since blending can overshoot 0 to 255. bytes is local to the call,
    // so the next frame does not overwrite a returned panorama.
    result.convertTo(bytes, CV_8U);
    if (bytes.size() != canvas.size())
        throw std::runtime_error(fmt::format("The fixed panorama blender returned {}x{}, expected the cached {}x{} canvas",
                                             bytes.cols, bytes.rows, canvas.width, canvas.height));
    return bytes;
}

cv::Mat FixedPanoramaCompositor::getSourceMask(std::size_t index) const {
    if (!prepared || index >= sources.size())
        throw std::runtime_error(fmt::format("The fixed panorama source {} is unavailable", index));
    cv::Mat mask = cv::Mat::zeros(canvas.size(), CV_8UC1);
    const auto& own =
        config.composition != Composition::BLENDED ? sources[index].warpedMask : sources[index].compositeMask;
    own.copyTo(mask(cv::Rect(sources[index].corner - canvas.tl(), own.size())));
    if (config.composition == Composition::DIRECT) {
        // In direct composition later inputs overwrite earlier ones, so their masks are cleared
        // from this one.
        for (std::size_t j = index + 1; j < sources.size(); ++j) {
            const auto& later = sources[j];
            mask(cv::Rect(later.corner - canvas.tl(), later.warpedMask.size())).setTo(0, later.warpedMask);
        }
    }
    return mask;
}

void FixedPanoramaCompositor::requirePrepared() const {
    if (!prepared) throw std::runtime_error("The fixed panorama compositor was not prepared yet");
}

cv::Rect FixedPanoramaCompositor::getCanvas() const {
    requirePrepared();
    return canvas;
}

cv::Size FixedPanoramaCompositor::getCanvasSize() const {
    requirePrepared();
    return canvas.size();
}

double FixedPanoramaCompositor::getWarperScale() const {
    requirePrepared();
    return warperScale;
}

}  // namespace tavk::utilities
