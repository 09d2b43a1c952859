// Devices joining a pipeline: one device per device id, at most one without an id, refused
// before anything changes, whether added directly or carried in by a node.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"

namespace {

using tavk::Device;
using tavk::DeviceInfo;
using tavk::Pipeline;
using DeviceList = std::vector<std::shared_ptr<Device>>;

// The expected refusal in the first test spells this id out, so the two have to be changed
// together.
const std::string kSharedId = "14442C10D13EABCE42";

// Puts the kind of exception in front of its text, so one string comparison checks both:
// invalid_argument for a device that clashes with another, runtime_error for a pipeline that is
// running. The two types are unrelated in the standard hierarchy, so the order of the handlers
// does not matter. Any other exception passes through and fails the test.
std::string registrationErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    }
    return "no error";
}

class DeviceRegistration : public testing::Test {
protected:
    void SetUp() override {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    }
    void TearDown() override {
        // The pipelines are locals of the tests and are gone by now; the sessions are released
        // before the emulated devices they talk to.
        devices.clear();
        emulated.clear();
    }

    tavk::emulator::EmulatedDevice& emulate(const std::string& deviceId) {
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
        options.profile.deviceId = deviceId;
        emulated.push_back(std::make_unique<tavk::emulator::EmulatedDevice>(options));
        // The reference stays valid when the vector grows, because the vector holds pointers and
        // the device itself does not move.
        return *emulated.back();
    }
    // Found by its address: the search fills in the device's id.
    std::shared_ptr<Device> open(const std::string& deviceId) {
        devices.push_back(std::make_shared<Device>(DeviceInfo(emulate(deviceId).address())));
        return devices.back();
    }
    // A complete device info skips the search, so the session never learns the device's id.
    std::shared_ptr<Device> openWithoutId() {
        // Every device made here has the same id in its profile, yet each session reports an empty
        // one. A refusal between two of them is therefore about the missing id, not about equal
        // ids.
        const DeviceInfo info(emulate("14442C10D13EABCE77").address(), "", ZIP_RAIL_BOOTED, ZIP_RAIL_TCP_IP,
                              ZIP_RAIL_MYRIAD_X, ZIP_RAIL_SUCCESS);
        devices.push_back(std::make_shared<Device>(info));
        return devices.back();
    }

    std::vector<std::unique_ptr<tavk::emulator::EmulatedDevice>> emulated;
    DeviceList devices;
};

}  // namespace

TEST_F(DeviceRegistration, ASecondInstanceWithTheSameIdIsRefusedAndNothingChanges) {
    const auto first = open(kSharedId);
    const auto twin = open(kSharedId);
    const auto other = open("14442C10D13EABCE43");
    // Guards the test: if the search had not filled in the id, the refusals below would have a
    // different cause.
    ASSERT_EQ(twin->getDeviceInfo().getDeviceId(), kSharedId);
    const std::string refused =
        "invalid_argument: A different Device instance with id '14442C10D13EABCE42' is already part of the pipeline";

    // Against the default device, against an added one, and in a pipeline that promoted its first device.
    Pipeline withDefault(first);
    EXPECT_EQ(registrationErrorOf([&] { withDefault.addDevice(twin); }), refused);
    // The list is compared after each refusal, because the check has to come before the device is
    // stored.
    EXPECT_EQ(withDefault.getDevices(), DeviceList{first});

    Pipeline withAdded(other);
    withAdded.addDevice(first);
    EXPECT_EQ(registrationErrorOf([&] { withAdded.addDevice(twin); }), refused);
    // The default device comes first, followed by the others in the order they were added.
    EXPECT_EQ(withAdded.getDevices(), (DeviceList{other, first}));

    // Without a device of its own, the pipeline makes the first one added its default device. That
    // device must then count in the id check just like one passed to the constructor.
    Pipeline promoted;
    EXPECT_EQ(promoted.addDevice(first), first);
    EXPECT_EQ(registrationErrorOf([&] { promoted.addDevice(twin); }), refused);
    EXPECT_EQ(promoted.getDevices(), DeviceList{first});
    EXPECT_EQ(promoted.getDefaultDevice(), first);

    // A node carrying the twin is refused in the same way and is not added.
    EXPECT_EQ(registrationErrorOf([&] { withDefault.add(tavk::node::BenchmarkOut::create(twin)); }), refused);
    // The node's device is checked before the node is stored, so the refused add leaves no node
    // behind.
    EXPECT_TRUE(withDefault.getAllNodes().empty());

    // The same object again is not a second device.
    EXPECT_EQ(withDefault.addDevice(first), first);
    EXPECT_EQ(withDefault.getDevices(), DeviceList{first});
}

TEST_F(DeviceRegistration, AtMostOneDeviceWithoutAnIdAndItMixesWithDevicesThatHaveOne) {
    const auto first = openWithoutId();
    const auto second = openWithoutId();
    const auto identified = open(kSharedId);
    // Both must really be without an id, otherwise the refusal expected below would not be
    // reached.
    ASSERT_EQ(first->getDeviceInfo().getDeviceId(), "");
    ASSERT_EQ(second->getDeviceInfo().getDeviceId(), "");
    const std::string refused =
        "invalid_argument: A Device without a device id is already part of the pipeline - at most one such device can "
        "be assigned";

    Pipeline p(first);
    EXPECT_EQ(registrationErrorOf([&] { p.addDevice(second); }), refused);
    // An id is only compared with other ids, so a device that has one can join next to the device
    // without.
    EXPECT_EQ(p.addDevice(identified), identified);
    EXPECT_EQ(p.getDevices(), (DeviceList{first, identified}));

    // The same rule with the roles swapped: here the device without an id is an added one and not
    // the default, and the next one without an id is still refused.
    Pipeline reversed(identified);
    EXPECT_EQ(reversed.addDevice(second), second);
    EXPECT_EQ(registrationErrorOf([&] { reversed.addDevice(first); }), refused);
    EXPECT_EQ(reversed.getDevices(), (DeviceList{identified, second}));
}

TEST_F(DeviceRegistration, ARunningPipelineRefusesNewDevicesBeforeComparingIds) {
    const auto device = open(kSharedId);
    const auto twin = open(kSharedId);
    // Only the first emulated device gets handlers, as the twin never becomes part of a pipeline
    // that starts. The pipeline has no assets, so setAssets needs no answer.
    for (const auto* call : {"setPipelineSchema", "startPipeline"})
        emulated[0]->firmware().setHandler(
            call, [](const nlohmann::json&, tavk::emulator::CallContext&) { return tavk::emulator::ok(); });
    for (const auto* call : {"waitForDeviceReady", "buildPipeline"})
        emulated[0]->firmware().setHandler(call, [](const nlohmann::json&, tavk::emulator::CallContext&) {
            return tavk::emulator::ok(nlohmann::json::array({true, ""}));
        });
    Pipeline p(device);
    // Creates a node on the default device, which gives the start something to build there.
    p.create<tavk::node::BenchmarkOut>();
    p.start();
    ASSERT_TRUE(p.isRunning());
    // The twin also has an id that is taken. Getting the runtime_error instead of the
    // invalid_argument shows that the running state is checked first.
    EXPECT_EQ(registrationErrorOf([&] { p.addDevice(twin); }),
              "runtime_error: Cannot add a device to a running pipeline");
    // A device that is already a member is handed back even while the pipeline runs, so membership
    // is looked at before the running state.
    EXPECT_EQ(p.addDevice(device), device);
    EXPECT_EQ(p.getDevices(), DeviceList{device});
    p.stop();
}
