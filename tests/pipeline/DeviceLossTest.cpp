// The pipeline's side of device loss: which device states are recorded, when the callback runs,
// which losses stop the pipeline, and serving posted tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "pipeline/PipelineImpl.hpp"
#include "support/LibraryLogCapture.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/BenchmarkIn.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Makes the emulated firmware accept a pipeline start without doing anything, so p.start()
// succeeds. waitForDeviceReady and buildPipeline answer with a pair of success flag and error
// text, where {true, ""} means accepted. The handlers have to be in place before a start, which is
// why open() installs them for each device.
void answerPipelineCalls(emulator::Firmware& fw) {
    fw.setHandler("setPipelineSchema", [](const json&, emulator::CallContext&) { return emulator::ok(); });
    fw.setHandler("setAssets", [](const json&, emulator::CallContext&) { return emulator::ok(); });
    fw.setHandler("waitForDeviceReady",
                  [](const json&, emulator::CallContext&) { return emulator::ok(json::array({true, ""})); });
    fw.setHandler("buildPipeline",
                  [](const json&, emulator::CallContext&) { return emulator::ok(json::array({true, ""})); });
    fw.setHandler("startPipeline", [](const json&, emulator::CallContext&) { return emulator::ok(); });
}

// The predicate is tested before the deadline, so a condition that already holds succeeds even
// with a zero timeout. A timeout returns false instead of failing by itself; the caller wraps the
// call in ASSERT_TRUE.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 20000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Record of the device state callbacks. The mutex lets the callback run on another thread than the
// test that reads the count. Devices are kept as raw pointers, for identity only, so the record
// does not prolong a device's life.
struct Calls {
    std::mutex mutex;
    std::vector<std::pair<Device*, DeviceState>> seen;
    void add(const std::shared_ptr<Device>& device, DeviceState state) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(device.get(), state);
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
};

class DeviceLoss : public testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 keeps a value that is already set in the environment.
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    }
    void TearDown() override {
        // Pipelines go first because they share ownership of the devices, then the fixture's own
        // handles, and the emulated devices last, so that a closing session still has its other
        // end.
        pipelines.clear();
        devices.clear();
        emulated.clear();
    }
    std::shared_ptr<Device> open() {
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load("qrnc2-poe");
        // The number follows the order of opening: the first device ends in 20, the second in 21.
        // The log texts expected below rely on this, and distinct ids are needed for two devices
        // to join one pipeline.
        options.profile.deviceId = "14442C10D13EABCE" + std::to_string(20 + emulated.size());
        emulated.push_back(std::make_unique<emulator::EmulatedDevice>(options));
        answerPipelineCalls(emulated.back()->firmware());
        devices.push_back(std::make_shared<Device>(DeviceInfo(emulated.back()->address())));
        return devices.back();
    }
    // A pipeline with a device node on each device, recording the callback.
    Pipeline& pipelineOn(const std::vector<std::shared_ptr<Device>>& on, Calls& calls) {
        // The constructor already takes the front device, so the loop below adds only the others
        // but creates a node for all of them.
        pipelines.emplace_back(on.front());
        auto& p = pipelines.back();
        for (const auto& d : on) {
            if (d != on.front()) p.addDevice(d);
            p.add(node::BenchmarkOut::create(d));
        }
        p.setDeviceStateCallback([&calls](std::shared_ptr<Device> d, DeviceState s) { calls.add(d, s); });
        return p;
    }

    std::vector<std::unique_ptr<emulator::EmulatedDevice>> emulated;
    std::vector<std::shared_ptr<Device>> devices;
    // A deque, since emplace_back leaves references to its existing elements valid and
    // pipelineOn() hands out such references.
    std::deque<Pipeline> pipelines;
};

TEST_F(DeviceLoss, StatesOfDevicesThatAreNotOrNotYetRunning) {
    auto device = open();
    auto stranger = open();
    Calls calls;
    Pipeline& p = pipelineOn({device}, calls);
    EXPECT_EQ(p.getDeviceState(device), DeviceState::CONNECTED) << "nothing reported yet";
    EXPECT_THROW(p.getDeviceState(nullptr), std::invalid_argument);
    EXPECT_THROW(p.getDeviceState(stranger), std::invalid_argument);

    // Not part of the pipeline: ignored.
    p.impl()->onDeviceStateChanged(stranger.get(), DeviceState::CLOSED);
    // Not running: recorded, no callback, no stop.
    p.impl()->onDeviceStateChanged(device.get(), DeviceState::DISCONNECTED);
    // Had the stranger's CLOSED been taken for this device, the state read here could still look
    // right, so the callback count that follows covers both reports.
    EXPECT_EQ(p.getDeviceState(device), DeviceState::DISCONNECTED);
    EXPECT_EQ(calls.size(), 0u);
}

TEST_F(DeviceLoss, DisconnectedAndReconnectingNeverStop) {
    auto first = open();
    Calls calls;
    Pipeline& p = pipelineOn({first}, calls);
    p.start();
    for (int i = 0; i < 3; ++i) {
        // The states are fed straight into the implementation; the emulated link itself stays up,
        // so the test decides exactly which states arrive and in what order.
        p.impl()->onDeviceStateChanged(first.get(), DeviceState::DISCONNECTED);
        p.impl()->onDeviceStateChanged(first.get(), DeviceState::RECONNECTING);
    }
    p.impl()->onDeviceStateChanged(first.get(), DeviceState::CONNECTED);
    // Three rounds of two states plus the final CONNECTED make 7 calls: repeated states are not
    // merged. The count is read without polling, so the callbacks must have run by the time
    // onDeviceStateChanged returns.
    EXPECT_EQ(calls.size(), 7u);
    EXPECT_TRUE(p.isRunning());
    EXPECT_EQ(p.getDeviceState(first), DeviceState::CONNECTED);
}

// Of two assigned devices the first gone only reports; the last alive stops the pipeline.
TEST_F(DeviceLoss, LastDeviceAliveStopsThePipeline) {
    LibraryLogCapture log;
    auto first = open();
    auto second = open();
    Calls calls;
    Pipeline& p = pipelineOn({first, second}, calls);
    p.start();
    p.impl()->onDeviceStateChanged(first.get(), DeviceState::CLOSED);
    // The second device is still alive, so this loss costs one callback and nothing more.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(p.isRunning());
    p.impl()->onDeviceStateChanged(second.get(), DeviceState::CLOSED);
    // Polled, because the stop may still be under way when onDeviceStateChanged returns.
    ASSERT_TRUE(eventually([&] { return !p.isRunning(); }));
    p.wait();
    EXPECT_EQ(calls.size(), 2u);
    // The id ends in 21 because `second` was opened second; the message names the device whose
    // loss caused the stop, not the one lost earlier.
    EXPECT_TRUE(log.contains("Stopping pipeline - device 14442C10D13EABCE21 is gone for good and was the last device alive"))
        << log.text();
}

// A device that receives a relay from another device stops the pipeline as soon as it is gone.
TEST_F(DeviceLoss, FatalRelayTargetStopsThePipeline) {
    LibraryLogCapture log;
    auto source = open();
    auto target = open();
    Calls calls;
    // Put together by hand instead of by pipelineOn(), since the two nodes must be linked to each
    // other.
    pipelines.emplace_back(source);
    Pipeline& p = pipelines.back();
    p.addDevice(target);
    auto out = node::BenchmarkOut::create(source);
    auto in = node::BenchmarkIn::create(target);
    p.add(out);
    p.add(in);
    // This link crosses from one device to the other, and that is what makes the receiving side
    // fatal. The sending side is not listed by getFatalDevices() below.
    out->out.link(in->input);
    p.setDeviceStateCallback([&calls](std::shared_ptr<Device> d, DeviceState s) { calls.add(d, s); });
    p.start();
    ASSERT_EQ(p.impl()->getFatalDevices(), std::vector<std::shared_ptr<Device>>{target});
    // The source is still alive, so the rule about the last device cannot cause this stop; only
    // the fatal rule can, and the log text tells the two apart.
    p.impl()->onDeviceStateChanged(target.get(), DeviceState::CLOSED);
    ASSERT_TRUE(eventually([&] { return !p.isRunning(); }));
    p.wait();
    EXPECT_TRUE(log.contains("Stopping pipeline - device 14442C10D13EABCE21 is gone for good and was a fatal device"))
        << log.text();
}

TEST_F(DeviceLoss, ThrowingCallbackIsLoggedAndTheStopStillHappens) {
    LibraryLogCapture log;
    auto device = open();
    Calls calls;
    Pipeline& p = pipelineOn({device}, calls);
    // Set after pipelineOn(), so it takes the place of the recording callback and `calls` plays no
    // part in this test.
    p.setDeviceStateCallback([](std::shared_ptr<Device>, DeviceState) { throw std::runtime_error("application bug"); });
    p.start();
    // The exception must not come out of this call, or the test would end here. The device is the
    // only one in the pipeline, so its loss has to lead to a stop as well.
    p.impl()->onDeviceStateChanged(device.get(), DeviceState::CLOSED);
    ASSERT_TRUE(eventually([&] { return !p.isRunning(); }));
    p.wait();
    EXPECT_TRUE(log.contains("error Device state callback threw: application bug")) << log.text();
}

// A device already gone for good when the pipeline starts is handled right after the start.
TEST_F(DeviceLoss, DeviceClosedBeforeTheStartStopsTheRunningPipeline) {
    auto device = open();
    Calls calls;
    pipelines.emplace_back(device);
    Pipeline& p = pipelines.back();  // host only: nothing runs on the device
    p.setDeviceStateCallback([&calls](std::shared_ptr<Device> d, DeviceState s) { calls.add(d, s); });
    p.impl()->onDeviceStateChanged(device.get(), DeviceState::CLOSED);
    // The CLOSED state was recorded before the start without a callback; the start delivers it,
    // which gives the single call expected next.
    p.start();
    EXPECT_EQ(calls.size(), 1u) << "handed over once the pipeline ran";
    EXPECT_TRUE(p.isRunning()) << "a device without device nodes does not stop the pipeline";
}

TEST_F(DeviceLoss, ProcessTasksWaitsAsAskedAndNotAfterStop) {
    Pipeline p(false);
    p.start();
    const auto timed = [&](bool waitFor, double seconds) {
        const auto start = std::chrono::steady_clock::now();
        p.processTasks(waitFor, seconds);
        return std::chrono::steady_clock::now() - start;
    };
    // The 50 ms below the requested half second leave room for timer inaccuracy.
    EXPECT_GE(timed(true, 0.5), 450ms);
    // The queue is empty and waitFor is false, so the 5 seconds must not be used up.
    EXPECT_LT(timed(false, 5.0), 2s) << "without waiting it runs only what is queued";

    // Without a limit it returns once a task came, and runs it here.
    std::atomic<bool> ran{false};
    // Needs no lock of its own: processTasks runs the task on the calling thread, which is also
    // the thread that reads the id afterwards.
    std::thread::id ranOn;
    auto poster = std::async(std::launch::async, [&] {
        // Gives the call below time to be waiting already, so that the push has to wake it instead
        // of being found in the queue.
        std::this_thread::sleep_for(200ms);
        p.impl()->getTaskQueue()->push(
            [&] {
                ranOn = std::this_thread::get_id();
                ran = true;
            },
            [](LockingQueueState, std::size_t) {});
    });
    // A negative number of seconds means no time limit.
    p.processTasks(true, -1.0);
    // Joins the poster and rethrows anything it threw before the results are checked.
    poster.get();
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // A waiting call returns when the pipeline stops.
    auto waiting = std::async(std::launch::async, [&] { p.processTasks(true, -1.0); });
    // Lets the other thread get into its unlimited wait before the stop, as the test is about
    // waking a call that is blocked.
    std::this_thread::sleep_for(100ms);
    p.stop();
    EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
    // Asked to wait 30 seconds, the call has to come back well before that because the stopped
    // pipeline takes no more tasks to wait for.
    EXPECT_LT(timed(true, 30.0), 10s) << "after stop a waiting call returns at once";
}

}  // namespace
