// The TCP transport's read of a large payload into place, against a plain socket peer: whole
// however the peer paces it, failed when the peer leaves halfway, and the socket left waking on
// any byte afterwards (the link's readiness waits depend on that). A fresh connection's first
// large payload is read with room for several mebibytes, not through the default small buffer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "link/tcpip/ReceiveRoom.hpp"
#include "link/tcpip/ZiprailTcpIp.hpp"

namespace {

// A loopback connection whose accepting end is registered with the transport, as a device's is.
struct TcpPair {
    int peer = -1;      // the plain socket that sends
    int accepted = -1;  // the transport's socket
    void* key = nullptr;

    TcpPair() {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "loopback listener";
            close(listener);
            return;
        }
        peer = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "connect";
        accepted = accept(listener, nullptr, nullptr);
        close(listener);
        key = tcpipPlatformRegisterAccepted(accepted);
    }
    ~TcpPair() {
        if (key != nullptr) tcpipPlatformClose(key);
        if (peer >= 0) close(peer);
    }

    void sendAll(const uint8_t* data, size_t size) const {
        while (size > 0) {
            const ssize_t n = send(peer, data, size, MSG_NOSIGNAL);
            if (n <= 0) return;
            data += n;
            size -= static_cast<size_t>(n);
        }
    }
    // A fresh socket's receive buffer is too small for a mark worth setting: lets the kernel
    // grow it as it does on a busy link. False when it did not.
    bool growReceiveBuffer() const {
        const std::vector<uint8_t> source(4u << 20);
        std::vector<uint8_t> sink(source.size());
        for (int round = 0; round < 16 && receiveBuffer() < (1 << 20); ++round) {
            std::thread warm([&] { sendAll(source.data(), source.size()); });
            EXPECT_EQ(tcpipPlatformRead(key, sink.data(), sink.size()), 0);
            warm.join();
        }
        return receiveBuffer() >= (1 << 20);
    }
    int receiveBuffer() const { return option(SO_RCVBUF); }
    int lowWaterMark() const { return option(SO_RCVLOWAT); }
    // One of the transport socket's integer options.
    int option(int name) const {
        int value = 0;
        socklen_t length = sizeof value;
        getsockopt(accepted, SOL_SOCKET, name, &value, &length);
        return value;
    }
};

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 16));
    return bytes;
}

// Runs `read` on a thread of its own; a read still blocked after a generous wait is a fault,
// and shutting the socket down then lets the thread end.
int readWithin(TcpPair& pair, const std::function<int()>& read) {
    auto result = std::async(std::launch::async, read);
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the read did not return";
        shutdown(pair.accepted, SHUT_RDWR);
    }
    return result.get();
}

}  // namespace

TEST(TcpReceive, ALargePayloadArrivesWholeThroughItsLowWaterMarkAndTheSocketWakesOnOneByteAfter) {
    TcpPair pair;
    ASSERT_NE(pair.key, nullptr);
    if (!pair.growReceiveBuffer()) GTEST_SKIP() << "this kernel did not grow the receive buffer";

    const auto sent = pattern((3u << 20) + 1234);
    std::atomic<int> highestMark{1};
    std::promise<void> readDone;
    std::thread sender([&] {
        // The first half, then nothing until the reader is seen waiting at a mark above one
        // byte for bytes that have not come yet; the rest in small pieces, the last one far
        // below any mark.
        const size_t half = sent.size() / 2;
        pair.sendAll(sent.data(), half);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (highestMark.load() <= 1 && std::chrono::steady_clock::now() < giveUp) {
            highestMark = std::max(highestMark.load(), pair.lowWaterMark());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        constexpr size_t kPiece = 40 << 10;
        for (size_t at = half; at < sent.size(); at += kPiece)
            pair.sendAll(sent.data() + at, std::min(kPiece, sent.size() - at));
        readDone.get_future().wait();
        const uint8_t one = 0x5a;
        pair.sendAll(&one, 1);
    });
    std::vector<uint8_t> received(sent.size());
    EXPECT_EQ(readWithin(pair, [&] { return tcpipPlatformRead(pair.key, received.data(), received.size()); }), 0);
    EXPECT_TRUE(received == sent);
    EXPECT_GT(highestMark.load(), 1) << "the read never waited at a mark";
    EXPECT_EQ(pair.lowWaterMark(), 1);
    readDone.set_value();
    pollfd readable{pair.accepted, POLLIN, 0};
    EXPECT_EQ(poll(&readable, 1, 60'000), 1) << "one byte after a large read does not wake a readiness wait";
    uint8_t one = 0;
    EXPECT_EQ(tcpipPlatformRead(pair.key, &one, 1), 0);
    EXPECT_EQ(one, 0x5a);
    sender.join();
}

TEST(TcpReceive, APeerThatLeavesHalfwayThroughALargePayloadFailsTheReadAndLeavesNoMark) {
    TcpPair pair;
    ASSERT_NE(pair.key, nullptr);
    if (!pair.growReceiveBuffer()) GTEST_SKIP() << "this kernel did not grow the receive buffer";
    const auto half = pattern(3u << 19);
    std::thread sender([&] {
        pair.sendAll(half.data(), half.size());
        shutdown(pair.peer, SHUT_WR);
    });
    std::vector<uint8_t> received(half.size() * 2);
    EXPECT_EQ(readWithin(pair, [&] { return tcpipPlatformRead(pair.key, received.data(), received.size()); }), -1);
    sender.join();
    EXPECT_TRUE(std::equal(half.begin(), half.end(), received.begin()));
    // The read gave up waiting at a mark; the socket must not keep it.
    EXPECT_EQ(pair.lowWaterMark(), 1);
}

TEST(TcpReceive, AFreshConnectionsFirstLargePayloadIsReadWithRoomForSeveralMebibytes) {
    if (ReceiveRoom::systemLimit() < ReceiveRoom::kLeast)
        GTEST_SKIP() << "net.core.rmem_max is below " << ReceiveRoom::kLeast << " bytes: the kernel grows the buffer";
    TcpPair pair;
    ASSERT_NE(pair.key, nullptr);
    const int fresh = pair.receiveBuffer();
    ASSERT_LT(fresh, static_cast<int>(2 * ReceiveRoom::kLeast)) << "the system's default buffer is already large";

    // Small payloads leave the buffer to the kernel.
    const auto small = pattern(4096);
    pair.sendAll(small.data(), small.size());
    std::vector<uint8_t> got(small.size());
    ASSERT_EQ(tcpipPlatformRead(pair.key, got.data(), got.size()), 0);
    EXPECT_TRUE(got == small);
    EXPECT_LT(pair.receiveBuffer(), static_cast<int>(2 * ReceiveRoom::kLeast));

    const auto large = pattern((1u << 20) + 17);
    std::thread sender([&] { pair.sendAll(large.data(), large.size()); });
    std::vector<uint8_t> received(large.size());
    EXPECT_EQ(readWithin(pair, [&] { return tcpipPlatformRead(pair.key, received.data(), received.size()); }), 0);
    sender.join();
    EXPECT_TRUE(received == large);
    EXPECT_GE(pair.receiveBuffer(), static_cast<int>(2 * ReceiveRoom::kLeast));
}
