// An application letting go of its pipeline while the session's monitor is still telling that
// pipeline of the device: the monitor's reference is then the last one, and closing the device
// must still end. Each case follows the application's order with a bounded wait: the state
// callback hears of the loss, the application drops its pipeline, then closes (or drops) its
// device.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>

#include "session/ReconnectFixture.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"

namespace {

using namespace reconnecttest;
using nlohmann::json;

// What the application does last, and how long it may take before it counts as hung.
constexpr auto kCloseLimit = 20s;

// Set once the application has dropped its pipeline; the state callback waits for it, so the
// monitor is inside its report when the application lets go.
struct LetGo {
    std::mutex mutex;
    std::condition_variable changed;
    bool dropped = false;
    bool heard = false;

    void markDropped() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            dropped = true;
        }
        changed.notify_all();
    }
    void markHeard() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            heard = true;
        }
        changed.notify_all();
    }
    bool waitHeard(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return heard; });
    }
    void waitDropped(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, limit, [&] { return dropped; });
    }
};

// The application's state callback: on `state` it tells the application and holds the monitor
// in its report until the application has dropped its pipeline.
void holdReportUntilDropped(Watched& watched, const std::shared_ptr<LetGo>& letGo, tavk::DeviceState heldState) {
    watched.pipeline->setDeviceStateCallback(
        [letGo, heldState, recorder = &watched.recorder](std::shared_ptr<tavk::Device>, tavk::DeviceState state) {
            recorder->add(std::string("state:") + stateName(state));
            if (state != heldState) return;
            letGo->markHeard();
            letGo->waitDropped(10s);
        });
}

// Runs the application's last step on a thread of its own; true when it ended within the limit.
// A hung step ends the scenario on the spot (its threads cannot be joined).
bool endsInTime(const std::function<void()>& step, json& answer) {
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread([step, done] {
        step();
        done->set_value();
    }).detach();
    if (ended.wait_for(kCloseLimit) == std::future_status::ready) return true;
    answer["hung"] = true;
    testsupport::finishScenarioNow(answer.dump());
}

// Whether the device object is let go of within the limit: the pipeline's destruction, wherever
// it runs, ends and gives back its reference. A stuck destruction ends the scenario on the spot.
bool releasedInTime(const std::weak_ptr<tavk::Device>& device, json& answer) {
    if (eventually([&] { return device.expired(); }, kCloseLimit)) return true;
    answer["stuck"] = true;
    testsupport::finishScenarioNow(answer.dump());
}

// What an application's node did, kept past the node's own life. `events` is a file the node and
// the process note their last steps in, in order, with plain appending writes that also work
// while the process exits.
struct NodeTrace {
    std::atomic<int> iterations{0};
    std::atomic<bool> runEnded{false};
    std::atomic<bool> destroyed{false};
    int events = -1;

    void note(const char* event) const {
        if (events >= 0 && ::write(events, event, std::strlen(event)) < 0) std::abort();
    }
};

// Never destroyed: the exit handler may run after the statics' destructors.
NodeTrace& nodeTrace() {
    static auto* const trace = new NodeTrace;
    return *trace;
}

// An application's own host node: its loop works until the pipeline stops it, and its teardown
// takes a while (it frees what it used).
class AppNode : public tavk::NodeCRTP<tavk::node::ThreadedHostNode, AppNode> {
public:
    static constexpr const char* NAME = "AppNode";
    ~AppNode() override {
        std::this_thread::sleep_for(200ms);  // the teardown's own work
        nodeTrace().destroyed = true;
        nodeTrace().note("node destroyed\n");
    }
    void run() override {
        while (mainLoop()) {
            ++nodeTrace().iterations;
            std::this_thread::sleep_for(1ms);
        }
        nodeTrace().runEnded = true;
    }
};

// The application's order: the state callback busy on DISCONNECTED, the pipeline dropped
// meanwhile, then Device::close; the process's main returns right after.
TARVIK_JSON_SCENARIO(LetGoOfAnApplicationNodeThenClose) {
    auto& trace = nodeTrace();
    trace.events = ::open(params.at("events").get<std::string>().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    std::atexit([] { nodeTrace().note("main returned\n"); });
    sessiontest::quietServices();
    tavk::emulator::EmulatedDevice emulated(Watched::optionsFor("qrnc2-poe"));
    auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated.address()));
    device->setMaxReconnectionAttempts(0);
    auto pipeline = std::make_unique<tavk::Pipeline>(device);
    pipeline->create<AppNode>();
    auto letGo = std::make_shared<LetGo>();
    pipeline->setDeviceStateCallback([letGo](std::shared_ptr<tavk::Device>, tavk::DeviceState state) {
        if (state != tavk::DeviceState::DISCONNECTED) return;
        letGo->markHeard();
        letGo->waitDropped(10s);
    });
    pipeline->start();
    json answer;
    answer["ran"] = eventually([&] { return trace.iterations > 0; }, 30000ms);
    emulated.dropLinks();
    answer["heard"] = letGo->waitHeard(30s);
    pipeline.reset();
    letGo->markDropped();
    device->close();
    answer["destroyedAtClose"] = trace.destroyed.load();
    answer["runEndedAtClose"] = trace.runEnded.load();
    trace.note("close returned\n");
    return answer;
}

TEST(PipelineLetGo, AnApplicationNodeIsGoneWhenCloseReturnsAndBeforeMainReturns) {
    tavk::test::TempDir folder;
    const auto events = folder.path / "events";
    tavk::test::writeFile(events, {});
    const auto result = inChild("LetGoOfAnApplicationNodeThenClose", {}, {{"events", events.string()}});
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(result["ran"].get<bool>()) << result;
    EXPECT_TRUE(result["heard"].get<bool>()) << result;
    EXPECT_TRUE(result["destroyedAtClose"].get<bool>()) << "the node's destructor ran after close returned";
    EXPECT_TRUE(result["runEndedAtClose"].get<bool>()) << "the node's run loop went on after close returned";
    const auto order = tavk::test::readFile(events);
    EXPECT_EQ(std::string(order.begin(), order.end()), "node destroyed\nclose returned\nmain returned\n");
}

// Gone for good (no reconnection): CLOSED heard, pipeline dropped, device closed; three rounds,
// as an application that opens its camera again would.
TARVIK_JSON_SCENARIO(LetGoAfterTheDeviceIsGoneForGood) {
    json answer{{"rounds", json::array()}};
    for (int round = 0; round < 3; ++round) {
        Watched watched(0);
        auto letGo = std::make_shared<LetGo>();
        holdReportUntilDropped(watched, letGo, tavk::DeviceState::CLOSED);
        watched.emulated->dropLinks();
        const bool heard = letGo->waitHeard(30s);
        watched.pipeline.reset();
        letGo->markDropped();
        const bool closed = endsInTime([&] { watched.device->close(); }, answer);
        const std::weak_ptr<tavk::Device> device = watched.device;
        watched.device.reset();
        const bool released = releasedInTime(device, answer);
        answer["rounds"].push_back(
            {{"heard", heard}, {"closed", closed}, {"released", released}, {"sequence", watched.recorder.all()}});
    }
    return answer;
}

// Dropped while the monitor reconnects: the device's start-up answer is held back, the
// application lets go meanwhile, the reconnection succeeds, then the device is closed.
TARVIK_JSON_SCENARIO(LetGoDuringAReconnectionAttempt) {
    json answer;
    Watched watched(1);
    tavk::emulator::CallFault late;
    late.delayMs = 1500;
    late.times = 1;
    const auto initsBefore = watched.emulated->firmware().calls("onInit").size();
    watched.emulated->firmware().setFault("onInit", late);
    watched.emulated->goAway(500);
    answer["attempting"] =
        eventually([&] { return watched.emulated->firmware().calls("onInit").size() > initsBefore; }, 30000ms);
    watched.pipeline.reset();
    answer["reconnected"] = watched.waitFor("step:RECONNECTED", 1, 30000ms);
    answer["closed"] = endsInTime([&] { watched.device->close(); }, answer);
    const std::weak_ptr<tavk::Device> device = watched.device;
    watched.device.reset();
    answer["released"] = releasedInTime(device, answer);
    answer["sequence"] = watched.recorder.all();
    return answer;
}

// The end of a run whose device stays unreachable: the reconnection gives up, CLOSED is heard,
// and the application drops its pipeline, then its device.
TARVIK_JSON_SCENARIO(LetGoAtTheEndOfARunWithTheDeviceUnreachable) {
    json answer;
    auto watched = std::make_unique<Watched>(1);
    auto letGo = std::make_shared<LetGo>();
    holdReportUntilDropped(*watched, letGo, tavk::DeviceState::CLOSED);
    watched->emulated->goAway(120000);
    answer["heard"] = letGo->waitHeard(60s);
    watched->pipeline.reset();
    letGo->markDropped();
    answer["sequence"] = watched->recorder.all();
    const std::weak_ptr<tavk::Device> device = watched->device;
    answer["dropped"] = endsInTime([&] { watched->device.reset(); }, answer);
    answer["released"] = releasedInTime(device, answer);
    watched.reset();
    return answer;
}

TEST(PipelineLetGo, AfterTheDeviceIsGoneForGoodTheCloseEnds) {
    const auto result = inChild("LetGoAfterTheDeviceIsGoneForGood", {});
    ASSERT_TRUE(result.is_object());
    ASSERT_FALSE(result.contains("hung")) << "closing the device hung: " << result;
    ASSERT_FALSE(result.contains("stuck")) << "the dropped pipeline was never destroyed: " << result;
    ASSERT_EQ(result["rounds"].size(), 3u);
    for (const auto& round : result["rounds"]) {
        EXPECT_TRUE(round["heard"].get<bool>()) << round;
        EXPECT_TRUE(round["closed"].get<bool>()) << round;
        EXPECT_TRUE(round["released"].get<bool>()) << round;
        EXPECT_EQ(round["sequence"], (json{"state:DISCONNECTED", "step:RECONNECT_FAILED", "state:CLOSED"}));
    }
}

TEST(PipelineLetGo, DuringAReconnectionAttemptTheCloseEnds) {
    const auto result = inChild("LetGoDuringAReconnectionAttempt", {{"TARVIK_RECONNECT_TIMEOUT", "10000"}});
    ASSERT_TRUE(result.is_object());
    ASSERT_FALSE(result.contains("hung")) << "closing the device hung: " << result;
    ASSERT_FALSE(result.contains("stuck")) << "the dropped pipeline was never destroyed: " << result;
    EXPECT_TRUE(result["attempting"].get<bool>()) << result;
    EXPECT_TRUE(result["reconnected"].get<bool>()) << result;
    EXPECT_TRUE(result["closed"].get<bool>()) << result;
    EXPECT_TRUE(result["released"].get<bool>()) << result;
}

TEST(PipelineLetGo, AtTheEndOfARunWithTheDeviceUnreachableTheDeviceGoes) {
    const auto result = inChild("LetGoAtTheEndOfARunWithTheDeviceUnreachable", {{"TARVIK_RECONNECT_TIMEOUT", "1500"}});
    ASSERT_TRUE(result.is_object());
    ASSERT_FALSE(result.contains("hung")) << "dropping the device hung: " << result;
    ASSERT_FALSE(result.contains("stuck")) << "the dropped pipeline was never destroyed: " << result;
    EXPECT_TRUE(result["heard"].get<bool>()) << result;
    EXPECT_TRUE(result["dropped"].get<bool>()) << result;
    EXPECT_TRUE(result["released"].get<bool>()) << result;
    EXPECT_EQ(result["sequence"], (json{"state:DISCONNECTED", "step:RECONNECTING", "state:RECONNECTING",
                                        "step:RECONNECT_FAILED", "state:CLOSED"}));
}

}  // namespace
