// Who reads what arrives right behind the answer a leading caller waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "LinkFixture.hpp"
#include "RawDevice.hpp"
#include "link/dispatcher/ReadRole.hpp"

using linktest::RawDevice;
using linktest::RawLink;
using linktest::waitUntil;

namespace {
// What the raw device sends right behind its answer to the host's write: sent from the host
// leader's first read, and in the host's socket before that read's hook returns.
RawLink* behindLink = nullptr;
uint32_t behindStream = 0;
size_t behindSize = 0;
std::atomic<int> leaderReads{0};
std::atomic<bool> behindInSocket{false};

// Takes the hook out, whichever way the test leaves a case, before its raw link goes.
struct HookOff {
    ~HookOff() {
        ziprailLeaderReadHook.store(nullptr);
        behindLink = nullptr;
        leaderReads = 0;
    }
};

void sendBehindTheAnswer() {
    if (leaderReads.fetch_add(1) != 0) return;
    const std::vector<uint8_t> payload(behindSize, 7);
    behindLink->device.send(RawDevice::header(ZIPRAIL_WRITE_REQ, 60, behindStream, static_cast<uint32_t>(behindSize)),
                            payload.data(), payload.size());
    // Taken in by the host's end once the device's end has its acknowledgement.
    behindInSocket = waitUntil([] { return behindLink->device.unreadByHost() == 0; }, 10000);
}
}  // namespace

// An event of the device already in the host's socket once a small write has its answer is read
// by the writer before it returns, where letting the reading go would wake the reader thread for
// it; a large one is left to the reader thread, so that the small write does not wait for it.
// Either way the device's write arrives whole and is answered.
TEST(LinkLeaderReading, AnEventBehindASmallWritesAnswerIsReadByTheWriterUnlessItIsLarge) {
    struct Case {
        const char* name;
        size_t size;
        int leaderReads;
    };
    const Case cases[] = {
        {"a small write behind the answer", 16, 2},
        {"a large write behind the answer", 16384, 1},
    };
    linktest::initializeLinkLibrary();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = std::make_unique<RawLink>();
        const HookOff hookOff;  // declared after the link: it goes first
        ASSERT_NO_FATAL_FAILURE(raw->open());
        streamId_t other = INVALID_STREAM_ID;
        ASSERT_NO_FATAL_FAILURE(raw->announce("other", 32768, &behindStream, &other));
        const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(raw->link), "raw", 64);
        ASSERT_NE(out, INVALID_STREAM_ID);
        behindLink = raw.get();
        behindSize = c.size;
        behindInSocket = false;

        // The write leads from its send, so its own wait reads the answer; should the reader
        // thread hold the reading at that moment, the write goes again (one byte each, well
        // inside the stream's room) until its wait read it.
        const uint8_t byte = 1;
        ziprailLeaderReadHook.store(sendBehindTheAnswer);
        for (int attempt = 0; attempt < 32 && leaderReads.load() == 0; ++attempt)
            ASSERT_EQ(ZiprailWriteData(out, &byte, 1), ZIP_RAIL_SUCCESS);
        ziprailLeaderReadHook.store(nullptr);
        ASSERT_GT(leaderReads.load(), 0) << "no write read its own answer";
        ASSERT_TRUE(behindInSocket.load()) << "the device's write never reached the host";
        EXPECT_EQ(leaderReads.load(), c.leaderReads);

        streamPacketDesc_t* packet = nullptr;
        ASSERT_EQ(ZiprailReadDataWithTimeout(other, &packet, 5000), ZIP_RAIL_SUCCESS);
        EXPECT_EQ(packet->length, c.size);
        EXPECT_EQ(packet->data[c.size - 1], 7);
        EXPECT_EQ(ZiprailReleaseData(other), ZIP_RAIL_SUCCESS);
        bool answered = false;
        ZiprailEventHeader_t response{};
        while (!answered && raw->device.nextResponse(&response, 10000))
            answered = response.type == ZIPRAIL_WRITE_RESP && response.id == 60;
        EXPECT_TRUE(answered) << "the device's write was never answered";
        ZiprailResetRemoteTimeout(static_cast<linkId_t>(raw->link), 1000);
    }
}
