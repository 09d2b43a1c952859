// The gate client over the USB gate framing, against the fake bus and the emulated gate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "device/gate/GateImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/device/DeviceGate.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/FakeUsbBus.hpp"
#include "tavk/emulator/GateService.hpp"
#include "tavk/link/Ziprail.h"
#include "tavk/utility/Resources.hpp"

using tavk::DeviceGate;
using tavk::DeviceInfo;
using tavk::emulator::DeviceOptions;
using tavk::emulator::DeviceProfile;
using tavk::emulator::EmulatedDevice;
using tavk::emulator::FakeUsbBus;
using tavk::emulator::UsbGateEndpoint;
using State = tavk::DeviceGate::SessionState;

namespace {

// The fake bus is made on the first call and then shared by the tests in this program, because the
// backend is installed and the library initialized once per process. The backend goes in before
// ZiprailInitialize. The handler is static because the library is handed its address. Since the
// bus outlives a test, each test here uses a path of its own ("20.1", "21.1" and so on) and
// removes it at the end.
FakeUsbBus& bus() {
    static std::shared_ptr<FakeUsbBus> fake = [] {
        static ZiprailGlobalHandler_t handler{};
        auto made = std::make_shared<FakeUsbBus>();
        ziprail::ZiprailUseUsbBackend(made);
        ZiprailInitialize(&handler);
        ZiprailSetGlobalLogLevel(4);
        return made;
    }();
    return *fake;
}

DeviceInfo usbGateInfo(const std::string& path) {
    return DeviceInfo(path, "18443010C1E5A70F00", ZIP_RAIL_GATE, ZIP_RAIL_USB_EP, ZIP_RAIL_QRNC4, ZIP_RAIL_SUCCESS);
}

std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Builds the eight bytes that open a reply: status, then payload length, both little-endian.
// header(0, 2621440) ends in 00 00 28 00, as 2621440 is 0x280000. A negative status is turned into
// uint32_t before shifting, so -5 becomes FB FF FF FF.
std::vector<uint8_t> header(int32_t status, uint32_t length) {
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(static_cast<uint32_t>(status) >> (8 * i));
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    return out;
}

// A scripted gate: records each request and answers from a table by command.
struct Script {
    // Held for the whole exchange, so that recording a request and looking up its answer happen as
    // one step.
    std::mutex mutex;
    std::vector<std::pair<int32_t, std::string>> seen;
    // Maps a command to its reply status and reply text. A command with no entry is answered with
    // status 1 and an empty payload.
    std::map<int32_t, std::pair<int32_t, std::string>> answers;
    UsbGateEndpoint endpoint() {
        UsbGateEndpoint gate;
        gate.id = "SCRIPTED";
        // The callback keeps a pointer to this Script, so the Script must outlive the registration
        // on the bus. The tests remove the device before the Script goes out of scope.
        gate.exchange = [this](int32_t command, const std::vector<uint8_t>& payload) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(command, std::string(payload.begin(), payload.end()));
            const auto it = answers.find(command);
            if (it == answers.end()) return std::pair<int32_t, std::vector<uint8_t>>{1, {}};
            return std::pair<int32_t, std::vector<uint8_t>>{it->second.first, bytes(it->second.second)};
        };
        return gate;
    }
};

}  // namespace

// A QRNC4 device on USB starts through its gate over the framing, links over interface 3, and
// close destroys the session.
TEST(DeviceGateUsb, Qrnc4OpensThroughItsUsbGate) {
    // The last argument 0 keeps a value that the environment already has, so a caller can still
    // choose its own settings.
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    auto& fake = bus();
    DeviceOptions options;
    options.profile = DeviceProfile::load("qrnc4-gate");
    options.gateHttp = false;
    EmulatedDevice emulated(options);
    auto& service = *emulated.gate();
    UsbGateEndpoint gate;
    gate.id = options.profile.deviceId;
    // Passes frames from the bus straight to the emulated gate's service, held by reference. That
    // service belongs to emulated, which is therefore declared first and removed from the bus
    // before it is destroyed.
    gate.exchange = [&service](int32_t command, const std::vector<uint8_t>& payload) {
        return service.frame(command, payload);
    };
    fake.addGateDevice("20.1", emulated, gate);
    {
        // The device has a block of its own so that its destructor has finished before the session
        // state is checked for STOPPED.
        tavk::Device device{usbGateInfo("20.1")};
        EXPECT_EQ(device.getDeviceInfo().protocol, ZIP_RAIL_USB_EP);
        EXPECT_EQ(service.sessionState(), "RUNNING");
        const auto body = nlohmann::json::parse(service.lastCreateBody());
        EXPECT_FALSE(body.contains("stop_qmmf_server"));
        // The count fails the test if a field is added to the create request, which the checks by
        // name would miss.
        EXPECT_EQ(body.size(), 4u);
        EXPECT_EQ(body.at("library_version"), "3.12.1");
        // Asserted rather than expected, because the next line dereferences the optional. The
        // upload is compared with the bundled resource by size, not by content.
        ASSERT_TRUE(service.lastUpload().has_value());
        EXPECT_EQ(service.lastUpload()->content.size(), tavk::Resources::getInstance().getDeviceQRNC4Fwp().size());
    }
    EXPECT_EQ(service.sessionState(), "STOPPED");  // destroyed and wound down before close returned
    fake.remove("20.1");
}

TEST(DeviceGateUsb, RequestBytesAndReplyStatuses) {
    auto& fake = bus();
    EmulatedDevice target;
    Script script;
    fake.addGateDevice("21.1", target, script.endpoint());
    DeviceGate::USBImpl gate(usbGateInfo("21.1"), 2000);
    script.answers[10] = {0, "{\"state\":\"RUNNING\"}"};
    EXPECT_EQ(gate.getState("abc"), State::RUNNING);
    // Header (10, 3) then the three bytes of "abc": the fake takes the frame only when both match.
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0], (std::pair<int32_t, std::string>{10, "abc"}));
    // Lengths of the transfers the client wrote: eight bytes of header, then the session id as a
    // separate transfer of three bytes.
    const std::vector<int> out = fake.transfers("21.1", 0x03);
    EXPECT_EQ(out, (std::vector<int>{8, 3}));

    // Stopping counts as done for 0, 2 and -5, while 1 is a failure. A test on zero alone would
    // therefore be wrong for this command.
    for (int32_t status : {0, 2, -5}) {
        script.answers[5] = {status, ""};
        EXPECT_TRUE(gate.stopSession("abc")) << status;
    }
    script.answers[5] = {1, ""};
    EXPECT_FALSE(gate.stopSession("abc"));
    script.answers[3] = {1, ""};
    EXPECT_FALSE(gate.startSession("abc"));
    EXPECT_EQ(gate.lastError, "DeviceGate start fwp not successful - got no response");
    script.answers[8] = {0, "{\"status\":true}"};
    EXPECT_TRUE(gate.isOkay());
    // The health request carries no payload, so it is recorded with an empty string.
    EXPECT_EQ(script.seen.back(), (std::pair<int32_t, std::string>{8, ""}));
    fake.remove("21.1");
}

// A 2.5 MiB file reply is read in 1 MiB pieces; a reply length of 0xFFFFFFFF is refused before
// anything is allocated or read.
TEST(DeviceGateUsb, FileReplyPiecesAndLengthsThatCannotBe) {
    auto& fake = bus();
    EmulatedDevice target;
    std::string file = "{\"filename\":\"core.tar.gz\",\"data\":[1,2,3]}";
    // Pads the JSON with spaces up to 2.5 MiB. Trailing whitespace is legal JSON, so the reply
    // still parses to the same three bytes.
    file.resize(2621440, ' ');
    bool hugeLength = false;
    UsbGateEndpoint gate;
    gate.id = "FILES";
    // Captures file and hugeLength by reference, so changing them later in the test changes the
    // next reply without registering the gate again.
    gate.rawExchange = [&](int32_t command, const std::vector<uint8_t>&) {
        if (hugeLength) return header(0, 0xFFFFFFFFu);
        auto reply = header(0, static_cast<uint32_t>(file.size()));
        reply.insert(reply.end(), file.begin(), file.end());
        (void)command;
        return reply;
    };
    fake.addGateDevice("22.1", target, gate);
    DeviceGate::USBImpl client(usbGateInfo("22.1"), 2000);
    std::string name;
    const auto data = client.getFile("/api/v1/sessions/s/core_dump", name);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(name, "core.tar.gz");
    // One read of the header, then 1048576 + 1048576 + 524288 = 2621440 bytes of payload.
    EXPECT_EQ(fake.transfers("22.1", 0x83), (std::vector<int>{8, 1048576, 1048576, 524288}));

    hugeLength = true;
    EXPECT_FALSE(client.getFile("/api/v1/sessions/s/core_dump", name).has_value());
    EXPECT_EQ(client.getState("s"), State::ERROR);
    // Four reads came from the first file, and the two refused replies add one header read each: 4
    // + 2 = 6.
    EXPECT_EQ(fake.transfers("22.1", 0x83).size(), 6u);  // only the two headers more

    hugeLength = false;
    // Only integers 0 to 255 are bytes: 4294967301 is not 5 (the low byte of its 32 bits).
    for (const char* data : {"[4294967301]", "[256]", "[-1]", "[5.0]"}) {
        // 256 and -1 lie just past the two ends of the range, and 5.0 is refused because it is a
        // JSON float although its value is whole.
        SCOPED_TRACE(data);
        file = std::string("{\"filename\":\"core.tar.gz\",\"data\":") + data + "}";
        EXPECT_FALSE(client.getFile("/api/v1/sessions/s/core_dump", name).has_value());
    }
    file = "{\"filename\":\"core.tar.gz\",\"data\":[0,255]}";
    EXPECT_EQ(client.getFile("/api/v1/sessions/s/core_dump", name), (std::vector<uint8_t>{0, 255}));
    fake.remove("22.1");
}

TEST(DeviceGateUsb, UnsafeSessionIdsAreRefused) {
    auto& fake = bus();
    EmulatedDevice target;
    Script script;
    fake.addGateDevice("23.1", target, script.endpoint());
    for (const std::string id : {"../x", "a\r\nb"}) {
        SCOPED_TRACE(id);
        nlohmann::json reply = {{"id", id}, {"fwp_exists", true}};
        // Status 0 marks the exchange itself as successful, so the refusal has to come from the
        // content of the reply.
        script.answers[2] = {0, reply.dump()};
        DeviceGate::USBImpl gate(usbGateInfo("23.1"), 2000);
        std::string sessionId;
        std::atomic<bool> created{false};
        EXPECT_FALSE(gate.createSession("1", true, ZIP_RAIL_QRNC4, sessionId, created));
        // A refused reply leaves both outputs as the caller set them: no id is handed out and the
        // session is not marked as created.
        EXPECT_EQ(sessionId, "");
        EXPECT_FALSE(created);
    }
    fake.remove("23.1");
}
