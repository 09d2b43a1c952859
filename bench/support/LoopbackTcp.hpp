#pragma once
// The raw loopback TCP baseline the link and session benchmarks measure against.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace benchsupport {

inline void sendAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
}

/// Header and payload in one gathered write, as the link sends a packet; the rest, if the
/// socket took only part, in further writes.
inline void sendGathered(int fd, const std::uint8_t* header, std::size_t headerSize, const std::uint8_t* payload,
                         std::size_t payloadSize) {
    iovec parts[2] = {{const_cast<std::uint8_t*>(header), headerSize},
                      {const_cast<std::uint8_t*>(payload), payloadSize}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const ssize_t k = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (k <= 0) return;
    auto sent = static_cast<std::size_t>(k);
    if (sent < headerSize) {
        sendAll(fd, header + sent, headerSize - sent);
        sent = headerSize;
    }
    sendAll(fd, payload + (sent - headerSize), payloadSize - (sent - headerSize));
}

/// False when the peer closed (or failed) before `n` bytes arrived.
inline bool recvAll(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

/// Seconds to move `packets` in turn, `repeats` times, from `writer` to `reader` under the link's
/// rule that a write completes on the peer's answer: each packet goes out behind an 84-byte
/// header, both in one gathered write, and the sender waits for an 84-byte answer before the next, so one packet is in
/// flight. A thread sends from `out`; the caller reads into `in` (as large as the largest packet).
inline double secondsOneInFlight(int writer, int reader, const std::uint8_t* out, std::uint8_t* in,
                                 const std::vector<std::size_t>& packets, std::size_t repeats) {
    constexpr std::size_t kHeader = 84;
    std::atomic<bool> go{false};
    std::thread sender([&] {
        std::uint8_t header[kHeader] = {};
        // Blocked, not yielding in a loop: a spinning thread takes the processor the other needs.
        go.wait(false, std::memory_order_acquire);
        for (std::size_t k = 0; k < repeats; ++k)
            for (const auto size : packets) {
                sendGathered(writer, header, kHeader, out, size);
                recvAll(writer, header, kHeader);
            }
    });
    std::uint8_t header[kHeader];
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    go.notify_all();
    for (std::size_t k = 0; k < repeats; ++k)
        for (const auto size : packets) {
            recvAll(reader, header, kHeader);
            recvAll(reader, in, size);
            sendAll(reader, header, kHeader);
        }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sender.join();
    return s;
}

/// A connected loopback TCP pair with TCP_NODELAY, as a link uses.
inline std::pair<int, int> tcpPair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    listen(listener, 1);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int server = accept(listener, nullptr, nullptr);
    close(listener);
    int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return {client, server};
}

}  // namespace benchsupport
