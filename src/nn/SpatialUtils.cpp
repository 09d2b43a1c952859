/*
 * Turns 16-bit depth frames into 3D positions for configured regions, for detected boxes and for
 * their keypoints. Both entry points follow one path: resolve the sampling step, clamp a region to
 * the frame, feed its pixels into a DepthStats, reduce that to one depth and project a centre
 * point through an intrinsic matrix. computeSpatialData does this for plain regions in the depth
 * frame. computeSpatialDetections checks its inputs once and then calls computeSpatialDetection
 * per detection, which also remaps between the two images when they are not aligned and can limit
 * sampling to a segmentation mask. A DepthStats must be filled before calculateDepth is called,
 * and that call may reorder its stored values.
 */
#include "tavk/nn/SpatialUtils.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tavk::utilities::SpatialUtils {

namespace {

using Algorithm = SpatialLocationCalculatorAlgorithm;

// -1 is AUTO: every second pixel for the sorting statistics. 0 or below -1 would never advance
// (or step backwards) through the region.
std::int32_t resolveStep(std::int32_t step, Algorithm algorithm) {
    // AUTO depends on the algorithm because MODE and MEDIAN store the sampled values and then
    // search them, while the others only keep running totals. With a step of 2 in both directions,
    // about a quarter of the pixels are stored.
    if (step == -1) return algorithm == Algorithm::MODE || algorithm == Algorithm::MEDIAN ? 2 : 1;
    if (step <= 0) {
        throw std::invalid_argument(fmt::format("Step size {} is not valid. It must be -1 (AUTO) or positive.", step));
    }
    return step;
}

// Expects a step already passed through resolveStep, since a raw -1 would pass this test. The
// smaller dimension decides: for 640x400 the limits are 320 and 200, so 199 passes and 200 throws.
// Integer division makes a 3 pixel wide frame refuse even step 1, because 3 / 2 is 1.
void checkStep(std::int32_t step, std::uint32_t width, std::uint32_t height) {
    if (static_cast<std::int64_t>(step) >= width / 2 || static_cast<std::int64_t>(step) >= height / 2) {
        throw std::invalid_argument(fmt::format(
            "Step size {} is too large for depth frame size {}x{}. It must be less than half of the depth frame dimensions.",
            step, width, height));
    }
}

// The frame's 16-bit depth values, row pitch exactly the width. A short payload is refused
// rather than read past its end.
class DepthView {
public:
    // The view owns nothing: it keeps a span over the frame's data, so the frame must outlive it.
    explicit DepthView(const ImgFrame& frame)
        : width(frame.getWidth()), height(frame.getHeight()), bytes(frame.getData()) {
        // The cast comes first so that the whole product is computed in 64 bits; a 32-bit product
        // could wrap for a huge frame and let a short payload through. A 1280x720 frame needs
        // 1,843,200 bytes.
        const std::uint64_t needed = static_cast<std::uint64_t>(width) * height * 2;
        if (bytes.size() < needed) {
            throw std::runtime_error(fmt::format(
                "Depth frame payload holds {} bytes, fewer than the {} bytes of {}x{} 16-bit depth values.", bytes.size(),
                needed, width, height));
        }
    }
    // Neither row nor at checks its coordinates. Callers stay in range by taking them from a
    // Window clamped to this frame's width and height.
    const std::uint8_t* row(std::int64_t y) const { return bytes.data() + 2 * static_cast<std::uint64_t>(y) * width; }
    std::uint16_t at(std::int64_t x, std::int64_t y) const {
        std::uint16_t v;
        // Copied bytewise because the payload is a plain byte span with no promise of 16-bit
        // alignment; reading through a cast pointer would be undefined behaviour.
        std::memcpy(&v, bytes.data() + 2 * (static_cast<std::uint64_t>(y) * width + static_cast<std::uint64_t>(x)), 2);
        return v;
    }
    const std::uint32_t width;
    const std::uint32_t height;

private:
    std::span<const std::uint8_t> bytes;
};

// Bounds of the sampled pixels: start clamped to [0, size - 1], end to [0, size]; NaN and values
// at or below 0 count as 0.
struct Window {
    // The ends are exclusive, so a window whose end is not above its start yields no samples.
    std::int64_t xstart, ystart, xend, yend;
};

std::int64_t clampStart(float v, std::uint32_t size) {
    const float positive = std::isnan(v) || v <= 0.0f ? 0.0f : v;
    // For a size of 0 the cap is -1, which the integer clamp on the next line lifts back to 0. The
    // float clamp has to come before the cast, since converting an out-of-range float to an
    // integer is undefined.
    const float capped = std::min(static_cast<float>(size) - 1.0f, positive);
    return std::min<std::int64_t>(size, std::max<std::int64_t>(0, static_cast<std::int64_t>(capped)));
}

// Truncates, and the result is exclusive: 10.9 becomes 10, so pixel 10 is not sampled. Unlike
// clampStart it may return size itself, which lets the last column or row take part.
std::int64_t clampEnd(float v, std::uint32_t size) {
    const float positive = std::isnan(v) || v <= 0.0f ? 0.0f : v;
    const float capped = std::min(static_cast<float>(size), positive);
    return std::min<std::int64_t>(size, std::max<std::int64_t>(0, static_cast<std::int64_t>(capped)));
}

Window window(float xmin, float ymin, float xmax, float ymax, std::uint32_t width, std::uint32_t height) {
    return {clampStart(xmin, width), clampStart(ymin, height), clampEnd(xmax, width), clampEnd(ymax, height)};
}

std::uint32_t stepsOver(std::int64_t from, std::int64_t to, std::int64_t step) {
    // Rounds up, matching the number of turns of a loop from `from` while below `to`. From 10 to
    // 15 with step 2 gives (5 + 1) / 2 = 3, the pixels 10, 12 and 14.
    return to > from ? static_cast<std::uint32_t>((to - from + step - 1) / step) : 0;
}

// A capacity hint: never more than the frame can supply.
std::uint32_t capacityHint(double wanted, std::uint32_t width, std::uint32_t height) {
    const double most = static_cast<double>(width) * height;
    // Written as a negated comparison so that NaN also ends up here and gives 0 instead of
    // reaching the integer cast.
    if (!(wanted > 0.0)) return 0;
    return static_cast<std::uint32_t>(std::min(wanted, most));
}

// Feeds every step-th pixel of every step-th row of `win` that `accept` takes. Statistics that
// need no value list (AVERAGE, MIN, MAX) skip storing the values: the accumulator is the
// caller's own and the result is the same.
template <class Accept>
void sample(DepthStats& stats, const DepthView& depth, const Window& win, std::int64_t step, Algorithm algorithm,
            Accept&& accept) {
    const bool store = algorithm != Algorithm::AVERAGE && algorithm != Algorithm::MIN && algorithm != Algorithm::MAX;
    std::uint64_t sum = 0;
    std::uint32_t count = 0;
    // The extremes continue from what the stats already hold and are written back after the loops,
    // so several calls can add to one DepthStats.
    std::uint32_t low = stats.min, high = stats.max;
    const std::uint32_t lower = stats.lowerThreshold, upper = stats.upperThreshold;
    for (std::int64_t y = win.ystart; y < win.yend; y += step) {
        const std::uint8_t* row = depth.row(y);
        for (std::int64_t x = win.xstart; x < win.xend; x += step) {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * x, 2);
            // Both thresholds are exclusive: with 100 and 5000, the depths 101 to 4999 count.
            // `accept` is tested last because it can cost a point remap per pixel, which is spared
            // for depths that are out of range anyway.
            if (v <= lower || v >= upper || !accept(x, y)) continue;
            if (store) stats.values.push_back(v);
            ++count;
            // Summed as an integer, so no rounding builds up while sampling; the total is
            // converted to double once, after the loops.
            sum += v;
            low = std::min<std::uint32_t>(low, v);
            high = std::max<std::uint32_t>(high, v);
        }
    }
    stats.count += count;
    stats.sum += static_cast<double>(sum);
    stats.min = low;
    stats.max = high;
}

constexpr auto everyPixel = [](std::int64_t, std::int64_t) { return true; };

// The region's normalisation: explicit when flagged, else decided by whether it fits in [0, 1].
bool roiNormalized(const Rect& roi) {
    if (roi.hasNormalized) return roi.normalized;
    // An unflagged region of 0, 0, 1, 1 therefore means the whole frame and not its first pixel.
    // Callers who want tiny pixel regions near the origin have to set the flag.
    return roi.x + roi.width <= 1.0f && roi.y + roi.height <= 1.0f;
}

// Accepts depth pixel (x, y) when the mask byte under it names the detection. Without a mask
// every pixel belongs to it.
class MaskTest {
public:
    MaskTest(std::span<const std::uint8_t> mask, std::int32_t maskWidth, std::int32_t maskHeight, std::int32_t index,
             bool aligned, const ImgTransformation& depth, const ImgTransformation& detections)
        : mask(mask), maskWidth(maskWidth), maskHeight(maskHeight), index(index), aligned(aligned), depth(depth),
          detections(detections) {
        // An empty mask skips the size check, so the mask dimensions passed with it do not matter.
        if (mask.empty()) return;
        // Widened before multiplying so that large dimensions cannot overflow 32 bits. Passing
        // this check is what keeps the unchecked index in accepts inside the mask.
        const std::int64_t needed = static_cast<std::int64_t>(maskWidth) * maskHeight;
        if (maskWidth <= 0 || maskHeight <= 0 || static_cast<std::int64_t>(mask.size()) < needed) {
            throw std::runtime_error(fmt::format("Segmentation mask holds {} bytes, fewer than its size {}x{} needs.",
                                                 mask.size(), maskWidth, maskHeight));
        }
    }
    bool empty() const { return mask.empty(); }
    bool accepts(std::int64_t x, std::int64_t y) const {
        if (mask.empty()) return true;
        Point2f at(static_cast<float>(x), static_cast<float>(y), false);
        // The mask lies in the detections' image, so a depth pixel must be carried over there
        // first. When the two are aligned, the same coordinates are used for both and the remap is
        // saved.
        if (!aligned) at = depth.remapPointTo(detections, at);
        // A point that lands outside the mask takes the nearest border byte. NaN has to be
        // replaced before the clamp, because std::clamp would hand it through and the integer cast
        // would then be undefined.
        const auto column = static_cast<std::int64_t>(std::clamp(clean(at.x), 0.0f, static_cast<float>(maskWidth - 1)));
        const auto row = static_cast<std::int64_t>(std::clamp(clean(at.y), 0.0f, static_cast<float>(maskHeight - 1)));
        return mask[static_cast<std::size_t>(row * maskWidth + column)] == index;
    }

private:
    static float clean(float v) { return std::isnan(v) ? 0.0f : v; }
    std::span<const std::uint8_t> mask;
    std::int32_t maskWidth, maskHeight, index;
    bool aligned;
    // Held by reference, like the mask bytes behind the span, so both transformations must outlive
    // this object.
    const ImgTransformation& depth;
    const ImgTransformation& detections;
};

}  // namespace

DepthStats::DepthStats(std::uint32_t lowerThreshold, std::uint32_t upperThreshold, std::uint32_t reserve)
    : lowerThreshold(lowerThreshold), upperThreshold(upperThreshold) {
    // Reserves room only; the vector still starts empty and can grow past this number.
    values.reserve(reserve);
}

float DepthStats::calculateDepth(SpatialLocationCalculatorAlgorithm algorithm) {
    // With no pixels there is nothing to divide by, and min and max describe no sample. Callers
    // therefore get depth 0 for an empty or fully filtered region.
    if (count == 0) return 0.0f;
    // The sampler keeps no value list for the statistics that do not need one.
    const bool needsValues = algorithm != Algorithm::AVERAGE && algorithm != Algorithm::MIN && algorithm != Algorithm::MAX;
    // Reached when pixels were sampled for a statistic that stores none, such as AVERAGE, and MODE
    // or MEDIAN is asked for afterwards. Without it, the code below would dereference an empty
    // vector.
    if (needsValues && values.empty()) return 0.0f;
    switch (algorithm) {
        case Algorithm::AVERAGE:
            return static_cast<float>(sum) / static_cast<float>(count);
        case Algorithm::MIN:
            return static_cast<float>(min);
        case Algorithm::MAX:
            return static_cast<float>(max);
        case Algorithm::MODE: {
            // Relies on each stored value lying within min and max, which sample keeps up by
            // updating them together; otherwise the histogram index would run out of bounds. For
            // 500, 502, 502, 503 the range is 4, the bins are 1, 0, 2, 1 and the result is 500 + 2
            // = 502.
            const std::uint32_t range = max - min + 1;
            if (range <= 4096) {
                std::vector<std::uint32_t> histogram(range, 0);
                for (const auto v : values) ++histogram[v - min];
                const auto best = std::max_element(histogram.begin(), histogram.end());  // first of the highest
                return static_cast<float>(min + static_cast<std::uint32_t>(best - histogram.begin()));
            }
            // Wide ranges count runs in sorted order, which avoids a large and mostly empty
            // histogram.
            std::sort(values.begin(), values.end());
            std::uint16_t bestValue = values.front();
            std::size_t bestRun = 0;
            for (std::size_t i = 0; i < values.size();) {
                std::size_t j = i;
                while (j < values.size() && values[j] == values[i]) ++j;
                // Strictly greater, so on a tie the smallest value wins, as it does with
                // max_element in the histogram branch. Using >= here would make the result depend
                // on the width of the range.
                if (j - i > bestRun) {
                    bestRun = j - i;
                    bestValue = values[i];
                }
                i = j;
            }
            return static_cast<float>(bestValue);
        }
        case Algorithm::MEDIAN:
        default: {
            // For an even count this picks the upper of the two middle values without averaging:
            // 10, 20, 30, 40 gives index 2, so 30. nth_element places just that element correctly,
            // which is cheaper than a full sort.
            const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
            std::nth_element(values.begin(), middle, values.end());
            return static_cast<float>(*middle);
        }
    }
}

// Pinhole back-projection: the pixel's offset from the principal point, times depth, divided by
// the focal length. With focal length 800, principal point 640, pixel 720 and depth 1000, x is 80
// * 1000 / 800 = 100. The point must be in pixels of the image the intrinsics belong to, and x and
// y come out in the unit of depth. Depth 0 gives the origin.
Point3f calculateSpatialCoordinates(float depth, const ImgTransformation::Matrix3& intrinsics, const Point2f& point) {
    const float x = ((point.x - intrinsics[0][2]) * depth) / intrinsics[0][0];
    const float y = ((point.y - intrinsics[1][2]) * depth) / intrinsics[1][1];
    return Point3f{x, y, depth};
}

// Grows or shrinks around the unchanged centre and works for normalised and pixel sizes alike. A
// factor of 0.5 leaves a quarter of the area.
RotatedRect scaleRect(const RotatedRect& rectangle, float factor) {
    RotatedRect scaled = rectangle;
    scaled.size.width *= factor;
    scaled.size.height *= factor;
    return scaled;
}

// Copies the label, confidence and box, using the transformation's size as the image size for the
// box. Keypoints and the bounding box mapping are not filled in here, unlike in
// computeSpatialDetection.
SpatialImgDetection createSpatialDetection(const ImgDetection& detection, const Point3f& coordinates,
                                           const ImgTransformation& transformation) {
    SpatialImgDetection result;
    const auto [width, height] = transformation.getSize();
    result.setBoundingBox(detection.getBoundingBox(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    result.label = detection.label;
    result.labelName = detection.labelName;
    result.confidence = detection.confidence;
    result.spatialCoordinates = coordinates;
    return result;
}

SpatialKeypoint createSpatialKeypoint(const Keypoint& keypoint, const Point3f& coordinates) {
    SpatialKeypoint result;
    result.imageCoordinates = keypoint.imageCoordinates;
    result.confidence = keypoint.confidence;
    result.label = keypoint.label;
    result.labelName = keypoint.labelName;
    result.spatialCoordinates = coordinates;
    return result;
}

void computeSpatialData(const std::shared_ptr<const ImgFrame>& depthFrame,
                        const std::vector<SpatialLocationCalculatorConfigData>& configs,
                        std::vector<SpatialLocations>& results, const Logger& logger) {
    // Returns before the resize, so `results` keeps whatever the caller had in it.
    if (configs.empty()) {
        logger->debug("Empty config vector!");
        return;
    }
    if (!depthFrame->transformation.isValid()) {
        throw std::runtime_error("DepthFrame has invalid Image Transformations. Cannot get intrinsic matrix.");
    }
    const DepthView depth(*depthFrame);
    const std::uint32_t W = depth.width;
    const std::uint32_t H = depth.height;
    const auto intrinsics = depthFrame->transformation.getIntrinsicMatrix();
    // One slot per config, in the same order. An exception thrown for a later config leaves the
    // earlier slots filled.
    results.resize(configs.size());
    for (std::size_t i = 0; i < configs.size(); ++i) {
        const auto& entry = configs[i];
        const std::int32_t step = resolveStep(entry.stepSize, entry.calculationAlgorithm);
        checkStep(step, W, H);

        const Rect& roi = entry.roi;
        const bool normalized = roiNormalized(roi);
        const float limitX = normalized ? 1.0f : static_cast<float>(W);
        const float limitY = normalized ? 1.0f : static_cast<float>(H);
        if (roi.x + roi.width > limitX || roi.y + roi.height > limitY) {
            logger->error("ROI x:{} y:{} width:{} height:{} is not a valid rectangle. Out of depth map range: {}x{}", roi.x,
                          roi.y, roi.width, roi.height, limitX, limitY);
            // A region out of range is logged and gets a default entry in its slot, so the others
            // are still computed and the indices keep matching. A bad step size, in contrast,
            // throws and ends the whole call.
            results[i] = SpatialLocations{};
            continue;
        }
        float x = roi.x, y = roi.y, w = roi.width, h = roi.height;
        if (normalized) {
            // Position and size are rounded separately, so the end can pass the frame: x 0.5 and
            // width 0.5 on a 5 pixel wide frame give 3 + 3 = 6. The window then clamps the end to
            // 5.
            x = std::round(roi.x * static_cast<float>(W));
            y = std::round(roi.y * static_cast<float>(H));
            w = std::round(roi.width * static_cast<float>(W));
            h = std::round(roi.height * static_cast<float>(H));
        }
        const Window win = window(x, y, x + w, y + h, W, H);
        DepthStats stats(entry.depthThresholds.lowerThreshold, entry.depthThresholds.upperThreshold,
                         stepsOver(win.ystart, win.yend, step) * stepsOver(win.xstart, win.xend, step));
        sample(stats, depth, win, step, entry.calculationAlgorithm, everyPixel);
        // Reported whatever algorithm was chosen, since sample keeps sum and count for all of
        // them.
        const float average = stats.count == 0 ? 0.0f : static_cast<float>(stats.sum) / static_cast<float>(stats.count);
        const float z = stats.calculateDepth(entry.calculationAlgorithm);
        // Uses the centre of the requested region, not of the clamped window or of the accepted
        // pixels.
        const Point3f position = calculateSpatialCoordinates(z, intrinsics, Point2f(x + 0.5f * w, y + 0.5f * h));
        logger->trace("Calculated spatial coordinates: {} {} {}", position.x, position.y, position.z);

        SpatialLocations result;
        result.config = entry;
        result.depthAverage = average;
        result.depthMin = static_cast<std::uint16_t>(stats.min);
        result.depthMax = static_cast<std::uint16_t>(stats.max);
        result.depthAveragePixelCount = stats.count;
        result.spatialCoordinates = position;
        results[i] = result;
    }
}

// Does not call checkStep, and expects both transformations to be valid; computeSpatialDetections
// checks these before its loop. `detectionIndex` must be the byte value that marks this detection
// in the mask.
SpatialImgDetection computeSpatialDetection(const ImgFrame& depthFrame, const ImgDetection& detection,
                                            std::span<const std::uint8_t> mask,
                                            const SpatialLocationCalculatorConfig& config, std::int32_t detectionIndex,
                                            const ImgTransformation& detectionsTransformation, std::int32_t maskWidth,
                                            std::int32_t maskHeight) {
    const auto algorithm = config.globalCalculationAlgorithm;
    const std::uint32_t lower = config.globalLowerThreshold;
    const std::uint32_t upper = config.globalUpperThreshold;
    const std::int32_t radius = config.globalKeypointRadius;
    const std::int32_t step = resolveStep(config.globalStepSize, algorithm);
    const ImgTransformation& depthTransformation = depthFrame.transformation;
    const bool aligned = detectionsTransformation.isAlignedTo(depthTransformation);
    const std::uint32_t W = depthFrame.getWidth();
    const std::uint32_t H = depthFrame.getHeight();

    const RotatedRect box = detection.getBoundingBox();
    const RotatedRect scaled = scaleRect(box, config.bBoxScaleFactor);

    const auto [dw64, dh64] = detectionsTransformation.getSize();
    const auto dw = static_cast<std::uint32_t>(dw64);
    const auto dh = static_cast<std::uint32_t>(dh64);
    Rect mapping;
    if (scaled.isNormalized()) {
        // The outer rectangle of a rotated box has to be taken in pixels, because normalised axes
        // have different scales unless the image is square. The corners are then divided back, so
        // the mapping stays normalised like the box.
        const auto outer = scaled.denormalize(dw, dh).getOuterRect();
        const float x0 = outer[0] / static_cast<float>(dw), x1 = outer[2] / static_cast<float>(dw);
        const float y0 = outer[1] / static_cast<float>(dh), y1 = outer[3] / static_cast<float>(dh);
        mapping = Rect(x0, y0, x1 - x0, y1 - y0);
    } else {
        const auto outer = scaled.getOuterRect();
        mapping = Rect(outer[0], outer[1], outer[2] - outer[0], outer[3] - outer[1]);
    }

    // Sampling happens in depth frame coordinates, while the mapping computed above stays in those
    // of the detections' image.
    RotatedRect depthBox = aligned ? scaled : detectionsTransformation.remapRectTo(depthTransformation, scaled);
    if (W == 0 || H == 0) throw std::runtime_error("Width and height must be non-zero to denormalize RotatedRect");
    const DepthView depth(depthFrame);
    const MaskTest maskTest(mask, maskWidth, maskHeight, detectionIndex, aligned, depthTransformation,
                            detectionsTransformation);
    if (depthBox.isNormalized()) {
        // Must come before getOuterRect below, as the window is clamped against pixel dimensions;
        // a box left in 0 to 1 would shrink to almost nothing.
        depthBox.center = Point2f(depthBox.center.x * static_cast<float>(W), depthBox.center.y * static_cast<float>(H), false);
        depthBox.size = Size2f(depthBox.size.width * static_cast<float>(W), depthBox.size.height * static_cast<float>(H), false);
    }

    // Sampling covers the upright rectangle around the box. For a rotated box this includes
    // corners outside it, unless a mask filters them out.
    const auto outer = depthBox.getOuterRect();
    const Window win = window(outer[0], outer[1], outer[2], outer[3], W, H);
    // The hint is box area over step squared: 100 by 60 pixels at step 2 gives 1500. A rotated box
    // can supply more, in which case the vector simply grows.
    DepthStats stats(lower, upper,
                     capacityHint(static_cast<double>(depthBox.size.width) * depthBox.size.height /
                                      (static_cast<double>(step) * step),
                                  W, H));
    if (maskTest.empty()) {
        sample(stats, depth, win, step, algorithm, everyPixel);
    } else {
        sample(stats, depth, win, step, algorithm, [&](std::int64_t x, std::int64_t y) { return maskTest.accepts(x, y); });
    }

    Point2f centre(depthBox.center.x, depthBox.center.y, false);
    // The intrinsics used below are those of the detections' image, so the centre has to return to
    // that image before it is projected.
    if (!aligned) centre = depthTransformation.remapPointTo(detectionsTransformation, centre);
    const auto intrinsics = detectionsTransformation.getIntrinsicMatrix();
    const Point3f position = calculateSpatialCoordinates(stats.calculateDepth(algorithm), intrinsics, centre);

    SpatialImgDetection result;
    // The result carries the box as detected; the scale factor affects only the sampled area and
    // the mapping.
    result.setBoundingBox(box, dw, dh);
    result.label = detection.label;
    result.labelName = detection.labelName;
    result.confidence = detection.confidence;
    result.spatialCoordinates = position;

    if (config.calculateSpatialKeypoints) {
        std::vector<SpatialKeypoint> spatial;
        const auto keypoints = detection.getKeypoints();
        spatial.reserve(keypoints.size());
        // Converted to double so that squaring a large radius cannot overflow an integer.
        const double r = radius;
        for (const auto& k : keypoints) {
            // Keypoints are normalised to the detections' image: moved into the depth frame as
            // the box is, so that unaligned frames sample under the keypoint.
            Point2f inDepth(k.imageCoordinates.x, k.imageCoordinates.y, true);
            if (!aligned) inDepth = detectionsTransformation.remapPointTo(depthTransformation, inDepth);
            const float px = inDepth.x * static_cast<float>(W);
            const float py = inDepth.y * static_cast<float>(H);
            const Window square = window(px - static_cast<float>(radius), py - static_cast<float>(radius),
                                         px + static_cast<float>(radius), py + static_cast<float>(radius), W, H);
            DepthStats keypointStats(lower, upper, capacityHint(r * r, W, H));
            // Keypoints look at every pixel of their circle; the configured step size is not
            // applied here.
            for (std::int64_t y = square.ystart; y < square.yend; ++y) {
                for (std::int64_t x = square.xstart; x < square.xend; ++x) {
                    // Cuts the square down to a circle. With the keypoint at 10, 10 and radius 3,
                    // pixel 8, 8 is 2.83 away and kept, while 7, 8 is 3.61 away and skipped.
                    if (std::hypot(px - static_cast<float>(x), py - static_cast<float>(y)) > static_cast<float>(radius)) continue;
                    if (maskTest.accepts(x, y)) keypointStats.addPixel(depth.at(x, y));
                }
            }
            const float zk = keypointStats.calculateDepth(algorithm);
            Point2f at(px, py, false);
            // Same rule as for the box centre: back to the detections' image, because its
            // intrinsics do the projection.
            if (!aligned) at = depthTransformation.remapPointTo(detectionsTransformation, at);
            spatial.push_back(createSpatialKeypoint(k, calculateSpatialCoordinates(zk, intrinsics, at)));
        }
        result.setKeypoints(spatial);
    }

    SpatialLocationCalculatorConfigData boundingBoxMapping;
    // This region already includes the scale factor, and it is normalised or in pixels just as the
    // detection's box was.
    boundingBoxMapping.roi = mapping;
    boundingBoxMapping.depthThresholds.lowerThreshold = lower;
    boundingBoxMapping.depthThresholds.upperThreshold = upper;
    boundingBoxMapping.calculationAlgorithm = algorithm;
    boundingBoxMapping.stepSize = -1;
    result.boundingBoxMapping = boundingBoxMapping;
    return result;
}

void computeSpatialDetections(const ImgFrame& depthFrame, const SpatialLocationCalculatorConfig& config,
                              const ImgDetections& detections, SpatialImgDetections& output, const Logger& logger) {
    // The pointer is tested before it is dereferenced below, and all transformation checks run
    // before `output` is touched, so a failure here leaves it unchanged.
    if (!detections.transformation) {
        throw std::runtime_error("No transformation set on ImgDetections. Cannot compute spatial coordinates.");
    }
    const ImgTransformation& detectionsTransformation = *detections.transformation;
    if (!detectionsTransformation.isValid()) {
        throw std::runtime_error("ImgDetections has invalid Image Transformations. Cannot map segmentation mask to depth frame.");
    }
    if (!depthFrame.transformation.isValid()) {
        throw std::runtime_error("DepthFrame has invalid Image Transformations. Cannot map segmentation mask to depth frame.");
    }
    if (!detectionsTransformation.isAlignedTo(depthFrame.transformation)) {
        logger->warn(
            "DepthFrame and ImgDetections transformations are not aligned and processing may be slowed down due to need for "
            "remapping points. Consider using Align node beforehand.");
    }
    const std::vector<ImgDetection> list = detections.detections;
    const std::size_t n = list.size();
    output.detections.resize(n);
    // The resize has already emptied `output`, so old detections do not linger. Returning here
    // also means that the step size is not validated for an empty list.
    if (n == 0) return;
    std::span<const std::uint8_t> mask;
    // Left empty when segmentation is off, which makes MaskTest accept every pixel. The span only
    // borrows the bytes, so `detections` must stay alive and unmodified through the loop.
    if (config.useSegmentation) mask = detections.getData();
    const auto maskWidth = static_cast<std::int32_t>(detections.getSegmentationMaskWidth());
    const auto maskHeight = static_cast<std::int32_t>(detections.getSegmentationMaskHeight());
    checkStep(resolveStep(config.globalStepSize, config.globalCalculationAlgorithm), depthFrame.getWidth(),
              depthFrame.getHeight());
    for (std::size_t i = 0; i < n; ++i) {
        // The position in the list doubles as the mask value to match, so the list must not be
        // filtered or reordered before this call.
        output.detections[i] = computeSpatialDetection(depthFrame, list[i], mask, config, static_cast<std::int32_t>(i),
                                                       detectionsTransformation, maskWidth, maskHeight);
    }
}

}  // namespace tavk::utilities::SpatialUtils
