// Camera -> DetectionNetwork (scene oracle) on an emulated QRNC4 device -> ObjectTracker on the
// device or on the host: the scene's boxes swing sideways through a narrow view, so the nearer
// one leaves it and comes back. The farther one keeps its id throughout; the one that left is
// LOST, then REMOVED once its lifespan is over, and comes back as a NEW object with a new id
// that is confirmed after the birth threshold.
#include <gtest/gtest.h>

#include <set>

#include "nnnodes/NNFixtures.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/DetectionNetwork.hpp"
#include "tavk/pipeline/node/ObjectTracker.hpp"

using namespace tavk;
using namespace nntest;
using Status = Tracklet::TrackingStatus;

namespace {

constexpr float kFps = 10.0f;
constexpr std::uint32_t kLifespan = 3;
constexpr std::uint32_t kBirth = 3;
constexpr std::int32_t kStays = 0, kLeaves = 1;  // labels: the far box and the near one

struct Round {
    bool leaverSeen = false;                // the near box among the detections
    std::vector<Tracklet> leaver, stayer;   // their tracklets
};

// The tracker on the device (the emulator's stand-in) and on the host (the library's tracker).
class TrackerPlacement : public testing::TestWithParam<bool> {};

TEST_P(TrackerPlacement, IdsAndStatusesFollowTheScene) {
    test::TempDir dir;
    ProfileSession session("qrnc4-poe");
    Pipeline p(session.device);
    auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
    auto detection = p.create<node::DetectionNetwork>();
    // A tall, narrow view: the near box swings out of it and back, the far one stays in.
    detection->build(camera, NNArchive(oracleArchive(dir.path, oracleHeads().front(), 96, 288)), kFps);
    auto tracker = p.create<node::ObjectTracker>();
    tracker->setRunOnHost(GetParam());
    tracker->setTrackletMaxLifespan(kLifespan);
    tracker->setTrackletBirthThreshold(kBirth);
    tracker->inputDetections.setBlocking(true);  // every round reaches the tracker
    detection->out.link(tracker->inputDetections);
    detection->passthrough.link(tracker->inputTrackerFrame);
    auto tracklets = tracker->out.createOutputQueue(8, true);
    auto detections = tracker->passthroughDetections.createOutputQueue(8, true);
    p.start();

    std::vector<Round> rounds;
    for (int n = 0; n < 45; ++n) {
        const auto found = next<ImgDetections>(*detections);
        const auto tracked = next<Tracklets>(*tracklets);
        ASSERT_TRUE(found && tracked);
        ASSERT_EQ(tracked->getSequenceNum(), found->getSequenceNum());
        Round round;
        for (const auto& d : found->detections) round.leaverSeen |= d.label == kLeaves;
        for (const auto& t : tracked->tracklets) (t.label == kLeaves ? round.leaver : round.stayer).push_back(t);
        rounds.push_back(round);
    }
    p.stop();

    // The far box: one tracklet, one id, NEW until its age reaches the birth threshold.
    for (std::size_t n = 0; n < rounds.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(rounds[n].stayer.size(), 1u);
        EXPECT_EQ(rounds[n].stayer[0].id, rounds[0].stayer[0].id);
        EXPECT_EQ(rounds[n].stayer[0].status, n + 1 < kBirth ? Status::NEW : Status::TRACKED);
    }

    // The near box: seen, gone for longer than the lifespan, seen again.
    const auto firstGone = std::find_if(rounds.begin(), rounds.end(), [](const Round& r) { return !r.leaverSeen; });
    ASSERT_NE(firstGone, rounds.end()) << "the near box leaves the view";
    const auto back = std::find_if(firstGone, rounds.end(), [](const Round& r) { return r.leaverSeen; });
    ASSERT_GT(back - firstGone, static_cast<std::ptrdiff_t>(kLifespan) + 1) << "gone longer than the lifespan";
    ASSERT_GT(rounds.end() - back, static_cast<std::ptrdiff_t>(kBirth)) << "back long enough to be confirmed";
    ASSERT_TRUE(rounds.front().leaverSeen);

    const std::int32_t first = rounds.front().leaver.at(0).id;
    for (auto r = rounds.begin(); r != firstGone; ++r) {
        ASSERT_EQ(r->leaver.size(), 1u);
        EXPECT_EQ(r->leaver[0].id, first) << "stable while it moves";
    }
    for (std::uint32_t missed = 1; missed <= kLifespan + 2; ++missed) {
        SCOPED_TRACE(missed);
        const auto& r = *(firstGone + missed - 1);
        if (missed <= kLifespan) {
            ASSERT_EQ(r.leaver.size(), 1u);
            EXPECT_EQ(r.leaver[0].id, first);
            EXPECT_EQ(r.leaver[0].status, Status::LOST);
        } else if (missed == kLifespan + 1) {
            ASSERT_EQ(r.leaver.size(), 1u);
            EXPECT_EQ(r.leaver[0].status, Status::REMOVED) << "reported once when its lifespan is over";
        } else {
            EXPECT_TRUE(r.leaver.empty()) << "then forgotten";
        }
    }
    const std::int32_t second = back->leaver.at(0).id;
    EXPECT_NE(second, first);
    EXPECT_NE(second, rounds.front().stayer[0].id);
    for (std::uint32_t k = 0; k < kBirth; ++k) {
        ASSERT_EQ((back + k)->leaver.size(), 1u);
        EXPECT_EQ((back + k)->leaver[0].id, second);
        EXPECT_EQ((back + k)->leaver[0].status, k + 1 < kBirth ? Status::NEW : Status::TRACKED) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(ObjectTracker, TrackerPlacement, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Host" : "Device"; });

}  // namespace
