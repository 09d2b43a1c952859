/*
 * Runs a host and an emulated device in one process, joined over loopback, and checks the link
 * library from discovery through data transfer to the link's end. Discovery tests ask an address
 * for its descriptor; the LinkFixture tests work on a link whose two ends are hostLink and
 * deviceLink, where one end opens a stream with a write size and the other finds it by name.
 * Packets that are read lent must be released, which gives the writer its room back, while moved
 * ones are freed by the reader. The lifecycle tests count links, threads and descriptors of the
 * whole process, so they take a baseline only once earlier links have settled.
 */
#include <dirent.h>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LinkFixture.hpp"
#include "tavk/link/ZiprailStreamWait.h"

using linktest::LinkFixture;
using linktest::linkPresent;
using linktest::waitUntil;
using tavk::emulator::DeviceOptions;
using tavk::emulator::EmulatedDevice;
using tavk::emulator::StreamSink;

namespace {
// Fields not set here stay zero, so a caller narrows the search by setting one more, as the
// discovery test does with the state. An address longer than the name field is cut, and still
// terminated.
deviceDesc_t templateFor(const std::string& address) {
    deviceDesc_t wanted{};
    wanted.protocol = ZIP_RAIL_TCP_IP;
    std::snprintf(wanted.name, sizeof wanted.name, "%s", address.c_str());
    return wanted;
}

// Counts "." and ".." too, and for /proc/self/fd also the descriptor opendir itself holds: three
// open files give 3 + 2 + 1 = 6. The number therefore means something only against another count
// of the same directory. A directory that cannot be opened counts as 0.
int countEntries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Threads of the link library still running: each link's scheduler and reader, by the names the
// library gives them.
int linkThreads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(d)) {
            // Skips "." and ".."; the other entries are thread ids, made of digits.
            if (entry->d_name[0] == '.') continue;
            const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
            char name[32] = {};
            // A thread may end between the listing and this open; its name then stays empty and it
            // is not counted.
            if (FILE* comm = std::fopen(path.c_str(), "r")) {
                // The thread can also end after the open, which makes the read fail; the name is
                // emptied so the comparison below sees no leftover.
                if (std::fgets(name, sizeof name, comm) == nullptr) name[0] = 0;
                std::fclose(comm);
            }
            // Compares nine characters only, because the kernel keeps at most 15 of a thread's
            // name and the line read from comm ends in a newline.
            if (std::strncmp(name, "Scheduler", 9) == 0 || std::strncmp(name, "EventRead", 9) == 0) ++n;
        }
        closedir(d);
    }
    return n;
}

// Host and device ends live in the same process, so a link still held by either side makes this
// true.
bool anyLinkPresent() {
    for (int id = 0; id < 255; ++id)
        if (linkPresent(id)) return true;
    return false;
}

// Every link has ended on both sides, their threads are gone and the device has let go of its
// sockets: what is open now belongs to the process alone, the baseline of a leak count.
bool linksSettled(EmulatedDevice& device) {
    // Asked as three separate conditions, as a link gone from the library does not by itself show
    // that its threads have exited or that the device has closed its socket.
    return !anyLinkPresent() && linkThreads() == 0 && !device.hasOpenLink();
}

// The same size and seed give the same bytes again, so a reader can rebuild what was sent instead
// of keeping it. A size of 0 gives an empty vector.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed;
    for (auto& b : data) {
        // The multiplication wraps modulo 2^32, and the top byte is taken because the low bits of
        // such a generator repeat after few steps. Seed 0 gives x = 1013904223 = 0x3C6EF35F, so
        // the first byte is 0x3C.
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return data;
}
}  // namespace

// The template names the device's own address, so exactly one answer is expected though the array
// has room for four. Platform code 3 in the profile has to come back as ZIP_RAIL_QRNC3.
TEST(LinkDiscovery, FindsOneDeviceByItsAddressWithoutBroadcast) {
    linktest::initializeLinkLibrary();
    DeviceOptions options;
    options.profile.deviceId = "1844301011B5460F00";
    options.profile.state = ZIP_RAIL_BOOTLOADER;
    options.profile.platformCode = 3;
    EmulatedDevice device(options);
    deviceDesc_t found[4];
    unsigned count = 0;
    ASSERT_EQ(ZiprailFindAllSuitableDevices(templateFor(device.address()), found, 4, &count, 300), ZIP_RAIL_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(found[0].name, device.address().c_str());
    EXPECT_STREQ(found[0].mxid, "1844301011B5460F00");
    EXPECT_EQ(found[0].state, ZIP_RAIL_BOOTLOADER);
    EXPECT_EQ(found[0].platform, ZIP_RAIL_QRNC3);
    EXPECT_EQ(found[0].protocol, ZIP_RAIL_TCP_IP);

    // A state filter that does not match drops the answer.
    deviceDesc_t booted = templateFor(device.address());
    booted.state = ZIP_RAIL_BOOTED;
    EXPECT_EQ(ZiprailFindAllSuitableDevices(booted, found, 4, &count, 200), ZIP_RAIL_DEVICE_NOT_FOUND);
    EXPECT_EQ(ZiprailFindFirstSuitableDevice(templateFor(device.address()), found), ZIP_RAIL_SUCCESS);

    // Restart into the bootloader is one datagram to the device.
    ASSERT_EQ(ZiprailBootBootloader(&found[0]), ZIP_RAIL_SUCCESS);
    // Polled, since the device takes the datagram in its own time and the call's return does not
    // show that it has arrived.
    EXPECT_TRUE(waitUntil([&] { return device.bootloaderRequests() == 1; }, 2000));
}

TEST(LinkDiscovery, ShortAnswerAndThirtyTwoCharacterIdAreDecodedSafely) {
    linktest::initializeLinkLibrary();
    DeviceOptions options;
    options.profile.deviceId = std::string(32, 'A');  // fills the whole id field: no terminator on the wire
    options.profile.fullAnswer = false;
    options.profile.state = static_cast<ZiprailDeviceState_t>(0);
    EmulatedDevice device(options);
    deviceDesc_t found[2];
    unsigned count = 0;
    ASSERT_EQ(ZiprailFindAllSuitableDevices(templateFor(device.address()), found, 2, &count, 300), ZIP_RAIL_SUCCESS);
    ASSERT_EQ(count, 1u);
    // Of the 32 characters sent, 31 are kept and the last byte of the field becomes the
    // terminator. The length is bounded by the field, so a missing terminator would fail the
    // comparison rather than read past the array.
    EXPECT_EQ(std::string(found[0].mxid, strnlen(found[0].mxid, sizeof found[0].mxid)), std::string(31, 'A'));
    EXPECT_EQ(found[0].mxid[31], 0);
    EXPECT_EQ(found[0].protocol, ZIP_RAIL_TCP_IP);
    // The profile in this test sets neither protocol nor platform, so these are the values the
    // library is expected to report for the short answer.
    EXPECT_EQ(found[0].platform, ZIP_RAIL_MYRIAD_X);
    EXPECT_EQ(found[0].state, ZIP_RAIL_ANY_STATE);
}

TEST(LinkDiscovery, SilentAddressIsNotFoundAndListenedToForTheWholeTimeOut) {
    linktest::initializeLinkLibrary();
    deviceDesc_t found[1];
    // Starts at a value other than 0, so the check at the end shows that the failed search wrote
    // the count itself.
    unsigned count = 7;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZiprailFindAllSuitableDevices(templateFor("127.0.253.254"), found, 1, &count, 100),
              ZIP_RAIL_DEVICE_NOT_FOUND);
    // Only the lower bound is checked: returning early would miss a late answer, while a busy
    // machine may stretch the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(count, 0u);
}

TEST_F(LinkFixture, LargeTransfersBothWaysArriveIntact) {
    constexpr size_t kTotal = 64u << 20;  // per direction; the benchmark moves 1 GiB
    constexpr size_t kPacket = 1u << 20;
    const auto data = pattern(kPacket, 7);

    // Host to device.
    StreamSink sink(deviceLink, "toDevice");
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "toDevice", 8 * kPacket);
    ASSERT_NE(out, INVALID_STREAM_ID);
    // The top eight bits of a stream id hold the link's id: on link 2 the id has the form
    // 0x02xxxxxx, and the shift gives 2.
    EXPECT_EQ(out >> 24, static_cast<uint32_t>(hostLink));
    // The checksum is carried from packet to packet, so after 64 packets of 1 MiB it equals the
    // checksum of the whole 64 MiB as one run.
    uLong expected = crc32(0L, Z_NULL, 0);
    for (size_t sent = 0; sent < kTotal; sent += kPacket) {
        ASSERT_EQ(ZiprailWriteData(out, data.data(), kPacket), ZIP_RAIL_SUCCESS);
        expected = crc32(expected, data.data(), kPacket);
    }
    // A write's success does not say that the sink has consumed the packet, so its checksum and
    // packet count are read only after all bytes are in.
    ASSERT_TRUE(sink.waitForBytes(kTotal, 30000));
    EXPECT_EQ(sink.crc(), static_cast<uint32_t>(expected));
    EXPECT_EQ(sink.packets(), kTotal / kPacket);

    // Device to host, on a stream the device announces.
    const streamId_t deviceOut = ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "toHost", 8 * kPacket);
    ASSERT_NE(deviceOut, INVALID_STREAM_ID);
    // Opened after the device's side and with a write size of 0, as the host only reads here.
    const streamId_t in = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "toHost", 0);
    ASSERT_NE(in, INVALID_STREAM_ID);
    // Needs a thread of its own: 64 MiB do not fit the stream's 8 MiB, so the writer is held until
    // the loop below releases packets. Written from this thread, it would block before the first
    // read.
    auto writer = std::async(std::launch::async, [&] {
        for (size_t sent = 0; sent < kTotal; sent += kPacket)
            if (ZiprailWriteData(deviceOut, data.data(), kPacket) != ZIP_RAIL_SUCCESS) return false;
        return true;
    });
    uLong received = crc32(0L, Z_NULL, 0);
    size_t bytes = 0;
    while (bytes < kTotal) {
        streamPacketDesc_t* packet = nullptr;
        ASSERT_EQ(ZiprailReadData(in, &packet), ZIP_RAIL_SUCCESS);
        received = crc32(received, packet->data, packet->length);
        bytes += packet->length;
        // Gives the room back to the writer; without it the writer would stop once the stream is
        // full and this loop would wait for bytes that never come.
        ASSERT_EQ(ZiprailReleaseData(in), ZIP_RAIL_SUCCESS);
    }
    EXPECT_TRUE(writer.get());
    // Both directions send the same packets in the same number, so the checksum from the first
    // half serves here too.
    EXPECT_EQ(received, expected);

    ZiprailProfiling_t prof{};
    ASSERT_EQ(ZiprailGetProfilingData(static_cast<linkId_t>(hostLink), &prof), ZIP_RAIL_SUCCESS);
    // The counters are the host's view and cover payload alone: 64 MiB each way, with no headers
    // added.
    EXPECT_EQ(prof.writeBytes, kTotal);
    EXPECT_EQ(prof.readBytes, kTotal);
}

// Sizes around the header, the receive inbox (64 KiB) and the buffer-reuse classes: payloads split
// between the inbox and direct receives, and a second round that lands in buffers the first round
// gave back must show its own bytes.
TEST_F(LinkFixture, MixedSizesArriveWhole) {
    const size_t sizes[] = {1, 83, 84, 85, 4095, 65535, 65536, 65537, 65536 + 84, 200000, 7};
    // One round's payloads add up to 466583 bytes, below the 1 MiB given here, so this thread can
    // write a whole round before it reads any of it. Sizes added to the list must keep that sum
    // within the stream, or the write loop blocks for good.
    const streamId_t deviceOut = ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "mixed", 1 << 20);
    ASSERT_NE(deviceOut, INVALID_STREAM_ID);
    const streamId_t in = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "mixed", 0);
    ASSERT_NE(in, INVALID_STREAM_ID);
    for (uint32_t round = 0; round < 2; ++round) {
        for (size_t i = 0; i < std::size(sizes); ++i) {
            // With 11 sizes and a step of 100, no two packets share a seed: packet 3 has seed 3 in
            // the first round and 103 in the second, so stale bytes of a reused buffer would
            // differ.
            const auto data = pattern(sizes[i], round * 100 + static_cast<uint32_t>(i));
            ASSERT_EQ(ZiprailWriteData(deviceOut, data.data(), static_cast<int32_t>(data.size())), ZIP_RAIL_SUCCESS);
        }
        for (size_t i = 0; i < std::size(sizes); ++i) {
            streamPacketDesc_t* packet = nullptr;
            ASSERT_EQ(ZiprailReadData(in, &packet), ZIP_RAIL_SUCCESS);
            const auto expected = pattern(sizes[i], round * 100 + static_cast<uint32_t>(i));
            // Stops the test on a wrong length, so the comparison below cannot run past a short
            // packet.
            ASSERT_EQ(packet->length, expected.size()) << "packet " << i << " of round " << round;
            EXPECT_EQ(std::memcmp(packet->data, expected.data(), expected.size()), 0)
                << "packet " << i << " of round " << round;
            ASSERT_EQ(ZiprailReleaseData(in), ZIP_RAIL_SUCCESS);
        }
    }
}

TEST_F(LinkFixture, SmallMessagesEchoInOrderAndMovedReadsOwnTheirData) {
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "ping", 1024);
    const streamId_t deviceOut = ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "pong", 1024);
    ASSERT_NE(out, INVALID_STREAM_ID);
    ASSERT_NE(deviceOut, INVALID_STREAM_ID);
    const streamId_t deviceIn = tavk::emulator::waitForHostStream(deviceLink, "ping", 2000);
    const streamId_t in = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "pong", 0);
    ASSERT_NE(in, INVALID_STREAM_ID);
    ASSERT_NE(deviceIn, INVALID_STREAM_ID);
    for (uint32_t i = 0; i < 200; ++i) {
        // Sends the two halves of the counter from separate pointers; they must reach the device
        // as a single packet of four bytes.
        ASSERT_EQ(ZiprailWriteData2(out, &i, 2, reinterpret_cast<const uint8_t*>(&i) + 2, 2), ZIP_RAIL_SUCCESS);
        streamPacketDesc_t* request = nullptr;
        ASSERT_EQ(ZiprailReadData(deviceIn, &request), ZIP_RAIL_SUCCESS);
        ASSERT_EQ(request->length, 4u);
        uint32_t value;
        std::memcpy(&value, request->data, 4);
        EXPECT_EQ(value, i);
        ASSERT_EQ(ZiprailReleaseData(deviceIn), ZIP_RAIL_SUCCESS);
        // The offset tells a real answer from an echo of the request: request 5 must come back as
        // 1005.
        value += 1000;
        ASSERT_EQ(ZiprailWriteData(deviceOut, &value, 4), ZIP_RAIL_SUCCESS);
        streamPacketDesc_t reply{};
        // A moved read hands the packet's memory to the caller, so there is no release on this
        // stream; the data stays valid until it is freed below with its length.
        ASSERT_EQ(ZiprailReadMoveData(in, &reply), ZIP_RAIL_SUCCESS);
        ASSERT_EQ(reply.length, 4u);
        std::memcpy(&value, reply.data, 4);
        EXPECT_EQ(value, i + 1000);
        ZiprailFreeMovedPacket(reply.data, reply.length);
    }
    EXPECT_EQ(ZiprailCloseStream(out), ZIP_RAIL_SUCCESS);
}

TEST_F(LinkFixture, FlowControlHoldsTheWriterUntilTheDeviceReleases) {
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "held", 1024);
    ASSERT_NE(out, INVALID_STREAM_ID);
    const streamId_t deviceIn = tavk::emulator::waitForHostStream(deviceLink, "held", 2000);
    ASSERT_NE(deviceIn, INVALID_STREAM_ID);
    std::vector<uint8_t> half(512, 0x5A);
    ASSERT_EQ(ZiprailWriteData(out, half.data(), 512), ZIP_RAIL_SUCCESS);
    // The second half fills the 1024 bytes exactly, so both writes pass without a release.
    ASSERT_EQ(ZiprailWriteData(out, half.data(), 512), ZIP_RAIL_SUCCESS);
    std::atomic<bool> done{false};
    auto third = std::async(std::launch::async, [&] {
        const auto rc = ZiprailWriteData(out, half.data(), 512);
        done = true;
        return rc;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "the device holds 1024 unreleased bytes: the third write must wait";
    streamPacketDesc_t* packet = nullptr;
    ASSERT_EQ(ZiprailReadData(deviceIn, &packet), ZIP_RAIL_SUCCESS);
    // Releasing one packet frees 512 bytes, just what the third write needs; the second packet is
    // still held.
    ASSERT_EQ(ZiprailReleaseData(deviceIn), ZIP_RAIL_SUCCESS);
    EXPECT_EQ(third.get(), ZIP_RAIL_SUCCESS);
}

// The device side waits for the host's streams: woken by the host's open, and by the link's end
// long before its own timeout.
TEST_F(LinkFixture, WaitForStreamWakesOnTheHostsOpenAndOnTheLinksEnd) {
    const auto dev = static_cast<linkId_t>(deviceLink);
    // The 60 s time-out is far beyond the 20 s allowed below, so a wait that ended only by its own
    // time-out would fail the test.
    auto opened = std::async(std::launch::async, [&] { return ZiprailWaitForStream(dev, "opened", 60000); });
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "opened", 1024);
    ASSERT_NE(out, INVALID_STREAM_ID);
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const streamId_t in = opened.get();
    ASSERT_NE(in, INVALID_STREAM_ID);
    const uint8_t byte = 7;
    // One byte sent through shows that the id the wait returned is the other end of the host's
    // stream.
    ASSERT_EQ(ZiprailWriteData(out, &byte, 1), ZIP_RAIL_SUCCESS);
    streamPacketDesc_t* packet = nullptr;
    ASSERT_EQ(ZiprailReadData(in, &packet), ZIP_RAIL_SUCCESS);
    EXPECT_EQ(packet->data[0], byte);
    ASSERT_EQ(ZiprailReleaseData(in), ZIP_RAIL_SUCCESS);
    // A time-out of 0 only looks: nobody opened this name, so the answer is an invalid id.
    EXPECT_EQ(ZiprailWaitForStream(dev, "never", 0), INVALID_STREAM_ID);

    auto never = std::async(std::launch::async, [&] { return ZiprailWaitForStream(dev, "never", 60000); });
    ASSERT_EQ(ZiprailResetRemoteTimeout(static_cast<linkId_t>(hostLink), 2000), ZIP_RAIL_SUCCESS);
    ASSERT_EQ(never.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(never.get(), INVALID_STREAM_ID);
    // The stream was open before the reset, yet its name must not be found once the link has
    // ended.
    EXPECT_EQ(ZiprailWaitForStream(dev, "opened", 0), INVALID_STREAM_ID);
}

TEST_F(LinkFixture, HostResetEndsTheLinkOnBothSides) {
    ASSERT_EQ(ZiprailResetRemoteTimeout(static_cast<linkId_t>(hostLink), 2000), ZIP_RAIL_SUCCESS);
    // The host's link has to be gone when the reset returns, whereas the device's end is polled
    // for because it ends on its own threads.
    EXPECT_FALSE(linkPresent(hostLink));
    EXPECT_TRUE(waitUntil([&] { return !linkPresent(deviceLink); }, 5000));
    EXPECT_EQ(ZiprailOpenStream(static_cast<linkId_t>(hostLink), "late", 64), INVALID_STREAM_ID);
    // The id of an ended link is refused with an error, both for a new stream above and for a
    // second reset.
    EXPECT_EQ(ZiprailResetRemoteTimeout(static_cast<linkId_t>(hostLink), 100), ZIP_RAIL_ERROR);
}

TEST_F(LinkFixture, DeviceResetEndsTheLinkOnBothSides) {
    // Opened before the reset, so the write at the end uses a stream id that was once valid and
    // must now fail.
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "x", 64);
    ASSERT_NE(out, INVALID_STREAM_ID);
    EXPECT_EQ(ZiprailResetRemoteTimeout(static_cast<linkId_t>(deviceLink), 2000), ZIP_RAIL_SUCCESS);
    EXPECT_TRUE(waitUntil([&] { return !linkPresent(hostLink); }, 5000));
    uint8_t byte = 1;
    EXPECT_EQ(ZiprailWriteData(out, &byte, 1), ZIP_RAIL_ERROR);
}

TEST(LinkLifecycle, ManyConnectCloseCyclesLeakNothing) {
    linktest::initializeLinkLibrary();
    EmulatedDevice device;
    // A failed ASSERT leaves only this lambda, which is why the loop below asks HasFatalFailure
    // after each cycle.
    auto cycle = [&] {
        ZiprailHandler_t handler{};
        handler.devicePath = device.address().c_str();
        handler.protocol = ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM;
        ASSERT_EQ(ZiprailConnect(&handler), ZIP_RAIL_SUCCESS);
        // The request allowed TCP or shared memory; the library writes the protocol it really used
        // back into the handler.
        EXPECT_EQ(handler.protocol, ZIP_RAIL_TCP_IP);
        const int deviceLink = device.waitForLink(5000);
        ASSERT_GE(deviceLink, 0);
        const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(handler.linkId), "cycle", 256);
        ASSERT_NE(out, INVALID_STREAM_ID);
        uint8_t bytes[100] = {};
        ASSERT_EQ(ZiprailWriteData(out, bytes, sizeof bytes), ZIP_RAIL_SUCCESS);
        ASSERT_EQ(ZiprailResetRemoteTimeout(static_cast<linkId_t>(handler.linkId), 2000), ZIP_RAIL_SUCCESS);
        ASSERT_TRUE(waitUntil([&] { return !linkPresent(deviceLink); }, 5000));
    };
    cycle();  // warm-up: lazily created process state
    // The baseline is taken only after this: a socket or thread of the warm-up still open then
    // would raise the counts and hide a leak of the same size.
    ASSERT_TRUE(waitUntil([&] { return linksSettled(device); }, 10000)) << "the warm-up's link did not end";
    const int fds = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");
    for (int i = 0; i < 300; ++i) {
        cycle();
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(waitUntil([&] { return linkThreads() == 0; }, 10000)) << "a link's thread outlived its link";
    EXPECT_TRUE(waitUntil([&] { return countEntries("/proc/self/task") <= threads; }, 10000));
    // Not asked of the device: it lets go of an ended link's socket by itself.
    waitUntil([&] { return countEntries("/proc/self/fd") <= fds; }, 10000);
    // Counted again after the bounded wait, so a failure prints both numbers; equality also
    // catches a descriptor closed once too often.
    EXPECT_EQ(countEntries("/proc/self/fd"), fds);
    for (int id = 0; id < 255; ++id) EXPECT_FALSE(linkPresent(id)) << id;
}

// Callers of a link still inside its calls while it is reset and the next link opens at once
// (and may be given the same scheduler): each ends with its own link, none touches the next.
TEST(LinkLifecycle, CallersInFlightAcrossEachResetEndWithTheirLinkAndLeaveTheNextAlone) {
    linktest::initializeLinkLibrary();
    EmulatedDevice device;
    {  // warm-up: lazily created process state
        ZiprailHandler_t handler{};
        handler.devicePath = device.address().c_str();
        handler.protocol = ZIP_RAIL_TCP_IP;
        ASSERT_EQ(ZiprailConnect(&handler), ZIP_RAIL_SUCCESS);
        ASSERT_GE(device.waitForLink(5000), 0);
        ASSERT_NE(ZiprailOpenStream(static_cast<linkId_t>(handler.linkId), "inflight", 1024), INVALID_STREAM_ID);
        ASSERT_EQ(ZiprailResetRemoteTimeout(static_cast<linkId_t>(handler.linkId), 2000), ZIP_RAIL_SUCCESS);
    }
    ASSERT_TRUE(waitUntil([&] { return linksSettled(device); }, 10000)) << "the warm-up's link did not end";
    const int fds = countEntries("/proc/self/fd");
    // Holds the callers of the last link while the next one is being opened, so both generations
    // overlap.
    std::vector<std::future<ZiprailError_t>> previous;
    for (int cycle = 0; cycle < 40; ++cycle) {
        ZiprailHandler_t handler{};
        handler.devicePath = device.address().c_str();
        handler.protocol = ZIP_RAIL_TCP_IP;
        ASSERT_EQ(ZiprailConnect(&handler), ZIP_RAIL_SUCCESS);
        ASSERT_GE(device.waitForLink(5000), 0);
        const auto link = static_cast<linkId_t>(handler.linkId);
        const streamId_t out = ZiprailOpenStream(link, "inflight", 1024);
        ASSERT_NE(out, INVALID_STREAM_ID);
        // Checked only after the new link and its stream are open: callers that ended by anything
        // but an error would have carried on past their own link.
        for (auto& caller : previous) {  // the last link's callers, ended by its reset
            ASSERT_EQ(caller.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_NE(caller.get(), ZIP_RAIL_SUCCESS);
        }
        previous.clear();
        // Shared by value with the callers, since they may still be counting after this cycle's
        // scope has ended.
        auto calls = std::make_shared<std::atomic<int>>(0);
        for (int n = 0; n < 4; ++n) {
            previous.push_back(std::async(std::launch::async, [out, n, calls] {
                uint8_t bytes[64] = {};
                for (;;) {  // writes fill the stream the device never reads, then time out and cancel
                    streamPacketDesc_t* packet = nullptr;
                    // Even callers write and odd ones read, two of each, with a time-out of 2 ms.
                    // Sixteen writes of 64 bytes fill the 1024 bytes of the stream; later ones
                    // time out.
                    const ZiprailError_t rc = n % 2 == 0 ? ZiprailWriteDataWithTimeout(out, bytes, sizeof bytes, 2)
                                                         : ZiprailReadDataWithTimeout(out, &packet, 2);
                    calls->fetch_add(1);
                    // Success and time-out keep the loop going, so a caller returns only with
                    // another error, which here is the link's end.
                    if (rc != ZIP_RAIL_SUCCESS && rc != ZIP_RAIL_TIMEOUT) return rc;
                }
            }));
        }
        previous.push_back(std::async(std::launch::async, [out] {
            streamPacketDesc_t* packet = nullptr;
            // Has no time-out and the device writes nothing, so only the end of the link can
            // finish this read.
            return ZiprailReadData(out, &packet);  // leads the reading until the link ends
        }));
        // Twenty finished calls show that the callers are busy before the reset comes; resetting
        // sooner could find them not yet started.
        ASSERT_TRUE(waitUntil([&] { return calls->load() >= 20; }, 10000));
        // Generous: a reset answered after its time-out leaves the link to end on its own thread.
        ZiprailResetRemoteTimeout(link, 5000);
    }
    // The last cycle's callers have no next cycle to collect them, so they are waited for before
    // the links and threads are counted.
    for (auto& caller : previous) caller.wait();
    EXPECT_TRUE(waitUntil([&] { return !anyLinkPresent(); }, 10000)) << "a link outlived its reset";
    EXPECT_TRUE(waitUntil([&] { return linkThreads() == 0; }, 10000)) << "a link's thread outlived its link";
    // Not asked of the device: it lets go of an ended link's socket by itself.
    EXPECT_TRUE(waitUntil([&] { return countEntries("/proc/self/fd") <= fds; }, 10000))
        << countEntries("/proc/self/fd") << " descriptors open, " << fds << " before";
}

// A process that exits while its links' detached threads are still ending them: nothing those
// threads touch may be destroyed under them (the child runs in a fresh process, re-executed).
TEST(LinkLifecycle, ExitWhileLinksAreEndingIsClean) {
    // This style runs the child in a re-executed process, so it does not start from a forked copy
    // of the parent's memory and its locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [] {
        linktest::initializeLinkLibrary();
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address asks for port 0, so the kernel picks a free one; getsockname reads it back
        // into the same struct for the connects below.
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::_Exit(2);
        std::vector<int> peers;
        for (int n = 0; n < 4; ++n) {  // links that only this side's threads serve
            const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The listen backlog completes the connection before anyone accepts it, so one thread
            // can connect first and accept afterwards.
            if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::_Exit(3);
            int32_t link = -1;
            // The steps of the setup end with different codes, 2, 3 and 4, so a failure there is
            // told apart from one during the exit. _Exit skips the static destructors that this
            // test is about.
            if (ZiprailAcceptTcpLink(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), &link) != ZIP_RAIL_SUCCESS)
                std::_Exit(4);
            peers.push_back(peer);
        }
        for (int peer : peers) close(peer);  // each link ends on its own threads while this one exits
        // Unlike _Exit, this runs the exit handlers and static destructors while the links'
        // threads may still be working.
        std::exit(0);
    };
    // Only a normal exit with code 0 passes; a child killed by a signal, as after a crash in a
    // late thread, fails the test.
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}
