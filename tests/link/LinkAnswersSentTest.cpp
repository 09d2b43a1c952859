// A served link's answers to what its peer sent. A write's data can be read before the link has
// answered the write, so a device that ends its link right after taking the data (restarting
// into an image it was sent) first waits for its answers to be written: ZiprailWaitForAnswersSent
// holds while a request is in hand or queued and returns once its answer is on the wire.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "LinkFixture.hpp"
#include "link/EventHeader.hpp"
#include "tavk/link/ZiprailStreamWait.h"

namespace {

// The host end of a served link, written by hand on one end of a socket pair.
class RawHost {
public:
    RawHost() {
        linktest::initializeLinkLibrary();
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        own = ends[0];
        EXPECT_EQ(ZiprailAcceptTcpLink(ends[1], &link), ZIP_RAIL_SUCCESS);
    }
    ~RawHost() { close(own); }

    void send(const ZiprailEventHeader_t& header) { sendBytes(&header, sizeof header); }
    void sendBytes(const void* bytes, size_t size) {
        ASSERT_EQ(::send(own, bytes, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
    }
    // The next header the served link wrote; with a zero wait, only one already written.
    bool next(ZiprailEventHeader_t* header, int waitMs) {
        pollfd p{own, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1) return false;
        size_t got = 0;
        while (got < sizeof *header) {
            const ssize_t n = recv(own, reinterpret_cast<char*>(header) + got, sizeof *header - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    // Bytes sent that the served link has not taken off its end yet.
    int unread() const {
        int bytes = -1;
        return ioctl(own, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
    }
    // Opens a stream the host writes to; its id on the wire.
    uint32_t openStream(const char* name, int id, uint32_t writeSize) {
        send(linktest::eventHeader(ZIPRAIL_CREATE_STREAM_REQ, id, 0, writeSize, name));
        ZiprailEventHeader_t answer{};
        EXPECT_TRUE(next(&answer, 5000));
        EXPECT_EQ(answer.type, ZIPRAIL_CREATE_STREAM_RESP);
        return answer.streamId;
    }

    int own = -1;
    int32_t link = -1;
};

}  // namespace

TEST(LinkAnswersSent, AWriteIsOwedFromItsHeaderUntilItsAnswerIsOnTheWire) {
    RawHost host;
    const uint32_t onWire = host.openStream("image", 1, 1024);
    const streamId_t stream = ZiprailWaitForStream(static_cast<linkId_t>(host.link), "image", 5000);
    ASSERT_NE(stream, INVALID_STREAM_ID);
    EXPECT_EQ(ZiprailWaitForAnswersSent(static_cast<linkId_t>(host.link), 5000), ZIP_RAIL_SUCCESS);

    // Half the payload in: the write is in the link's hands, not answered.
    std::vector<uint8_t> payload(100);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    host.send(linktest::eventHeader(ZIPRAIL_WRITE_REQ, 2, onWire, 100));
    host.sendBytes(payload.data(), 50);
    ASSERT_TRUE(linktest::waitUntil([&] { return host.unread() == 0; }, 10000)) << host.unread();
    EXPECT_EQ(ZiprailWaitForAnswersSent(static_cast<linkId_t>(host.link), 50), ZIP_RAIL_TIMEOUT);
    ZiprailEventHeader_t early{};
    EXPECT_FALSE(host.next(&early, 0)) << "answered before its payload was in";

    // The rest, and a request the scheduler answers right behind it: once the device has read
    // the data and the wait has said so, both answers are already there to be read.
    host.sendBytes(payload.data() + 50, 50);
    host.send(linktest::eventHeader(ZIPRAIL_CREATE_STREAM_REQ, 3, 0, 64, "keepalive"));
    streamPacketDesc_t* packet = nullptr;
    ASSERT_EQ(ZiprailReadData(stream, &packet), ZIP_RAIL_SUCCESS);
    ASSERT_EQ(packet->length, 100u);
    EXPECT_EQ(std::memcmp(packet->data, payload.data(), 100), 0);
    ASSERT_NE(ZiprailWaitForStream(static_cast<linkId_t>(host.link), "keepalive", 5000), INVALID_STREAM_ID);
    EXPECT_EQ(ZiprailWaitForAnswersSent(static_cast<linkId_t>(host.link), 5000), ZIP_RAIL_SUCCESS);
    ZiprailEventHeader_t answers[2]{};
    ASSERT_TRUE(host.next(&answers[0], 0));
    ASSERT_TRUE(host.next(&answers[1], 0));
    EXPECT_EQ(answers[0].type, ZIPRAIL_WRITE_RESP);
    EXPECT_EQ(answers[0].id, 2);
    EXPECT_EQ(answers[0].flags.bitField.ack, 1u);
    EXPECT_EQ(answers[1].type, ZIPRAIL_CREATE_STREAM_RESP);
    EXPECT_EQ(answers[1].id, 3);

    // A link that is gone says so at once. (The packet is let go after the end: its release
    // would wait for an answer this host does not give.)
    ::shutdown(host.own, SHUT_RDWR);
    ASSERT_TRUE(linktest::waitUntil([&] { return !linktest::linkPresent(host.link); }, 10000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZiprailWaitForAnswersSent(static_cast<linkId_t>(host.link), 5000), ZIP_RAIL_ERROR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_NE(ZiprailReleaseData(stream), ZIP_RAIL_SUCCESS);
}
