// Depth statistics and 3D positions of regions, detections and keypoints over synthetic 16-bit
// depth frames of known geometry, checked against OpenCV (cv::mean, cv::minMaxLoc, cv::calcHist
// over the same masks), std::nth_element and a direct pinhole back-projection and remap.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/CapturedLog.hpp"
#include "tavk/nn/SpatialUtils.hpp"

using namespace tavk;
namespace su = tavk::utilities::SpatialUtils;
using Algorithm = SpatialLocationCalculatorAlgorithm;
using Matrix3 = ImgTransformation::Matrix3;

namespace {

// The principal point is the exact centre of a 640 x 400 frame, so a region centred there must
// give X = Y = 0 at any depth. Elsewhere X = (u - 320) * z / 450 and Y = (v - 200) * z / 450.
const Matrix3 K640{{{450.0f, 0.0f, 320.0f}, {0.0f, 450.0f, 200.0f}, {0.0f, 0.0f, 1.0f}}};

// Calls `depth` once per pixel, row by row with x running fastest. The order matters to a callback
// that draws from a random generator, since it decides which pixel gets which number. Callbacks
// may return int; std::function narrows the result to 16 bits, so values have to stay within
// 0..65535.
std::shared_ptr<ImgFrame> depthFrame(std::uint32_t W, std::uint32_t H, const std::function<std::uint16_t(int, int)>& depth,
                                     const Matrix3& K = K640, Extrinsics extrinsics = {}) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setType(ImgFrame::Type::RAW16);
    frame->setSize(W, H);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(W) * H * 2);
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            const std::uint16_t v = depth(static_cast<int>(x), static_cast<int>(y));
            std::memcpy(bytes.data() + 2 * (static_cast<std::size_t>(y) * W + x), &v, 2);
        }
    frame->setData(std::move(bytes));
    frame->setTransformation(ImgTransformation(W, H, K, CameraModel::Perspective, {}, std::move(extrinsics)));
    return frame;
}

// The cv::Mat constructor wants a non-const pointer and only wraps the bytes. The clone gives the
// matrix its own pixels, so it stays valid after `bytes` goes out of scope and a test can't alter
// the frame through it.
cv::Mat matOf(const ImgFrame& frame) {
    const auto bytes = frame.getData();
    return cv::Mat(static_cast<int>(frame.getHeight()), static_cast<int>(frame.getWidth()), CV_16UC1,
                   const_cast<std::uint8_t*>(bytes.data()))
        .clone();
}

// The default step -1 means AUTO, which depends on the algorithm: 2 for MEDIAN, 1 for AVERAGE. The
// default lower threshold of 100 is exclusive, so holes (depth 0) never enter a statistic. Tests
// that compare against every pixel have to pass step 1.
SpatialLocationCalculatorConfigData entry(Rect roi, Algorithm algorithm, std::int32_t step = -1, std::uint32_t lower = 100,
                                          std::uint32_t upper = 65535) {
    SpatialLocationCalculatorConfigData e;
    e.roi = roi;
    e.calculationAlgorithm = algorithm;
    e.stepSize = step;
    e.depthThresholds.lowerThreshold = lower;
    e.depthThresholds.upperThreshold = upper;
    return e;
}

// Feeds the values through the accumulator one at a time, as a region scan would. Because the
// lower bound is exclusive, a 0 in the list would be dropped even with the default `lower` of 0;
// the cases below therefore use values from 1 up.
float statistic(std::vector<std::uint16_t> values, Algorithm algorithm, std::uint32_t lower = 0, std::uint32_t upper = 65535) {
    su::DepthStats stats(lower, upper, 0);
    for (const auto v : values) stats.addPixel(v);
    return stats.calculateDepth(algorithm);
}

TEST(DepthStats, ThresholdsAndStatistics) {
    su::DepthStats stats(100, 65535, 4);
    for (const std::uint16_t v : {100, 101, 65534, 65535, 0}) stats.addPixel(v);
    // Of the five values, 100 and 65535 sit on the thresholds and 0 lies below them, which leaves
    // 101 and 65534. Minimum, maximum and sum must reflect those two alone.
    EXPECT_EQ(stats.count, 2u);  // both thresholds are exclusive
    EXPECT_EQ(stats.min, 101u);
    EXPECT_EQ(stats.max, 65534u);
    EXPECT_EQ(stats.sum, 101.0 + 65534.0);

    struct Case {
        std::vector<std::uint16_t> values;
        Algorithm algorithm;
        float expected;
    };
    // MEDIAN takes the element at index n / 2 of the sorted values: for {1, 2, 3, 4} that is index
    // 2, so 3, with no averaging of the two middle ones. The tie rule of MODE is tested on both of
    // its paths, since 9000 - 1000 exceeds 4096 and 7 - 5 does not. An empty list yields 0 rather
    // than a division by zero.
    const std::vector<Case> cases{
        {{5, 5, 7, 7}, Algorithm::MODE, 5.0f},                       // tie: the smaller value
        {{1000, 1000, 9000, 9000, 9000}, Algorithm::MODE, 9000.0f},  // range above 4096: sorted runs
        {{9000, 1000, 9000, 1000}, Algorithm::MODE, 1000.0f},
        {{1, 2, 3, 4}, Algorithm::MEDIAN, 3.0f},  // the upper middle value
        {{3, 1, 2}, Algorithm::MEDIAN, 2.0f},
        {{2, 4, 9}, Algorithm::AVERAGE, 5.0f},
        {{2, 4, 9}, Algorithm::MIN, 2.0f},
        {{2, 4, 9}, Algorithm::MAX, 9.0f},
        {{}, Algorithm::AVERAGE, 0.0f},
        {{}, Algorithm::MEDIAN, 0.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(statistic(c.values, c.algorithm), c.expected) << static_cast<int>(c.algorithm);
}

// ---- regions of interest ----

class Regions : public testing::Test {
protected:
    // Starts from an empty result list, so r[i] belongs to entries[i] and nothing carries over
    // from an earlier call. Exceptions pass through to the test.
    std::vector<SpatialLocations> run(const std::shared_ptr<ImgFrame>& frame, const std::vector<SpatialLocationCalculatorConfigData>& entries) {
        std::vector<SpatialLocations> results;
        su::computeSpatialData(frame, entries, results, log.logger);
        return results;
    }
    // GoogleTest constructs a new fixture for each test, so the message counts checked in one test
    // can't include lines logged by another.
    test::CapturedLog log;
};

TEST_F(Regions, StepsAndTheNormalisedExample) {
    // 1000 where both x and y are even, 3000 elsewhere: AUTO step 2 of MEDIAN sees only the
    // even grid, AVERAGE (step 1) every pixel.
    const auto frame = depthFrame(640, 400, [](int x, int y) { return (x % 2 == 0 && y % 2 == 0) ? 1000 : 3000; });
    // The rectangle carries no flag, yet all its values fit in [0, 1], so it is read as
    // normalised: 0.25 * 640 = 160 and 0.25 * 400 = 100. Both starts are even, which puts the
    // samples of step 2 exactly on the pixels holding 1000.
    const Rect quarter(0.25f, 0.25f, 0.5f, 0.5f);  // x 160..479, y 100..299
    const auto r = run(frame, {entry(quarter, Algorithm::MEDIAN), entry(quarter, Algorithm::AVERAGE), entry(quarter, Algorithm::AVERAGE, 1)});
    EXPECT_EQ(r[0].depthAveragePixelCount, 160u * 100u);
    EXPECT_EQ(r[0].spatialCoordinates.z, 1000.0f);
    EXPECT_EQ(r[1].depthAveragePixelCount, 320u * 200u);
    // One pixel in four holds 1000 and three hold 3000, so the mean is (1000 + 3 * 3000) / 4 =
    // 2500. A scan that skipped pixels would shift this ratio.
    EXPECT_EQ(r[1].spatialCoordinates.z, 2500.0f);
    // The centre (320, 200) is the principal point.
    EXPECT_EQ(r[2].spatialCoordinates.x, 0.0f);
    EXPECT_EQ(r[2].spatialCoordinates.y, 0.0f);
    // The statistic is delivered as Z; the result keeps the entry as given.
    EXPECT_EQ(r[1].depthAverage, 2500.0f);
    // An AVERAGE entry leaves the mode at 0, while minimum and maximum are filled in as well,
    // since the accumulator tracks them for every accepted pixel.
    EXPECT_EQ(r[1].depthMode, 0.0f);
    EXPECT_EQ(r[1].depthMin, 1000);
    EXPECT_EQ(r[1].depthMax, 3000);
    // Scaling to pixels happens on a working value: the echoed ROI still reads 0.25, not 160, and
    // its flag is still unset.
    EXPECT_EQ(r[0].config.roi.x, 0.25f);
    EXPECT_FALSE(r[0].config.roi.hasNormalized);
}

TEST_F(Regions, StepLimitsAndBadSteps) {
    const auto frame = depthFrame(640, 400, [](int, int) { return 1500; });
    const Rect roi(10, 10, 50, 50);
    // The smaller side sets the limit: 400 / 2 = 200, so 199 is the largest step allowed even
    // though half the width is 320. With step 199 the 50 x 50 region still yields one sample, its
    // first pixel.
    EXPECT_NO_THROW(run(frame, {entry(roi, Algorithm::AVERAGE, 199)}));
    try {
        run(frame, {entry(roi, Algorithm::AVERAGE, 200)});
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "Step size 200 is too large for depth frame size 640x400. It must be less than half of the depth frame dimensions.");
    }
    // A step of 0 would never advance, one below -1 would walk backwards.
    for (const std::int32_t bad : {0, -2, -100}) {
        EXPECT_THROW(run(frame, {entry(roi, Algorithm::AVERAGE, bad)}), std::invalid_argument) << bad;
    }
}

TEST_F(Regions, OutOfRangeRoisGetADefaultResultAndTheRestGoesOn) {
    const auto frame = depthFrame(640, 400, [](int, int) { return 1500; });
    // (0.5, 0.5, 0.6, 0.2) has no flag and does not fit in [0, 1]: a pixel rectangle, accepted.
    const auto r = run(frame, {entry(Rect(600, 10, 100, 10), Algorithm::AVERAGE), entry(Rect(0.5f, 0.5f, 0.6f, 0.2f), Algorithm::AVERAGE, 1),
                               entry(Rect(0.9f, 0.1f, 0.2f, 0.1f, true), Algorithm::AVERAGE)});
    // A refused entry still occupies its slot. Callers can therefore pair results with entries by
    // index, which would break if refused ones were skipped.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(log.count(spdlog::level::err, "ROI x:600 y:10 width:100 height:10 is not a valid rectangle. Out of depth map range: 640x400"), 1u);
    EXPECT_EQ(r[0].depthAveragePixelCount, 0u);
    EXPECT_EQ(r[0].config.roi.width, 0.0f);  // a default entry, not the refused one
    EXPECT_EQ(r[0].config.calculationAlgorithm, Algorithm::MEDIAN);
    EXPECT_EQ(r[1].config.roi.width, 0.6f);  // pixels 0.5 to 1.1 wide and 0.2 high: no whole row
    // For a flagged rectangle the error names 1x1 as the range, because the test is made in
    // normalised units. The total of two errors below shows that the second entry was accepted
    // silently.
    EXPECT_EQ(log.count(spdlog::level::err, "Out of depth map range: 1x1"), 1u);
    EXPECT_EQ(log.count(spdlog::level::err), 2u);
    EXPECT_EQ(r[2].spatialCoordinates.z, 0.0f);
}

TEST_F(Regions, EmptyListsInvalidFramesAndShortPayloads) {
    auto frame = depthFrame(64, 40, [](int, int) { return 0; });
    // The list is filled beforehand so that the test can tell "left alone" from "cleared": with no
    // entries the call returns before touching the results, and old values survive.
    std::vector<SpatialLocations> results(2);
    results[0].depthAverage = 7.0f;
    su::computeSpatialData(frame, {}, results, log.logger);
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].depthAverage, 7.0f);
    EXPECT_EQ(log.count(spdlog::level::debug, "Empty config vector!"), 1u);

    // Nothing accepted: depth 0 and the accumulator's start values.
    const auto r = run(frame, {entry(Rect(0, 0, 10, 10), Algorithm::AVERAGE)});
    // Every pixel is 0 and falls under the lower threshold of 100. The minimum then stays above
    // the maximum (65535 against 0), which is how a reader of the result can recognise a region
    // without accepted pixels, next to a pixel count of 0.
    EXPECT_EQ(r[0].depthMin, 65535);
    EXPECT_EQ(r[0].depthMax, 0);
    EXPECT_EQ(r[0].spatialCoordinates.z, 0.0f);

    // A default-constructed transformation carries no calibration to back-project with, so the
    // call must throw instead of returning coordinates.
    frame->transformation = ImgTransformation();
    EXPECT_THROW(run(frame, {entry(Rect(0, 0, 10, 10), Algorithm::AVERAGE)}), std::runtime_error);

    // A payload shorter than width × height depth values is refused, not read past its end.
    auto shortFrame = depthFrame(64, 40, [](int, int) { return 500; });
    // One depth value short: 64 * 40 * 2 - 2 = 5118 bytes. The 10 x 10 region lies well inside the
    // bytes that are there, so the refusal shows that the payload is measured against the whole
    // frame and not against the region.
    shortFrame->setData(std::vector<std::uint8_t>(64 * 40 * 2 - 2, 0));
    try {
        run(shortFrame, {entry(Rect(0, 0, 10, 10), Algorithm::AVERAGE)});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Depth frame payload holds 5118 bytes, fewer than the 5120 bytes of 64x40 16-bit depth values.");
    }
}

// Random regions over random depth (holes, values at the thresholds), each statistic against
// its OpenCV or standard-library reference over the same pixels and mask.
TEST_F(Regions, RandomRegionsMatchOpenCvReferences) {
    // A fixed seed makes each run draw the same frames and regions, so a failure can be repeated.
    // Drawing more or fewer numbers anywhere changes every later trial.
    std::mt19937 random(1234);
    for (const int spread : {12000, 3000}) {  // wide range: MODE sorts; narrow: MODE histogram
        std::uniform_int_distribution<int> value(0, spread);
        const std::uint32_t lower = 300, upper = 2900;
        // Ordinary pixels fall in 500..2899, strictly between the thresholds 300 and 2900. Only
        // the holes and the pixels placed on a threshold are rejected, and those must vanish from
        // the count as well as from each statistic.
        const auto frame = depthFrame(640, 400, [&](int x, int y) {
            if ((x * 7 + y * 13) % 97 == 0) return std::uint16_t{0};                      // holes
            if ((x + y) % 101 == 0) return static_cast<std::uint16_t>(x % 2 ? lower : upper);  // exactly at a threshold
            return static_cast<std::uint16_t>(500 + value(random) % 2400);
        });
        const cv::Mat depth = matOf(*frame);
        std::uniform_int_distribution<int> px(0, 600), py(0, 360), size(1, 200);
        for (int trial = 0; trial < 40; ++trial) {
            const int x = px(random), y = py(random);
            // Clamping keeps the rectangle inside the frame; otherwise OpenCV would throw on the
            // sub-matrix and the calculator would refuse the region. Since x is at most 600 and y
            // at most 360, a clamped side is still at least 40 pixels.
            const int w = std::min(size(random), 640 - x), h = std::min(size(random), 400 - y);
            const cv::Mat roi = depth(cv::Rect(x, y, w, h));
            // Strict comparisons on both sides reproduce the exclusive thresholds. With >= or <=
            // the pixels at exactly 300 or 2900 would enter the references and every comparison
            // below would drift.
            const cv::Mat mask = (roi > lower) & (roi < upper);
            std::vector<std::uint16_t> accepted;
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    if (mask.at<std::uint8_t>(r, c)) accepted.push_back(roi.at<std::uint16_t>(r, c));
            // A tiny region can consist of nothing but holes or threshold pixels. There is then no
            // reference minimum or mode, and the median index would point past the end of an empty
            // vector.
            if (accepted.empty()) continue;
            double lo = 0, hi = 0;
            cv::minMaxLoc(roi, &lo, &hi, nullptr, nullptr, mask);
            cv::Mat hist;
            const int bins = 65536;
            const float range[] = {0.0f, 65536.0f};
            const float* ranges[] = {range};
            const int channels[] = {0};
            // One bin per possible depth makes the bin's row equal to the depth itself, so
            // `modeAt.y` can be compared directly. The upper end of an OpenCV range is exclusive,
            // hence 65536 to include 65535.
            cv::calcHist(&roi, 1, channels, mask, hist, 1, &bins, ranges);
            cv::Point modeAt;
            cv::minMaxLoc(hist, nullptr, nullptr, nullptr, &modeAt);  // first maximum: the smallest value
            auto median = accepted;
            std::nth_element(median.begin(), median.begin() + median.size() / 2, median.end());

            // The explicit false matters for small regions at the origin: unflagged, the rectangle
            // (0, 0, 1, 1) would fit in [0, 1] and be read as the whole frame instead of a single
            // pixel.
            const Rect pixels(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h), false);
            const auto r = run(frame, {entry(pixels, Algorithm::AVERAGE, 1, lower, upper), entry(pixels, Algorithm::MIN, 1, lower, upper),
                                       entry(pixels, Algorithm::MAX, 1, lower, upper), entry(pixels, Algorithm::MODE, 1, lower, upper),
                                       entry(pixels, Algorithm::MEDIAN, 1, lower, upper)});
            const double mean = cv::mean(roi, mask)[0];
            // The tolerance is relative because the result is a float while OpenCV averages in
            // double: at a mean of 2000 it allows 0.02. The other statistics pick an existing
            // depth value, which a float holds exactly, so they are compared for equality.
            EXPECT_NEAR(r[0].spatialCoordinates.z, mean, mean * 1e-5);
            EXPECT_EQ(r[0].depthAveragePixelCount, static_cast<std::uint32_t>(cv::countNonZero(mask)));
            EXPECT_EQ(r[1].spatialCoordinates.z, static_cast<float>(lo));
            EXPECT_EQ(r[2].spatialCoordinates.z, static_cast<float>(hi));
            EXPECT_EQ(r[1].depthMin, static_cast<std::uint16_t>(lo));
            EXPECT_EQ(r[3].spatialCoordinates.z, static_cast<float>(modeAt.y)) << "mode, spread " << spread;
            EXPECT_EQ(r[4].spatialCoordinates.z, static_cast<float>(median[median.size() / 2]));
            // Direct pinhole back-projection of the region's centre.
            for (const auto& result : r) {
                const double z = result.spatialCoordinates.z;
                // The centre is x + w / 2 without rounding, so a region one pixel wide at column
                // 10 is projected from 10.5. The absolute part of the tolerance carries the check
                // where the centre lies near the principal point and X or Y approaches 0.
                const double X = (x + 0.5 * w - 320.0) * z / 450.0;
                const double Y = (y + 0.5 * h - 200.0) * z / 450.0;
                EXPECT_NEAR(result.spatialCoordinates.x, X, 1e-3 * std::abs(X) + 1e-2);
                EXPECT_NEAR(result.spatialCoordinates.y, Y, 1e-3 * std::abs(Y) + 1e-2);
            }
        }
    }
}

// ---- detections ----

ImgDetection detectionAt(float cx, float cy, float w, float h, float angle = 0.0f, bool normalized = true) {
    // The flag applies to centre and size together, so a call has to give both in the same unit.
    // Label, name and confidence are fixed values that a test can look for in the output to see
    // that they were carried over.
    ImgDetection d;
    d.setBoundingBox(RotatedRect(Point2f(cx, cy, normalized), Size2f(w, h, normalized), angle));
    d.label = 3;
    d.labelName = "cup";
    d.confidence = 0.8f;
    return d;
}

// Tests change `config` between calls to `run`, which hands over its current state each time; a
// setting therefore stays in force for later calls in the same test until it is changed back.
class Detections : public testing::Test {
protected:
    Detections() {
        // Step 1 samples every pixel whatever the algorithm, so the expected values don't depend
        // on the AUTO choice.
        config.globalStepSize = 1;
        config.globalCalculationAlgorithm = Algorithm::AVERAGE;
    }
    SpatialImgDetections run(const ImgFrame& frame, const ImgDetections& detections) {
        SpatialImgDetections out;
        su::computeSpatialDetections(frame, config, detections, out, log.logger);
        return out;
    }
    // Giving the detections the frame's own transformation means boxes and depth share one
    // calibration. No remap is then needed, and box coordinates can be read directly as depth
    // pixels.
    static ImgDetections aligned(const ImgFrame& frame, std::vector<ImgDetection> list) {
        ImgDetections d;
        d.detections = std::move(list);
        d.transformation = frame.transformation;
        return d;
    }
    SpatialLocationCalculatorConfig config;
    test::CapturedLog log;
};

TEST_F(Detections, BoxesSampleTheirOuterRectangleOnly) {
    // A plane at 2000 inside x 100..199, y 50..149; 9000 on one pixel outside the 45° box but
    // inside its outer rectangle; 4000 elsewhere.
    const auto frame = depthFrame(640, 400, [](int x, int y) {
        if (x == 101 && y == 51) return 9000;
        return (x >= 100 && x < 200 && y >= 50 && y < 150) ? 2000 : 4000;
    });
    auto square = detectionAt(150, 100, 100, 100, 0.0f, false);
    // A square of side 100 / sqrt(2) turned by 45° has corners 50 pixels from its centre along
    // each axis, so its outer rectangle is the same 100..200 by 50..150 as that of the upright
    // square.
    const float side = 100.0f / std::sqrt(2.0f);
    auto turned = detectionAt(150, 100, side, side, 45.0f, false);
    config.globalCalculationAlgorithm = Algorithm::MAX;
    auto out = run(*frame, aligned(*frame, {square, turned}));
    ASSERT_EQ(out.detections.size(), 2u);
    // Pixel (101, 51) is 49 + 49 = 98 away from the centre in |dx| + |dy|, while the turned box
    // reaches only 50. Finding 9000 thus shows that rotation widens the region to its outer
    // rectangle and doesn't cut corners off.
    EXPECT_EQ(out.detections[1].spatialCoordinates.z, 9000.0f);  // the corner pixel is sampled
    // One pixel of 9000 among 10000 can't move the median, so the plane's 2000 comes out and X, Y
    // follow from the box centre: (150 - 320) * 2000 / 450 is about -755.6.
    config.globalCalculationAlgorithm = Algorithm::MEDIAN;
    out = run(*frame, aligned(*frame, {square}));
    const auto& d = out.detections[0];
    EXPECT_EQ(d.spatialCoordinates.z, 2000.0f);
    EXPECT_NEAR(d.spatialCoordinates.x, (150.0 - 320.0) * 2000.0 / 450.0, 1e-2);
    EXPECT_NEAR(d.spatialCoordinates.y, (100.0 - 200.0) * 2000.0 / 450.0, 1e-2);
    EXPECT_EQ(d.label, 3u);
    EXPECT_EQ(d.labelName, "cup");
    EXPECT_EQ(d.confidence, 0.8f);
    EXPECT_EQ(d.boundingBoxMapping.roi.x, 100.0f);
    EXPECT_EQ(d.boundingBoxMapping.roi.width, 100.0f);
    EXPECT_EQ(d.boundingBoxMapping.calculationAlgorithm, Algorithm::MEDIAN);
    // The mapping reports the algorithm in use but keeps -1 as its step, although the global step
    // is 1. Code reading the mapping can't take the sampling step from it.
    EXPECT_EQ(d.boundingBoxMapping.stepSize, -1);
    EXPECT_EQ(log.count(spdlog::level::warn), 0u);
}

TEST_F(Detections, SegmentationMaskChoosesPixels) {
    // Two detections share one box; the mask gives the left half to 0 and the right to 1.
    const auto frame = depthFrame(640, 400, [](int x, int) { return x < 320 ? 1000 : 3000; });
    auto detections = aligned(*frame, {detectionAt(0.5f, 0.5f, 0.5f, 0.5f), detectionAt(0.5f, 0.5f, 0.5f, 0.5f)});
    std::vector<std::uint8_t> mask(640 * 400);
    // A mask byte holds the index of the detection that owns the pixel. The box spans columns
    // 160..479, so each detection owns 160 of them, all at a single depth.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) mask[static_cast<std::size_t>(y * 640 + x)] = x < 320 ? 0 : 1;
    detections.setSegmentationMask(mask, 640, 400);
    auto out = run(*frame, detections);
    EXPECT_EQ(out.detections[0].spatialCoordinates.z, 1000.0f);
    EXPECT_EQ(out.detections[1].spatialCoordinates.z, 3000.0f);
    config.useSegmentation = false;
    out = run(*frame, detections);
    // With segmentation off both halves count equally: (1000 + 3000) / 2 = 2000. The same number
    // later shows that a missing mask falls back to the whole box.
    EXPECT_EQ(out.detections[0].spatialCoordinates.z, 2000.0f);
    // Detections without mask bytes sample the whole box even with segmentation on.
    config.useSegmentation = true;
    out = run(*frame, aligned(*frame, {detectionAt(0.5f, 0.5f, 0.5f, 0.5f)}));
    EXPECT_EQ(out.detections[0].spatialCoordinates.z, 2000.0f);
    // A mask shorter than its declared size is refused, not read past its end.
    detections.setData(std::vector<std::uint8_t>(640 * 399, 0));
    try {
        run(*frame, detections);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Segmentation mask holds 255360 bytes, fewer than its size 640x400 needs.");
    }
}

TEST_F(Detections, KeypointRadiusWindow) {
    // 2000 on the disc of radius 10 around (320, 200), 3000 on the rest of its square.
    const auto frame = depthFrame(640, 400, [](int x, int y) { return std::hypot(320.0f - x, 200.0f - y) <= 10.0f ? 2000 : 3000; });
    auto d = detectionAt(0.5f, 0.5f, 0.2f, 0.2f);
    d.setKeypoints(std::vector<Keypoint>{Keypoint{Point3f{0.5f, 0.5f, 0.0f}, 0.7f, 2, "nose"}});
    config.globalKeypointRadius = 10;
    // MAX is the telling case: a single pixel from a corner of the window's square would raise it
    // to 3000. MIN alone would give 2000 for a square window too.
    for (const auto algorithm : {Algorithm::MAX, Algorithm::MIN}) {
        config.globalCalculationAlgorithm = algorithm;
        const auto out = run(*frame, aligned(*frame, {d}));
        const auto keypoints = out.detections[0].getKeypoints();
        ASSERT_EQ(keypoints.size(), 1u);
        EXPECT_EQ(keypoints[0].spatialCoordinates.z, 2000.0f);
        EXPECT_EQ(keypoints[0].spatialCoordinates.x, 0.0f);
        EXPECT_EQ(keypoints[0].labelName, "nose");
        EXPECT_EQ(keypoints[0].confidence, 0.7f);
        EXPECT_EQ(keypoints[0].imageCoordinates.x, 0.5f);
    }
    // The input still carries its keypoint; with the switch off the output's optional stays empty
    // rather than holding keypoints without a position.
    config.calculateSpatialKeypoints = false;
    EXPECT_FALSE(run(*frame, aligned(*frame, {d})).detections[0].keypoints.has_value());
}

TEST_F(Detections, ChecksAndEmptyLists) {
    const auto frame = depthFrame(640, 400, [](int, int) { return 1500; });
    config.globalStepSize = 200;
    // Step 200 is too large for a height of 400, yet an empty list returns normally. The same
    // configuration throws as soon as there is one detection to sample.
    EXPECT_TRUE(run(*frame, aligned(*frame, {})).detections.empty());  // no step test without detections
    EXPECT_THROW(run(*frame, aligned(*frame, {detectionAt(0.5f, 0.5f, 0.1f, 0.1f)})), std::invalid_argument);
    config.globalStepSize = 0;
    EXPECT_THROW(run(*frame, aligned(*frame, {detectionAt(0.5f, 0.5f, 0.1f, 0.1f)})), std::invalid_argument);
    // Restores a valid step, so that the exceptions expected below can only come from the missing
    // or empty transformation.
    config.globalStepSize = 1;
    ImgDetections bare;
    bare.detections = {detectionAt(0.5f, 0.5f, 0.1f, 0.1f)};
    try {
        run(*frame, bare);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No transformation set on ImgDetections. Cannot compute spatial coordinates.");
    }
    bare.transformation = ImgTransformation();
    EXPECT_THROW(run(*frame, bare), std::runtime_error);
}

// Detections from a 1280 × 800 camera (CAM_A) on the depth of a 640 × 400 camera (CAM_B)
// turned 3° about y: the sampled region and the keypoint window follow a direct remap through
// the two intrinsics and the rotation.
TEST_F(Detections, UnalignedDepthFollowsTheCalibration) {
    const Matrix3 Ka{{{900.0f, 0.0f, 640.0f}, {0.0f, 900.0f, 400.0f}, {0.0f, 0.0f, 1.0f}}};
    const Matrix3 Kb{{{450.0f, 0.0f, 330.0f}, {0.0f, 450.0f, 195.0f}, {0.0f, 0.0f, 1.0f}}};
    const double angle = 3.0 * M_PI / 180.0;
    // Row-major rotation from the depth camera to CAM_A. The two intrinsics differ in scale and in
    // principal point as well, so a remap that dropped any one of these parts would miss the
    // expected bounds.
    const std::vector<std::vector<float>> R{{static_cast<float>(std::cos(angle)), 0.0f, static_cast<float>(std::sin(angle))},
                                            {0.0f, 1.0f, 0.0f},
                                            {static_cast<float>(-std::sin(angle)), 0.0f, static_cast<float>(std::cos(angle))}};
    const Extrinsics depthToA(R, Point3f{-7.5f, 0.0f, 0.0f}, CameraBoardSocket::CAM_A);
    // Both transformations end at CAM_A, one through the rotation and one through the identity,
    // which gives the two cameras a common reference to be related by.
    const Extrinsics aToA({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, Point3f{0, 0, 0}, CameraBoardSocket::CAM_A);
    // Direct remap of a CAM_A pixel into CAM_B: ray, rotation B <- A (R transposed), projection.
    auto remap = [&](double u, double v) {
        const double ray[3] = {(u - 640.0) / 900.0, (v - 400.0) / 900.0, 1.0};
        double q[3];
        // Reading R by column applies its transpose, the inverse of a rotation. For CAM_A's centre
        // the ray is (0, 0, 1), and the column becomes 330 - 450 * tan 3°, about 306.4. The
        // translation is left out, so the expected position doesn't depend on depth.
        for (int i = 0; i < 3; ++i) q[i] = R[0][i] * ray[0] + R[1][i] * ray[1] + R[2][i] * ray[2];
        return std::array<double, 2>{450.0 * q[0] / q[2] + 330.0, 450.0 * q[1] / q[2] + 195.0};
    };
    // Depth that encodes its own column (or row), so MIN and MAX give the sampled bounds.
    const auto byColumn = depthFrame(640, 400, [](int x, int) { return 1000 + x; }, Kb, depthToA);
    const auto byRow = depthFrame(640, 400, [](int, int y) { return 1000 + y; }, Kb, depthToA);

    ImgDetections detections;
    detections.transformation = ImgTransformation(1280, 800, Ka, CameraModel::Perspective, {}, aToA);
    auto d = detectionAt(0.3f, 0.6f, 0.2f, 0.25f);  // pixels x 256..512, y 380..580 in CAM_A
    d.setKeypoints(std::vector<Keypoint>{Keypoint{Point3f{0.7f, 0.2f, 0.0f}, 0.9f, 0, ""}});
    detections.detections = {d};
    config.globalKeypointRadius = 3;

    // Returns the extreme of the box first and that of the keypoint window second, with the 1000
    // offset removed so both read as column or row numbers. It overwrites the configured
    // algorithm, so later code has to set its own.
    auto bounds = [&](const std::shared_ptr<ImgFrame>& frame, Algorithm algorithm) {
        config.globalCalculationAlgorithm = algorithm;
        const auto out = run(*frame, detections);
        return std::pair<float, float>{out.detections[0].spatialCoordinates.z - 1000.0f,
                                       out.detections[0].getKeypoints().at(0).spatialCoordinates.z - 1000.0f};
    };
    double xs[4], ys[4];
    const double corners[4][2] = {{256, 380}, {512, 380}, {512, 580}, {256, 580}};
    for (int i = 0; i < 4; ++i) {
        const auto p = remap(corners[i][0], corners[i][1]);
        xs[i] = p[0];
        ys[i] = p[1];
    }
    // The rotation turns the box into a quadrilateral that is no longer upright. The extremes over
    // its four corners give the upright rectangle that the calculator is expected to sample.
    const double left = *std::min_element(xs, xs + 4), right = *std::max_element(xs, xs + 4);
    const double top = *std::min_element(ys, ys + 4), bottom = *std::max_element(ys, ys + 4);
    const auto key = remap(0.7 * 1280, 0.2 * 800);

    const auto [minX, keyMinX] = bounds(byColumn, Algorithm::MIN);
    const auto [maxX, keyMaxX] = bounds(byColumn, Algorithm::MAX);
    const auto [minY, keyMinY] = bounds(byRow, Algorithm::MIN);
    const auto [maxY, keyMaxY] = bounds(byRow, Algorithm::MAX);
    EXPECT_NEAR(minX, left, 2.0);
    // The largest sampled column is a pixel index, while `right` is an edge one pixel further on;
    // adding 1 puts both on the same scale before the 2 pixel tolerance for rounding applies.
    EXPECT_NEAR(maxX + 1.0, right, 2.0);
    EXPECT_NEAR(minY, top, 2.0);
    EXPECT_NEAR(maxY + 1.0, bottom, 2.0);
    // The keypoint's window of radius 3 sits around its remapped position.
    EXPECT_NEAR((keyMinX + keyMaxX) / 2.0, key[0], 1.0);
    EXPECT_NEAR((keyMinY + keyMaxY) / 2.0, key[1], 1.0);
    // A radius of 3 spans at most 6 between the first and last column. Rounding of the remapped
    // centre may cost a column on either side, hence the lower limit of 4.
    EXPECT_GE(keyMaxX - keyMinX, 4.0f);
    EXPECT_LE(keyMaxX - keyMinX, 6.0f);
    EXPECT_GE(log.count(spdlog::level::warn, "are not aligned"), 1u);

    // 3D: back-projected with CAM_A's intrinsics at the position mapped back into CAM_A.
    config.globalCalculationAlgorithm = Algorithm::MEDIAN;
    const auto out = run(*byColumn, detections);
    const auto& spatial = out.detections[0];
    const double z = spatial.spatialCoordinates.z;
    // The box centre in CAM_A is (0.3 * 1280, 0.6 * 800) = (384, 480). The tolerance 3 * z / 900
    // is three CAM_A pixels expressed at depth z, which leaves room for rounding on the way into
    // the depth frame and back. The keypoint, at (896, 160), is allowed one pixel.
    EXPECT_NEAR(spatial.spatialCoordinates.x, (384.0 - 640.0) * z / 900.0, 3.0 * z / 900.0);
    EXPECT_NEAR(spatial.spatialCoordinates.y, (480.0 - 400.0) * z / 900.0, 3.0 * z / 900.0);
    const auto kp = spatial.getKeypoints().at(0);
    const double zk = kp.spatialCoordinates.z;
    EXPECT_NEAR(kp.spatialCoordinates.x, (896.0 - 640.0) * zk / 900.0, 1.0 * zk / 900.0);
    EXPECT_NEAR(kp.spatialCoordinates.y, (160.0 - 400.0) * zk / 900.0, 1.0 * zk / 900.0);
}

}  // namespace
