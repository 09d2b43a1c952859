// Broadcast searches against several emulated devices: runs only inside scripts/netns-run.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "ProbeRunner.hpp"
#include "tavk/device/ZiprailConnection.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"

using tavk::emulator::DeviceOptions;
using tavk::emulator::DeviceProfile;
using tavk::emulator::EmulatedDevice;

namespace {

bool inNamespace() {
    const char* value = std::getenv("TARVIK_IN_NETNS");
    return value != nullptr && std::string(value) == "1";
}

class SearchNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inNamespace()) GTEST_SKIP() << "broadcasts run only inside scripts/netns-run.sh";
        const std::string tag = "F" + std::to_string(getpid());
        const std::vector<std::pair<std::string, std::string>> profiles = {
            {"qrnc4-poe", "A"}, {"qrnc3-poe", "B"}, {"qrnc2-poe", "C"}, {"qrnc2-poe-bootloader", "D"}};
        for (const auto& [profile, letter] : profiles) {
            DeviceOptions options;
            options.profile = DeviceProfile::load(profile);
            options.profile.deviceId = tag + letter;
            options.broadcast = true;
            devices.push_back(std::make_unique<EmulatedDevice>(options));
            ids.push_back(options.profile.deviceId);
        }
        // Answers only when asked at its own address.
        DeviceOptions hidden;
        hidden.profile = DeviceProfile::load("qrnc4-poe");
        hidden.profile.deviceId = tag + "H";
        devices.push_back(std::make_unique<EmulatedDevice>(hidden));
        ids.push_back(hidden.profile.deviceId);
    }

    // Our own devices among the results (other tests' devices may answer broadcasts too).
    std::set<std::string> ours(const probe::Result& result) const {
        std::set<std::string> out;
        for (const auto& id : result.ids())
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) out.insert(id);
        return out;
    }

    std::set<std::string> idsOf(std::initializer_list<int> indices) const {
        std::set<std::string> out;
        for (int i : indices) out.insert(ids[i]);
        return out;
    }

    std::vector<std::unique_ptr<EmulatedDevice>> devices;
    std::vector<std::string> ids;
};

}  // namespace

TEST_F(SearchNetns, FilterEnvironmentTable) {
    const std::string all = "0";  // ZIP_RAIL_ANY_STATE
    struct Case {
        std::map<std::string, std::string> env;
        std::set<std::string> expected;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {{}, idsOf({0, 1, 2, 3}), ""},
        {{{"TARVIK_DEVICE_MXID_LIST", " " + ids[0] + " , " + ids[2] + " "}}, idsOf({0, 2}), ""},
        {{{"TARVIK_DEVICE_MXID_LIST", ids[0] + "," + ids[1]}, {"TARVIK_DEVICE_ID_LIST", ids[1] + "," + ids[2]}},
         idsOf({1}),
         ""},
        {{{"TARVIK_DEVICE_ID_LIST", "f" + ids[0].substr(1)}}, {}, ""},
        {{{"TARVIK_DEVICE_NAME_LIST", devices[1]->address()}}, idsOf({1}), ""},
        // Not reached by the broadcast: asked at its address, listed once.
        {{{"TARVIK_DEVICE_NAME_LIST", devices[4]->address() + "," + devices[0]->address()}},
         idsOf({0, 4}),
         "Found device by name"},
        {{{"TARVIK_PLATFORM", "QRNC2"}}, idsOf({2, 3}), ""},
        {{{"TARVIK_PLATFORM", "myriadx"}}, idsOf({2, 3}), ""},
        {{{"TARVIK_PLATFORM", "qrnc3"}}, idsOf({1}), ""},
        {{{"TARVIK_PLATFORM", "qrnc4"}}, idsOf({0}), ""},
        {{{"TARVIK_PLATFORM", "qrnc9"}}, idsOf({0, 1, 2, 3}), "Unsupported platform specified"},
        {{{"TARVIK_PROTOCOL", "tcpip"}}, idsOf({0, 1, 2, 3}), ""},
        {{{"TARVIK_PROTOCOL", "carrier-pigeon"}}, idsOf({0, 1, 2, 3}), "Unsupported protocol specified"},
        {{{"TARVIK_PLATFORM", "qrnc2"}, {"TARVIK_DEVICE_MXID_LIST", ids[0] + "," + ids[3]}}, idsOf({3}), ""},
    };
    for (const auto& c : cases) {
        const auto result = probe::run(c.env, {"all", all, "1", "500"});
        ASSERT_EQ(result.exitCode, 0) << testing::PrintToString(result.lines);
        EXPECT_EQ(ours(result), c.expected) << testing::PrintToString(c.env);
        if (!c.logged.empty()) {
            EXPECT_TRUE(result.logged(c.logged)) << c.logged;
        }
        if (c.env.count("TARVIK_PLATFORM") && c.env.at("TARVIK_PLATFORM") == "QRNC2") {
            for (const auto& line : result.with("DEVICE "))
                EXPECT_NE(line.find("ZIP_RAIL_MYRIAD_X"), std::string::npos);
        }
    }
    // A search restricted to USB asks the USB transport only: none of the network devices. (Where
    // libusb cannot start, the search is a link failure instead.)
    const auto usb = probe::run({{"TARVIK_PROTOCOL", "usb"}}, {"all", all, "1", "300"});
    EXPECT_TRUE(usb.ids().empty());
    if (usb.exitCode != 0) {
        EXPECT_TRUE(usb.logged("ERROR Couldn't retrieve all connected devices - status " +
                               std::to_string(ZIP_RAIL_INIT_USB_ERROR)));
    }

    // A state no device is in: the first search finds nothing, the name list is not searched.
    const auto none = probe::run({{"TARVIK_PROTOCOL", "tcpip"}, {"TARVIK_DEVICE_NAME_LIST", devices[4]->address()}},
                                 {"all", std::to_string(ZIP_RAIL_GATE_SETUP), "1", "300"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(none.ids().empty());
    EXPECT_FALSE(none.logged("Found device by name"));
}

TEST_F(SearchNetns, FirstDeviceAndDeviceById) {
    const std::string bootloader = std::to_string(ZIP_RAIL_BOOTLOADER);
    auto first = probe::run({{"TARVIK_PLATFORM", "qrnc2"}}, {"first", bootloader});
    EXPECT_EQ(first.with("FOUND "), std::vector<std::string>{"1"});
    EXPECT_EQ(ours(first), idsOf({3}));
    // The id lists play no part in the first-device search.
    first = probe::run({{"TARVIK_PLATFORM", "qrnc3"}, {"TARVIK_DEVICE_MXID_LIST", ids[3]}}, {"first", bootloader});
    EXPECT_EQ(first.with("FOUND "), std::vector<std::string>{"0"});

    // Platform and protocol filters do not restrict a search by id.
    const auto byId = probe::run({{"TARVIK_PLATFORM", "qrnc2"}, {"TARVIK_PROTOCOL", "usb"}}, {"byid", ids[1], "0"});
    EXPECT_EQ(byId.with("FOUND "), std::vector<std::string>{"1"});
    EXPECT_EQ(ours(byId), idsOf({1}));
    const auto missing = probe::run({}, {"byid", ids[1] + "X", "0"});
    EXPECT_EQ(missing.with("FOUND "), std::vector<std::string>{"0"});
}

// The default expected state searches for the booted device with the name as a hint only,
// which broadcasts; so does the search for a device restarted into its bootloader.
TEST_F(SearchNetns, ConnectToBootedDeviceAndBootBootloader) {
    {
        // As a search reports it: the id keeps the hint search on this device.
        deviceDesc_t found{};
        ASSERT_EQ(tavk::ZiprailConnection::findFirstSuitableDevice(tavk::DeviceInfo(devices[0]->address()), found),
                  ZIP_RAIL_SUCCESS);
        auto conn = std::make_shared<tavk::ZiprailConnection>(tavk::DeviceInfo(found));
        const auto info = conn->getDeviceInfo();
        EXPECT_EQ(info.deviceId, ids[0]);
        EXPECT_EQ(info.name, devices[0]->address());
        EXPECT_EQ(info.state, ZIP_RAIL_BOOTED);
        EXPECT_EQ(info.platform, ZIP_RAIL_QRNC4);
    }
    // The reset that closing sends is served by the device's own thread: allow it a moment.
    for (int waited = 0; devices[0]->resets() == 0 && waited < 5000; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(devices[0]->resets(), 1);

    const tavk::DeviceInfo inBootloader = tavk::ZiprailConnection::bootBootloader(tavk::DeviceInfo(
        devices[2]->address(), ids[2], ZIP_RAIL_BOOTED, ZIP_RAIL_TCP_IP, ZIP_RAIL_MYRIAD_X, ZIP_RAIL_SUCCESS));
    EXPECT_EQ(inBootloader.state, ZIP_RAIL_BOOTLOADER);
    EXPECT_EQ(inBootloader.deviceId, ids[2]);
    EXPECT_EQ(devices[2]->bootloaderRequests(), 1);
}
