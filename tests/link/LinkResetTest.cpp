// The end of a link by the host's reset, seen from both sides: the host reads on until the
// device has answered, and the device's reads leave before its link ends.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LinkFixture.hpp"
#include "RawDevice.hpp"

using linktest::connectTo;
using linktest::linkPresent;
using linktest::RawDevice;
using linktest::waitUntil;

namespace {
struct ResetAnswerCase {
    const char* name;
    int answerAfterMs;  // negative: the device never answers (nor drops the link)
    int resetWaitMs;
    ZiprailError_t result;
};
}  // namespace

// The host's end stays open after its reset request until the device answers it, so the answer
// finds it there; a device that never answers holds the host no longer than the reset's wait.
TEST(LinkReset, TheHostReadsOnUntilTheDeviceAnswersOrTheResetWaitEnds) {
    linktest::initializeLinkLibrary();
    const ResetAnswerCase cases[] = {
        {"answered late", 150, 5000, ZIP_RAIL_SUCCESS},
        {"never answered", -1, 300, static_cast<ZiprailError_t>(-1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawDevice device;
        device.answerResetsAfter(c.answerAfterMs);
        const int link = connectTo(device.address);
        ASSERT_GE(link, 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ZiprailResetRemoteTimeout(static_cast<linkId_t>(link), c.resetWaitMs), c.result);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(linkPresent(link));
        ASSERT_TRUE(waitUntil([&] { return device.closedByHost(); }, 5000));
        if (c.answerAfterMs >= 0) {
            EXPECT_TRUE(device.hostOpenAtResetAnswer()) << "the host shut its end before the device answered";
            EXPECT_GE(device.hostClosedAfterReset().count(), c.answerAfterMs);
        } else {
            EXPECT_GE(device.hostClosedAfterReset().count(), c.resetWaitMs - 50)
                << "the host shut its end before its reset's wait ran out";
            EXPECT_LT(took, std::chrono::milliseconds(c.resetWaitMs + 5000));
        }
    }
}

namespace {
// Plays the emulated device's reset handling: the device stops reading before its link ends,
// so the notifier waits (bounded) until no read of the device is in the link library.
struct DeviceReads {
    std::atomic<int> inside{0};
    std::atomic<int> notified{0};
    std::atomic<bool> readsLeftFirst{false};
};

void letReadsLeave(linkId_t, void* context) {
    auto* reads = static_cast<DeviceReads*>(context);
    reads->notified++;
    reads->readsLeftFirst = waitUntil([&] { return reads->inside == 0; }, 2000);
}

// The device's reset notifier while in scope.
struct DeviceResetNotifier {
    DeviceResetNotifier(ZiprailResetNotifier_t notifier, void* context) { ZiprailSetResetNotifier(notifier, context); }
    ~DeviceResetNotifier() { ZiprailSetResetNotifier(nullptr, nullptr); }
};

// A device link accepted from the host on a socket of our own, in the server role.
struct ServedLink {
    int listenFd = -1;
    std::string address;
    int hostLink = -1;
    int32_t deviceLink = -1;

    void open() {
        listenFd = linktest::listenOnOwnLoopbackAddress(&address);
        ASSERT_GE(listenFd, 0);
        auto accepted = std::async(std::launch::async, [&] {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            return fd >= 0 && ZiprailAcceptTcpLink(fd, &deviceLink) == ZIP_RAIL_SUCCESS;
        });
        hostLink = connectTo(address);
        ASSERT_TRUE(accepted.get());
        ASSERT_GE(hostLink, 0);
    }
    // One stream opened at both ends, the host's side first when it writes: the device's open
    // then names the stream the host announced (and the host's open of 0 bytes, one the device did).
    void openStream(const char* name, int32_t hostWriteSize, int32_t deviceWriteSize, streamId_t* host,
                    streamId_t* device) {
        const auto openHost = [&] { *host = ZiprailOpenStream(static_cast<linkId_t>(hostLink), name, hostWriteSize); };
        const auto openDevice = [&] {
            *device = ZiprailOpenStream(static_cast<linkId_t>(deviceLink), name, deviceWriteSize);
        };
        if (hostWriteSize > 0) {
            openHost();
            openDevice();
        } else {
            openDevice();
            openHost();
        }
        ASSERT_NE(*host, INVALID_STREAM_ID);
        ASSERT_NE(*device, INVALID_STREAM_ID);
    }
    ~ServedLink() {
        if (hostLink >= 0 && linkPresent(hostLink)) ZiprailResetRemoteTimeout(static_cast<linkId_t>(hostLink), 1000);
        if (listenFd >= 0) close(listenFd);
    }
};
}  // namespace

// A device that answers a call and reads on for the next one (its call server) leads its link's
// reading, so it reads the host's reset itself. The reset is still taken up where no read of
// the device waits inside it: the device's reads leave first, and its timed read ends as a
// time-out, not as a failed read with the error lines of one.
TEST(LinkReset, TheDevicesReadsLeaveBeforeAResetItsCallServerReadEndsTheLink) {
    linktest::initializeLinkLibrary();
    DeviceReads reads;
    const DeviceResetNotifier notifier(&letReadsLeave, &reads);
    ServedLink served;
    ASSERT_NO_FATAL_FAILURE(served.open());
    streamId_t hostCalls = INVALID_STREAM_ID, deviceCalls = INVALID_STREAM_ID;
    ASSERT_NO_FATAL_FAILURE(served.openStream("calls", 1024, 1024, &hostCalls, &deviceCalls));

    // The call server: one call read and answered, then the read of the next one.
    auto server = std::async(std::launch::async, [&] {
        streamPacketDesc_t call{};
        if (ZiprailReadMoveData(deviceCalls, &call) != ZIP_RAIL_SUCCESS) return ZIP_RAIL_ERROR;
        ZiprailFreeMovedPacket(call.data, call.length);
        const uint8_t answer[4] = {4, 3, 2, 1};
        reads.inside++;
        if (ZiprailWriteDataKeepingReading(deviceCalls, answer, sizeof answer) != ZIP_RAIL_SUCCESS) {
            reads.inside--;
            return ZIP_RAIL_ERROR;
        }
        streamPacketDesc_t next{};
        const ZiprailError_t rc = ZiprailReadMoveDataWithTimeout(deviceCalls, &next, 300);
        reads.inside--;
        if (rc == ZIP_RAIL_SUCCESS) ZiprailFreeMovedPacket(next.data, next.length);
        return rc;
    });
    const uint8_t call[4] = {1, 2, 3, 4};
    ASSERT_EQ(ZiprailWriteData(hostCalls, call, sizeof call), ZIP_RAIL_SUCCESS);
    streamPacketDesc_t answer{};
    ASSERT_EQ(ZiprailReadMoveData(hostCalls, &answer), ZIP_RAIL_SUCCESS);
    ZiprailFreeMovedPacket(answer.data, answer.length);

    EXPECT_EQ(ZiprailResetRemoteTimeout(static_cast<linkId_t>(served.hostLink), 5000), ZIP_RAIL_SUCCESS);
    EXPECT_EQ(server.get(), ZIP_RAIL_TIMEOUT) << "the device's read failed at its link's end";
    EXPECT_EQ(reads.notified, 1);
    EXPECT_TRUE(reads.readsLeftFirst) << "the reset was taken up inside the device's read";
    EXPECT_TRUE(waitUntil([&] { return !linkPresent(served.deviceLink); }, 5000));
}

// A device write held by flow control (the host has not released what it read) when the host
// resets the device ends with the device's reset: it reports what its local answer gave it, as
// a write held back at a link's end does, not a failed write with the error lines of one.
TEST(LinkReset, ADeviceWriteHeldWhenTheHostResetsEndsWithTheReset) {
    linktest::initializeLinkLibrary();
    ServedLink served;
    ASSERT_NO_FATAL_FAILURE(served.open());
    streamId_t hostIn = INVALID_STREAM_ID, deviceOut = INVALID_STREAM_ID;
    ASSERT_NO_FATAL_FAILURE(served.openStream("out", 0, 64, &hostIn, &deviceOut));
    const std::vector<uint8_t> bytes(64, 7);
    ASSERT_EQ(ZiprailWriteData(deviceOut, bytes.data(), 64), ZIP_RAIL_SUCCESS);
    streamPacketDesc_t* packet = nullptr;
    ASSERT_EQ(ZiprailReadData(hostIn, &packet), ZIP_RAIL_SUCCESS);  // lent: the room stays taken
    auto held = std::async(std::launch::async, [&] { return ZiprailWriteData(deviceOut, bytes.data(), 64); });
    // The second write waits for room no release will give; a request is refused once the link stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ZiprailResetRemoteTimeout(static_cast<linkId_t>(served.hostLink), 5000), ZIP_RAIL_SUCCESS);
    EXPECT_EQ(held.get(), ZIP_RAIL_SUCCESS);
    EXPECT_TRUE(waitUntil([&] { return !linkPresent(served.deviceLink); }, 5000));
    ZiprailReleaseData(hostIn);  // fails on the ended link, and frees the lent packet
}

namespace {
// Plays a device firmware thread that has a packet of the host's in hand when the host resets
// the device: told of the reset, it finishes its moved read, whose release then goes out while
// the device reads its link no more, so no answer to it is read. The notifier waits for the read
// as the emulated device does, within a bound.
struct ReadAtReset {
    std::promise<void> reset;
    std::atomic<bool> readDone{false};
};

void finishReadOnReset(linkId_t, void* context) {
    auto* read = static_cast<ReadAtReset*>(context);
    read->reset.set_value();
    waitUntil([&] { return read->readDone.load(); }, 300);
}
}  // namespace

// The release's work is done on the device when it goes out (the packet left the link's table):
// the link's end by the host's reset reports it as its local answer gave it, so the read keeps
// the packet it moved out instead of failing with the error lines of a failed release.
TEST(LinkReset, ADeviceReleaseOnItsWayWhenTheHostResetsEndsWithTheReset) {
    linktest::initializeLinkLibrary();
    ReadAtReset read;
    auto resetSeen = read.reset.get_future();
    const DeviceResetNotifier notifier(&finishReadOnReset, &read);
    ServedLink served;
    ASSERT_NO_FATAL_FAILURE(served.open());
    streamId_t hostOut = INVALID_STREAM_ID, deviceIn = INVALID_STREAM_ID;
    ASSERT_NO_FATAL_FAILURE(served.openStream("in", 1024, 0, &hostOut, &deviceIn));
    const std::vector<uint8_t> bytes(64, 9);
    // Answered once the device has stored the packet.
    ASSERT_EQ(ZiprailWriteData(hostOut, bytes.data(), static_cast<int32_t>(bytes.size())), ZIP_RAIL_SUCCESS);

    auto device = std::async(std::launch::async, [&] {
        resetSeen.wait();
        streamPacketDesc_t packet{};
        const ZiprailError_t rc = ZiprailReadMoveData(deviceIn, &packet);
        read.readDone = true;
        std::vector<uint8_t> got;
        if (rc == ZIP_RAIL_SUCCESS) {
            got.assign(packet.data, packet.data + packet.length);
            ZiprailFreeMovedPacket(packet.data, packet.length);
        }
        return std::make_pair(rc, got);
    });
    EXPECT_EQ(ZiprailResetRemoteTimeout(static_cast<linkId_t>(served.hostLink), 5000), ZIP_RAIL_SUCCESS);
    const auto [rc, got] = device.get();
    EXPECT_EQ(rc, ZIP_RAIL_SUCCESS) << "the device's release failed at its link's end";
    EXPECT_EQ(got, bytes);
    EXPECT_TRUE(waitUntil([&] { return !linkPresent(served.deviceLink); }, 5000));
}
