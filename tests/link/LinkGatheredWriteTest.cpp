// Several writers on one link at once: their sends leave together in gathered writes, and each
// packet must still arrive whole and in its writer's order, each write complete on its own, and
// every writer come back when the link ends under them.
#include <dlfcn.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LinkFixture.hpp"

using linktest::LinkFixture;
using linktest::waitUntil;

namespace {

constexpr int32_t kStreamSize = 4 << 20;

// A packet of writer `writer`, number `sequence`, in two parts: [u32 crc of the rest][u32 writer]
// [u32 sequence] and pattern bytes in the first part, more in the second. The first part's
// length is odd and changes, so a piece taken from the wrong place or event shows.
struct TwoParts {
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
};

TwoParts packetOf(uint32_t writer, uint32_t sequence) {
    TwoParts p;
    p.first.resize(13 + 2 * ((writer * 7 + sequence) % 50));
    p.second.resize(sequence % 5 == 4 ? 300000 : 1 + (writer * 4099 + sequence * 977) % 70000);
    std::memcpy(p.first.data() + 4, &writer, 4);
    std::memcpy(p.first.data() + 8, &sequence, 4);
    uint32_t x = writer * 2654435761u + sequence + 1;
    for (size_t i = 12; i < p.first.size(); ++i) p.first[i] = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    for (auto& b : p.second) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    uLong crc = crc32(0L, p.first.data() + 4, static_cast<uInt>(p.first.size() - 4));
    crc = crc32(crc, p.second.data(), static_cast<uInt>(p.second.size()));
    const auto crc32bits = static_cast<uint32_t>(crc);
    std::memcpy(p.first.data(), &crc32bits, 4);
    return p;
}

// Watches the link's gathered sends for buffers their writers have let go. Every send of this
// program holds its pieces "in flight" while it runs, and armed, it takes a few milliseconds
// longer: a writer that comes back while a send still holds its buffer, or a send that starts on
// a buffer already let go, is counted, in any build. Buffers let go stay allocated until the end of the case, so their
// addresses are not taken by others meanwhile.
struct SendWatch {
    std::mutex mutex;
    std::vector<std::pair<const uint8_t*, const uint8_t*>> inFlight;
    std::vector<std::pair<const uint8_t*, const uint8_t*>> letGo;
    std::atomic<bool> armed{false};
    std::atomic<int> lateReads{0};

    static bool overlaps(const std::pair<const uint8_t*, const uint8_t*>& a, const uint8_t* begin, const uint8_t* end) {
        return a.first < end && begin < a.second;
    }
    // A writer is back: none of its buffers may be in a send now or later.
    void returned(const std::vector<uint8_t>& bytes) {
        const uint8_t* begin = bytes.data();
        const uint8_t* end = begin + bytes.size();
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& piece : inFlight)
            if (overlaps(piece, begin, end)) ++lateReads;
        letGo.emplace_back(begin, end);
    }
    void forget() {
        std::lock_guard<std::mutex> lock(mutex);
        letGo.clear();
    }
};
SendWatch sendWatch;

}  // namespace

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    using Send = ssize_t (*)(int, const msghdr*, int);
    static const auto real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "sendmsg"));
    std::vector<std::pair<const uint8_t*, const uint8_t*>> pieces;
    for (size_t i = 0; i < message->msg_iovlen; ++i) {
        const auto* begin = static_cast<const uint8_t*>(message->msg_iov[i].iov_base);
        pieces.emplace_back(begin, begin + message->msg_iov[i].iov_len);
    }
    {
        std::lock_guard<std::mutex> lock(sendWatch.mutex);
        for (const auto& piece : pieces) {
            for (const auto& gone : sendWatch.letGo)
                if (SendWatch::overlaps(gone, piece.first, piece.second)) ++sendWatch.lateReads;
            sendWatch.inFlight.push_back(piece);
        }
    }
    // Armed, a send takes a while on either side of the system call, as on a loaded machine.
    const bool slow = sendWatch.armed;
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const ssize_t sent = real(fd, message, flags);
    const int error = errno;
    if (slow || sendWatch.armed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
        std::lock_guard<std::mutex> lock(sendWatch.mutex);
        for (const auto& piece : pieces)
            sendWatch.inFlight.erase(std::find(sendWatch.inFlight.begin(), sendWatch.inFlight.end(), piece));
    }
    errno = error;
    return sent;
}

namespace {

std::vector<std::pair<streamId_t, streamId_t>> openStreams(int writerLink, int readerLink, const std::string& prefix,
                                                           int count) {
    std::vector<std::pair<streamId_t, streamId_t>> streams;
    for (int s = 0; s < count; ++s) {
        const std::string name = prefix + std::to_string(s);
        const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(writerLink), name.c_str(), kStreamSize);
        const streamId_t in = ZiprailOpenStream(static_cast<linkId_t>(readerLink), name.c_str(), kStreamSize);
        EXPECT_NE(out, INVALID_STREAM_ID);
        EXPECT_NE(in, INVALID_STREAM_ID);
        streams.emplace_back(out, in);
    }
    return streams;
}

// Six streams with one writer each and one stream with three writers, all on one end; one
// reader per stream on the other, checking every packet and each writer's order.
void writeAtOnceAndCheck(int writerLink, int readerLink, const std::string& prefix) {
    constexpr int kStreams = 7;
    constexpr int kShared = 6;  // the stream three writers share
    constexpr int kWriters = kStreams + 2;
    constexpr uint32_t kPackets = 60;
    const auto streams = openStreams(writerLink, readerLink, prefix, kStreams);
    ASSERT_EQ(streams.size(), static_cast<size_t>(kStreams));
    const auto streamOf = [](int writer) { return writer < kShared ? writer : kShared; };
    std::atomic<int> writeFaults{0};
    std::vector<std::atomic<int>> readFaults(kStreams);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (uint32_t i = 0; i < kPackets; ++i) {
                const TwoParts p = packetOf(static_cast<uint32_t>(w), i);
                if (ZiprailWriteData2(streams[streamOf(w)].first, p.first.data(), static_cast<int32_t>(p.first.size()),
                                      p.second.data(), static_cast<int32_t>(p.second.size())) != ZIP_RAIL_SUCCESS)
                    ++writeFaults;
            }
        });
    }
    for (int s = 0; s < kStreams; ++s) {
        threads.emplace_back([&, s] {
            std::vector<uint32_t> next(kWriters, 0);
            const uint32_t expected = s == kShared ? 3 * kPackets : kPackets;
            for (uint32_t n = 0; n < expected; ++n) {
                streamPacketDesc_t* packet = nullptr;
                if (ZiprailReadData(streams[s].second, &packet) != ZIP_RAIL_SUCCESS || packet->length < 12) {
                    ++readFaults[s];
                    return;
                }
                uint32_t crc = 0, writer = 0, sequence = 0;
                std::memcpy(&crc, packet->data, 4);
                std::memcpy(&writer, packet->data + 4, 4);
                std::memcpy(&sequence, packet->data + 8, 4);
                const auto actual = static_cast<uint32_t>(crc32(0L, packet->data + 4, packet->length - 4));
                if (actual != crc || writer >= kWriters || streamOf(static_cast<int>(writer)) != s ||
                    sequence != next[writer]++)
                    ++readFaults[s];
                ZiprailReleaseData(streams[s].second);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(writeFaults.load(), 0);
    for (int s = 0; s < kStreams; ++s) EXPECT_EQ(readFaults[s].load(), 0) << "stream " << s;
}

}  // namespace

TEST_F(LinkFixture, WritersOfOneLinkAtOnceDeliverEveryPacketWholeAndInEachWritersOrder) {
    writeAtOnceAndCheck(deviceLink, hostLink, "up");
    writeAtOnceAndCheck(hostLink, deviceLink, "down");
}

// Writers whose sends are handed to one another when the link ends mid-write: each comes back
// (a write that was not answered reports failure), none hangs and none has its buffer read
// after it came back (seen by the send watch, and by the sanitizer builds).
TEST_F(LinkFixture, WritersWhoseSendsAreHandedOverAllReturnWhenTheLinkEnds) {
    // Links in turn: where each ends relative to the sends is up to the scheduler, and a buffer
    // still in a send when its writer is back is seen in about one round of four.
    for (int round = 0; round < 12 && !HasFailure() && sendWatch.lateReads == 0; ++round) {
        if (round > 0) {
            TearDown();
            SetUp();
        }
        constexpr int kWriters = 8;
        const auto streams = openStreams(hostLink, deviceLink, "ending" + std::to_string(round), kWriters);
        std::atomic<int> written{0};
        std::atomic<int> returned{0};
        std::atomic<bool> stopReading{false};
        std::vector<std::vector<TwoParts>> letGo(kWriters);
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                for (uint32_t i = 0;; ++i) {
                    // Buffers of its own per write, let go as soon as the write returns.
                    TwoParts p = packetOf(static_cast<uint32_t>(w), i);
                    const bool sent =
                        ZiprailWriteData2(streams[w].first, p.first.data(), static_cast<int32_t>(p.first.size()),
                                          p.second.data(), static_cast<int32_t>(p.second.size())) == ZIP_RAIL_SUCCESS;
                    if (sendWatch.armed) {
                        sendWatch.returned(p.first);
                        sendWatch.returned(p.second);
                        letGo[w].push_back(std::move(p));
                    }
                    if (!sent) break;
                    ++written;
                }
                ++returned;
            });
            threads.emplace_back([&, w] {
                while (!stopReading) {
                    streamPacketDesc_t* packet = nullptr;
                    if (ZiprailReadData(streams[w].second, &packet) != ZIP_RAIL_SUCCESS) return;
                    ZiprailReleaseData(streams[w].second);
                }
            });
        }
        EXPECT_TRUE(waitUntil([&] { return written.load() >= 8 * kWriters; }, 60000));
        // Slow sends from here: the writers queue up behind one another, so the link ends while
        // sends hold the buffers of others.
        sendWatch.armed = true;
        const int before = written.load();
        EXPECT_TRUE(waitUntil([&] { return written.load() >= before + 2 * kWriters; }, 60000));
        device->dropLinks();
        const bool allBack = waitUntil([&] { return returned.load() == kWriters; }, 60000);
        if (!allBack) {
            ADD_FAILURE() << "a writer did not come back after its link ended";
            ZiprailCloseLink(static_cast<linkId_t>(hostLink), 2000);
        }
        stopReading = true;
        for (auto& t : threads) t.join();
        sendWatch.armed = false;
        sendWatch.forget();  // this round's buffers are freed next
    }
    EXPECT_EQ(sendWatch.lateReads.load(), 0) << "a send read a buffer after its writer came back";
}
