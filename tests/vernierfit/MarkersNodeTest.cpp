// World constraints at the node: ArUco markers placed in the emulated scene are detected in the
// camera images, a calibration is checked against the configured marker distance, and markers
// that only one camera sees hold the image sets back (with warnings on a fake clock). The
// library's search is scripted to return the true rig, so the check sees the scene's geometry.
#include <gtest/gtest.h>

#include <atomic>

#include "CalibrationRig.hpp"
#include "calibration/VernierFitImpl.hpp"
#include "calibration/VrnfUtils.hpp"
#include "tavk/serialization/Json.hpp"

using namespace tavk;
using namespace tavk::test;

namespace {

using S = CameraBoardSocket;
using Commands = VernierFitControl::Commands;

// The emulated device's true geometry is read from its profile, apart from whatever calibration
// the node starts with. The profile is loaded again on each call.
CalibrationHandler truth() {
    const auto profile = emulator::DeviceProfile::load("qrnc2-calibration");
    return CalibrationHandler(nlohmann::json::parse(profile.firmwareJson).at("trueCalibration").get<EepromData>());
}

/// Answers every search with the true rig (poses relative to the chain's end, CAM_A).
class TruthFacade : public vrnf::VernierFit {
public:
    // Entry i belongs to sensors[i] in the search below, so the order must match the order in
    // which the node passes its sensors, and there must be no more than two of them.
    std::vector<S> sockets{S::CAM_B, S::CAM_C};
    // Written inside the search and read from the test body, hence atomic. It holds the count of
    // the latest search.
    std::atomic<std::size_t> constraintPoints{0};

    vrnf::Result<vrnf::CameraCalibrationHandleList> findNewCalibration(const vrnf::SensorHandleList& sensors,
                                                                       vrnf::PerformanceMode, bool, std::vector<vrnf::EdgeBaseline>,
                                                                       bool, const vrnf::WorldConstraints& constraints) const override {
        // The library declares the search const, so recording needs the cast. The object itself is
        // created non-const, which keeps the write defined.
        const_cast<TruthFacade*>(this)->constraintPoints = constraints.points.size();
        const auto rig = truth();
        vrnf::CameraCalibrationHandleList list;
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            const auto info = rig.getEepromData().cameraData.at(sockets[i]);
            list.calibrations.push_back(node::VrnfUtils::convertTavkCalibrationToVrnf(
                rig, S::CAM_A, sockets[i], info.intrinsicMatrix, info.distortionCoeff, info.cameraType));
        }
        // The key needs two sensors, in the order in which the node passed them.
        list.rotationChanges[{sensors[0], sensors[1]}] = {0.0f, 0.3f, 0.0f};
        return vrnf::Result<vrnf::CameraCalibrationHandleList>::ok(list);
    }
};

// Installs hooks in a shared global and takes them out again on destruction. The hooks point into
// this object, so the tests declare it before the rig: the rig, and the node in it, is then
// destroyed first.
struct Seams {
    std::shared_ptr<TruthFacade> facade = std::make_shared<TruthFacade>();
    std::atomic<std::int64_t> offsetMs{0};
    Seams() {
        auto& seams = node::vernierFitSeams();
        seams.makeFacade = [this] { return facade; };
        // Real time keeps running underneath and the offset only shifts it, so a test jumps ahead
        // by storing a larger offset.
        seams.now = [this] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(offsetMs.load()); };
    }
    ~Seams() { node::resetVernierFitSeams(); }
};

/// Markers 1 and 2 half a metre apart in front of the scene, seen by both cameras; marker 3
/// close to the left camera's left edge, outside the right camera's view. The rig stays still.
nlohmann::json markerScene() {
    // Dictionary 0 is DICT_4X4_50 in OpenCV's numbering, the same one distanceOf() configures;
    // with different dictionaries the markers would not be recognised. Markers 1 and 2 differ only
    // in x, from -0.25 to 0.25, which gives the 0.5 m that the check should measure.
    return {{"sceneMotion", false},
            {"sceneMarkers",
             {{{"id", 1}, {"dictionary", 0}, {"size", 0.12}, {"centre", {-0.25, 0.3, 1.5}}},
              {{"id", 2}, {"dictionary", 0}, {"size", 0.12}, {"centre", {0.25, 0.3, 1.5}}},
              {{"id", 3}, {"dictionary", 0}, {"size", 0.04}, {"centre", {-0.154, -0.01, 0.2}}}}}};
}

// Both named markers become required, so an image set is accepted only once two cameras see a and
// b.
WorldConstraints distanceOf(int a, int b, float metres) {
    WorldConstraints wc;
    wc.markerType = MarkerType::ARUCO;
    wc.arucoDictionary = ArucoDictionary::DICT_4X4_50;
    wc.markerDistances = {WorldConstraints::MarkerDistance(a, b, metres)};
    return wc;
}

}  // namespace

TEST(VernierFitMarkers, RunIsCheckedAgainstTheMarkerDistance) {
    // The scene stays the same and only the configured value changes: 0.50 matches it, 0.60 is 10
    // cm off and must be rejected. Seams and rig are built anew for each value, so no count
    // carries over.
    for (const float configured : {0.50f, 0.60f}) {
        SCOPED_TRACE(configured);
        Seams seams;
        CalibrationRig rig({.firmware = markerScene(), .constraints = distanceOf(1, 2, configured)});
        rig.pipeline->start();
        rig.send(Commands::LoadImage{});
        // Taking the coverage first makes sure the image set has been handled before the
        // calibration is requested.
        const auto coverage = rig.nextCoverage();
        ASSERT_TRUE(coverage && coverage->markers);
        EXPECT_TRUE(coverage->markers->accepted);
        EXPECT_EQ(coverage->markers->seenBy.at(1), (std::vector<S>{S::CAM_B, S::CAM_C}));
        EXPECT_EQ(coverage->markers->observationSets, 1u);

        rig.send(Commands::Calibrate{false, true});
        const auto result = rig.nextResult(60s);
        ASSERT_TRUE(result);
        // One kept set with two markers gives 1 * 2 points.
        EXPECT_EQ(seams.facade->constraintPoints, 2u) << "both markers reach the library as world points";
        // Exact comparison works here because both sides come from the same float literal.
        if (configured == 0.50f) {
            EXPECT_TRUE(result->calibrationData) << result->info;
        } else {
            EXPECT_FALSE(result->calibrationData);
            const std::string head = "World constraints could not be validated: the distance between markers 1 and 2 is "
                                     "configured as 0.600 m but is ";
            // rfind with position 0 matches only at the start of the text. It must be an ASSERT,
            // as the next check cuts off the head and parses what follows; stod reads the number
            // and stops at " m".
            ASSERT_EQ(result->info.rfind(head, 0), 0u) << result->info;
            // The scene's markers are half a metre apart.
            EXPECT_NEAR(std::stod(result->info.substr(head.size())), 0.50, 0.02) << result->info;
            EXPECT_NE(result->info.find(" m in the calibrated result"), std::string::npos);
            EXPECT_NE(result->info.find("Check the measured values (meters), marker ids and sockets"), std::string::npos);
            EXPECT_NE(result->info.find("m in the calibrated result"), std::string::npos);
        }
    }
}

TEST(VernierFitMarkers, MarkerSeenByOneCameraHoldsImageSetsBackWithSparseWarnings) {
    Seams seams;
    // Marker 1 is visible to both cameras and marker 3 to one, so the set is held back because of
    // marker 3 alone. The distance value plays no part, since no calibration gets that far.
    CalibrationRig rig({.firmware = markerScene(), .constraints = distanceOf(1, 3, 0.4f)});
    rig.pipeline->start();
    // One refused load answers with a coverage and with a result, even though no calibration was
    // requested. Both are taken here so that the next call does not read leftovers. The checks do
    // not stop the test, so null pointers are guarded before use.
    const auto load = [&] {
        rig.send(Commands::LoadImage{});
        const auto coverage = rig.nextCoverage();
        const auto result = rig.nextResult(60s);
        EXPECT_TRUE(coverage && coverage->markers && !coverage->markers->accepted);
        if (coverage && coverage->markers) {
            EXPECT_EQ(coverage->markers->missingMarkers, std::vector<int>{3});
        }
        EXPECT_TRUE(result && !result->calibrationData);
        if (result) {
            EXPECT_EQ(result->info, "Image set skipped: markers not seen by two cameras: 3");
        }
    };
    // Just the start of the warning, without the time that follows, so that both warnings match.
    const std::string warning = "No image set loaded for";
    // The offsets trace the warning intervals. At 0 s and 4 s it is too early, and at 5.5 s the
    // first warning is due. At 30 s only about 24.5 s have passed since then, so the node stays
    // quiet; at 36 s it is about 30.5 s and the second one follows. The real time the loads take
    // comes on top.
    load();
    seams.offsetMs = 4000;
    load();
    seams.offsetMs = 5500;
    load();
    ASSERT_TRUE(rig.vernierFit->sink->waitFor(warning));
    EXPECT_TRUE(rig.vernierFit->sink->contains("markers not seen by two cameras: 3. Calibration waits"));
    seams.offsetMs = 30000;
    load();
    seams.offsetMs = 36000;
    load();
    // This deadline uses the real clock, not the shifted one. The log line may arrive after the
    // result, so the count is polled.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (rig.vernierFit->sink->count(warning) < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // Equality also catches extra warnings, such as one for each refused load.
    EXPECT_EQ(rig.vernierFit->sink->count(warning), 2u) << "one at 5 s, the next 30 s after it";
}
