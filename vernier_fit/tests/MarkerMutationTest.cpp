// Mutation run: images and arguments bent in every way the boundary allows (sizes that lie,
// crops to nothing, flipped bytes, odd specs, broken detections) must give codes, exceptions
// of the documented kinds or sane results; run under the sanitizers it shows memory safety.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "MarkerTestSupport.hpp"

namespace vrnf {
namespace {

using namespace test;

/// A 320 x 200 scene with a ring marker and an ArUco marker in it.
cv::Mat baseScene() {
    // At this focal length the ring's outer radius is about 260 * 0.1 / 0.8 = 32 pixels and the
    // ArUco side about 260 * 0.2 / 0.9 = 58, before the turn, so both stay readable in a small
    // image.
    const View view = makeView({320, 200}, 260);
    const RingTexture ring = ringTexture(2, 40);
    const ArucoTexture aruco = arucoTexture(cv::aruco::DICT_4X4_50, 3, 10);
    const std::vector<Placement> placements{placeRing(view, ring, 0.1, {90, 100}, 0.8, 0.3),
                                            placeAruco(view, aruco, 0.2, {230, 100}, 0.9, -0.2)};
    return degrade(renderPlanar(view, placements, noiseBackground(view.size, 9)), 0.6, 2);
}

// Checks what must hold for any returned detection, however damaged the input was; an empty list
// passes.
void expectSane(const std::vector<MarkerDetection>& found, MarkerType type, const ImageData& image) {
    for(const auto& d : found) {
        EXPECT_TRUE(std::isfinite(d.center.x) && std::isfinite(d.center.y));
        if(type == MarkerType::NORVANE) {
            EXPECT_GE(d.id, 0);
            EXPECT_LE(d.id, 5);
            EXPECT_EQ(d.corners.size(), 4u);
            EXPECT_EQ(d.outerEdge.size(), 24u);
            EXPECT_EQ(d.innerEdge.size(), 24u);
        } else {
            // No upper limit here, since the largest ArUco id depends on the dictionary drawn for
            // the round.
            EXPECT_GE(d.id, 0);
            EXPECT_EQ(d.corners.size(), 4u);
        }
        for(const auto& p : d.corners) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        // Deliberately loose, as a centre may fall outside a cropped image: a width of 320 allows
        // -640 to 960. The double factor keeps the unsigned width from wrapping.
        EXPECT_GT(d.center.x, -2.0 * image.width);
        EXPECT_LT(d.center.x, 3.0 * image.width);
    }
}

TEST(MarkerMutation, ImagesAndSpecs) {
    const cv::Mat base = baseScene();
    // The fixed seed makes a failing round repeatable. Adding or removing a draw changes all
    // rounds after it.
    cv::RNG rng(0x5eed);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double minRadii[] = {6.0, 0.0, -4.0, nan, 1e9, std::numeric_limits<double>::infinity(), 2.5};
    int detections = 0;
    for(int round = 0; round < 160; ++round) {
        // This shares pixels with the base scene, so each step below that writes must clone first
        // or later rounds would start from a damaged scene.
        cv::Mat grey = base;
        // Crops down to a single pixel row or column.
        if(rng.uniform(0, 3) == 0) {
            const int x = rng.uniform(0, base.cols - 1);
            const int y = rng.uniform(0, base.rows - 1);
            // The upper bound of uniform is exclusive, so x + w never passes the last column: x =
            // 300 of 320 allows widths 1 to 20.
            const int w = rng.uniform(1, base.cols - x + 1);
            const int h = rng.uniform(1, base.rows - y + 1);
            grey = base(cv::Rect(x, y, w, h)).clone();
        }
        if(rng.uniform(0, 3) == 0) {
            grey = grey.clone();
            for(int flips = rng.uniform(1, 400); flips > 0; --flips) {
                grey.at<uint8_t>(rng.uniform(0, grey.rows), rng.uniform(0, grey.cols)) =
                    static_cast<uint8_t>(rng.uniform(0, 256));
            }
        }
        if(rng.uniform(0, 5) == 0) grey = grey.clone().setTo(rng.uniform(0, 256));
        cv::Mat input = grey;
        if(rng.uniform(0, 3) == 0) cv::cvtColor(grey, input, cv::COLOR_GRAY2BGR);
        ImageData image = toImageData(input);
        bool lies = false;
        // Up to here the image describes itself correctly. Values 6 and 7 leave it so, which keeps
        // about a quarter of the rounds for the detectors.
        switch(rng.uniform(0, 8)) {
            case 0: image.width += static_cast<uint32_t>(rng.uniform(1, 5)); lies = true; break;
            case 1: image.height = image.height > 1 ? image.height - 1 : 0; lies = true; break;
            // The drawn format can be the real one, so the flag is set by comparison instead of
            // always.
            case 2: image.format = static_cast<ImageFormat>(rng.uniform(0, 6)); lies = image.format != (input.channels() == 3 ? ImageFormat::BGR : ImageFormat::GRAY); break;
            case 3: image.data.resize(image.data.size() / 2); lies = true; break;
            // The true product is 8589934590, which in 32 bits would wrap to 4294967294; a size
            // check has to multiply in a wider type.
            case 4: image.width = std::numeric_limits<uint32_t>::max(); image.height = 2; lies = true; break;
            case 5: image.data.clear(); lies = true; break;
            default: break;
        }
        MarkerSpec spec;
        spec.type = static_cast<MarkerType>(rng.uniform(-1, 3));
        spec.dictionary = static_cast<ArucoDictionary>(rng.uniform(-2, 24));
        // The bound 7 must follow the length of minRadii. No radius excuses an error: with an
        // honest image, a known type and a known dictionary, code 0 is still expected.
        spec.minRadiusPx = minRadii[rng.uniform(0, 7)];
        const bool dictionaryKnown = static_cast<int>(spec.dictionary) >= 0 && static_cast<int>(spec.dictionary) <= 20;
        try {
            const auto result = detectMarkers(image, spec);
            // The order of the branches is part of the contract: a bad image is reported before a
            // bad type.
            if(lies) {
                EXPECT_EQ(result.code, 0xEE000u) << round;
            } else if(spec.type != MarkerType::ARUCO && spec.type != MarkerType::NORVANE) {
                EXPECT_EQ(result.code, 0xEE001u) << round;
            } else {
                EXPECT_EQ(result.code, 0u) << round;
            }
            expectSane(result.value, spec.type, image);
            detections += static_cast<int>(result.value.size());
        } catch(const std::invalid_argument& error) {
            // An exception is accepted only for an honest image, the ArUco type and an unknown
            // dictionary, so the image check must also come before the dictionary lookup.
            EXPECT_FALSE(lies) << round;
            EXPECT_EQ(spec.type, MarkerType::ARUCO) << round;
            EXPECT_FALSE(dictionaryKnown) << round;
        }
    }
    EXPECT_GT(detections, 0);  // the run reached the detectors, not only the checks
}

TEST(MarkerMutation, RenderingArguments) {
    cv::RNG rng(77);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double radii[] = {nan, inf, -inf, 0.0, -1.0, 1e-9, 0.3, 1.0, 7.5, 33.3, 16790.0, 1e7, 1e308};
    for(int round = 0; round < 200; ++round) {
        const int id = rng.uniform(-3, 9);
        const double radius = radii[rng.uniform(0, 13)];
        const int supersample = rng.uniform(-2, 80);
        const bool wide = rng.uniform(0, 2) == 1;
        try {
            const ImageData image = drawNorvaneMarker(id, radius, wide, supersample);
            EXPECT_TRUE(id >= 0 && id <= 5);
            // Widened before multiplying, so the expected size cannot wrap at 32 bits.
            EXPECT_EQ(image.data.size(), std::size_t{image.width} * image.height);
        } catch(const std::out_of_range&) {
            EXPECT_TRUE(id < 0 || id > 5);
        } catch(const std::invalid_argument&) {
            // A bad radius or supersample may only be reported for a known id. With id 7 and
            // radius NaN, out_of_range must win.
            EXPECT_TRUE(id >= 0 && id <= 5);
        }
    }
}

TEST(MarkerMutation, BrokenDetections) {
    cv::RNG rng(99);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {nan, std::numeric_limits<double>::infinity(), 0.0, 1e300, -1e-300, 0.3, -0.2, 1.0};
    for(int round = 0; round < 300; ++round) {
        MarkerDetection detection;
        // About one point in four takes both coordinates from the special values; the others are
        // plausible normalised coordinates.
        const auto point = [&] {
            return rng.uniform(0, 4) == 0 ? cv::Point2d(values[rng.uniform(0, 8)], values[rng.uniform(0, 8)])
                                          : cv::Point2d(rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5));
        };
        detection.center = point();
        // The count is drawn once per loop, giving 0 to 6 corners and 0 to 29 edge points, so
        // lists fall below, on and above the sizes a real detection has.
        for(int i = rng.uniform(0, 7); i > 0; --i) detection.corners.push_back(point());
        for(int i = rng.uniform(0, 30); i > 0; --i) detection.outerEdge.push_back(point());
        for(int i = rng.uniform(0, 30); i > 0; --i) detection.innerEdge.push_back(point());
        const double size = rng.uniform(0, 3) == 0 ? values[rng.uniform(0, 8)] : rng.uniform(0.01, 1.0);
        const auto type = static_cast<MarkerType>(rng.uniform(-1, 3));
        const auto distance = markerDistanceFromSize(type, detection, size);
        // Having no value is acceptable for any of these inputs. What must not come out is a zero,
        // negative, infinite or NaN distance.
        if(distance) {
            EXPECT_TRUE(std::isfinite(*distance) && *distance > 0);
        }
    }
}

}  // namespace
}  // namespace vrnf
