// The USB transport against the fake bus: enumeration, chip id, ROM boot and link pipes.
#include <zlib.h>
#include <algorithm>
#include <sstream>

#include <future>
#include <thread>

#include "BigTransfer.hpp"
#include "UsbFixture.hpp"
#include "link/usb/ZiprailUsb.hpp"
#include "tavk/device/BoardConfig.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/serialization/Wire.hpp"
#include "BuildPaths.hpp"

using tavk::emulator::DeviceOptions;
using tavk::emulator::DeviceProfile;
using tavk::emulator::EmulatedDevice;
using tavk::emulator::StreamSink;
using tavk::emulator::UsbFaults;
using tavk::emulator::UsbGateEndpoint;
using usbtest::bus;
using usbtest::search;
using usbtest::usbTemplate;

namespace {

std::string runProbe(const std::string& environment, const std::string& mode) {
    const std::string command = environment + " " + TARVIK_USB_PROBE + " " + mode + " 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A sanitizer's options for a probe run under umockdev, without `log_path`: the sanitizer opens
// its log file at start-up, before umockdev's preloaded library is ready to serve that call, and
// the probe then finds no devices. Its reports go to its standard error instead, which the test
// reads.
std::string optionsWithoutLogPath(const char* variable, const std::string& added = "") {
    const char* value = std::getenv(variable);
    std::string text = value ? value : "";
    std::replace(text.begin(), text.end(), ':', ' ');
    std::istringstream words(text);
    std::string kept = added;
    for (std::string word; words >> word;) {
        if (word.rfind("log_path=", 0) == 0) continue;
        kept += (kept.empty() ? "" : " ") + word;
    }
    return std::string(variable) + "=\"" + kept + "\"";
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

UsbGateEndpoint gateEndpoint(const std::string& id, uint32_t state, uint32_t platformCode) {
    UsbGateEndpoint gate;
    gate.id = id;
    gate.state = state;
    gate.platformCode = platformCode;
    return gate;
}

DeviceProfile romProfile(const std::string& id) {
    DeviceProfile profile;
    profile.deviceId = id;
    profile.platformCode = 2;
    profile.state = ZIP_RAIL_UNBOOTED;
    return profile;
}

// A boot image of exactly `size` bytes: the boot block with the board configuration, then filler.
std::vector<uint8_t> bootImage(const tavk::BoardConfig& board, size_t size) {
    auto image = tavk::createBootBlock(tavk::utility::serializeToWire(board), tavk::BOARD_CONFIG_LOAD_ADDRESS,
                                       tavk::BOARD_CONFIG_KIND_TAG);
    image.resize(size, 0x5A);
    return image;
}

struct Row {
    std::string name;
    ZiprailDeviceState_t state;
    ZiprailError_t status;
    ZiprailPlatform_t platform;
};

std::vector<Row> rows(const std::vector<deviceDesc_t>& found, const std::string& prefix) {
    std::vector<Row> out;
    for (const auto& d : found) {
        const std::string name = d.name;
        if (name.rfind(prefix, 0) == 0 || (name == "<error>" && prefix == "7."))
            out.push_back({name, d.state, d.status, d.platform});
    }
    return out;
}

bool operator==(const Row& a, const Row& b) {
    return a.name == b.name && a.state == b.state && a.status == b.status && a.platform == b.platform;
}

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name << "/" << r.state << "/" << r.status << "/" << r.platform;
}

}  // namespace

// The id table, port paths, filters and statuses of one bus, as a table of templates.
TEST(UsbEnumeration, TableOfTemplatesOverOneBus) {
    auto& fake = bus();
    DeviceOptions options;
    EmulatedDevice booted(options);
    fake.addRom("7.3.2", romProfile("1844301011B5460F0F"), nullptr);
    fake.addPipeDevice("7.4", 0x03E7, 0xF63B, booted, "18443010A1B2C3D400");
    fake.addPipeDevice("7.5", 0x03E7, 0xF63C, booted, "18443010A1B2C3D500");
    fake.addPipeDevice("7.6", 0x03E7, 0xF63B, booted, "18443010A1B2C3D600", UsbFaults{ziprail::USB_ERROR_BUSY});
    fake.addPipeDevice("7.7", 0x03E7, 0xF63C, booted, "18443010A1B2C3D700", UsbFaults{ziprail::USB_ERROR_ACCESS});
    fake.addGateDevice("7.8", booted, gateEndpoint("QRNC4GATE01", ZIP_RAIL_GATE, 4));
    fake.addGateDevice("7.9", booted, gateEndpoint("QRNC3GATE01", ZIP_RAIL_GATE_SETUP, 3));
    fake.addForeignDevice("7.10", 0x1234, 0x5678);
    fake.addPipeDevice("7.1.2.3.4.5.6.7.8", 0x03E7, 0xF63B, booted, "18443010A1B2C3D800");

    const Row rom{"7.3.2", ZIP_RAIL_UNBOOTED, ZIP_RAIL_SUCCESS, ZIP_RAIL_MYRIAD_X};
    const Row on{"7.4", ZIP_RAIL_BOOTED, ZIP_RAIL_SUCCESS, ZIP_RAIL_MYRIAD_X};
    const Row loader{"7.5", ZIP_RAIL_BOOTLOADER, ZIP_RAIL_SUCCESS, ZIP_RAIL_MYRIAD_X};
    const Row busy{"7.6", ZIP_RAIL_BOOTED, ZIP_RAIL_DEVICE_ALREADY_IN_USE, ZIP_RAIL_MYRIAD_X};
    const Row denied{"7.7", ZIP_RAIL_BOOTLOADER, ZIP_RAIL_INSUFFICIENT_PERMISSIONS, ZIP_RAIL_MYRIAD_X};
    const Row gate4{"7.8", ZIP_RAIL_GATE, ZIP_RAIL_SUCCESS, ZIP_RAIL_QRNC4};
    const Row gate3{"7.9", ZIP_RAIL_GATE_SETUP, ZIP_RAIL_SUCCESS, ZIP_RAIL_QRNC3};
    const Row deep{"<error>", ZIP_RAIL_BOOTED, ZIP_RAIL_SUCCESS, ZIP_RAIL_MYRIAD_X};

    struct Case {
        const char* what;
        deviceDesc_t wanted;
        std::vector<Row> expected;
    };
    const std::vector<Case> cases = {
        {"any", usbTemplate(), {rom, on, loader, busy, denied, gate4, gate3, deep}},
        {"unbooted", usbTemplate(ZIP_RAIL_UNBOOTED), {rom}},
        {"booted", usbTemplate(ZIP_RAIL_BOOTED), {on, busy, deep}},
        // The filter compares the id table's state, before a gate device is asked.
        {"gate", usbTemplate(ZIP_RAIL_GATE), {gate4, gate3}},
        {"gate booted", usbTemplate(ZIP_RAIL_GATE_BOOTED), {}},
        {"QRNC4 template", usbTemplate(ZIP_RAIL_ANY_STATE, "", false, ZIP_RAIL_QRNC4), {gate4}},
        {"exact name", usbTemplate(ZIP_RAIL_ANY_STATE, "7.4"), {on}},
        {"name as hint", usbTemplate(ZIP_RAIL_BOOTLOADER, "7.4", true), {loader, denied}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int rc = -1;
        const auto found = search(c.wanted, 32, &rc);
        EXPECT_EQ(rows(found, "7."), c.expected);
        if (!c.expected.empty()) {
            EXPECT_EQ(rc, ZIP_RAIL_SUCCESS);
        }
    }

    const auto unbooted = search(usbTemplate(ZIP_RAIL_UNBOOTED, "7.3.2"));
    ASSERT_EQ(unbooted.size(), 1u);
    // Nine bytes as hex with the low four bits of the last cleared.
    EXPECT_STREQ(unbooted[0].mxid, "1844301011B5460F00");
    EXPECT_STREQ(search(usbTemplate(ZIP_RAIL_GATE, "7.8"))[0].mxid, "QRNC4GATE01");

    deviceDesc_t none[1];
    unsigned count = 99;
    EXPECT_EQ(getUSBDevices(usbTemplate(), none, 0, &count), 0);
    EXPECT_EQ(count, 0u);

    fake.setListError(ziprail::USB_ERROR_NO_MEM);
    EXPECT_EQ(getUSBDevices(usbTemplate(), none, 1, &count), ZIP_RAIL_PLATFORM_ERROR);
    fake.setListError(0);
    for (const char* path : {"7.3.2", "7.4", "7.5", "7.6", "7.7", "7.8", "7.9", "7.10", "7.1.2.3.4.5.6.7.8"})
        fake.remove(path);
}

TEST(UsbEnumeration, ChipIdIsReadOnceWithinHalfASecond) {
    auto& fake = bus();
    fake.addRom("8.1", romProfile("18443010C1E5A70F00"), nullptr);
    const auto wanted = usbTemplate(ZIP_RAIL_UNBOOTED, "8.1");
    ASSERT_EQ(search(wanted).size(), 1u);
    ASSERT_EQ(search(wanted).size(), 1u);
    EXPECT_EQ(fake.romRecord("8.1").chipIdReads, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(search(wanted).size(), 1u);
    EXPECT_EQ(fake.romRecord("8.1").chipIdReads, 2);
    fake.remove("8.1");
}

// The image goes out in 1 MiB transfers; a size that is a multiple of 512 ends with a
// zero-length packet. A device that vanishes after the last byte has booted.
TEST(UsbBoot, TransfersZeroLengthPacketsAndDisconnects) {
    auto& fake = bus();
    tavk::BoardConfig board;
    board.watchdogTimeoutMs = 4321;
    struct Case {
        const char* path;
        size_t size;
        int64_t vanishAfter;
        std::vector<int> transfers;
        bool boots;
    };
    const std::vector<Case> cases = {
        {"9.1", 1048576, -1, {1048576, 0}, true},
        {"9.2", 1048577, -1, {1048576, 1}, true},
        {"9.3", 1048577, 1048577, {1048576, 1}, true},
        {"9.4", 1048577, 1000, {1048576}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        UsbFaults faults;
        faults.noDeviceAfterBytes = c.vanishAfter;
        fake.addRom(c.path, romProfile("18443010C1E5A70F00"), nullptr, faults);
        const auto image = bootImage(board, c.size);
        deviceDesc_t desc = usbTemplate(ZIP_RAIL_UNBOOTED, c.path);
        testing::internal::CaptureStdout();
        ZiprailSetGlobalLogLevel(3);
        const auto rc = ZiprailBootFirmware(&desc, reinterpret_cast<const char*>(image.data()),
                                            static_cast<unsigned>(image.size()));
        ZiprailSetGlobalLogLevel(4);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc == ZIP_RAIL_SUCCESS, c.boots);
        const auto record = fake.romRecord(c.path);
        EXPECT_EQ(record.imageTransfers, c.transfers);
        if (c.boots) {
            ASSERT_TRUE(record.board.has_value()) << record.bootError;
            EXPECT_EQ(record.board->watchdogTimeoutMs, 4321u);
        } else {
            EXPECT_NE(log.find("bulk write: device disconnected after 1000 of 1048577 bytes"), std::string::npos)
                << log;
        }
        fake.remove(c.path);
    }
}

TEST(UsbBoot, NoDeviceAtThePortPathIsNotFound) {
    bus();
    deviceDesc_t desc = usbTemplate(ZIP_RAIL_UNBOOTED, "9.99");
    ZiprailHandler_t handler{};
    handler.devicePath = "9.99";
    handler.protocol = ZIP_RAIL_USB_VSC;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZiprailConnect(&handler), ZIP_RAIL_DEVICE_NOT_FOUND);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    (void)desc;
}

// A ROM device boots, comes back booted and carries a link; 256 MiB go each way intact.
TEST(UsbLink, BootedDeviceCarriesLargeTransfersBothWays) {
    auto& fake = bus();
    EmulatedDevice device;
    fake.addRom("10.1", romProfile("18443010C1E5A70F00"), &device);
    deviceDesc_t desc = usbTemplate(ZIP_RAIL_UNBOOTED, "10.1");
    const auto image = bootImage(tavk::BoardConfig{}, 4096 + 17);
    ASSERT_EQ(ZiprailBootFirmware(&desc, reinterpret_cast<const char*>(image.data()),
                                  static_cast<unsigned>(image.size())),
              ZIP_RAIL_SUCCESS);
    const auto found = search(usbTemplate(ZIP_RAIL_BOOTED, "10.1"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].mxid, "18443010C1E5A70F00");

    ZiprailHandler_t handler{};
    handler.devicePath = "10.1";
    handler.protocol = ZIP_RAIL_USB_VSC;
    ASSERT_EQ(ZiprailConnect(&handler), ZIP_RAIL_SUCCESS);
    const int hostLink = handler.linkId;
    const int deviceLink = device.waitForLink(5000);
    ASSERT_GE(deviceLink, 0);

    linktest::transferBothWays(hostLink, deviceLink, 256u << 20, 4u << 20);

    // The host's reader sits in a bulk read without a time-out; closing must not free the
    // handle under it, and the link must end on both sides.
    EXPECT_EQ(ZiprailResetRemoteTimeout(static_cast<linkId_t>(hostLink), 2000), ZIP_RAIL_SUCCESS);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tavk::emulator::linkPresent(deviceLink) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(tavk::emulator::linkPresent(deviceLink));
    fake.remove("10.1");
}

TEST(UsbLink, BusyAndDeniedDevicesRefuseTheConnect) {
    auto& fake = bus();
    EmulatedDevice device;
    fake.addPipeDevice("11.1", 0x03E7, 0xF63B, device, "A", UsbFaults{ziprail::USB_ERROR_BUSY});
    fake.addPipeDevice("11.2", 0x03E7, 0xF63C, device, "B", UsbFaults{ziprail::USB_ERROR_ACCESS});
    ZiprailHandler_t handler{};
    handler.protocol = ZIP_RAIL_USB_VSC;
    handler.devicePath = "11.1";
    EXPECT_EQ(ZiprailConnect(&handler), ZIP_RAIL_DEVICE_ALREADY_IN_USE);
    handler.devicePath = "11.2";
    handler.protocol = ZIP_RAIL_USB_VSC;
    EXPECT_EQ(ZiprailConnect(&handler), ZIP_RAIL_INSUFFICIENT_PERMISSIONS);
    fake.remove("11.1");
    fake.remove("11.2");
}

// Raw gate transfers: the whole buffer must move; a short read is a failure.
TEST(UsbGateTransfer, ShortTransfersFail) {
    auto& fake = bus();
    EmulatedDevice device;
    UsbGateEndpoint gate = gateEndpoint("G", ZIP_RAIL_GATE, 4);
    gate.exchange = [](int32_t, const std::vector<uint8_t>&) {
        return std::pair<int32_t, std::vector<uint8_t>>{0, std::vector<uint8_t>(3, 7)};
    };
    fake.addGateDevice("12.1", device, gate);
    uint8_t request[8] = {8, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(ZiprailGateWrite("12.1", request, 8, 2000), ZIP_RAIL_SUCCESS);
    uint8_t header[8];
    ASSERT_EQ(ZiprailGateRead("12.1", header, 8, 2000), ZIP_RAIL_SUCCESS);
    EXPECT_EQ(header[4], 3);
    uint8_t payload[16];
    EXPECT_EQ(ZiprailGateRead("12.1", payload, 16, 200), ZIP_RAIL_ERROR);  // only 3 bytes came
    EXPECT_EQ(ZiprailGateWrite("12.9", request, 8, 200), ZIP_RAIL_ERROR);  // no such device
    fake.remove("12.1");
}

// The read chunk size is read once at load: one process per setting.
TEST(UsbReadChunk, EnvironmentTable) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"ZIPRAIL_USB_READ_CHUNK_MIB=3", 3 << 20},   {"ZIPRAIL_USB_READ_CHUNK_MIB=20", 8 << 20},
        {"ZIPRAIL_USB_READ_CHUNK_MIB=0", 8 << 20},   {"ZIPRAIL_USB_READ_CHUNK_MIB=-1", 8 << 20},
        {"ZIPRAIL_USB_READ_CHUNK_MIB=abc", 8 << 20}, {"-u ZIPRAIL_USB_READ_CHUNK_MIB", 8 << 20},
    };
    for (const auto& [environment, bytes] : cases) {
        SCOPED_TRACE(environment);
        EXPECT_NE(runProbe("env " + environment, "chunk").find("CHUNK " + std::to_string(bytes) + "\n"),
                  std::string::npos);
    }
}

// Four links meet NO_MEM on reads above 1 MiB at once: the chunk size steps 8 -> 4 -> 1 MiB with
// one warning per step and every read completes; a device that refuses 1 MiB reads then fails.
TEST(UsbReadChunk, NoMemShrinksOncePerStepUnderFourReaders) {
    const std::string out = runProbe("env -u ZIPRAIL_USB_READ_CHUNK_MIB", "nomem");
    EXPECT_EQ(occurrences(out, "using reads of 4194304 bytes"), 1u) << out;
    EXPECT_EQ(occurrences(out, "using reads of 1048576 bytes"), 1u) << out;
    for (int i = 0; i < 4; ++i) EXPECT_NE(out.find("READ " + std::to_string(i) + " ok"), std::string::npos) << out;
    EXPECT_NE(out.find("CHUNK 1048576"), std::string::npos) << out;
    EXPECT_NE(out.find("LAST failed"), std::string::npos) << out;
}

// A session opens an unbooted QRNC2 on the bus: its ROM takes the image with the session's board
// configuration in front, the device comes back booted and the session runs over USB.
TEST(UsbSession, DeviceBootsAnUnbootedQrnc2ThroughItsRom) {
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    setenv("TARVIK_DISABLE_FEEDBACK", "1", 0);
    auto& fake = bus();
    DeviceOptions options;
    options.profile = DeviceProfile::load("qrnc2-poe");
    EmulatedDevice booted(options);
    fake.addRom("13.1", romProfile(options.profile.deviceId), &booted);

    tavk::DeviceBase::Config config;
    config.board.watchdogInitialDelayMs = 1234;
    const tavk::DeviceInfo info("13.1", "", ZIP_RAIL_UNBOOTED, ZIP_RAIL_USB_VSC, ZIP_RAIL_MYRIAD_X, ZIP_RAIL_SUCCESS);
    {
        tavk::Device device(config, info);
        EXPECT_EQ(device.getDeviceInfo().protocol, ZIP_RAIL_USB_VSC);
        EXPECT_EQ(device.getDeviceInfo().name, "13.1");
        const auto record = fake.romRecord("13.1");
        EXPECT_TRUE(record.booted);
        ASSERT_TRUE(record.board.has_value()) << record.bootError;
        EXPECT_EQ(record.board->watchdogInitialDelayMs, 1234u);
        EXPECT_FALSE(device.isClosed());
    }
    fake.remove("13.1");
}

// The libusb backend itself, over a bus that umockdev describes in sysfs: it enumerates the
// id-table devices with their port paths (transfers are beyond what umockdev plays here).
TEST(UsbLibusbBackend, EnumeratesUmockdevBus) {
    ASSERT_EQ(std::system("command -v umockdev-run > /dev/null"), 0)
        << "umockdev-run is missing: run scripts/install-deps.sh (Debian package umockdev)";
    // umockdev preloads its own library ahead of everything; an AddressSanitizer build of the
    // probe must be told that this is expected.
    const std::string out = runProbe("env " + optionsWithoutLogPath("ASAN_OPTIONS", "verify_asan_link_order=0") + " " +
                                         optionsWithoutLogPath("TSAN_OPTIONS") + " umockdev-run -d " +
                                         TARVIK_USB_TEST_DATA + "/usb-bus.umockdev --",
                                     "libusb");
    EXPECT_NE(out.find("DEVICE 1.3 state 2 "), std::string::npos) << out;
    EXPECT_NE(out.find("DEVICE 1.4.2 state 1 "), std::string::npos) << out;
}
