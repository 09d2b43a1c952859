// Faults of the link: each case failed before the behaviour it checks was mended.
#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LinkFixture.hpp"
#include "RawDevice.hpp"
#include "link/ZiprailReadingRole.hpp"
#include "link/ZiprailRegistry.hpp"
#include "link/dispatcher/QueueCalls.hpp"
#include "link/dispatcher/ReadRole.hpp"
#include "link/platform/ZiprailPlatform.hpp"

using linktest::connectTo;
using linktest::LinkFixture;
using linktest::linkPresent;
using linktest::RawDevice;
using linktest::RawLink;
using linktest::waitUntil;

TEST(LinkFault, WriteToAFullStreamIsRefusedAloneAndTheStreamStaysInStep) {
    linktest::initializeLinkLibrary();
    RawLink raw;
    ASSERT_NO_FATAL_FAILURE(raw.open());
    for (int i = 0; i < 65; ++i) {
        const uint32_t value = 1000 + i;
        raw.device.send(RawDevice::header(ZIPRAIL_WRITE_REQ, 10 + i, raw.wireId, 4), &value, 4);
        ZiprailEventHeader_t response;
        ASSERT_TRUE(raw.device.nextResponse(&response));
        EXPECT_EQ(response.type, ZIPRAIL_WRITE_RESP);
        EXPECT_EQ(response.id, 10 + i);
        EXPECT_EQ(response.flags.bitField.ack, i < 64 ? 1u : 0u) << i;
    }
    // The payload of the refused write was taken off the connection: the next write reads right.
    streamPacketDesc_t* packet = nullptr;
    ASSERT_EQ(ZiprailReadData(raw.in, &packet), ZIP_RAIL_SUCCESS);
    ASSERT_EQ(ZiprailReleaseData(raw.in), ZIP_RAIL_SUCCESS);
    const uint32_t last = 4242;
    raw.device.send(RawDevice::header(ZIPRAIL_WRITE_REQ, 200, raw.wireId, 4), &last, 4);
    ZiprailEventHeader_t response;
    ASSERT_TRUE(raw.device.nextResponse(&response));
    EXPECT_EQ(response.flags.bitField.ack, 1u);
    uint32_t value = 0;
    for (int i = 1; i <= 64; ++i) {
        ASSERT_EQ(ZiprailReadData(raw.in, &packet), ZIP_RAIL_SUCCESS);
        std::memcpy(&value, packet->data, 4);
        if (i < 64) {
            EXPECT_EQ(value, 1000u + i);
        }
        ASSERT_EQ(ZiprailReleaseData(raw.in), ZIP_RAIL_SUCCESS);
    }
    EXPECT_EQ(value, 4242u);
    ZiprailResetRemoteTimeout(static_cast<linkId_t>(raw.link), 1000);
}

// A response that answers nothing is dropped; at debug level the local queue is shown with it.
TEST(LinkFault, ResponseToNoRequestIsDroppedAndTheQueueShownAtDebugLevel) {
    linktest::initializeLinkLibrary();
    RawLink raw;
    ASSERT_NO_FATAL_FAILURE(raw.open());
    testing::internal::CaptureStdout();
    ZiprailSetGlobalLogLevel(0);
    raw.device.send(RawDevice::header(ZIPRAIL_PING_RESP, 987654, INVALID_STREAM_ID, 0));
    // Answered after the reader has dealt with the response sent before it.
    uint32_t wire = INVALID_STREAM_ID;
    streamId_t second = INVALID_STREAM_ID;
    raw.announce("second", 64, &wire, &second);
    ZiprailSetGlobalLogLevel(4);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("no request for this response: ZIPRAIL_PING_RESP 987654"), std::string::npos);
    EXPECT_NE(out.find("#### (i == MAX_EVENTS) ZIPRAIL_PING_RESP 987654 64"), std::string::npos);
    for (int i : {0, 63}) EXPECT_NE(out.find(std::to_string(i) + ") header->id "), std::string::npos) << i;
    // The link goes on.
    EXPECT_NE(second, INVALID_STREAM_ID);
    EXPECT_TRUE(linkPresent(raw.link));
    ZiprailResetRemoteTimeout(static_cast<linkId_t>(raw.link), 1000);
}

TEST(LinkFault, PayloadSizeAboveTheAnnouncedSizeEndsTheLinkInsteadOfOverflowing) {
    linktest::initializeLinkLibrary();
    for (uint32_t size : {65u, 0xFFFFFFF0u}) {
        RawLink raw;
        ASSERT_NO_FATAL_FAILURE(raw.open());
        raw.device.send(RawDevice::header(ZIPRAIL_WRITE_REQ, 50, raw.wireId, size));
        EXPECT_TRUE(waitUntil([&] { return !linkPresent(raw.link); }, 5000)) << size;
        EXPECT_TRUE(waitUntil([&] { return raw.device.closedByHost(); }, 5000)) << size;
    }
}

// Restores the default limit whatever a test set.
struct IncomingLimit {
    explicit IncomingLimit(uint32_t bytes) : saved(ZiprailGetMaxIncomingPacketSize()) {
        ZiprailSetMaxIncomingPacketSize(bytes);
    }
    ~IncomingLimit() { ZiprailSetMaxIncomingPacketSize(saved); }
    uint32_t saved;
};

TEST(LinkFault, StreamsAndWritesAboveTheHostLimitEndTheLink) {
    linktest::initializeLinkLibrary();
    EXPECT_EQ(ZiprailGetMaxIncomingPacketSize(), 1u << 30);
    {
        // A device may not even announce a stream above the limit.
        IncomingLimit limit(100);
        RawLink raw;
        raw.link = connectTo(raw.device.address);
        ASSERT_GE(raw.link, 0);
        raw.device.send(RawDevice::header(ZIPRAIL_CREATE_STREAM_REQ, 1, INVALID_STREAM_ID, 101, "raw"));
        EXPECT_TRUE(waitUntil([&] { return !linkPresent(raw.link); }, 5000));
        EXPECT_TRUE(waitUntil([&] { return raw.device.closedByHost(); }, 5000));
    }
    {
        IncomingLimit limit(100);
        RawLink raw;
        ASSERT_NO_FATAL_FAILURE(raw.open(100));
        const std::vector<uint8_t> payload(100, 7);
        raw.device.send(RawDevice::header(ZIPRAIL_WRITE_REQ, 2, raw.wireId, 100), payload.data(), payload.size());
        streamPacketDesc_t* packet = nullptr;
        ASSERT_EQ(ZiprailReadDataWithTimeout(raw.in, &packet, 10000), ZIP_RAIL_SUCCESS);
        EXPECT_EQ(packet->length, 100u);
        ASSERT_EQ(ZiprailReleaseData(raw.in), ZIP_RAIL_SUCCESS);
        ZiprailResetRemoteTimeout(static_cast<linkId_t>(raw.link), 1000);
    }
    // The default limit (1 GiB) refuses a stream announced at 4 GiB - 1, so no write of 2 GiB
    // or more can follow.
    RawLink raw;
    raw.link = connectTo(raw.device.address);
    ASSERT_GE(raw.link, 0);
    raw.device.send(RawDevice::header(ZIPRAIL_CREATE_STREAM_REQ, 1, INVALID_STREAM_ID, 0xFFFFFFFFu, "raw"));
    EXPECT_TRUE(waitUntil([&] { return !linkPresent(raw.link); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return raw.device.closedByHost(); }, 5000));
}

TEST(LinkFault, WriteOfTwoGibibytesIsReadAsSuchNotAsANegativeSize) {
    linktest::initializeLinkLibrary();
    IncomingLimit limit(0xFFFFFFFFu);
    RawLink raw;
    ASSERT_NO_FATAL_FAILURE(raw.open(0xFFFFFFFFu));
    // None of the announced 2 GiB follows, only a ping: the host must take the ping's bytes as
    // payload, so it neither answers the ping nor hands out a packet. (Read as a negative int,
    // the size once made the host read nothing, report success and answer the ping.)
    raw.device.send(RawDevice::header(ZIPRAIL_WRITE_REQ, 2, raw.wireId, 0x80000000u));
    raw.device.send(RawDevice::header(ZIPRAIL_PING_REQ, 3, INVALID_STREAM_ID, 0));
    ZiprailEventHeader_t response;
    EXPECT_FALSE(raw.device.nextResponse(&response, 1000)) << "type " << response.type;
    streamPacketDesc_t* packet = nullptr;
    EXPECT_NE(ZiprailReadDataWithTimeout(raw.in, &packet, 100), ZIP_RAIL_SUCCESS);
    // The missing bytes never come: the link ends.
    raw.device.endSending();
    EXPECT_TRUE(waitUntil([&] { return !linkPresent(raw.link); }, 5000));
}

// A device that releases room the host never used (here 2 GiB) gives the host no credit: its
// next write still waits until the device has room. (The level once wrapped round to -2 GiB.)
TEST(LinkFault, ReleaseOfMoreThanWasWrittenGivesNoExtraRoom) {
    linktest::initializeLinkLibrary();
    RawLink raw;
    ASSERT_NO_FATAL_FAILURE(raw.open());
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(raw.link), "raw", 64);
    ASSERT_NE(out, INVALID_STREAM_ID);
    raw.device.send(RawDevice::header(ZIPRAIL_READ_REL_REQ, 20, raw.wireId, 0x80000000u));
    ZiprailEventHeader_t response;
    ASSERT_TRUE(raw.device.nextResponse(&response));
    EXPECT_EQ(response.type, ZIPRAIL_READ_REL_RESP);
    const std::vector<uint8_t> data(64, 5);
    ASSERT_EQ(ZiprailWriteData(out, data.data(), 64), ZIP_RAIL_SUCCESS);
    auto held = std::async(std::launch::async, [&] { return ZiprailWriteData(out, data.data(), 64); });
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The device frees the first write: the held one goes out.
    raw.device.send(RawDevice::header(ZIPRAIL_READ_REL_REQ, 21, raw.wireId, 64));
    EXPECT_EQ(held.get(), ZIP_RAIL_SUCCESS);
    ZiprailResetRemoteTimeout(static_cast<linkId_t>(raw.link), 1000);
}

TEST(LinkFault, ConnectToAPeerThatNeverAnswersTimesOut) {
    linktest::initializeLinkLibrary();
    RawDevice silent(false);
    EXPECT_EQ(connectTo(silent.address), -static_cast<int>(ZIP_RAIL_TIMEOUT) - 1);
    EXPECT_TRUE(waitUntil([&] { return silent.closedByHost(); }, 5000));
}

TEST_F(LinkFixture, TransportFailureFailsWritesHeldByFlowControl) {
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "held", 1024);
    ASSERT_NE(out, INVALID_STREAM_ID);
    std::vector<uint8_t> half(512, 1);
    ASSERT_EQ(ZiprailWriteData(out, half.data(), 512), ZIP_RAIL_SUCCESS);
    ASSERT_EQ(ZiprailWriteData(out, half.data(), 512), ZIP_RAIL_SUCCESS);
    auto held = std::async(std::launch::async, [&] { return ZiprailWriteData(out, half.data(), 512); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    device->dropLinks();
    EXPECT_EQ(held.get(), ZIP_RAIL_ERROR) << "a write that never reached the device must not report success";
}

TEST_F(LinkFixture, PeerThatVanishesEndsTheLink) {
    device->dropLinks();
    EXPECT_TRUE(waitUntil([&] { return !linkPresent(hostLink); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return !linkPresent(deviceLink); }, 5000));
}

// A read's packet is the reader's until it releases it. The link ending under it (the device
// gone, with a packet it never read behind it) and the next link's packets of the same size
// after it leave its record and bytes as they were; its late release fails, as any release on
// an ended link does, and frees it (the leak checker's runs see that).
TEST_F(LinkFixture, APacketReadStaysTheReadersUntilItsReleaseThoughTheLinkEnds) {
    constexpr int32_t kSize = 64 * 1024;
    const streamId_t deviceOut = ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "held", 4 * kSize);
    ASSERT_NE(deviceOut, INVALID_STREAM_ID);
    const streamId_t in = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "held", 0);
    ASSERT_NE(in, INVALID_STREAM_ID);
    const std::vector<uint8_t> first(kSize, 0x5A), unread(kSize, 0x33);
    ASSERT_EQ(ZiprailWriteData(deviceOut, first.data(), kSize), ZIP_RAIL_SUCCESS);
    ASSERT_EQ(ZiprailWriteData(deviceOut, unread.data(), kSize), ZIP_RAIL_SUCCESS);
    streamPacketDesc_t* held = nullptr;
    ASSERT_EQ(ZiprailReadData(in, &held), ZIP_RAIL_SUCCESS);
    device->dropLinks();
    ASSERT_TRUE(waitUntil([&] { return !linkPresent(hostLink); }, 10000));

    tavk::emulator::EmulatedDevice next;
    ZiprailHandler_t handler{};
    handler.devicePath = next.address().c_str();
    handler.protocol = ZIP_RAIL_TCP_IP;
    ASSERT_EQ(ZiprailConnect(&handler), ZIP_RAIL_SUCCESS);
    const int nextDeviceLink = next.waitForLink(5000);
    ASSERT_GE(nextDeviceLink, 0);
    const streamId_t nextOut = ZiprailOpenStream(static_cast<linkId_t>(nextDeviceLink), "held", 4 * kSize);
    const streamId_t nextIn = ZiprailOpenStream(static_cast<linkId_t>(handler.linkId), "held", 0);
    ASSERT_NE(nextIn, INVALID_STREAM_ID);
    const std::vector<uint8_t> other(kSize, 0xC3);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(ZiprailWriteData(nextOut, other.data(), kSize), ZIP_RAIL_SUCCESS);
        streamPacketDesc_t* packet = nullptr;
        ASSERT_EQ(ZiprailReadData(nextIn, &packet), ZIP_RAIL_SUCCESS);
        ASSERT_EQ(ZiprailReleaseData(nextIn), ZIP_RAIL_SUCCESS);
    }

    ASSERT_EQ(held->length, static_cast<uint32_t>(kSize));
    ASSERT_NE(held->data, nullptr);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), held->data)) << "the held packet's bytes were reused";
    EXPECT_EQ(ZiprailReleaseData(in), ZIP_RAIL_ERROR);
    EXPECT_EQ(ZiprailReleaseData(in), ZIP_RAIL_ERROR) << "nothing left to release";
    ZiprailResetRemoteTimeout(static_cast<linkId_t>(handler.linkId), 1000);
}

TEST_F(LinkFixture, ReadTimeOutCancelsOnlyTheRead) {
    const streamId_t deviceOut = ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "quiet", 64);
    ASSERT_NE(deviceOut, INVALID_STREAM_ID);
    const streamId_t in = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "quiet", 0);
    ASSERT_NE(in, INVALID_STREAM_ID);
    streamPacketDesc_t* packet = nullptr;
    EXPECT_EQ(ZiprailReadDataWithTimeout(in, &packet, 50), ZIP_RAIL_TIMEOUT);
    streamPacketDesc_t moved{};
    EXPECT_EQ(ZiprailReadMoveDataWithTimeout(in, &moved, 50), ZIP_RAIL_TIMEOUT);
    EXPECT_TRUE(linkPresent(hostLink));
    const uint8_t byte = 9;
    ASSERT_EQ(ZiprailWriteData(deviceOut, &byte, 1), ZIP_RAIL_SUCCESS);
    ASSERT_EQ(ZiprailReadDataWithTimeout(in, &packet, 2000), ZIP_RAIL_SUCCESS);
    EXPECT_EQ(packet->data[0], 9);
    EXPECT_EQ(ZiprailReleaseData(in), ZIP_RAIL_SUCCESS);
}

namespace {
// Two streams the device writes to, a quiet one and a busy one, open at both ends.
struct QuietAndBusy {
    streamId_t quietOut = INVALID_STREAM_ID, busyOut = INVALID_STREAM_ID;
    streamId_t quiet = INVALID_STREAM_ID, busy = INVALID_STREAM_ID;
};
void openQuietAndBusy(int deviceLink, int hostLink, QuietAndBusy& s) {
    s.quietOut = ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "quiet", 64);
    s.busyOut = ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "busy", 64);
    ASSERT_NE(s.quietOut, INVALID_STREAM_ID);
    ASSERT_NE(s.busyOut, INVALID_STREAM_ID);
    s.quiet = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "quiet", 0);
    s.busy = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "busy", 0);
    ASSERT_NE(s.quiet, INVALID_STREAM_ID);
    ASSERT_NE(s.busy, INVALID_STREAM_ID);
}
// `rounds` one-byte packets on the busy stream: each written by the device while the host reads
// it without a deadline, then released, and the write's answer awaited.
void moveBusyPackets(const QuietAndBusy& s, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        const auto byte = static_cast<uint8_t>(round);
        auto write = std::async(std::launch::async, [&] { return ZiprailWriteData(s.busyOut, &byte, 1); });
        streamPacketDesc_t* packet = nullptr;
        ASSERT_EQ(ZiprailReadData(s.busy, &packet), ZIP_RAIL_SUCCESS);
        EXPECT_EQ(packet->data[0], byte);
        ASSERT_EQ(ZiprailReleaseData(s.busy), ZIP_RAIL_SUCCESS);
        ASSERT_EQ(write.get(), ZIP_RAIL_SUCCESS);
    }
}
}  // namespace

// A timed read reads the link itself until its deadline, and then lets the reading go at a
// moment the peer does not know of. Bytes that arrive just then must still be read: the device's
// write below completes only once the host has read and answered it, and nothing else reads the
// host's link while the test waits for that write.
TEST_F(LinkFixture, BytesArrivingAsATimedReadGivesUpAreStillRead) {
    QuietAndBusy streams;
    ASSERT_NO_FATAL_FAILURE(openQuietAndBusy(deviceLink, hostLink, streams));
    const auto [quietOut, busyOut, quiet, busy] = streams;
    std::mt19937 random(95);
    for (int round = 0; round < 150; ++round) {
        const int timeoutMs = 1 + round % 3;
        // The device's write leaves around the read's deadline: before, at or after it.
        const auto lag = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000 * timeoutMs)(random));
        auto timedRead = std::async(std::launch::async, [&] {
            streamPacketDesc_t* packet = nullptr;
            return ZiprailReadDataWithTimeout(quiet, &packet, timeoutMs);
        });
        const auto byte = static_cast<uint8_t>(round);
        auto write = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(lag);
            return ZiprailWriteData(busyOut, &byte, 1);
        });
        if (write.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ZiprailResetRemoteTimeout(static_cast<linkId_t>(hostLink), 1000);  // ends the write
            FAIL() << "round " << round << ": the device's write was never answered";
        }
        ASSERT_EQ(write.get(), ZIP_RAIL_SUCCESS);
        ASSERT_EQ(timedRead.get(), ZIP_RAIL_TIMEOUT);
        streamPacketDesc_t* packet = nullptr;
        ASSERT_EQ(ZiprailReadData(busy, &packet), ZIP_RAIL_SUCCESS);
        EXPECT_EQ(packet->data[0], byte);
        ASSERT_EQ(ZiprailReleaseData(busy), ZIP_RAIL_SUCCESS);
    }
}

namespace {
std::mutex leadersMutex;
std::vector<std::thread::id> leaders;  // the threads that read an event while leading
void noteLeader() {
    std::lock_guard<std::mutex> lock(leadersMutex);
    leaders.push_back(std::this_thread::get_id());
}
}  // namespace

// A thread waiting on a quiet stream that leaves the reading to others never reads the link for
// the busy stream's reader (each of whose packets would then wake it first, and be handed on),
// and still gets its own packet when it comes.
TEST_F(LinkFixture, AQuietWaiterThatLeavesTheReadingToOthersNeverLeadsAndStillGetsItsPacket) {
    QuietAndBusy streams;
    ASSERT_NO_FATAL_FAILURE(openQuietAndBusy(deviceLink, hostLink, streams));
    const streamId_t quietOut = streams.quietOut, quiet = streams.quiet;
    ZiprailLink_t* record = getLinkById(static_cast<linkId_t>(hostLink));
    ASSERT_NE(record, nullptr);
    void* key = record->deviceHandle.zipRailFD;
    {
        std::lock_guard<std::mutex> lock(leadersMutex);
        leaders.clear();
    }
    ziprailLeaderReadHook.store(noteLeader);
    std::promise<std::thread::id> quietThread;
    auto quietRead = std::async(std::launch::async, [&] {
        DispatcherLeaveReadingToOthers(true);
        quietThread.set_value(std::this_thread::get_id());
        streamPacketDesc_t* packet = nullptr;
        const ZiprailError_t rc = ZiprailReadData(quiet, &packet);  // waits without a time-out
        const int byte = rc == ZIP_RAIL_SUCCESS ? packet->data[0] : -1;
        if (rc == ZIP_RAIL_SUCCESS) ZiprailReleaseData(quiet);
        return byte;
    });
    const std::thread::id quietId = quietThread.get_future().get();
    // The quiet read waits first, while nothing else reads the host's link.
    ASSERT_TRUE(waitUntil([&] { return DispatcherReadQueued(quiet & 0xFFFFFFu, key); }, 5000));
    ASSERT_NO_FATAL_FAILURE(moveBusyPackets(streams, 50));
    const uint8_t last = 200;
    ASSERT_EQ(ZiprailWriteData(quietOut, &last, 1), ZIP_RAIL_SUCCESS);
    ASSERT_EQ(quietRead.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(quietRead.get(), last);
    ziprailLeaderReadHook.store(nullptr);
    std::lock_guard<std::mutex> lock(leadersMutex);
    EXPECT_EQ(std::count(leaders.begin(), leaders.end(), quietId), 0) << "the quiet waiter read the link";
    EXPECT_FALSE(leaders.empty()) << "no caller led the reading at all";
}

// A thread polling a quiet stream with short timed reads (as a device's watchdog listener does)
// leads the reading while it waits, but gives it way to a reader waiting without a deadline:
// otherwise every packet of the busy stream would wake the poller first and then be handed on.
TEST_F(LinkFixture, ATimedPollerOfAQuietStreamGivesTheReadingToTheBusyStreamsReader) {
    QuietAndBusy streams;
    ASSERT_NO_FATAL_FAILURE(openQuietAndBusy(deviceLink, hostLink, streams));
    const streamId_t quiet = streams.quiet;
    {
        std::lock_guard<std::mutex> lock(leadersMutex);
        leaders.clear();
    }
    std::atomic<bool> stop{false};
    std::promise<std::thread::id> pollerThread;
    auto poller = std::async(std::launch::async, [&] {
        pollerThread.set_value(std::this_thread::get_id());
        int timeouts = 0;
        while (!stop.load()) {
            streamPacketDesc_t* packet = nullptr;
            const ZiprailError_t rc = ZiprailReadDataWithTimeout(quiet, &packet, 20);
            if (rc == ZIP_RAIL_SUCCESS) return -1;  // nothing is written to it
            if (rc == ZIP_RAIL_TIMEOUT) ++timeouts;
        }
        return timeouts;
    });
    // Declared after the poller, so a failed assertion stops it before its future waits for it.
    struct StopOnExit {
        std::atomic<bool>& stop;
        ~StopOnExit() {
            ziprailLeaderReadHook.store(nullptr);
            stop.store(true);
        }
    } stopOnExit{stop};
    const std::thread::id pollerId = pollerThread.get_future().get();
    ZiprailLink_t* record = getLinkById(static_cast<linkId_t>(hostLink));
    ASSERT_NE(record, nullptr);
    void* key = record->deviceHandle.zipRailFD;
    // The poller leads first: its wait is under way before the busy stream starts.
    ASSERT_TRUE(waitUntil([&] { return DispatcherReadQueued(quiet & 0xFFFFFFu, key); }, 5000));
    ziprailLeaderReadHook.store(noteLeader);
    constexpr int kRounds = 200;
    ASSERT_NO_FATAL_FAILURE(moveBusyPackets(streams, kRounds));
    ziprailLeaderReadHook.store(nullptr);
    stop.store(true);
    ASSERT_EQ(poller.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GE(poller.get(), 0) << "the quiet stream got a packet nobody wrote";
    std::lock_guard<std::mutex> lock(leadersMutex);
    // Each give-way lasts a while, then the poller leads again until asked again: a few reads of
    // the busy stream's events by the poller at most, on a slow machine one per give-way.
    const auto byPoller = std::count(leaders.begin(), leaders.end(), pollerId);
    EXPECT_LT(byPoller, kRounds / 4) << "the poller read " << byPoller << " events for the busy stream's reader";
    const auto byReader = std::count(leaders.begin(), leaders.end(), std::this_thread::get_id());
    EXPECT_GT(byReader, kRounds / 2) << "the busy stream's reader read " << byReader << " events itself";
}

TEST_F(LinkFixture, CloseThatWaitsForReleasesIsBounded) {
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "unread", 1024);
    ASSERT_NE(out, INVALID_STREAM_ID);
    const uint8_t byte = 1;
    ASSERT_EQ(ZiprailWriteData(out, &byte, 1), ZIP_RAIL_SUCCESS);
    EXPECT_EQ(ZiprailCloseStream(out), ZIP_RAIL_TIMEOUT);  // the device never reads
    EXPECT_TRUE(linkPresent(hostLink));
}

TEST_F(LinkFixture, HostStreamIdsWrapWithinTwentyFourBits) {
    ZiprailLink_t* link = getLinkById(static_cast<linkId_t>(hostLink));
    ASSERT_NE(link, nullptr);
    link->nextStreamId = 0x00FFFFFF;
    const streamId_t a = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "a", 64);
    const streamId_t b = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "b", 64);
    ASSERT_NE(a, INVALID_STREAM_ID);
    ASSERT_NE(b, INVALID_STREAM_ID);
    EXPECT_EQ(a >> 24, static_cast<uint32_t>(hostLink));
    EXPECT_EQ(b >> 24, static_cast<uint32_t>(hostLink));
    EXPECT_EQ(a & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(b & 0xFFFFFF, 0u);
    // The device created both with the ids the host gave: a write arrives on the right stream.
    const streamId_t deviceB = tavk::emulator::waitForHostStream(deviceLink, "b", 2000);
    ASSERT_NE(deviceB, INVALID_STREAM_ID);
    const uint8_t byte = 3;
    ASSERT_EQ(ZiprailWriteData(b, &byte, 1), ZIP_RAIL_SUCCESS);
    streamPacketDesc_t* packet = nullptr;
    ASSERT_EQ(ZiprailReadDataWithTimeout(deviceB, &packet, 2000), ZIP_RAIL_SUCCESS);
    EXPECT_EQ(packet->data[0], 3);
    ZiprailReleaseData(deviceB);
}

namespace {
// Holds the first caller that leads a link's reading, after it has read an event, until let go:
// a caller kept off the processor while its link ends.
std::mutex holdMutex;
std::condition_variable holdChanged;
bool leaderHeld = false;
bool leaderFree = false;

void holdLeader() {
    std::unique_lock<std::mutex> lock(holdMutex);
    if (leaderHeld) return;
    leaderHeld = true;
    holdChanged.notify_all();
    holdChanged.wait(lock, [] { return leaderFree; });
}

void freeLeader() {
    std::lock_guard<std::mutex> lock(holdMutex);
    leaderFree = true;
    holdChanged.notify_all();
}

int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}
}  // namespace

TEST(LinkFault, ALeaderHeldPastItsLinksEndFailsAloneAndNeverReadsTheNextLink) {
    linktest::initializeLinkLibrary();
    const int descriptors = openDescriptors();
    auto first = std::make_unique<RawLink>();
    first->open();
    ziprailLeaderReadHook.store(holdLeader);
    auto reader = std::async(std::launch::async, [&] {
        streamPacketDesc_t* packet = nullptr;
        return ZiprailReadData(first->in, &packet);  // waits without a time-out: it leads the reading
    });
    // Nothing arrives until the read waits, so the reader thread is idle and the caller leads.
    ZiprailLink_t* record = getLinkById(static_cast<linkId_t>(first->link));
    ASSERT_NE(record, nullptr);
    void* key = record->deviceHandle.zipRailFD;
    ASSERT_TRUE(waitUntil([&] { return DispatcherReadQueued(first->in & 0xFFFFFFu, key); }, 5000));
    bool held = false;
    for (int ping = 0; ping < 500 && !held; ++ping) {
        first->device.send(RawDevice::header(ZIPRAIL_PING_REQ, 100 + ping, 0, 0));
        std::unique_lock<std::mutex> lock(holdMutex);
        held = holdChanged.wait_for(lock, std::chrono::milliseconds(20), [] { return leaderHeld; });
    }
    ziprailLeaderReadHook.store(nullptr);
    ASSERT_TRUE(held);

    // The host resets the link while its leader is held: the link ends at once all the same.
    const int firstLink = first->link;
    ZiprailResetRemoteTimeout(static_cast<linkId_t>(firstLink), 200);
    EXPECT_TRUE(waitUntil([&] { return !linkPresent(firstLink); }, 20000));

    // A new link while the old leader is still held: it must work on its own.
    RawLink second;
    second.open();
    freeLeader();
    EXPECT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the held leader kept reading after its link ended";
    const uint8_t byte = 42;
    second.device.send(RawDevice::header(ZIPRAIL_WRITE_REQ, 7, second.wireId, 1), &byte, 1);
    streamPacketDesc_t* packet = nullptr;
    ASSERT_EQ(ZiprailReadDataWithTimeout(second.in, &packet, 5000), ZIP_RAIL_SUCCESS);
    EXPECT_EQ(packet->data[0], 42);
    EXPECT_EQ(ZiprailReleaseData(second.in), ZIP_RAIL_SUCCESS);
    if (reader.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        EXPECT_NE(reader.get(), ZIP_RAIL_SUCCESS);
    }
    ZiprailResetRemoteTimeout(static_cast<linkId_t>(second.link), 1000);
    // The first link's socket and waits went with its last user, the held leader; of the second
    // only the raw device's two sockets are left.
    first.reset();
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= descriptors + 2; }, 10000))
        << openDescriptors() << " descriptors open, " << descriptors << " before the first link";
}

namespace {
// Far more answers than both sockets hold, however the kernel packs them, and than the answer
// queue holds besides: the host's sending is stuck until the device reads again. In batches,
// each taken off the socket by the host before the next, so the host makes them all.
void jamHostSending(RawLink& raw, uint32_t floodWire, int hostSocket) {
    raw.device.pauseReading(true);
    int sendBuffer = 0;
    socklen_t length = sizeof sendBuffer;
    getsockopt(hostSocket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length);
    const int writes = 4 * (sendBuffer + raw.device.receiveBufferBytes()) / 84;
    const uint8_t byte = 1;
    for (int i = 0; i < writes; ++i) {
        raw.device.send(RawDevice::header(ZIPRAIL_WRITE_REQ, 100 + i, floodWire, 1), &byte, 1);
        if (i % 16 == 15) {
            ASSERT_TRUE(waitUntil([&] { return raw.device.unreadByHost() == 0; }, 10000));
        }
    }
}
}  // namespace

namespace {
// A raw device whose sockets, and the host's, hold only a few KiB, with two streams it writes
// on: "flood", whose writes fill the host's sending with answers, and "other".
struct SmallBufferLink {
    static constexpr int kBufferBytes = 4096;
    struct SendBuffer {
        SendBuffer() { ZiprailSetTcpSendBufferSize(kBufferBytes); }
        ~SendBuffer() { ZiprailSetTcpSendBufferSize(0); }
    };
    struct Parts {
        RawLink& raw;
        uint32_t& floodWire;
        uint32_t& otherWire;
        streamId_t& other;
        void*& key;
        std::shared_ptr<ZiprailTransportHandle>& socket;
    };

    SmallBufferLink() { linktest::initializeLinkLibrary(); }
    void open() {
        ASSERT_NO_FATAL_FAILURE(raw.open());
        ASSERT_NO_FATAL_FAILURE(raw.announce("flood", 64, &floodWire, &flood));
        ASSERT_NO_FATAL_FAILURE(raw.announce("other", 64, &otherWire, &other));
        ZiprailLink_t* record = getLinkById(static_cast<linkId_t>(raw.link));
        ASSERT_NE(record, nullptr);
        key = record->deviceHandle.zipRailFD;
        socket = ZiprailPlatformSocketHandle(&record->deviceHandle);
        ASSERT_TRUE(socket);
    }
    Parts parts() { return {raw, floodWire, otherWire, other, key, socket}; }
    // The device writes to "other" once a reader waits on it, then reads again itself: the
    // read's result.
    ZiprailError_t readOnOther() {
        auto read = std::async(std::launch::async, [&] {
            streamPacketDesc_t* packet = nullptr;
            return ZiprailReadDataWithTimeout(other, &packet, 10000);
        });
        const bool waiting = waitUntil([&] { return DispatcherReadQueued(other & 0xFFFFFFu, key); }, 5000);
        EXPECT_TRUE(waiting) << "the read on \"other\" never waited";
        const uint8_t byte = 1;
        if (waiting) raw.device.send(RawDevice::header(ZIPRAIL_WRITE_REQ, 98, otherWire, 1), &byte, 1);
        const ZiprailError_t rc = read.get();
        raw.device.pauseReading(false);
        return rc;
    }

    SendBuffer sendBuffer;  // before the link connects
    RawLink raw{RawDevice(true, kBufferBytes)};
    uint32_t floodWire = 0, otherWire = 0;
    streamId_t flood = INVALID_STREAM_ID, other = INVALID_STREAM_ID;
    void* key = nullptr;
    std::shared_ptr<ZiprailTransportHandle> socket;
};

// Declared after what waits on the link: however the test ends, the device reads again and the
// link ends, which ends those waits before they are joined.
// The device stops reading and sends one-byte writes until the host's answers fill its socket
// only so far that it takes no more than half of what it holds (it is no longer writable),
// while every answer still went out: a send of the host's that follows is then the one that
// cannot go out, with nothing else holding the link's sending.
void fillHostSendingWithAnswers(RawLink& raw, uint32_t floodWire, int hostSocket) {
    raw.device.pauseReading(true);
    const uint8_t byte = 1;
    for (int i = 0; i < 10000; ++i) {
        pollfd writable{hostSocket, POLLOUT, 0};
        if (poll(&writable, 1, 0) == 0) break;
        raw.device.send(RawDevice::header(ZIPRAIL_WRITE_REQ, 100 + i, floodWire, 1), &byte, 1);
        ASSERT_TRUE(waitUntil([&] { return raw.device.unreadByHost() == 0; }, 10000));
    }
}

struct EndLinkOnExit {
    RawLink& raw;
    ~EndLinkOnExit() {
        raw.device.pauseReading(false);
        ZiprailResetRemoteTimeout(static_cast<linkId_t>(raw.link), 1000);
    }
};
}  // namespace

// A moved read that led the link's reading keeps leading through its release. While its
// release's send cannot go out (here: a device that has stopped reading, its sockets full of the
// host's answers), it must let the reading go: the device's next write to another stream is read
// and handed to its reader all the same, as it would be with nobody leading.
TEST(LinkFault, AMovedReadWhoseReleaseCannotBeSentLetsTheReadingGo) {
    SmallBufferLink small;
    ASSERT_NO_FATAL_FAILURE(small.open());
    auto [raw, floodWire, otherWire, other, key, socket] = small.parts();

    // Nothing arrives until the moved read waits: it leads the host's reading.
    auto moved = std::async(std::launch::async, [&] {
        streamPacketDesc_t packet{};
        const ZiprailError_t rc = ZiprailReadMoveData(raw.in, &packet);
        if (rc == ZIP_RAIL_SUCCESS) ZiprailFreeMovedPacket(packet.data, packet.length);
        return rc;
    });
    // Whatever fails below, the device reads again and the link ends, which ends the read.
    const EndLinkOnExit end{raw};
    ASSERT_TRUE(waitUntil([&] { return DispatcherReadQueued(raw.in & 0xFFFFFFu, key); }, 5000));

    ASSERT_NO_FATAL_FAILURE(jamHostSending(raw, floodWire, socket->fd));
    const uint8_t byte = 1;
    raw.device.send(RawDevice::header(ZIPRAIL_WRITE_REQ, 99, raw.wireId, 1), &byte, 1);
    // The moved read has its packet; its release cannot go out, nor be answered.
    ASSERT_TRUE(waitUntil([&] { return !DispatcherReadQueued(raw.in & 0xFFFFFFu, key); }, 10000));

    const ZiprailError_t otherResult = small.readOnOther();
    EXPECT_EQ(otherResult, ZIP_RAIL_SUCCESS) << "nobody read the link while the release waited to be sent";
    EXPECT_EQ(moved.get(), ZIP_RAIL_SUCCESS);
    EXPECT_EQ(ZiprailReleaseData(other), ZIP_RAIL_SUCCESS);
}

namespace {
std::atomic<int> leaderReads{0};
void countLeaderRead() {
    leaderReads.fetch_add(1);
}

// What follows a write that kept the host's reading for its next read.
enum class AfterKeptWrite { kMovedReadTimesOut, kReadTimesOut, kLetGoByHand, kLinkEndsThenMovedRead };
struct KeptReadingCase {
    const char* name;
    AfterKeptWrite after;
};
}  // namespace

// A write that keeps reading the link for the thread's next read leaves nobody else reading it:
// every way on from there must let the reading go. Where the link goes on, the device's next
// write to another stream is then read and answered with no host thread waiting (the reader
// thread's wait is back); where the link ends, its slot, socket and waits go with it.
TEST(LinkFault, AWriteThatKeepsTheReadingLetsItGoOnEveryWayOn) {
    const KeptReadingCase cases[] = {
        {"a moved read that times out", AfterKeptWrite::kMovedReadTimesOut},
        {"a read that times out", AfterKeptWrite::kReadTimesOut},
        {"a let-go with no read", AfterKeptWrite::kLetGoByHand},
        {"a moved read of a link that ended", AfterKeptWrite::kLinkEndsThenMovedRead},
    };
    linktest::initializeLinkLibrary();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int descriptors = openDescriptors();
        auto raw = std::make_unique<RawLink>();
        ASSERT_NO_FATAL_FAILURE(raw->open());
        const int link = raw->link;
        uint32_t otherWire = 0;
        streamId_t other = INVALID_STREAM_ID;
        ASSERT_NO_FATAL_FAILURE(raw->announce("other", 64, &otherWire, &other));
        const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(link), "raw", 64);
        ASSERT_NE(out, INVALID_STREAM_ID);

        // The write keeps the reading only when its own wait read the answer: written again
        // until it did (nothing else waits on the host, so its answer rarely goes to the reader
        // thread first). One byte each, well inside the stream's room.
        const uint8_t byte = 1;
        ziprailLeaderReadHook.store(countLeaderRead);
        bool kept = false;
        for (int attempt = 0; attempt < 32 && !kept; ++attempt) {
            leaderReads = 0;
            ASSERT_EQ(ZiprailWriteDataKeepingReading(out, &byte, 1), ZIP_RAIL_SUCCESS);
            kept = leaderReads.load() > 0;
        }
        ziprailLeaderReadHook.store(nullptr);
        ASSERT_TRUE(kept) << "no write led the host's reading";

        streamPacketDesc_t moved{};
        streamPacketDesc_t* packet = nullptr;
        switch (c.after) {
        case AfterKeptWrite::kMovedReadTimesOut:
            EXPECT_EQ(ZiprailReadMoveDataWithTimeout(raw->in, &moved, 20), ZIP_RAIL_TIMEOUT);
            break;
        case AfterKeptWrite::kReadTimesOut:
            EXPECT_EQ(ZiprailReadDataWithTimeout(raw->in, &packet, 20), ZIP_RAIL_TIMEOUT);
            break;
        case AfterKeptWrite::kLetGoByHand:
            ZiprailLetKeptReadingGo();
            break;
        case AfterKeptWrite::kLinkEndsThenMovedRead:
            // Only the kept reading can see the end: the reader thread's wait is set aside.
            raw->device.endSending();
            EXPECT_NE(ZiprailReadMoveDataWithTimeout(raw->in, &moved, 10000), ZIP_RAIL_SUCCESS);
            EXPECT_TRUE(waitUntil([&] { return !linkPresent(link); }, 10000)) << "the link never ended";
            raw.reset();
            EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= descriptors; }, 10000))
                << openDescriptors() << " descriptors open, " << descriptors << " before the link";
            continue;
        }
        raw->device.send(RawDevice::header(ZIPRAIL_WRITE_REQ, 50, otherWire, 1), &byte, 1);
        ZiprailEventHeader_t response{};
        EXPECT_TRUE(raw->device.nextResponse(&response, 10000)) << "nobody read the link after the kept write";
        EXPECT_EQ(response.type, ZIPRAIL_WRITE_RESP);
        ASSERT_EQ(ZiprailReadDataWithTimeout(other, &packet, 5000), ZIP_RAIL_SUCCESS);
        EXPECT_EQ(ZiprailReleaseData(other), ZIP_RAIL_SUCCESS);
        ZiprailResetRemoteTimeout(static_cast<linkId_t>(link), 1000);
    }
}

namespace {
struct UnsendableWriteCase {
    const char* name;
    size_t size;
    enum Call { PLAIN, KEEPING_READING, TWO_PARTS } call;  // ZiprailWriteData, ...KeepingReading, ZiprailWriteData2
};
}  // namespace

// Every write takes the host's reading before its send, copied whole when small, gathered in
// place when larger. While the send cannot go out (the device has stopped reading, its sockets
// full of the host's answers), the writer must let the reading go, whatever the path: the
// device's write to another stream is read and handed to its reader meanwhile, and the write
// completes once the device reads again.
TEST(LinkFault, AWriteWhoseSendCannotGoOutLetsTheReadingGoOnEveryPath) {
    const UnsendableWriteCase cases[] = {
        {"a small plain write, copied whole", 4096, UnsendableWriteCase::PLAIN},
        {"a small write that keeps the reading, copied whole", 4096, UnsendableWriteCase::KEEPING_READING},
        {"a small write in two parts, copied whole", 4096, UnsendableWriteCase::TWO_PARTS},
        {"a 64 KiB plain write, gathered", 64 << 10, UnsendableWriteCase::PLAIN},
        {"a 64 KiB write that keeps the reading, gathered", 64 << 10, UnsendableWriteCase::KEEPING_READING},
        {"a 64 KiB write in two parts, gathered", 64 << 10, UnsendableWriteCase::TWO_PARTS},
        {"a 512 KiB plain write, gathered, more than the socket takes at once", 512 << 10, UnsendableWriteCase::PLAIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallBufferLink small;
        ASSERT_NO_FATAL_FAILURE(small.open());
        auto [raw, floodWire, otherWire, other, key, socket] = small.parts();
        const streamId_t out =
            ZiprailOpenStream(static_cast<linkId_t>(raw.link), "raw", static_cast<int32_t>(c.size * 2));
        ASSERT_NE(out, INVALID_STREAM_ID);
        const EndLinkOnExit end{raw};
        ASSERT_NO_FATAL_FAILURE(fillHostSendingWithAnswers(raw, floodWire, socket->fd));

        const std::vector<uint8_t> payload(c.size, 7);
        auto write = std::async(std::launch::async, [&] {
            const auto size = static_cast<int32_t>(payload.size());
            switch (c.call) {
                case UnsendableWriteCase::PLAIN:
                    return ZiprailWriteData(out, payload.data(), size);
                case UnsendableWriteCase::TWO_PARTS:
                    return ZiprailWriteData2(out, payload.data(), size - 100, payload.data() + size - 100, 100);
                case UnsendableWriteCase::KEEPING_READING:
                    break;
            }
            const ZiprailError_t rc = ZiprailWriteDataKeepingReading(out, payload.data(), size);
            ZiprailLetKeptReadingGo();
            return rc;
        });
        const ZiprailError_t otherResult = small.readOnOther();
        EXPECT_EQ(otherResult, ZIP_RAIL_SUCCESS) << "nobody read the link while the write waited to be sent";
        EXPECT_EQ(write.get(), ZIP_RAIL_SUCCESS);
        EXPECT_EQ(ZiprailReleaseData(other), ZIP_RAIL_SUCCESS);
    }
}
