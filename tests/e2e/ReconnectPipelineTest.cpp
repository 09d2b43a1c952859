// A running camera pipeline through device loss: it resumes when the device comes back within
// the reconnection time-out (after a crash, with the crash dump collected), and stops by itself
// when the device stays away. Each case runs in a forked child: the time-out is read once per
// process.
#include <gtest/gtest.h>

#include <atomic>

#include "session/ReconnectFixture.hpp"
#include "support/TempFiles.hpp"
#include "tavk/device/CrashDump.hpp"
#include "tavk/pipeline/node/Camera.hpp"

namespace {

using namespace reconnecttest;
using nlohmann::json;

// Frames of a camera pipeline on an emulated QRNC2 that reboots in `rebootMs` after a crash.
struct CameraRun {
    explicit CameraRun(int rebootMs) {
        sessiontest::quietServices();
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
        options.rebootMs = rebootMs;
        emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
        device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated->address()));
        pipeline = std::make_unique<tavk::Pipeline>(device);
        pipeline->setDeviceStateCallback([this](std::shared_ptr<tavk::Device>, tavk::DeviceState state) {
            recorder.add(std::string("state:") + stateName(state));
        });
        auto camera = pipeline->create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_A);
        frames = camera->requestOutput({320, 200}, tavk::ImgFrame::Type::NV12, tavk::ImgResizeMode::CROP, 30.0f)
                     ->createOutputQueue(4, false);
    }
    ~CameraRun() {
        pipeline.reset();
        device.reset();
        emulated.reset();
    }
    std::shared_ptr<tavk::ImgFrame> next() {
        bool timedOut = false;
        auto frame = frames->get<tavk::ImgFrame>(std::chrono::seconds(20), timedOut);
        return timedOut ? nullptr : frame;
    }
    // Sequence numbers of `count` frames in a row; empty when they stopped coming.
    std::vector<std::int64_t> sequence(int count) {
        std::vector<std::int64_t> numbers;
        for (int i = 0; i < count; ++i) {
            const auto frame = next();
            if (!frame) return {};
            numbers.push_back(frame->getSequenceNum());
        }
        return numbers;
    }

    Recorder recorder;
    std::unique_ptr<tavk::emulator::EmulatedDevice> emulated;
    std::shared_ptr<tavk::Device> device;
    std::unique_ptr<tavk::Pipeline> pipeline;
    std::shared_ptr<tavk::MessageQueue> frames;
};

bool increasing(const std::vector<std::int64_t>& numbers) {
    if (numbers.size() < 2) return false;
    for (std::size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] <= numbers[i - 1]) return false;
    return true;
}

TEST(ReconnectPipeline, ResumesAfterACrashWithinTheTimeoutAndCollectsTheDump) {
    tavk::test::TempDir folder;
    const auto result = inChild({{"TARVIK_CRASH_DEVICE", "1"}, {"TARVIK_CRASHDUMP", folder.path.string()}}, [] {
        CameraRun run(1500);
        std::atomic<int> dumps{0};
        run.device->registerCrashdumpCallback([&dumps](std::shared_ptr<tavk::CrashDump>) { ++dumps; });
        run.pipeline->start();
        json answer;
        answer["before"] = run.sequence(5);
        try {
            run.device->crashDevice();
        } catch (const std::exception&) {
            // the device goes down instead of answering
        }
        answer["back"] = eventually([&] { return run.recorder.count("state:CONNECTED") == 1; });
        // Frames queued before the loss may still be there; the new run is the last ones read.
        std::vector<std::int64_t> after;
        for (int i = 0; i < 20 && !increasing(after); ++i) after = run.sequence(6);
        answer["after"] = after;
        answer["running"] = run.pipeline->isRunning();
        answer["dumps"] = dumps.load();
        answer["sequence"] = run.recorder.all();
        return answer;
    });
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(increasing(result["before"].get<std::vector<std::int64_t>>())) << result["before"];
    EXPECT_TRUE(result["back"].get<bool>()) << result["sequence"];
    EXPECT_TRUE(increasing(result["after"].get<std::vector<std::int64_t>>())) << result["after"];
    EXPECT_TRUE(result["running"].get<bool>());
    EXPECT_EQ(result["dumps"], 1) << "the dump the device kept across its reboot";
    EXPECT_EQ(result["sequence"],
              (json{"state:DISCONNECTED", "state:RECONNECTING", "state:CONNECTED"}));
}

TEST(ReconnectPipeline, StopsInTheBackgroundWhenTheDeviceStaysAway) {
    const auto result = inChild({{"TARVIK_RECONNECT_TIMEOUT", "1500"}}, [] {
        CameraRun run(0);
        run.pipeline->start();
        json answer;
        answer["before"] = run.sequence(3);
        run.emulated->goAway(60000);
        run.pipeline->wait();  // returns once the background stop ended
        answer["running"] = run.pipeline->isRunning();
        answer["closedQueue"] = run.frames->isClosed();
        answer["sequence"] = run.recorder.all();
        return answer;
    });
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["before"].size(), 3u);
    EXPECT_FALSE(result["running"].get<bool>());
    EXPECT_TRUE(result["closedQueue"].get<bool>());
    EXPECT_EQ(result["sequence"], (json{"state:DISCONNECTED", "state:RECONNECTING", "state:CLOSED"}));
}

}  // namespace
