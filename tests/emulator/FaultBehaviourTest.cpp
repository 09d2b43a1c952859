// What an emulated device does under faults as a device does: its watchdog lets a host that has
// stopped feeding it go, and its free-running sensors drop what they could not send in time,
// announcing each gap, instead of sending a backlog late; with nothing wrong they drop nothing.
#include <regex>

#include "emulator/RuntimeFixture.hpp"
#include "nodes/camera/FrameSchedule.hpp"
#include "support/SanitizerSlowdown.hpp"
#include "tavk/device/ZiprailConnection.hpp"
#include "tavk/device/ZiprailStream.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/Camera.hpp"

namespace {

using namespace tavk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using emulatortest::RuntimeTest;

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 60000ms) {
    const auto deadline = Clock::now() + timeout;
    while (!predicate()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A raw link, the host's watchdog stream fed by hand.
class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        emulated = std::make_unique<emulator::EmulatedDevice>(emulator::DeviceOptions{});
        deviceDesc_t found{};
        ASSERT_EQ(ZiprailConnection::findFirstSuitableDevice(DeviceInfo(emulated->address()), found), ZIP_RAIL_SUCCESS);
        connection = std::make_shared<ZiprailConnection>(DeviceInfo(found), ZIP_RAIL_ANY_STATE);
        ASSERT_GE(emulated->waitForLink(5000), 0);
        watchdog = std::make_unique<ZiprailStream>(connection, "__watchdog", 128);
    }
    void feed() {
        const std::uint8_t packet[4] = {};
        watchdog->write(std::span<const std::uint8_t>(packet, 4));
    }

    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::shared_ptr<ZiprailConnection> connection;
    std::unique_ptr<ZiprailStream> watchdog;
};

TEST_F(WatchdogTest, AHostFeedingEverySecondKeepsItsLinkOneThatStopsIsLetGoAfterFourSeconds) {
    // Fed as the host does over TCP: every second, against the device's four.
    for (int i = 0; i < 6; ++i) {
        feed();
        std::this_thread::sleep_for(1s);
    }
    EXPECT_TRUE(emulated->hasOpenLink());
    feed();
    const auto lastFed = Clock::now();
    ASSERT_TRUE(eventually([&] { return !emulated->hasOpenLink(); }));
    const auto letGo = Clock::now();
    EXPECT_GE(letGo - lastFed, 3900ms) << "let go before its watchdog expired";
    // Timed from the last packet as the device received it: four seconds, its 20 ms polls, and
    // three seconds for the watchdog thread and this one to be scheduled on a loaded machine. A
    // watchdog that waits twice its time, or counts from a later event, fails here.
    const auto packets = emulated->firmware().watchdogPackets();
    ASSERT_FALSE(packets.empty());
    EXPECT_LE(letGo - packets.back(), 7000ms) << "held a silent host well past its watchdog";
}

TEST_F(WatchdogTest, AHostWithoutAWatchdogIsNeverLetGo) {
    // The stream is open but no packet came: the watchdog is not armed.
    std::this_thread::sleep_for(5s);
    EXPECT_TRUE(emulated->hasOpenLink());
}

// The schedule's arithmetic, at 10 frames a second: frame n is due at n / 10 s, and four frames
// are held, so a frame expires when frame n + 4 is due.
TEST(FrameSchedule, NextFrameDropsWhatItsBuffersNoLongerHold) {
    const auto start = Clock::now();
    const auto at = [&](double seconds) {
        return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    struct Case {
        const char* name;
        std::int64_t n;
        bool sent;
        double nowS;
        std::int64_t next;
        std::int64_t dropped;
    };
    const Case cases[] = {
        {"sent on time", 5, true, 0.51, 6, 0},
        {"sent late, within the held frames", 5, true, 0.85, 6, 0},
        {"not sent: only itself", 5, false, 0.90, 6, 1},
        {"sent after a stall: the buffers hold 27..30", 5, true, 3.05, 27, 21},
        {"not sent after a stall", 5, false, 3.05, 27, 22},
    };
    for (const auto& c : cases) {
        emulator::FrameSchedule schedule(start, 10.0);
        EXPECT_EQ(schedule.next(c.n, c.sent, at(c.nowS)), c.next) << c.name;
        EXPECT_EQ(schedule.dropped(), c.dropped) << c.name;
    }
    emulator::FrameSchedule once(start, 10.0);
    EXPECT_LE(std::chrono::abs(once.expiry(5) - at(0.9)), 1us);
}

TEST(FrameSchedule, AGapIsAnnouncedOnceBeforeOrAfterTheFrameThatEndsIt) {
    const auto start = Clock::now();
    std::vector<std::pair<std::int64_t, std::int64_t>> closed;
    std::int64_t counted = 0;
    emulator::FrameSchedule schedule(start, 10.0, [&](std::int64_t dropped, const std::optional<emulator::FrameSchedule::Gap>& gap) {
        counted += dropped;
        if (gap) closed.emplace_back(gap->first, gap->last);
    });
    const auto at = [&](double seconds) {
        return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    EXPECT_EQ(schedule.next(0, false, at(0.45)), 1);  // 0 found no room
    EXPECT_EQ(schedule.next(1, false, at(0.55)), 2);  // nor 1: one gap 0..1 so far
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(schedule.next(2, true, at(0.6)), 3);
    EXPECT_EQ(closed, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}}));
    EXPECT_EQ(schedule.next(3, true, at(0.65)), 4);
    EXPECT_EQ(closed.size(), 1u) << "announced once";
    EXPECT_EQ(counted, 2);
    EXPECT_EQ(emulator::droppedFramesText("video", {0, 1}), "video: dropped 2 frames (0..1) it could not send in time");

    // Announced before the frame after the gap goes, as the sensors do: not again once it went.
    EXPECT_EQ(schedule.next(4, false, at(0.75)), 5);
    schedule.announce();
    EXPECT_EQ(closed.back(), std::make_pair(std::int64_t{4}, std::int64_t{4}));
    EXPECT_EQ(schedule.next(5, true, at(0.8)), 6);
    schedule.announce();
    EXPECT_EQ(closed.size(), 2u) << "announced once";
}

// A host queue the application does not read holds the device's camera back: the camera drops
// the frames it cannot send while its buffers hold them, so after the stall the host gets the
// frames of now (not a backlog of old ones), numbered with the gap, and the device announces
// exactly the numbers it dropped.
TEST_F(RuntimeTest, ACameraHeldBackDropsWhatItCouldNotSendAndAnnouncesTheGap) {
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> announced;
    device->addLogCallback([&](LogMessage record) {
        static const std::regex pattern(R"(dropped (\d+) frames \((\d+)\.\.(\d+)\) it could not send in time)");
        std::smatch match;
        if (!std::regex_search(record.payload, match, pattern)) return;
        std::lock_guard<std::mutex> lock(mutex);
        announced.emplace_back(std::stoll(match[2]), std::stoll(match[3]));
    });
    Pipeline p(device);
    auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
    auto frames = camera->requestOutput({320, 200}, ImgFrame::Type::NV12, ImgResizeMode::CROP, 30.0f)
                      ->createOutputQueue(2, true);
    p.start();
    std::vector<std::shared_ptr<ImgFrame>> seen;
    const auto take = [&](std::chrono::milliseconds timeout) {
        bool timedOut = false;
        auto frame = frames->get<ImgFrame>(timeout, timedOut);
        if (!timedOut && frame) seen.push_back(frame);
        return !timedOut && frame;
    };
    ASSERT_TRUE(take(20s));
    // Not read for two seconds: about sixty frames fall due.
    std::this_thread::sleep_for(2s);
    const auto resumed = Clock::now();
    // Then read until the frames are of now again, and a while beyond.
    while (Clock::now() - resumed < 1500ms) ASSERT_TRUE(take(10s));
    std::int64_t missing = seen.front()->getSequenceNum();
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
    if (missing > 0) gaps.emplace_back(0, missing - 1);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const auto a = seen[i - 1]->getSequenceNum(), b = seen[i]->getSequenceNum();
        ASSERT_GT(b, a) << "numbers in order";
        if (b > a + 1) gaps.emplace_back(a + 1, b - 1);
        missing += b - a - 1;
    }
    EXPECT_GE(missing, 20) << "the stall's frames were dropped, not sent late";
    // The first frames after the stall: the queue's and the link's few, then those the sensor
    // still held; none older than that.
    std::size_t late = 0;
    for (const auto& frame : seen) {
        if (frame->getTimestampDevice() < resumed - 1s) ++late;
    }
    EXPECT_LE(late, 30u) << "a backlog of old frames came after the stall";
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        std::int64_t total = 0;
        for (const auto& [first, last] : announced) total += last - first + 1;
        return total >= missing;
    })) << "every gap announced";
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Gaps announced after the last frame read belong to frames not read yet.
        std::vector<std::pair<std::int64_t, std::int64_t>> within;
        for (const auto& gap : announced)
            if (gap.second < seen.back()->getSequenceNum()) within.push_back(gap);
        EXPECT_EQ(within, gaps) << "the device announces exactly the numbers the host found missing";
    }
    std::int64_t counted = 0;
    for (const auto& [id, name] : runtime().nodes())
        if (name == "Camera") counted = runtime().counter("Camera:" + std::to_string(id) + ":dropped");
    EXPECT_GE(counted, missing) << "the device counts its drops";
    p.stop();
}

// A calibration rig's cameras read out from their first frame on, as sensors do: the views the
// rig moves through are rendered before the cameras' clock starts, not on it, so a pipeline's
// first frames are neither dropped nor announced as dropped.
class CalibrationRigStart : public RuntimeTest {
protected:
    std::string profileName() const override { return "qrnc2-calibration"; }
};

TEST_F(CalibrationRigStart, BothCamerasSendEveryFrameFromTheFirstOn) {
    std::atomic<int> announced{0};
    device->addLogCallback([&](LogMessage record) {
        if (record.payload.find("could not send in time") != std::string::npos) ++announced;
    });
    Pipeline p(device);
    std::vector<std::shared_ptr<MessageQueue>> queues;
    for (const auto socket : {CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C}) {
        auto camera = p.create<node::Camera>()->build(socket, std::nullopt, 10.0f);
        // Large enough for every frame read here: the host never holds a camera back.
        queues.push_back(camera->requestIspOutput(10.0f)->createOutputQueue(32, false));
    }
    p.start();
    // More frames than the rig has views, so each view's first frame is among them.
    constexpr std::int64_t kFrames = 16;
    for (std::size_t camera = 0; camera < queues.size(); ++camera) {
        for (std::int64_t n = 0; n < kFrames; ++n) {
            bool timedOut = false;
            // The first frame comes once the rig's views are rendered: a minute and more in a
            // sanitizer build.
            const auto frame = queues[camera]->get<ImgFrame>(60s * testsupport::sanitizerSlowdown, timedOut);
            ASSERT_FALSE(timedOut) << "camera " << camera << ", frame " << n;
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->getSequenceNum(), n) << "camera " << camera << ": frames before it were dropped";
        }
    }
    for (const auto& [id, name] : runtime().nodes()) {
        if (name == "Camera") {
            EXPECT_EQ(runtime().counter("Camera:" + std::to_string(id) + ":dropped"), 0) << id;
        }
    }
    EXPECT_EQ(announced, 0);
    p.stop();
}

}  // namespace
