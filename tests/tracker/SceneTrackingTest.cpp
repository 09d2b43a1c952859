/*
 * Runs generated scenes through the tracker and judges the result with tracking metrics computed
 * by a Python script. Each run becomes one text in which a frame's truth boxes are followed by the
 * tracker's confirmed boxes, and the script's reply is parsed into a set of scores. One path uses
 * the tracker's public operations; the other drives its state directly, so that the recovery round
 * can be turned off and compared.
 */
#include <chrono>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/PythonPeer.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tracker/OCSTracker.hpp"
#include "tracker/SyntheticScene.hpp"
#include "tracker/TrackerState.hpp"
#include "tracker/TrackerTestSupport.hpp"

namespace {

using tavk::ImgFrame;
using tavk::test::frameAt;
using tavk::ObjectTrackerProperties;
using tavk::Point3f;
using tavk::Tracklet;
using tavk::impl::OCSTracker;
using tavk::impl::TrackerDetection;
using tavk::test::generateScene;
using tavk::test::SceneFrame;
using tavk::test::SceneSettings;

struct Scores {
    double mota = 0.0;
    double idf1 = 0.0;
    int idSwitches = 0;
    int misses = 0;
    int falsePositives = 0;
    int truths = 0;
};

// Fills both lists in step, so index i means the same detection in each. They are cleared first
// because the callers reuse them from frame to frame.
void inputsOf(const SceneFrame& frame, std::vector<TrackerDetection>& detections, std::vector<Point3f>& points) {
    detections.clear();
    points.clear();
    for (const auto& d : frame.detections) {
        TrackerDetection td;
        td.detection.label = d.label;
        td.detection.confidence = d.confidence;
        td.rect = d.box;
        detections.push_back(td);
        points.push_back(d.point);
    }
}

// Confirmed tracklets are the tracker's output.
std::string hypothesesOf(const std::vector<Tracklet>& tracklets) {
    std::string text;
    for (const Tracklet& t : tracklets) {
        // Coasted and unconfirmed boxes are left out, so an object hidden or not yet confirmed has
        // no hypothesis in that frame.
        if (t.status != Tracklet::TrackingStatus::TRACKED) continue;
        text += fmt::format("H {} {} {} {} {}\n", t.id, t.roi.x, t.roi.y, t.roi.width, t.roi.height);
    }
    return text;
}

// The F line opens a frame, and G lines carry no frame number. Callers must therefore append this
// text before the hypotheses of the same frame.
std::string truthOf(const SceneFrame& frame) {
    std::string text = "F\n";
    for (const auto& t : frame.truth) {
        text += fmt::format("G {} {} {} {} {}\n", t.id, t.box.x, t.box.y, t.box.width, t.box.height);
    }
    return text;
}

Scores score(const std::string& run) {
    tavk::test::ScratchFile input("tracker-mot");
    input.write(run);
    std::istringstream out(tavk::test::runPythonPeer(tavk::test::peerScript("mot_score.py"), {input.path()}));
    Scores s;
    // The reading order has to match the order in which the script prints its numbers. If the
    // output ends early, the remaining scores stay at 0, which fails the lower bounds on MOTA and
    // IDF1.
    out >> s.mota >> s.idf1 >> s.idSwitches >> s.misses >> s.falsePositives >> s.truths;
    return s;
}

// Through the tracker's public operations, in the node's call order.
Scores trackWithOCSTracker(const std::vector<SceneFrame>& scene, const ObjectTrackerProperties& properties) {
    OCSTracker tracker(properties);
    std::string run;
    std::vector<TrackerDetection> detections;
    std::vector<Point3f> points;
    for (const SceneFrame& frame : scene) {
        inputsOf(frame, detections, points);
        run += truthOf(frame);
        if (!tracker.isInitialized()) {
            // Tracking starts at the first frame with a detection. The truth of earlier frames has
            // already been appended, so their objects still enter the score.
            if (detections.empty()) continue;
            tracker.init(frameAt(frame.time), detections, points);
        } else {
            tracker.update(frameAt(frame.time), detections, points);
        }
        run += hypothesesOf(tracker.getTracklets());
    }
    return score(run);
}

// Through the state, where the recovery round can be switched off for comparison.
Scores trackWithState(const std::vector<SceneFrame>& scene, const ObjectTrackerProperties& properties,
                      bool recovery) {
    OCSTracker::State state(tavk::impl::TrackerParameters::fromProperties(properties));
    state.recovery_round = recovery;
    std::string run;
    std::vector<TrackerDetection> detections;
    std::vector<Point3f> points;
    for (const SceneFrame& frame : scene) {
        inputsOf(frame, detections, points);
        // The state's update receives no frame, so the time step has to be set by this separate
        // call before it.
        state.update_frame_timestamp(frameAt(frame.time));
        state.update(detections, points, false);
        run += truthOf(frame) + hypothesesOf(state.get_tracklets());
    }
    return score(run);
}

TEST(SceneTracking, CrossingObjectsWithMissesAndFalsePositives) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SceneSettings settings;
        settings.seed = seed;
        // The entries give object, first frame, length and whether the object stops. Object 0 is
        // hidden in frames 60 to 64 and keeps moving meanwhile.
        settings.occlusions = {{0, 60, 5, false}, {3, 120, 4, false}, {5, 200, 6, false}};
        const auto scene = generateScene(settings);
        for (const bool spatial : {false, true}) {
            ObjectTrackerProperties properties;
            properties.spatialAssociation = spatial;
            const Scores s = trackWithOCSTracker(scene, properties);
            // The trace is printed only when an expectation below fails, and then shows all the
            // scores of that run.
            SCOPED_TRACE(fmt::format("seed {} spatial {}: MOTA {:.3f} IDF1 {:.3f} switches {} misses {} false {} of {}",
                                     seed, spatial, s.mota, s.idf1, s.idSwitches, s.misses, s.falsePositives,
                                     s.truths));
            EXPECT_GT(s.mota, 0.80);
            EXPECT_GT(s.idf1, 0.80);
            EXPECT_LE(s.idSwitches, 6);
        }
    }
}

TEST(SceneTracking, RecoveryRoundKeepsIdsAcrossAnOcclusionInWhichObjectsStop) {
    SceneSettings settings;
    settings.seed = 11;
    settings.objects = 4;
    settings.crossing = false;
    // Random misses and false detections are switched off and the jitter is kept small, so that id
    // switches come from the occlusion and not from noise.
    settings.missRate = 0.0f;
    settings.falsePositivesPerFrame = 0.0f;
    settings.jitter = 1.0f;
    settings.minSpeed = 250.0f;
    settings.maxSpeed = 300.0f;
    settings.frames = 80;
    // All objects vanish in frames 40 to 44 and halt at frame 40. A prediction moving on at 275
    // pixels per second, with about 35 ms per frame, is some 58 pixels ahead by frame 45, while
    // the last observed box is still close to the object.
    for (int object = 0; object < settings.objects; ++object) settings.occlusions.push_back({object, 40, 5, true});
    const auto scene = generateScene(settings);
    ObjectTrackerProperties properties;
    // Both runs get the same scene and properties, so the recovery round is the sole difference
    // between the scores.
    const Scores with = trackWithState(scene, properties, true);
    const Scores without = trackWithState(scene, properties, false);
    SCOPED_TRACE(fmt::format("switches with {} without {}; IDF1 with {:.3f} without {:.3f}", with.idSwitches,
                             without.idSwitches, with.idf1, without.idf1));
    EXPECT_EQ(with.idSwitches, 0);
    // Guards the scene itself: if it were too easy to cause a switch without the recovery round,
    // the zero above would prove nothing.
    EXPECT_GT(without.idSwitches, 0);
    EXPECT_GT(with.idf1, without.idf1);
}

}  // namespace
