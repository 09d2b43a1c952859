// A device that hangs for longer than the host's ping check but not as long as its own watchdog:
// the host gives the link up, and the device, when it moves again, still runs the firmware of the
// lost session. The host must take it up again on the library's defaults and stream every frame
// of the new run. The device thaws at the worst moment for the host: right after it has answered
// the host's search as still running its firmware, before it reads what the host sent to the
// hung link.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>

#include "session/ReconnectFixture.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/Camera.hpp"

namespace {

using namespace reconnecttest;
using nlohmann::json;
using Sequence = std::vector<std::string>;

// The host's ping check gives the link up 2-3 s into the hang on TARVIK_WATCHDOG=1000; the
// device's own watchdog lets a silent host go only after this.
constexpr int kDeviceWatchdogMs = 8000;
constexpr std::int64_t kFramesOfNewRun = 30;

struct Range {
    std::int64_t first, last;
};

// Frame numbers as they came, split into runs where the numbering starts again.
std::vector<std::vector<std::int64_t>> runsOf(const std::vector<std::int64_t>& numbers) {
    std::vector<std::vector<std::int64_t>> runs;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i == 0 || numbers[i] <= numbers[i - 1]) runs.emplace_back();
        runs.back().push_back(numbers[i]);
    }
    return runs;
}

// Numbers from 0 to the last received that neither came nor were announced as dropped.
std::int64_t unaccounted(const std::vector<std::int64_t>& run, const std::vector<Range>& announced) {
    std::int64_t missing = 0;
    for (std::int64_t n = 0; !run.empty() && n <= run.back(); ++n) {
        if (std::find(run.begin(), run.end(), n) != run.end()) continue;
        const bool dropped =
            std::any_of(announced.begin(), announced.end(), [n](const Range& r) { return r.first <= n && n <= r.last; });
        missing += !dropped;
    }
    return missing;
}

TARVIK_JSON_SCENARIO(FrozenReconnectThawedRightAfterAnsweringTheSearch) {
    sessiontest::quietServices();
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
    options.profile.state = ZIP_RAIL_BOOTLOADER;  // idle, as on the network: the host boots its firmware
    options.freezable = true;
    auto emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
    emulated->firmware().setWatchdogExpiry(kDeviceWatchdogMs);

    Recorder recorder;
    std::atomic<bool> lost{false};
    std::mutex mutex;
    std::vector<std::int64_t> numbers;
    std::vector<Range> announcedAfterLoss;

    auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated->address()));
    auto log = std::make_shared<TextSink>();
    device->getImpl().sinks->add_sink(log);
    device->getImpl().sessionLogger->set_level(spdlog::level::info);
    device->setMaxReconnectionAttempts(1, [&](tavk::DeviceBase::ReconnectionStatus status) {
        recorder.add(std::string("step:") + statusName(status));
    });
    device->addLogCallback([&](tavk::LogMessage record) {
        static const std::regex pattern(R"(dropped (\d+) frames \((\d+)\.\.(\d+)\))");
        std::smatch match;
        if (!lost || !std::regex_search(record.payload, match, pattern)) return;
        std::lock_guard<std::mutex> lock(mutex);
        announcedAfterLoss.push_back({std::stoll(match[2]), std::stoll(match[3])});
    });
    auto pipeline = std::make_unique<tavk::Pipeline>(device);
    pipeline->setDeviceStateCallback([&](std::shared_ptr<tavk::Device>, tavk::DeviceState state) {
        if (state == tavk::DeviceState::DISCONNECTED) lost = true;
        recorder.add(std::string("state:") + stateName(state));
    });
    auto camera = pipeline->create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_A);
    auto queue = camera->requestOutput({320, 200}, tavk::ImgFrame::Type::NV12, tavk::ImgResizeMode::CROP, 30.0f)
                     ->createOutputQueue(30, true);
    pipeline->start();
    std::atomic<bool> stopReading{false};
    std::thread reader([&] {
        while (!stopReading) {
            try {
                bool timedOut = false;
                const auto frame = queue->get<tavk::ImgFrame>(200ms, timedOut);
                if (timedOut || !frame) continue;
                std::lock_guard<std::mutex> lock(mutex);
                numbers.push_back(frame->getSequenceNum());
            } catch (const tavk::MessageQueue::QueueException&) {
                return;
            }
        }
    });
    const auto received = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return numbers.size();
    };
    const bool streaming = eventually([&] { return received() >= 10; }, 30000ms);

    std::atomic<bool> thawed{false};
    emulated->setSearchListener([&] {
        if (!lost || thawed.exchange(true)) return;
        emulated->thaw();
        // The hung link reads what the host sent it, then its end: the link is gone.
        eventually([&] { return !emulated->hasOpenLink(); }, 5000ms);
    });
    emulated->freeze();
    const bool settled = eventually(
        [&] { return recorder.count("state:CONNECTED") > 0 || recorder.count("state:CLOSED") > 0; }, 60000ms);
    const bool back = recorder.count("state:CONNECTED") > 0;
    if (back) {
        eventually(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                const auto runs = runsOf(numbers);
                return runs.size() >= 2 && static_cast<std::int64_t>(runs.back().size()) >= kFramesOfNewRun;
            },
            30000ms);
    }
    emulated->setSearchListener({});
    stopReading = true;
    reader.join();
    json answer{{"sequence", recorder.all()}, {"log", log->text()}, {"streaming", streaming},
                {"settled", settled},         {"thawed", thawed.load()}};
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto runs = runsOf(numbers);
        answer["runs"] = runs.size();
        if (runs.size() >= 2) {
            answer["newRunFrames"] = runs.back().size();
            answer["newRunUnaccounted"] = unaccounted(runs.back(), announcedAfterLoss);
        }
    }
    pipeline.reset();
    device.reset();
    emulated.reset();
    return answer;
}

// On TARVIK_WATCHDOG=1000 and the reconnection defaults (one attempt, 10 s).
TEST(FrozenReconnect, ADeviceThawedWithItsOldSessionIsTakenUpAgainWithEveryFrameOfTheNewRun) {
    const auto result = inChild("FrozenReconnectThawedRightAfterAnsweringTheSearch", {{"TARVIK_WATCHDOG", "1000"}});
    ASSERT_TRUE(result.is_object());
    ASSERT_TRUE(result["streaming"].get<bool>()) << result["log"];
    ASSERT_TRUE(result["settled"].get<bool>()) << result["log"];
    EXPECT_TRUE(result["thawed"].get<bool>()) << "the device never moved again\n" << result["log"];
    EXPECT_EQ(result.at("sequence").get<Sequence>(),
              (Sequence{"state:DISCONNECTED", "step:RECONNECTING", "state:RECONNECTING", "step:RECONNECTED",
                        "state:CONNECTED"}))
        << result["log"];
    ASSERT_EQ(result["runs"], 2) << result["log"];
    EXPECT_GE(result["newRunFrames"].get<std::int64_t>(), kFramesOfNewRun);
    EXPECT_EQ(result["newRunUnaccounted"], 0);
}

}  // namespace
