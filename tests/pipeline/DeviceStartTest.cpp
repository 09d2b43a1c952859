// A pipeline reaching its devices: the device calls in order, the asset storage, refusals and
// failures of each step, frame-sync masters before slaves, rollback, stop and restart.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <regex>
#include <thread>

#include "pipeline/PipelineImpl.hpp"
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

// Used in two ways: as the filter of startCallsOf() and, in this order, as the full sequence
// expected when a pipeline has assets. Without assets, setAssets and readAssetStorageFromZiprail
// drop out. An entry added or moved here changes both.
const std::vector<std::string> kStartCalls = {"isPipelineRunning", "setPipelineSchema",   "setAssets",
                                              "readAssetStorageFromZiprail", "waitForDeviceReady",
                                              "buildPipeline",     "startPipeline"};

// The device half of a pipeline start, answered as a firmware that accepts everything.
void answerPipelineCalls(emulator::Firmware& fw) {
    fw.setHandler("setPipelineSchema", [](const json&, emulator::CallContext&) { return emulator::ok(); });
    fw.setHandler("setAssets", [](const json&, emulator::CallContext&) { return emulator::ok(); });
    fw.setHandler("waitForDeviceReady",
                  [](const json&, emulator::CallContext&) { return emulator::ok(json::array({true, ""})); });
    fw.setHandler("buildPipeline",
                  [](const json&, emulator::CallContext&) { return emulator::ok(json::array({true, ""})); });
    // Unlike the other handlers this one leaves a trace: with the setting true, the next
    // isPipelineRunning answers yes and a further start is refused. Tests that start twice on one
    // device have to reset it.
    fw.setHandler("startPipeline", [](const json&, emulator::CallContext& c) {
        c.firmware.setSetting("pipelineRunning", true);
        return emulator::ok();
    });
}

// Keeps the order and the repeats of the calls but drops those that do not belong to a start, such
// as calls the session makes for its own purposes.
std::vector<std::string> startCallsOf(const emulator::Firmware& fw) {
    std::vector<std::string> names;
    for (const auto& call : fw.calls()) {
        if (std::find(kStartCalls.begin(), kStartCalls.end(), call.name) != kStartCalls.end())
            names.push_back(call.name);
    }
    return names;
}

// A call that never came counts as infinitely late.
std::chrono::steady_clock::time_point firstCall(const emulator::Firmware& fw, const std::string& name) {
    const auto calls = fw.calls(name);
    return calls.empty() ? std::chrono::steady_clock::time_point::max() : calls.front().time;
}

// Exposes the closing variant of a device start.
class TestDevice : public Device {
public:
    using Device::Device;
    using DeviceBase::tryStartPipeline;
};

// Returns "no error" when the action went through, so a missing exception shows up as a readable
// difference in the comparison. Only the text is kept, not the type.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

class DeviceStart : public testing::Test {
protected:
    void SetUp() override {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    }
    void TearDown() override {
        // Released from the outside in: pipelines share ownership of the devices, and the devices
        // talk to the emulated ones, which therefore go last.
        pipelines.clear();
        devices.clear();
        emulated.clear();
    }

    std::shared_ptr<TestDevice> open(const std::string& profile = "qrnc2-poe") {
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load(profile);
        // Ids end in 10, 11 and so on in the order of opening; the error texts expected below
        // contain them.
        options.profile.deviceId = "14442C10D13EABCE" + std::to_string(10 + emulated.size());
        emulated.push_back(std::make_unique<emulator::EmulatedDevice>(options));
        // The answers are installed before the session is opened, so no start can meet a firmware
        // that lacks them.
        answerPipelineCalls(emulated.back()->firmware());
        devices.push_back(std::make_shared<TestDevice>(DeviceInfo(emulated.back()->address())));
        return devices.back();
    }
    // The index follows the order of the open() calls, not the order of the devices in a pipeline.
    emulator::Firmware& firmware(std::size_t i = 0) { return emulated.at(i)->firmware(); }

    // A pipeline with one device node on each of `onDevices`.
    Pipeline& pipelineOn(const std::vector<std::shared_ptr<TestDevice>>& onDevices) {
        // The constructor takes the front device as the default; the loop adds only the remaining
        // ones.
        pipelines.emplace_back(onDevices.front());
        auto& p = pipelines.back();
        for (const auto& d : onDevices) {
            if (d != onDevices.front()) p.addDevice(d);
            p.add(node::BenchmarkOut::create(d));
        }
        return p;
    }

    std::vector<std::unique_ptr<emulator::EmulatedDevice>> emulated;
    std::vector<std::shared_ptr<TestDevice>> devices;
    // A deque keeps the references returned by pipelineOn() valid when a test creates a second
    // pipeline.
    std::deque<Pipeline> pipelines;
};

TEST_F(DeviceStart, CallOrderWithAndWithoutAssets) {
    auto device = open();
    Pipeline& bare = pipelineOn({device});
    // Starts the one device directly instead of through p.start(), so only the device's own part
    // of the work is seen.
    EXPECT_TRUE(device->startPipeline(bare));
    EXPECT_EQ(startCallsOf(firmware()), (std::vector<std::string>{"isPipelineRunning", "setPipelineSchema",
                                                                   "waitForDeviceReady", "buildPipeline",
                                                                   "startPipeline"}));
    const auto schema = firmware().calls("setPipelineSchema").front().arguments.at(0);
    EXPECT_EQ(schema.at("nodes").size(), 1u);

    firmware().clearCalls();
    // The first start left the flag set; without the reset the second pipeline would be refused as
    // already running.
    firmware().setSetting("pipelineRunning", false);
    Pipeline& withAssets = pipelineOn({device});
    withAssets.getAssetManager().set("blob", std::vector<std::uint8_t>(1000, 9));
    EXPECT_TRUE(device->startPipeline(withAssets));
    EXPECT_EQ(startCallsOf(firmware()), kStartCalls);
    const auto read = firmware().calls("readAssetStorageFromZiprail").front().arguments;
    EXPECT_EQ(read.at(0), "__stream_asset_storage");
    // The stream carries the whole storage, so its size is at least the 1000 bytes of the blob.
    EXPECT_GE(read.at(1).get<std::uint64_t>(), 1000u);
    // An asset of the pipeline's own manager reaches the device under the prefix "/pipeline/".
    EXPECT_EQ(firmware().calls("setAssets").front().arguments.at(0).at("map").count("/pipeline/blob"), 1u);
}

TEST_F(DeviceStart, AssetStorageOfFiveMebibytesIsOnePacketAndOneByteMoreIsTwo) {
    auto device = open();
    // 0x500000 is 5 * 1048576 = 5242880 bytes. A storage of exactly that size still fits one
    // packet, so the limit is inclusive; 5242881 bytes need a second packet.
    for (const auto& [size, packets] : {std::pair<std::size_t, std::size_t>{0x500000, 1}, {0x500000 + 1, 2}}) {
        firmware().setSetting("pipelineRunning", false);
        Pipeline& p = pipelineOn({device});
        p.getAssetManager().set("blob", std::vector<std::uint8_t>(size, 1));
        ASSERT_TRUE(device->startPipeline(p));
        // The call log is not cleared between the rounds, so the last entry is the one of this
        // round.
        const auto sent = firmware().calls("readAssetStorageFromZiprail").back().arguments.at(1).get<std::size_t>();
        ASSERT_EQ(sent, size) << "the storage holds the one asset without padding";
        // The list covers one transfer: in the second round it holds 2 entries, not the 3 that
        // both rounds together would give.
        EXPECT_EQ(firmware().settings().at("assetPackets").size(), packets) << size;
    }
}

TEST_F(DeviceStart, LinkLostDuringTheAssetTransferNamesDeviceAndSize) {
    auto device = open();
    emulator::CallFault drop;
    // The link drops at the call that makes the device read the storage, so the loss falls into
    // the transfer and not into an earlier step.
    drop.dropLink = true;
    firmware().setFault("readAssetStorageFromZiprail", drop);
    Pipeline& p = pipelineOn({device});
    // 12 * 1048576 + 524288 = 13107200 bytes, which is 12.5 MiB, the size that the message has to
    // show.
    p.getAssetManager().set("blob", std::vector<std::uint8_t>(12 * 1048576 + 524288, 1));
    const auto error = errorOf([&] { device->startPipeline(p); });
    EXPECT_EQ(error, "Connection to device 14442C10D13EABCE10 was lost during the asset storage transfer (12.5 MiB). "
                     "Pipeline start aborted.");
}

TEST_F(DeviceStart, SecondStartIsRefusedBeforeAnythingIsSent) {
    auto device = open();
    Pipeline& p = pipelineOn({device});
    ASSERT_TRUE(device->startPipeline(p));
    // Forgets the calls of the first start, so the check below sees the second attempt alone.
    firmware().clearCalls();
    EXPECT_EQ(errorOf([&] { device->startPipeline(p); }), "Pipeline is already running");
    EXPECT_EQ(startCallsOf(firmware()), std::vector<std::string>{"isPipelineRunning"});
    // The refusal must not close the session, as the first pipeline is still running on it.
    EXPECT_FALSE(device->isClosed());
}

TEST_F(DeviceStart, FailuresOfEachStepAndWhoClosesTheSession) {
    auto device = open();
    emulator::CallFault refuse;
    refuse.refuse = true;
    refuse.refuseText = "bad schema";
    // The fault is used up by one call, so the attempts that follow get past setPipelineSchema and
    // fail at later steps.
    refuse.times = 1;
    firmware().setFault("setPipelineSchema", refuse);
    Pipeline& p = pipelineOn({device});
    EXPECT_EQ(errorOf([&] { device->startPipeline(p); }), "RPC 'setPipelineSchema' failed: bad schema");
    EXPECT_FALSE(device->isClosed()) << "startPipeline leaves the session open";

    // A false flag makes the start fail with the text next to it. No attempt in this test gets as
    // far as startPipeline, so none is refused as already running.
    firmware().setHandler("waitForDeviceReady", [](const json&, emulator::CallContext&) {
        return emulator::ok(json::array({false, "sensor missing"}));
    });
    EXPECT_EQ(errorOf([&] { device->startPipeline(p); }), "Device 14442C10D13EABCE10 not ready: sensor missing");
    // Puts the accepting handlers back, including waitForDeviceReady; then only buildPipeline is
    // replaced, so the next attempt gets as far as the build.
    answerPipelineCalls(firmware());
    firmware().setHandler("buildPipeline", [](const json&, emulator::CallContext&) {
        return emulator::ok(json::array({false, "unknown node Foo"}));
    });
    EXPECT_EQ(errorOf([&] { device->startPipeline(p); }), "Device 14442C10D13EABCE10 error: unknown node Foo");
    // Each of the three attempts sends the schema anew, the refused one included; a failed start
    // leaves nothing behind that a later one would reuse.
    ASSERT_TRUE(firmware().calls("setPipelineSchema").size() >= 3u);

    // Arms the single refusal again. The schema step comes before the build, so the failing
    // buildPipeline handler from above is not reached.
    firmware().setFault("setPipelineSchema", refuse);
    EXPECT_EQ(errorOf([&] { device->tryStartPipeline(p); }), "RPC 'setPipelineSchema' failed: bad schema");
    EXPECT_TRUE(device->isClosed()) << "tryStartPipeline closes the session";
}

TEST_F(DeviceStart, PipelineStartsMastersBeforeSlaves) {
    auto master = open("qrnc4-poe");
    auto slave = open("qrnc4-poe");
    // Role 1 makes the second device the slave; the first keeps its default role and is treated as
    // a master.
    firmware(1).setSetting("externalFrameSyncRole", 1);
    // The master's start answers late: the slave must not begin meanwhile.
    firmware(0).setHandler("startPipeline", [](const json&, emulator::CallContext& c) {
        std::this_thread::sleep_for(300ms);
        c.firmware.setSetting("pipelineRunning", true);
        return emulator::ok();
    });
    // The slave is put first on purpose, as the default device, so the right order can only come
    // from the roles and not from the order in the pipeline.
    Pipeline& p = pipelineOn({slave, master});
    p.start();
    EXPECT_TRUE(p.isRunning());
    // The handler sleeps 300 ms after the call came in, so the master's answer cannot be out
    // before this moment.
    const auto masterStarted = firmware(0).calls("startPipeline").front().time + 300ms;
    // isPipelineRunning is the first step of a device start, so even the slave's first step has to
    // wait for the master's last one.
    EXPECT_GE(firstCall(firmware(1), "isPipelineRunning"), masterStarted);
    p.stop();
    EXPECT_TRUE(master->isClosed());
    EXPECT_TRUE(slave->isClosed());
}

TEST_F(DeviceStart, FailingSlaveRollsBackTheStartedMaster) {
    auto master = open("qrnc4-poe");
    auto slave = open("qrnc4-poe");
    firmware(1).setSetting("externalFrameSyncRole", 1);
    emulator::CallFault refuse;
    refuse.refuse = true;
    refuse.refuseText = "slave says no";
    firmware(1).setFault("buildPipeline", refuse);
    // The master has gone through its whole start by the time the slave's build is refused.
    Pipeline& p = pipelineOn({master, slave});
    EXPECT_EQ(errorOf([&] { p.start(); }), "RPC 'buildPipeline' failed: slave says no");
    EXPECT_FALSE(p.isRunning());
    // The master did not fail, but it is closed all the same, so that no device is left running
    // when the start of the pipeline as a whole failed.
    EXPECT_TRUE(master->isClosed());
    EXPECT_TRUE(slave->isClosed()) << "a device that failed half-way is closed too";
}

TEST_F(DeviceStart, OfTwoFailingMastersTheFirstIsReported) {
    auto first = open();
    auto second = open();
    emulator::CallFault refuse;
    refuse.refuse = true;
    refuse.refuseText = "second";
    firmware(1).setFault("setPipelineSchema", refuse);
    refuse.refuseText = "first";
    // The second device fails about 200 ms earlier. If the error were picked by time, the text
    // would be "second"; it is picked by the order of the devices in the pipeline.
    refuse.delayMs = 200;  // the first device fails last
    firmware(0).setFault("setPipelineSchema", refuse);
    Pipeline& p = pipelineOn({first, second});
    EXPECT_EQ(errorOf([&] { p.start(); }), "RPC 'setPipelineSchema' failed: first");
}

TEST_F(DeviceStart, DevicesAlreadyRunningRefuseAndStayOpen) {
    auto device = open();
    // Set by hand, as if the device were already running something that this pipeline did not
    // start.
    firmware().setSetting("pipelineRunning", true);
    Pipeline& p = pipelineOn({device});
    EXPECT_EQ(errorOf([&] { p.start(); }), "Pipeline is already running");
    // The rollback closes what this start had touched; a device that refused because it was
    // already running keeps its session.
    EXPECT_FALSE(device->isClosed());
}

TEST_F(DeviceStart, EightDevicesStartInParallel) {
    std::vector<std::shared_ptr<TestDevice>> eight;
    // The counters are shared, because the handlers hold on to them and live in the firmware until
    // TearDown, after the locals of the test are gone.
    auto inside = std::make_shared<std::atomic<int>>(0);
    auto allTogether = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 8; ++i) {
        eight.push_back(open());
        // Each device's build waits until all eight are in theirs at the same time.
        firmware(i).setHandler("buildPipeline", [inside, allTogether](const json&, emulator::CallContext&) {
            // If the devices were started one after the other, the first seven handlers would run
            // into their deadline with fewer than 8 inside, and only the last would see 8:
            // allTogether would end at 1. Only overlapping builds bring it to 8. The deadline
            // keeps a sequential start from hanging the test.
            ++*inside;
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (*inside < 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
            if (*inside >= 8) ++*allTogether;
            return emulator::ok(json::array({true, ""}));
        });
    }
    Pipeline& p = pipelineOn(eight);
    p.start();
    // On failure the number of builds that were entered is printed too, which tells a build that
    // never began from one that did not overlap.
    EXPECT_EQ(allTogether->load(), 8) << inside->load();
    p.stop();
    for (const auto& d : eight) EXPECT_TRUE(d->isClosed());
}

TEST_F(DeviceStart, StopClosesDevicesAndARestartIsRefusedClearly) {
    auto device = open();
    Pipeline& p = pipelineOn({device});
    // Stopping a pipeline that never ran must not close its devices, or the start that follows
    // would fail.
    p.stop();  // never started: nothing happens
    EXPECT_FALSE(device->isClosed());
    p.start();
    p.stop();
    // The second stop finds the pipeline stopped already and has nothing left to do.
    p.stop();
    EXPECT_TRUE(device->isClosed());
    EXPECT_FALSE(p.isRunning());
    // The restart fails on the closed session and names the device, so the user does not just see
    // a failed call.
    EXPECT_EQ(errorOf([&] { p.start(); }),
              "Cannot start the pipeline: device 14442C10D13EABCE10 is closed (stopping a pipeline closes its devices; "
              "start a new pipeline on a new device session)");
    // A QRNC4 is asked its frame-sync role first: the closed device is named before that call.
    auto qrnc4 = open("qrnc4-poe");
    // Opened second, so its id ends in 11.
    Pipeline& second = pipelineOn({qrnc4});
    second.start();
    second.stop();
    EXPECT_EQ(errorOf([&] { second.start(); }),
              "Cannot start the pipeline: device 14442C10D13EABCE11 is closed (stopping a pipeline closes its devices; "
              "start a new pipeline on a new device session)");
}

TEST_F(DeviceStart, RunReturnsAfterABackgroundStop) {
    auto device = open();
    Pipeline& p = pipelineOn({device});
    // run() blocks until the pipeline stops, so it gets a thread of its own while this one asks
    // for the stop.
    auto running = std::async(std::launch::async, [&] { p.run(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!p.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // The stop must come after the start has finished, otherwise there would be nothing running to
    // stop.
    ASSERT_TRUE(p.isRunning());
    // Returns without waiting for the stop, and is called twice because a second request during a
    // stop must have no further effect.
    p.impl()->stopAsync();
    p.impl()->stopAsync();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    // Rethrows whatever run() threw, so an error on the other thread fails the test instead of
    // getting lost.
    running.get();
    EXPECT_TRUE(device->isClosed());
}

}  // namespace
