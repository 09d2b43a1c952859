// The device log stream: packets as the device sends them (valid and malformed), printing by
// level, and the callback registry.

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "device/session/DeviceBaseImpl.hpp"
#include "tavk/utility/Logging.hpp"
#include "session/SessionFixture.hpp"

namespace {

using namespace tavk;
using namespace std::chrono_literals;
using sessiontest::hex;
using sessiontest::SessionTest;
using Bytes = std::vector<std::uint8_t>;

LogMessage record(const std::string& payload, LogLevel level = LogLevel::WARN) {
    LogMessage message;
    message.nodeIdName = "Camera(0)";
    message.level = level;
    message.time = {1700000000, 250000000};
    message.payload = payload;
    return message;
}

// Collects what the session prints and what the callbacks receive.
class LogTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        device = open();
        printed = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
        device->getImpl().sinks->add_sink(printed);
        device->setLogOutputLevel(LogLevel::TRACE);
    }
    void TearDown() override {
        device.reset();
        SessionTest::TearDown();
    }

    // The reader opens its stream on its own thread after the device opens; a loaded machine
    // can take seconds to get there.
    void send(const Bytes& packet) { ASSERT_TRUE(firmware().sendLogPacket(packet, 30000)); }
    void send(const std::vector<LogMessage>& records) { send(emulator::encodeLogPacket(records)); }

    // Sends a marker record and waits until a callback registered here saw it, so that every
    // packet sent before it has been handled.
    void sync() {
        std::atomic<bool> seen{false};
        const int id = device->addLogCallback([&](LogMessage m) {
            if (m.payload == "sync") seen = true;
        });
        send({record("sync")});
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!seen && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
        EXPECT_TRUE(seen) << "the log reader stopped";
        device->removeLogCallback(id);
    }

    struct Line {
        spdlog::level::level_enum level;
        std::string logger;
        std::string text;
    };
    std::vector<Line> lines() const {
        std::vector<Line> out;
        for (const auto& m : printed->last_raw()) {
            out.push_back({m.level, std::string(m.logger_name.data(), m.logger_name.size()),
                           std::string(m.payload.data(), m.payload.size())});
        }
        return out;
    }
    bool printedLine(spdlog::level::level_enum level, const std::string& text) const {
        for (const auto& line : lines())
            if (line.level == level && line.text == text) return true;
        return false;
    }

    std::unique_ptr<Device> device;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> printed;
};

TEST_F(LogTest, RecordsArePrintedAsDeviceLinesAndDelivered) {
    std::mutex mutex;
    std::vector<LogMessage> received;
    device->addLogCallback([&](LogMessage m) {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(m);
    });
    auto odd = record("odd level");
    odd.level = static_cast<LogLevel>(9);
    send({record("first", LogLevel::INFO), odd});
    send(hex("BA 00"));
    sync();

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0].payload, "first");
    EXPECT_EQ(received[0].nodeIdName, "Camera(0)");
    EXPECT_EQ(received[0].time.sec, 1700000000);
    EXPECT_EQ(received[1].payload, "odd level");
    EXPECT_EQ(received.size(), 3u);  // plus the marker; the empty packet delivers nothing

    bool sawFirst = false;
    for (const auto& line : lines()) {
        if (line.text == "first") {
            sawFirst = true;
            EXPECT_EQ(line.logger, "Camera(0)");
            EXPECT_EQ(line.level, spdlog::level::info);
        }
    }
    EXPECT_TRUE(sawFirst);
    EXPECT_TRUE(printedLine(spdlog::level::warn, "odd level"));  // an unknown level prints as a warning
    EXPECT_TRUE(printedLine(spdlog::level::trace, "Log vector decoded, size: 0"));
}

TEST_F(LogTest, RecordsBelowTheOutputLevelAreDeliveredButNotPrinted) {
    device->setLogOutputLevel(LogLevel::WARN);
    std::atomic<int> quiet{0};
    device->addLogCallback([&](LogMessage m) {
        if (m.payload == "quiet") ++quiet;
    });
    send({record("quiet", LogLevel::DEBUG)});
    sync();
    EXPECT_EQ(quiet, 1);
    for (const auto& line : lines()) EXPECT_NE(line.text, "quiet");
}

// The device's level decides what goes on "__log" at all: a record below it is neither sent nor
// delivered, one at or above it is, and a new level applies to the next record.
TEST_F(LogTest, TheDeviceSendsOnlyRecordsAtOrAboveItsLevel) {
    std::mutex mutex;
    std::vector<std::string> received;
    device->addLogCallback([&](LogMessage m) {
        std::lock_guard<std::mutex> lock(mutex);
        if (m.payload != "sync") received.push_back(m.payload);
    });
    device->setLogLevel(LogLevel::WARN);
    EXPECT_EQ(device->getLogLevel(), LogLevel::WARN);
    const auto packets = firmware().logPacketsSent();
    EXPECT_FALSE(firmware().logs(LogLevel::INFO));
    EXPECT_TRUE(firmware().sendLog({record("info", LogLevel::INFO)}, 30000));
    EXPECT_EQ(firmware().logPacketsSent(), packets) << "nothing below the level goes out";
    EXPECT_TRUE(firmware().sendLog(
        {record("debug", LogLevel::DEBUG), record("warn", LogLevel::WARN), record("error", LogLevel::ERR)}, 30000));
    EXPECT_EQ(firmware().logPacketsSent(), packets + 1) << "one packet with the records at or above it";

    device->setLogLevel(LogLevel::INFO);
    EXPECT_TRUE(firmware().sendLog({record("info now", LogLevel::INFO)}, 30000));
    device->setLogLevel(LogLevel::OFF);
    const auto whenOff = firmware().logPacketsSent();
    EXPECT_TRUE(firmware().sendLog({record("critical", LogLevel::CRITICAL)}, 30000));
    EXPECT_EQ(firmware().logPacketsSent(), whenOff) << "off sends nothing";
    sync();

    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(received, (std::vector<std::string>{"warn", "error", "info now"}));
}

// A node's own level replaces the device's for that node's records only, and reads back.
TEST_F(LogTest, ANodesOwnLevelDecidesWhatThatNodeSends) {
    device->setLogLevel(LogLevel::WARN);
    device->setNodeLogLevel(7, LogLevel::DEBUG);
    device->setNodeLogLevel(8, LogLevel::ERR);
    EXPECT_EQ(device->getNodeLogLevel(7), LogLevel::DEBUG);
    EXPECT_EQ(device->getNodeLogLevel(8), LogLevel::ERR);
    EXPECT_TRUE(firmware().logsFrom(7, LogLevel::DEBUG));
    EXPECT_FALSE(firmware().logsFrom(7, LogLevel::TRACE));
    EXPECT_FALSE(firmware().logsFrom(8, LogLevel::WARN));
    EXPECT_TRUE(firmware().logsFrom(8, LogLevel::ERR));
    EXPECT_FALSE(firmware().logsFrom(9, LogLevel::INFO)) << "a node without a level of its own: the device's";
    EXPECT_TRUE(firmware().logsFrom(9, LogLevel::WARN));
    device->setNodeLogLevel(7, LogLevel::OFF);
    EXPECT_FALSE(firmware().logsFrom(7, LogLevel::CRITICAL));
}

// Start-up gives the device the configured device level, else the library logger's.
TEST_F(LogTest, StartupSetsTheDeviceLevel) {
    EXPECT_EQ(firmware().logLevel(), spdlogLevelToLogLevel(Logging::getInstance().logger.level(), LogLevel::OFF));
    DeviceBase::Config config;
    config.deviceLogLevel = LogLevel::ERR;
    Device quiet(config, info());
    EXPECT_EQ(firmware().logLevel(), LogLevel::ERR);
    EXPECT_FALSE(firmware().logs(LogLevel::WARN));
}

TEST_F(LogTest, MalformedPacketsAreReportedAndReadingGoesOn) {
    const std::string prefix = "Exception while parsing or calling callbacks for log message from device: ";
    send(hex("B9 00"));  // not an array
    sync();
    EXPECT_TRUE(printedLine(spdlog::level::err, prefix + "Unexpected Encoding Type"));
    // A record announcing 5 members.
    send(hex("BA 01 B9 05 BD 01 41 00 B9 02 00 00 00 00"));
    sync();
    EXPECT_TRUE(printedLine(spdlog::level::err, prefix + "Invalid Member Count"));
    // A string announcing more bytes than the packet holds.
    send(hex("BA 01 B9 06 BD 7F 41 42"));
    sync();
    EXPECT_TRUE(printedLine(spdlog::level::err, prefix + "Read Limit Reached"));
}

TEST_F(LogTest, CallbackIdsArePerSession) {
    EXPECT_EQ(device->addLogCallback([](LogMessage) {}), 0);
    EXPECT_EQ(device->addLogCallback(nullptr), 1);  // an empty function is kept (and skipped)
    EXPECT_TRUE(device->removeLogCallback(1));
    EXPECT_FALSE(device->removeLogCallback(1));
    EXPECT_EQ(device->addLogCallback([](LogMessage) {}), 2);
    sync();  // the empty callback is skipped without harm
    auto second = open();
    EXPECT_EQ(second->addLogCallback([](LogMessage) {}), 0);
}

// Callbacks used to run under the registry's lock: one that removed itself deadlocked the
// reader, one that threw ended it.
TEST_F(LogTest, CallbacksMayRemoveThemselvesOrThrow) {
    std::atomic<int> selfRemoving{0};
    std::atomic<int> others{0};
    int selfId = -1;
    selfId = device->addLogCallback([&](LogMessage) {
        ++selfRemoving;
        device->removeLogCallback(selfId);
    });
    device->addLogCallback([](LogMessage) { throw std::runtime_error("callback failed"); });
    device->addLogCallback([&](LogMessage) { ++others; });
    send({record("one")});
    send({record("two")});
    sync();
    EXPECT_EQ(selfRemoving, 1);
    EXPECT_GE(others, 2);
    EXPECT_TRUE(printedLine(spdlog::level::err,
                            "Exception while parsing or calling callbacks for log message from device: callback failed"));
}

TEST_F(LogTest, ReaderEndsQuietlyWhenTheDeviceIsLost) {
    std::atomic<int> delivered{0};
    device->addLogCallback([&](LogMessage) { ++delivered; });
    device->setMaxReconnectionAttempts(0);
    emulated->dropLinks();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (device->getImpl().logReaderRunning && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(device->getImpl().logReaderRunning);
    EXPECT_EQ(delivered, 0);
}

}  // namespace
