// ZiprailConnection and ZiprailStream against one emulated device on its own loopback address.
// Everything here is unicast: the connection is made with ZIP_RAIL_ANY_STATE, which connects to
// the given address without the broadcast search for the booted device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tavk/device/ZiprailConnection.hpp"
#include "tavk/device/ZiprailStream.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/link/Ziprail.h"

using namespace std::chrono_literals;
using tavk::DeviceInfo;
using tavk::ZiprailConnection;
using tavk::ZiprailStream;
using tavk::emulator::DeviceOptions;
using tavk::emulator::DeviceProfile;
using tavk::emulator::EmulatedDevice;
using tavk::emulator::StreamSink;

namespace {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

template <typename E, typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception type: ") + e.what();
    }
    return "no exception";
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        DeviceOptions options;
        options.profile = DeviceProfile::load("qrnc3-poe");
        options.profile.deviceId = "CONN" + std::to_string(getpid());
        options.rebootMs = 100;
        device = std::make_unique<EmulatedDevice>(options);
    }

    std::shared_ptr<ZiprailConnection> connect() {
        deviceDesc_t found{};
        EXPECT_EQ(ZiprailConnection::findFirstSuitableDevice(DeviceInfo(device->address()), found), ZIP_RAIL_SUCCESS);
        auto conn = std::make_shared<ZiprailConnection>(DeviceInfo(found), ZIP_RAIL_ANY_STATE);
        deviceLink = device->waitForLink(5000);
        EXPECT_GE(deviceLink, 0);
        return conn;
    }

    std::unique_ptr<EmulatedDevice> device;
    int deviceLink = -1;
};

}  // namespace

TEST_F(ConnectionTest, UnicastSearchReportsTheProfile) {
    deviceDesc_t found{};
    ASSERT_EQ(ZiprailConnection::findFirstSuitableDevice(DeviceInfo(device->address()), found), ZIP_RAIL_SUCCESS);
    const DeviceInfo info(found);
    EXPECT_EQ(info.name, device->address());
    EXPECT_EQ(info.deviceId, "CONN" + std::to_string(getpid()));
    EXPECT_EQ(info.platform, ZIP_RAIL_QRNC3);
    EXPECT_EQ(info.state, ZIP_RAIL_BOOTED);
    EXPECT_EQ(info.protocol, ZIP_RAIL_TCP_IP);
}

TEST(DiscoveryAnswer, ShorterThanItsFieldsIsDropped) {
    for (const int bytes : {20, 39, 47}) {
        DeviceOptions options;
        options.truncateAnswerTo = bytes;
        EmulatedDevice device(options);
        deviceDesc_t found{};
        EXPECT_EQ(ZiprailConnection::findFirstSuitableDevice(DeviceInfo(device.address()), found),
                  ZIP_RAIL_DEVICE_NOT_FOUND)
            << bytes;
    }
}

TEST_F(ConnectionTest, AttachAndStreamsBothWays) {
    auto conn = connect();
    const DeviceInfo info = conn->getDeviceInfo();
    EXPECT_EQ(info.state, ZIP_RAIL_BOOTED);
    EXPECT_EQ(info.protocol, ZIP_RAIL_TCP_IP);
    EXPECT_EQ(info.deviceId, "CONN" + std::to_string(getpid()));
    EXPECT_GE(conn->getLinkId(), 0);
    EXPECT_FALSE(conn->isClosed());
    EXPECT_TRUE(conn->getRebootOnDestruction());

    // Host to device: one packet per write, two buffers as one packet, split writes.
    StreamSink sink(deviceLink, "toDevice");
    ZiprailStream out(conn, "toDevice", 1024);
    EXPECT_EQ(out.getStreamName(), "toDevice");
    EXPECT_EQ(out.getStreamId() >> 24, static_cast<unsigned>(conn->getLinkId()));
    const std::vector<std::uint8_t> payload(100, 0xAB), trailer(40, 0xCD);
    out.write(payload, trailer);
    ASSERT_TRUE(sink.waitForBytes(140, 5000));
    EXPECT_EQ(sink.packets(), 1u);
    out.writeSplit(std::vector<std::uint8_t>(10, 1), 4);
    ASSERT_TRUE(sink.waitForBytes(150, 5000));
    EXPECT_EQ(sink.packets(), 4u);  // 4, 4 and 2 bytes
    out.writeSplit(nullptr, 0, 4);
    EXPECT_TRUE(out.write(payload.data(), payload.size(), 100ms));
    ASSERT_TRUE(sink.waitForBytes(250, 5000));
    EXPECT_EQ(sink.packets(), 5u);
    EXPECT_THROW(out.writeSplit(payload.data(), payload.size(), 0), std::invalid_argument);

    // Device to host: every read form gets whole packets.
    const streamId_t deviceOut = ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "toHost", 4096);
    ASSERT_NE(deviceOut, INVALID_STREAM_ID);
    ZiprailStream in(conn, "toHost", 0);
    for (std::uint8_t i = 1; i <= 5; ++i) {
        const std::vector<std::uint8_t> packet(i * 100u, i);
        ASSERT_EQ(ZiprailWriteData(deviceOut, packet.data(), static_cast<int32_t>(packet.size())), ZIP_RAIL_SUCCESS);
    }
    EXPECT_EQ(in.read(), std::vector<std::uint8_t>(100, 1));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(in.read(bytes, 1000ms));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(200, 2));
    tavk::StreamPacketDesc moved = in.readMove();
    ASSERT_EQ(moved.length, 300u);
    EXPECT_EQ(moved.data[299], 3);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(moved.data) % 64, 0u);
    tavk::StreamPacketMemory memory(std::move(moved).release());
    EXPECT_EQ(memory.getData().size(), 300u);
    EXPECT_EQ(moved.data, nullptr);
    streamPacketDesc_t* raw = in.readRaw();
    EXPECT_EQ(raw->length, 400u);
    in.readRawRelease();
    long fd = 0;
    ZiprailTimespec received{};
    in.read(bytes, fd, received);
    EXPECT_EQ(bytes.size(), 500u);
    EXPECT_EQ(fd, -1);
    EXPECT_GT(received.tv_sec, 0);

    // Nothing more: the timed forms answer false, the byte-returning one throws a time-out.
    tavk::StreamPacketDesc none;
    EXPECT_FALSE(in.readMove(none, 20ms));
    EXPECT_FALSE(in.read(bytes, 20ms));
    try {
        in.read(20ms);
        ADD_FAILURE() << "no time-out";
    } catch (const tavk::ZiprailReadError& e) {
        EXPECT_EQ(e.status, ZIP_RAIL_TIMEOUT);
        EXPECT_EQ(e.streamName, "toHost");
        EXPECT_STREQ(e.what(), "Couldn't read data from stream: 'toHost' (ZIP_RAIL_TIMEOUT)");
    }

    EXPECT_NO_THROW(conn->getProfilingData());
    EXPECT_NO_THROW(ZiprailConnection::getGlobalProfilingData());

    // Moving a stream keeps one owner of the id.
    ZiprailStream moved2(std::move(out));
    EXPECT_EQ(out.getStreamId(), INVALID_STREAM_ID);
    EXPECT_NE(moved2.getStreamId(), INVALID_STREAM_ID);
}

TEST_F(ConnectionTest, StreamOpenRetriesFiveTimesFiftyMillisecondsApart) {
    auto conn = connect();
    // Never created on the device: a lookup (write size 0) fails every try.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(messageOf<std::runtime_error>([&] { ZiprailStream(conn, "neverThere", 0); }), "Couldn't open stream");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);  // five pauses of 50 ms

    // Created by the device while the host retries: the open succeeds on a later try.
    std::thread late([&] {
        std::this_thread::sleep_for(120ms);
        ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "late", 256);
    });
    const auto lateStart = std::chrono::steady_clock::now();
    ZiprailStream stream(conn, "late", 0);
    const auto waited = std::chrono::steady_clock::now() - lateStart;
    late.join();
    EXPECT_NE(stream.getStreamId(), INVALID_STREAM_ID);
    EXPECT_GE(waited, 100ms);

    EXPECT_EQ(messageOf<std::invalid_argument>([&] { ZiprailStream(conn, "", 64); }),
              "Cannot create ZiprailStream using empty stream name");
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { ZiprailStream(nullptr, "x", 64); }),
              "Cannot create ZiprailStream using unconnected ZiprailConnection");
}

TEST_F(ConnectionTest, CloseWithResetRebootsTheDeviceOnce) {
    auto conn = connect();
    ZiprailStream stream(conn, "s", 64);
    std::thread a([&] { conn->close(); });
    std::thread b([&] { conn->close(); });
    a.join();
    b.join();
    conn->close();
    EXPECT_TRUE(conn->isClosed());
    EXPECT_EQ(conn->getLinkId(), -1);
    ASSERT_TRUE(waitUntil([&] { return device->resets() == 1; }, 2000ms));
    EXPECT_TRUE(waitUntil([&] { return !device->hasOpenLink(); }, 2000ms));

    // The device comes back in its boot state and takes a new link.
    ASSERT_TRUE(device->waitUntilBooted(2000));
    EXPECT_EQ(device->state(), ZIP_RAIL_BOOTED);
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { ZiprailStream(conn, "t", 64); }),
              "Cannot create ZiprailStream using unconnected ZiprailConnection");
    EXPECT_EQ(messageOf<std::runtime_error>([&] { conn->getProfilingData(); }), "Couldn't retrieve profiling data");
    // A stream of the old link fails with the stream's name and the link's status.
    try {
        stream.write(std::vector<std::uint8_t>(8));
        ADD_FAILURE() << "write on a reset link succeeded";
    } catch (const tavk::ZiprailWriteError& e) {
        EXPECT_EQ(e.streamName, "s");
        EXPECT_EQ(std::string(e.what()),
                  std::string("Couldn't write data to stream: 's' (") + ZiprailErrorName(e.status) + ")");
    }
    auto again = connect();
    EXPECT_GE(again->getLinkId(), 0);
    again->close();
    EXPECT_TRUE(waitUntil([&] { return device->resets() == 2; }, 2000ms));
}

// Without a reset the link used to stay up after close, keeping its slot and threads for the
// rest of the process: it now ends on this side, and the device is not reset.
TEST_F(ConnectionTest, CloseWithoutResetEndsTheLinkLocally) {
    auto conn = connect();
    conn->setRebootOnDestruction(false);
    EXPECT_FALSE(conn->getRebootOnDestruction());
    const auto start = std::chrono::steady_clock::now();
    conn.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (device->hasOpenLink() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(device->hasOpenLink());
    EXPECT_EQ(device->resets(), 0);
    EXPECT_EQ(device->state(), ZIP_RAIL_BOOTED);
}

TEST_F(ConnectionTest, PathConstructorChecksThePath) {
    EXPECT_EQ(messageOf<std::runtime_error>([&] {
                  ZiprailConnection(DeviceInfo(device->address()), std::filesystem::path("/nonexistent/fw.mvcmd"),
                                    ZIP_RAIL_ANY_STATE);
              }),
              "Error path doesn't exist. Note: Environment variables in path are not expanded. (E.g. '~', '$PATH').");
}

// Time-outs are read once per process, so each of these runs in a child. (A child runs the
// fixture again, so its address is another free one with nothing listening either.)
TEST_F(ConnectionTest, ConnectErrorsInChildProcesses) {
    const std::string address = device->address();
    device.reset();  // nothing listens there any more
    EXPECT_EXIT(
        {
            setenv("TARVIK_CONNECT_TIMEOUT", "100", 1);
            try {
                ZiprailConnection conn(DeviceInfo(address), ZIP_RAIL_ANY_STATE);
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::exit(0);
            }
            std::exit(1);
        },
        testing::ExitedWithCode(0),
        "Failed to connect to device with name \"127\\.[0-9.]+\"\\. Error: ZIP_RAIL_DEVICE_NOT_FOUND");

    // A value without digits: warning, default time-out (the connect keeps trying ~5 s).
    EXPECT_EXIT(
        {
            setenv("TARVIK_CONNECT_TIMEOUT", "soon", 1);
            const auto start = std::chrono::steady_clock::now();
            try {
                ZiprailConnection conn(DeviceInfo(address), ZIP_RAIL_ANY_STATE);
            } catch (const std::runtime_error&) {
                std::exit(std::chrono::steady_clock::now() - start >= 4500ms ? 0 : 1);
            }
            std::exit(2);
        },
        testing::ExitedWithCode(0), "");

    // Beyond the int range: a warning and the defaults, not an exception from every connection.
    EXPECT_EXIT(
        {
            setenv("TARVIK_CONNECT_TIMEOUT", "99999999999", 1);
            setenv("TARVIK_BOOTUP_TIMEOUT", "-99999999999", 1);
            const bool defaults =
                ZiprailConnection::getConnectTimeout() == 5000ms && ZiprailConnection::getBootupTimeout() == 15000ms;
            std::exit(defaults ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");

    // Found unbooted is never the case over TCP/IP: the boot search gives up after the boot-up time-out.
    EXPECT_EXIT(
        {
            setenv("TARVIK_BOOTUP_TIMEOUT", "50", 1);
            DeviceInfo unbooted(address);
            unbooted.state = ZIP_RAIL_UNBOOTED;
            try {
                ZiprailConnection conn(unbooted);
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::exit(0);
            }
            std::exit(1);
        },
        testing::ExitedWithCode(0),
        "Failed to find device \\(127\\.[0-9.]+\\), error message: ZIP_RAIL_DEVICE_NOT_FOUND");
}
