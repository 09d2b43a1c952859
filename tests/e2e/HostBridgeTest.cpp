// The host ends of the link bridges on their own, against an emulated device: a failed link
// parks them, a new connection resumes them on a new stream of the same name, a withdrawn one
// stops the reading end and leaves the writing end draining its input, a group goes out member by
// member, and a message larger than the stream is refused when resizing is not allowed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/LibraryLogCapture.hpp"
#include "tavk/device/ZiprailConnection.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/link/Ziprail.h"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "pipeline/node/internal/ZiprailHostBridge.hpp"
#include "tavk/serialization/StreamMessageReader.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using node::internal::ZiprailInHost;
using node::internal::ZiprailOutHost;

namespace {

// Tests the condition before the deadline on every round, so one that already holds returns true
// without sleeping, and one that turns true during the last sleep still counts. A time-out is only
// returned as false, not recorded as a failure, so callers wrap the call in an assertion.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Every payload byte is the low eight bits of the sequence number, which the message also carries
// whole: bufferOf(10, 1) is ten bytes of value 1 with sequence number 1.
std::shared_ptr<Buffer> bufferOf(std::size_t size, std::int64_t sequence) {
    auto buffer = std::make_shared<Buffer>();
    buffer->setData(std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(sequence)));
    buffer->setSequenceNum(sequence);
    return buffer;
}

class HostBridges : public testing::Test {
protected:
    void SetUp() override {
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load("qrnc2-poe");
        emulated = std::make_unique<emulator::EmulatedDevice>(options);
    }
    void TearDown() override {
        // Nodes are stopped and joined before the connections and the device go, because their
        // threads may still be using both. A node that its test has already stopped gets stop()
        // and wait() a second time here.
        for (const auto& node : started) {
            node->stop();
            node->wait();
        }
        connections.clear();
        emulated.reset();
    }

    // A new link to the device: the host's connection and the device's link id.
    std::pair<std::shared_ptr<ZiprailConnection>, int> connect() {
        deviceDesc_t found{};
        // The lookup goes by the emulated device's own address and fills `found`, from which the
        // connection is then made. These checks do not end the test, so a failed lookup shows up
        // again as a failed connection.
        EXPECT_EQ(ZiprailConnection::findFirstSuitableDevice(DeviceInfo(emulated->address()), found), ZIP_RAIL_SUCCESS);
        auto connection = std::make_shared<ZiprailConnection>(DeviceInfo(found), ZIP_RAIL_ANY_STATE);
        // The device numbers its end of the link itself. This id is what ZiprailOpenStream and
        // StreamSink take to act as the device, while the node under test gets the host's
        // connection object.
        const int deviceLink = emulated->waitForLink(5000);
        EXPECT_GE(deviceLink, 0);
        connections.push_back(connection);
        return {connection, deviceLink};
    }
    void start(const std::shared_ptr<ThreadedNode>& node) {
        node->start();
        started.push_back(node);  // stopped and joined by TearDown
    }
    // The device writes `message` on its end of `stream`, as its link output node does.
    static void deviceWrites(streamId_t stream, const ADatatype& message) {
        // Payload and metadata are joined into one packet, payload first, and written with a
        // single call. The ASSERT inside leaves only the lambda: a failed write marks the test as
        // failed, but the caller goes on.
        writeStreamMessage(message, [&](std::span<const std::uint8_t> payload, const std::vector<std::uint8_t>& metadata) {
            std::vector<std::uint8_t> packet(payload.begin(), payload.end());
            packet.insert(packet.end(), metadata.begin(), metadata.end());
            ASSERT_EQ(ZiprailWriteData(stream, packet.data(), static_cast<int32_t>(packet.size())), ZIP_RAIL_SUCCESS);
        });
    }
    // Gives -1 both for a time-out and for no buffer. The tests send sequence numbers from 1 up,
    // so -1 cannot pass for a message that arrived.
    static std::int64_t sequenceOf(MessageQueue& queue) {
        bool timedOut = false;
        const auto buffer = queue.get<Buffer>(20s, timedOut);
        return timedOut || !buffer ? -1 : buffer->getSequenceNum();
    }

    LibraryLogCapture log;  // made first, gone last
    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::vector<std::shared_ptr<ZiprailConnection>> connections;
    std::vector<std::shared_ptr<ThreadedNode>> started;
};

TEST_F(HostBridges, InputEndParksOnALostLinkAndResumesOnTheNewConnection) {
    auto [first, firstLink] = connect();
    auto node = std::make_shared<ZiprailInHost>();
    node->setStreamName("frames");
    node->setConnection(first);
    Pipeline holder;  // host-only, for the output queue; the test runs the node itself
    holder.add(node);
    auto queue = node->out.createOutputQueue(8, false);
    start(node);
    // A stream id belongs to the link it was opened on. After the loss the test therefore opens
    // "frames" again on the second link instead of writing to `before`.
    const streamId_t before = ZiprailOpenStream(static_cast<linkId_t>(firstLink), "frames", 1 << 16);
    ASSERT_NE(before, INVALID_STREAM_ID);
    deviceWrites(before, *bufferOf(10, 1));
    EXPECT_EQ(sequenceOf(*queue), 1);

    emulated->dropLinks();
    // isRunning() stays true while the node is parked, so it cannot tell waiting from reading. The
    // log line is the sign that the loss was noticed.
    ASSERT_TRUE(waitUntil([&] { return log.contains("Waiting for reconnect (ZIPRAILINHOST)"); }));
    EXPECT_TRUE(node->isRunning());

    auto [second, secondLink] = connect();
    // Handing a new connection to the parked node is what ends its wait; the node is neither
    // restarted nor given its stream name again.
    node->setConnection(second);
    ASSERT_TRUE(waitUntil([&] { return log.contains("Reconnected (ZIPRAILINHOST)"); }));
    const streamId_t after = ZiprailOpenStream(static_cast<linkId_t>(secondLink), "frames", 1 << 16);
    ASSERT_NE(after, INVALID_STREAM_ID);
    deviceWrites(after, *bufferOf(10, 2));
    EXPECT_EQ(sequenceOf(*queue), 2) << "reading resumed on the new link";

    // Withdrawn while parked: the node stops for good.
    emulated->dropLinks();
    // The log still holds the lines of the first loss, so finding the text alone proves nothing.
    // The last "Waiting" must come after the last "Reconnected", which only the second loss can
    // bring about; otherwise disconnect() could reach a node that has not parked yet.
    ASSERT_TRUE(waitUntil([&] { return log.contains("Waiting for reconnect (ZIPRAILINHOST)\n") &&
                                       log.text().rfind("Waiting") > log.text().rfind("Reconnected"); }));
    node->disconnect();
    ASSERT_TRUE(waitUntil([&] { return log.contains("ZiprailInHost 'frames' stopping - device connection was lost"); }));
    node->stop();
    node->wait();
}

TEST_F(HostBridges, OutputEndParksThenDrainsItsInputOnceDisconnected) {
    auto [connection, deviceLink] = connect();
    auto node = std::make_shared<ZiprailOutHost>();
    node->setStreamName("controls");
    node->setConnection(connection);
    node->allowStreamResize(true);
    emulator::StreamSink sink(deviceLink, "controls");
    start(node);
    node->in.send(bufferOf(100, 1));
    // Shows that the link carried data before it is dropped, so that later write failures come
    // from the loss.
    ASSERT_TRUE(sink.waitForBytes(100, 20000));

    emulated->dropLinks();
    // Writes fail once the link is gone; messages keep being taken from the input meanwhile.
    for (int i = 0; i < 20 && !log.contains("Waiting for reconnect (ZIPRAILOUTHOST)"); ++i) {
        // The writing end learns of the loss from a failed write, so it needs traffic. At most 20
        // messages, numbered 2 to 21, go out 20 ms apart, and the loop ends once the log line
        // appears.
        node->in.send(bufferOf(100, 2 + i));
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(waitUntil([&] { return log.contains("Waiting for reconnect (ZIPRAILOUTHOST)"); }));
    node->disconnect();
    ASSERT_TRUE(waitUntil([&] { return log.contains("ZiprailOutHost 'controls' idling - device connection was lost"); }));
    // A blocking input of three: twenty messages pass only because the idle node drops them.
    for (int i = 0; i < 20; ++i) node->in.send(bufferOf(100, 100 + i));
    EXPECT_TRUE(waitUntil([&] { return node->in.getSize() == 0; }));
    // Unlike the reading end, which stops when its connection is withdrawn, the writing end keeps
    // running so that whoever sends to it does not block.
    EXPECT_TRUE(node->isRunning());
}

TEST_F(HostBridges, OutputEndLogsAGroupAndEachMemberInNameOrder) {
    auto [connection, deviceLink] = connect();
    auto node = std::make_shared<ZiprailOutHost>();
    node->setStreamName("grouped");
    node->setConnection(connection);
    emulator::StreamSink sink(deviceLink, "grouped");
    start(node);
    auto group = std::make_shared<MessageGroup>();
    // "right" is added before "left", so name order differs from the order of adding, and the
    // sizes 20 and 10 let the log tell the two members apart.
    group->add("right", bufferOf(20, 2));
    group->add("left", bufferOf(10, 1));
    node->in.send(group);
    ASSERT_TRUE(waitUntil([&] { return log.contains("Sending part of a group message: right"); }));
    ASSERT_TRUE(sink.waitForBytes(30, 20000)) << "both members' payloads reach the device";
    const std::string text = log.text();
    const auto groupSent = text.find("trace Sent message to device (grouped)");
    const auto announced = text.find("trace Sending group message to device with 2 messages");
    const auto left = text.find("trace Sending part of a group message: left");
    const auto right = text.find("trace Sending part of a group message: right");
    // npos is the largest size_t, so a line that was not found would pass as the right-hand side
    // of a "less than". `announced` and `left` are checked for that first; a line for "right" was
    // already waited for above.
    ASSERT_NE(announced, std::string::npos);
    ASSERT_NE(left, std::string::npos);
    EXPECT_LT(groupSent, announced) << "announced after the group's own packet";
    EXPECT_LT(announced, left);
    EXPECT_LT(left, right) << "members go out in name order";
    EXPECT_NE(text.find("Sent message to device (grouped) - data size: 10", left), std::string::npos);
}

TEST_F(HostBridges, MessageLargerThanTheStreamIsRefusedWithoutResizing) {
    auto [connection, deviceLink] = connect();
    auto node = std::make_shared<ZiprailOutHost>();
    node->setStreamName("big");
    node->setConnection(connection);
    // A refused write leaves the link up, so no reconnection will come to end the wait. This limit
    // does, and 300 ms keeps the test short.
    node->setHealthyLinkLimit(300ms);
    emulator::StreamSink sink(deviceLink, "big");
    start(node);
    // allowStreamResize() is not called here, unlike in the "controls" test, so a message that
    // does not fit cannot make the stream grow.
    node->in.send(bufferOf(6000000, 1));
    ASSERT_TRUE(waitUntil([&] { return !node->isRunning(); })) << "the healthy link's limit ends the node";
    EXPECT_TRUE(log.contains("Data size exceeds the maximum buffer size - please increase the buffer size"));
    EXPECT_TRUE(log.contains("Original message 'Data size exceeds the maximum buffer size'"));
    // The message is refused whole: not even a first part of it reaches the device.
    EXPECT_EQ(sink.bytes(), 0u);
}

}  // namespace
