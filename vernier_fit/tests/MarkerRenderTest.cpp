// Ring marker rendering: image sizes, grey levels, argument checks and the dark areas of band,
// id ring and notch against their analytic areas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include "markers/RingMarkerTable.hpp"
#include "vrnf/Markers.hpp"

namespace vrnf {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(RingMarkerRender, ImageSides) {
    struct Case {
        double radius;
        uint32_t plain;
        uint32_t wide;
    };
    for(const Case c : {Case{100, 276, 320}, Case{64, 177, 205}, Case{10, 28, 32}}) {
        for(const bool wide : {false, true}) {
            const ImageData image = drawNorvaneMarker(0, c.radius, wide, 1);
            const uint32_t side = wide ? c.wide : c.plain;
            EXPECT_EQ(image.width, side) << c.radius << " wide " << wide;
            EXPECT_EQ(image.height, side);
            EXPECT_EQ(image.format, ImageFormat::GRAY);
            EXPECT_EQ(image.data.size(), std::size_t{side} * side);
        }
    }
}

TEST(RingMarkerRender, GreyLevelsAndCentre) {
    for(const auto& row : norvaneMarkerTable) {
        const ImageData binary = drawNorvaneMarker(row.id, 50, false, 1);
        const std::set<uint8_t> levels(binary.data.begin(), binary.data.end());
        EXPECT_EQ(levels, (std::set<uint8_t>{0, 255})) << row.id;
        const ImageData smooth = drawNorvaneMarker(row.id, 50, false, 4);
        const std::size_t side = smooth.width;
        EXPECT_EQ(smooth.data[(side / 2) * side + side / 2], 255) << "white centre of id " << row.id;
        // Grey only along edges: the far corner and the middle of the band are pure.
        EXPECT_EQ(smooth.data[0], 255);
        EXPECT_EQ(smooth.data[(side / 2) * side + side / 2 + 40], 0);
        std::size_t grey = 0;
        for(const uint8_t v : smooth.data) grey += (v != 0 && v != 255);
        EXPECT_GT(grey, 0u);
        EXPECT_LT(grey, side * side / 10);
    }
}

TEST(RingMarkerRender, NotchOnNegativeX) {
    const ImageData image = drawNorvaneMarker(2, 100, true, 1);
    const std::size_t side = image.width;
    const std::size_t middle = side / 2;
    EXPECT_EQ(image.data[middle * side + middle - 110], 0);    // 1.1 R to the left: notch
    EXPECT_EQ(image.data[middle * side + middle + 110], 255);  // 1.1 R to the right: white
    EXPECT_EQ(image.data[(middle - 110) * side + middle], 255);
    EXPECT_EQ(image.data[(middle + 110) * side + middle], 255);
}

// Dark pixel area (255 - value summed) against band, ring and the notch outside the band.
TEST(RingMarkerRender, DarkAreaMatchesGeometry) {
    const double r = 100.0;
    // Part of the notch bar inside the band: for |y| <= 0.19, x from -sqrt(1 - y^2) to -0.9.
    double overlap = 0.0;
    const int steps = 20000;
    for(int i = 0; i < steps; ++i) {
        const double y = -0.19 + (i + 0.5) * 0.38 / steps;
        overlap += (std::sqrt(1.0 - y * y) - 0.9) * 0.38 / steps;
    }
    const double notch = 0.38 * 0.38 - overlap;
    for(const auto& row : norvaneMarkerTable) {
        const ImageData image = drawNorvaneMarker(row.id, r, true, 8);
        double dark = 0.0;
        for(const uint8_t v : image.data) dark += (255.0 - v) / 255.0;
        const double band = kPi * (1.0 - 0.62 * 0.62);
        const double ring = kPi * (row.ringOuter * row.ringOuter - row.ringInner * row.ringInner);
        const double expected = (band + ring + notch) * r * r;
        EXPECT_NEAR(dark, expected, 0.002 * expected) << "id " << row.id;
    }
}

TEST(RingMarkerRender, UnknownIdsThrowOutOfRange) {
    struct Case {
        int id;
        const char* message;
    };
    for(const Case c : {Case{6, "Unknown Norvane Marker id 6"}, Case{-1, "Unknown Norvane Marker id -1"}}) {
        for(const double radius : {10.0, 0.0}) {
            try {
                drawNorvaneMarker(c.id, radius, false, 1);
                ADD_FAILURE() << "id " << c.id << " drawn";
            } catch(const std::out_of_range& error) {
                EXPECT_STREQ(error.what(), c.message);
            }
        }
    }
}

TEST(RingMarkerRender, BadArgumentsThrowInvalidArgument) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double radius;
        int supersample;
        bool wide;
    };
    for(const Case c : {Case{0, 1, false}, Case{-5, 1, false}, Case{nan, 1, false}, Case{inf, 1, false},
                        Case{-inf, 1, true}, Case{10, 0, false}, Case{10, -3, true}}) {
        try {
            drawNorvaneMarker(1, c.radius, c.wide, c.supersample);
            ADD_FAILURE() << "radius " << c.radius << " supersample " << c.supersample << " drawn";
        } catch(const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "drawNorvaneMarker: radiusPx must be positive and supersample >= 1");
        }
    }
}

// Sides whose square no longer fits 32 bits (radius above about 16,790) and supersampling
// beyond the cap are refused before anything is allocated.
TEST(RingMarkerRender, OversizedRequestsAreRefused) {
    struct Case {
        double radius;
        int supersample;
    };
    for(const Case c : {Case{16800, 1}, Case{1e9, 1}, Case{1e300, 1}, Case{10, 65},
                        Case{10, std::numeric_limits<int>::max()}}) {
        EXPECT_THROW(drawNorvaneMarker(0, c.radius, true, c.supersample), std::invalid_argument)
            << c.radius << " " << c.supersample;
    }
    EXPECT_EQ(drawNorvaneMarker(0, 2, false, 64).width, 6u);
}

}  // namespace
}  // namespace vrnf
