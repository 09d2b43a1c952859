// World constraints in the calibration library's form: marker search settings, filtering of
// detections, marker coverage and the constraint record built from kept observation sets.
#include <gtest/gtest.h>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include "calibration/VrnfUtils.hpp"

using namespace tavk;
using namespace tavk::node;

namespace {

using S = CameraBoardSocket;

// The single distance makes markers 1 and 2 the configured ones. Tests that need a marker size or
// a socket distance add it to the returned copy.
WorldConstraints arucoConstraints() {
    WorldConstraints wc;
    wc.markerType = MarkerType::ARUCO;
    wc.arucoDictionary = ArucoDictionary::DICT_6X6_250;
    wc.markerDistances = {WorldConstraints::MarkerDistance(1, 2, 0.5f)};
    return wc;
}

// Corners run around the outline from (x, y), so neighbours in the list share a side. square(1,
// 30) gives (0,0), (30,0), (30,30), (0,30) and the centre (15, 15).
vrnf::MarkerDetection square(int id, double side, double x = 0, double y = 0) {
    vrnf::MarkerDetection d;
    d.id = id;
    d.center = {x + side / 2, y + side / 2};
    d.corners = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    return d;
}

/// A sensor handle per socket, as a node registers them.
struct Sensors {
    std::map<S, std::shared_ptr<vrnf::CameraSensorHandle>> bySocket;
    std::shared_ptr<vrnf::CameraSensorHandle> add(S socket) {
        // The intrinsics are row by row: focal length 800, principal point (320, 200), the middle
        // of the 640x400 image. Both sensors get the same zero pose, which is enough because the
        // tests look at indices and counts, not geometry.
        const double r[3] = {0, 0, 0}, t[3] = {0, 0, 0}, k[9] = {800, 0, 320, 0, 800, 200, 0, 0, 1};
        auto calibration = std::make_shared<vrnf::CameraCalibrationHandle>(r, t, k, vrnf::PerspectiveDistortion{});
        // The stored and the returned pointer are the same handle, so a test can compare identity.
        // Adding a socket again replaces its handle.
        return bySocket[socket] = std::make_shared<vrnf::CameraSensorHandle>(calibration, vrnf::Resolution{640, 400});
    }
    // The returned function keeps a pointer to this object, so the Sensors instance must outlive
    // it. An unregistered socket resolves to null; the build test relies on that for CAM_D and
    // CAM_E.
    SensorResolver resolver() const {
        return [this](S socket) {
            const auto it = bySocket.find(socket);
            return it == bySocket.end() ? nullptr : it->second;
        };
    }
};

}  // namespace

TEST(MarkerSpec, FromTheConstraints) {
    WorldConstraints wc;
    wc.markerType = MarkerType::NORVANE;
    auto search = VrnfUtils::toVrnfMarkerSpec(wc);
    EXPECT_EQ(search.type, vrnf::MarkerType::NORVANE);
    EXPECT_EQ(static_cast<int>(search.dictionary), 0);
    EXPECT_EQ(search.minRadiusPx, 12.5);
    search = VrnfUtils::toVrnfMarkerSpec(arucoConstraints());
    EXPECT_EQ(search.type, vrnf::MarkerType::ARUCO);
    // 10 is the value of DICT_6X6_250 in OpenCV's own dictionary enumeration.
    EXPECT_EQ(static_cast<int>(search.dictionary), 10);
    EXPECT_EQ(search.minRadiusPx, 6.0);
    // A cast value stands in for a type without a detector. The conversion must throw for it and
    // not fall back to one of the two known specs.
    wc.markerType = static_cast<MarkerType>(7);
    try {
        VrnfUtils::toVrnfMarkerSpec(wc);
        // Without this line the test would pass silently when nothing is thrown.
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "VernierFit: marker type UNKNOWN has no detector");
    }
}

TEST(MarkerSize, ShortestSideOrSmallestDiameter) {
    auto d = square(1, 30);
    // Moving the two far corners up turns the 30 px square into a 30 by 24 rectangle, so the
    // shortest side is 24. The centre is left as it was.
    d.corners[2] = {30, 24};
    d.corners[3] = {0, 24};
    EXPECT_DOUBLE_EQ(VrnfUtils::markerSizePx(MarkerType::ARUCO, d), 24.0);
    EXPECT_DOUBLE_EQ(VrnfUtils::markerSizePx(MarkerType::ARUCO, square(1, 30)), 30.0);
    vrnf::MarkerDetection ring;
    ring.center = {50, 50};
    EXPECT_EQ(VrnfUtils::markerSizePx(MarkerType::NORVANE, ring), 0.0) << "no outer edge";
    // The edge points lie 20 px and 15 px from the centre (50, 50). The smaller radius counts,
    // which gives a diameter of 2 * 15 = 30.
    ring.outerEdge = {{70, 50}, {50, 35}};
    EXPECT_DOUBLE_EQ(VrnfUtils::markerSizePx(MarkerType::NORVANE, ring), 30.0);
}

TEST(MarkerDetection, ConfiguredMarkersOnceAndLargeEnough) {
    // Marker 1 twice, marker 2 large, marker 3 (not configured) and marker 2 again but tiny.
    const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_6X6_250);
    // The white background supplies the light margin that ArUco detection needs around a marker's
    // black border. The large markers are 80 px apart.
    cv::Mat image(480, 900, CV_8UC1, cv::Scalar(255));
    const auto place = [&](int id, int side, int x, int y) {
        cv::Mat code;
        cv::aruco::drawMarker(dictionary, id, side, code, 1);
        // The region shares its pixels with the image and has the same size and type as the code,
        // so copyTo writes into the image and allocates nothing new.
        code.copyTo(image(cv::Rect(x, y, side, side)));
    };
    place(1, 120, 40, 40);
    place(1, 120, 240, 40);
    place(2, 120, 440, 40);
    place(3, 120, 640, 40);
    // A 6x6 code with a one-cell border is 8 cells wide, so at 16 px a cell has just 2 px.
    place(2, 16, 60, 320);
    const auto data = VrnfUtils::cvMatToImageData(image);
    std::map<int, double> tooSmall;
    const auto found = VrnfUtils::detectConfiguredMarkers(data, arucoConstraints(), &tooSmall);
    ASSERT_EQ(found.code, 0u);
    // A marker id found twice is dropped altogether, as there is no telling which position is
    // meant. The tiny second marker 2 must not make the large one ambiguous.
    ASSERT_EQ(found.value.size(), 1u) << "marker 1 is ambiguous, marker 3 not configured";
    EXPECT_EQ(found.value.begin()->first, 2);
    // Pixel centres of a 120 px marker run from 0 to 119, so its middle is at 59.5 from the left
    // edge.
    EXPECT_NEAR(found.value.at(2).center.x, 440 + 59.5, 2.0);
    // The detector may miss the 16 px marker entirely, so an entry is optional. If there is one,
    // its size must be below 25 px.
    if (tooSmall.count(2)) {
        EXPECT_LT(tooSmall.at(2), 25.0);
    }

    // An empty image yields an error code and an empty map, and the list of small markers may be
    // left out here.
    const auto bad = VrnfUtils::detectConfiguredMarkers(vrnf::ImageData{}, arucoConstraints(), nullptr);
    EXPECT_EQ(bad.code, 0xEE000u);
    EXPECT_TRUE(bad.value.empty());
}

TEST(MarkerCoverage, SeenByMissingAndShare) {
    WorldConstraints none;
    none.markerType = MarkerType::ARUCO;
    auto coverage = VrnfUtils::markerCoverage(none, {}, {}, 3);
    // With no required markers the share is defined as 1, not 0 / 0, so unconstrained runs are not
    // held back.
    EXPECT_EQ(coverage.markersAcquired, 1.0f);
    EXPECT_TRUE(coverage.accepted);
    EXPECT_EQ(coverage.observationSets, 3u);

    WorldConstraints wc = arucoConstraints();
    // A marker size makes its marker required too: the distance brings in 1 and 2, the size adds
    // 3.
    wc.markerSizes = {WorldConstraints::MarkerSize(3, 0.1f)};
    MarkerObservationSet set;
    set.centers[1][S::CAM_C] = {1, 1};
    set.centers[1][S::CAM_B] = {2, 2};
    set.centers[2][S::CAM_B] = {3, 3};
    coverage = VrnfUtils::markerCoverage(wc, set, {{3, 12.5f}}, 0);
    EXPECT_EQ(coverage.requiredMarkers, (std::vector<int>{1, 2, 3}));
    // CAM_B comes first although CAM_C was entered first. Marker 3, which no camera saw, gets no
    // entry here.
    EXPECT_EQ(coverage.seenBy, (std::map<int, std::vector<S>>{{1, {S::CAM_B, S::CAM_C}}, {2, {S::CAM_B}}}));
    // One camera is not enough, so marker 2 is missing just like the unseen marker 3. That leaves
    // 1 of 3 markers acquired.
    EXPECT_EQ(coverage.missingMarkers, (std::vector<int>{2, 3}));
    EXPECT_FLOAT_EQ(coverage.markersAcquired, 1.0f / 3.0f);
    EXPECT_FALSE(coverage.accepted);
    EXPECT_EQ(coverage.tooSmallPx.at(3), 12.5f);
}

TEST(WorldConstraintsBuild, PointsAndDistancesPerSet) {
    Sensors sensors;
    sensors.add(S::CAM_B);
    sensors.add(S::CAM_C);
    // The nines show that the call overwrites the summary: a field left alone or added to would
    // not come out as 0.
    VrnfUtils::WorldConstraintsSummary summary{9, 9, 9, 9, 9};
    auto built = VrnfUtils::buildWorldConstraints(arucoConstraints(), {}, sensors.resolver(), &summary);
    EXPECT_TRUE(built.points.empty() && built.pointDistances.empty() && built.sensorDistances.empty() &&
                built.markerSizes.empty());
    EXPECT_EQ(summary.usedObservationSets + summary.worldPoints + summary.pointPairDistances, 0u);

    auto wc = arucoConstraints();
    wc.socketDistances = {WorldConstraints::MarkerSocketDistance(1, S::CAM_B, 1.2f),
                          WorldConstraints::MarkerSocketDistance(2, S::CAM_D, 1.3f)};
    wc.markerSizes = {WorldConstraints::MarkerSize(2, 0.12f)};
    MarkerObservationSet set;
    for (int id : {1, 2}) {
        for (S socket : {S::CAM_B, S::CAM_C}) set.centers[id][socket] = {100.0f * id, 50.0f};
    }
    set.outlines[2][S::CAM_B].corners = {{0, 0}, {30, 0}, {30, 30}, {0, 30}};
    // Marker 7 is seen by a socket without a library sensor besides CAM_B: no world point.
    set.centers[7][S::CAM_B] = {5, 5};
    set.centers[7][S::CAM_E] = {6, 6};
    // Passing the same set twice must not merge anything. Each set adds its own points for markers
    // 1 and 2, so the indices are 0 and 1, then 2 and 3, and a distance links points within one
    // set.
    built = VrnfUtils::buildWorldConstraints(wc, {set, set}, sensors.resolver(), &summary);
    ASSERT_EQ(built.points.size(), 4u);
    ASSERT_EQ(built.pointDistances.size(), 2u);
    EXPECT_EQ(built.pointDistances[0].pointA, 0u);
    EXPECT_EQ(built.pointDistances[0].pointB, 1u);
    EXPECT_EQ(built.pointDistances[1].pointA, 2u);
    EXPECT_EQ(built.pointDistances[1].pointB, 3u);
    EXPECT_DOUBLE_EQ(built.pointDistances[0].distance, 0.5f);
    ASSERT_EQ(built.sensorDistances.size(), 2u) << "the CAM_D distance has no sensor and is dropped";
    EXPECT_EQ(built.sensorDistances[0].sensor, sensors.bySocket.at(S::CAM_B));
    // Only CAM_B has an outline of marker 2, so there is one size observation per set. Point 1 is
    // marker 2 of the first set.
    ASSERT_EQ(built.markerSizes.size(), 2u);
    EXPECT_EQ(built.markerSizes[0].point, 1u);
    EXPECT_EQ(built.markerSizes[0].detection.id, 2);
    // The centre is the stored one, 100 * 2. The outline's corners span 0 to 30 and would give 15.
    EXPECT_EQ(built.markerSizes[0].detection.center.x, 200.0);
    EXPECT_EQ(built.markerSizes[0].detection.corners.size(), 4u);
    // The float literal matters: 0.12f widened to double differs from 0.12.
    EXPECT_DOUBLE_EQ(built.markerSizes[0].markerSize, 0.12f);
    EXPECT_EQ(summary.usedObservationSets, 2u);
    EXPECT_EQ(summary.worldPoints, 4u);
    EXPECT_EQ(summary.pointSensorDistances, 2u);
    EXPECT_EQ(summary.markerSizeObservations, 2u);
}

TEST(MarkerOutlineConversion, NarrowsEveryList) {
    auto d = square(4, 40);
    // These values are exact in float, so the narrowed list can be compared for equality.
    d.outerEdge = {{1.25, 2.5}};
    d.innerEdge = {{3.0, 4.0}, {5.0, 6.0}};
    const auto outline = VrnfUtils::toMarkerOutline(d);
    EXPECT_EQ(outline.corners.size(), 4u);
    EXPECT_EQ(outline.outerEdge, (std::vector<std::array<float, 2>>{{1.25f, 2.5f}}));
    EXPECT_EQ(outline.innerEdge.size(), 2u);
}
