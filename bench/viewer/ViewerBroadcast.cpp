// Broadcast throughput of the viewer websocket server: 1 MiB messages to two subscribed raw
// viewers, against raw loopback TCP writing the same bytes to two sockets in the same run.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "remote_connection/websocket/Server.hpp"
#include "viewer/RawWebSocketClient.hpp"

namespace {

constexpr size_t kMessageSize = 1 << 20;
constexpr int kMessages = 96;
constexpr size_t kFrameOverhead = 10 + 13;  // websocket header of a large frame, message-data header

/// Reads and discards until `total` bytes came in; `got` shows the progress.
void drainBytes(int fd, size_t total, std::atomic<size_t>* got = nullptr) {
    std::vector<char> buffer(1 << 20);
    size_t count = 0;
    while (count < total) {
        const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) throw std::runtime_error("reader lost its connection");
        count += size_t(n);
        if (got) got->store(count);
    }
}

double websocketSeconds() {
    foxglove::ServerOptions options;
    options.priorityMessageLimits = {{0, 10}};
    auto server = foxglove::createServer("bench", nullptr, options);
    std::atomic<int> subscribed{0};
    foxglove::ServerHandlers handlers;
    handlers.onSubscribe = [&](uint32_t, foxglove::ClientHandle) { ++subscribed; };
    server->setHandlers(handlers);
    server->start("127.0.0.1", 0);
    server->advertiseChannels({{"/bulk", "raw", "Bulk", "", {}}});
    viewertest::RawWebSocketClient a(server->getPort()), b(server->getPort());
    for (auto* client : {&a, &b}) {
        client->skipGreeting();
        client->sendText(R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":1}]})");
        // A probe answered after the subscribe is recorded.
        client->sendText(R"({"op":"unsubscribe","subscriptionIds":[99]})");
        client->readText();
    }
    const std::vector<uint8_t> payload(kMessageSize, 0x42);
    const size_t total = kMessages * (kMessageSize + kFrameOverhead);
    const auto begin = std::chrono::steady_clock::now();
    std::atomic<size_t> gotA{0}, gotB{0};
    std::thread readerA([&] { drainBytes(a.fd(), total, &gotA); });
    std::thread readerB([&] { drainBytes(b.fd(), total, &gotB); });
    // Like a publisher of camera frames, stay at most a few messages ahead of the slower viewer
    // (the dropping policy would otherwise discard the excess).
    constexpr size_t kWindow = 4;
    for (int i = 0; i < kMessages; ++i) {
        while (size_t(i) >= std::min(gotA.load(), gotB.load()) / (kMessageSize + kFrameOverhead) + kWindow) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        server->broadcastMessage(1, uint64_t(i), payload.data(), payload.size(), 0);
    }
    readerA.join();
    readerB.join();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    server->stop();
    return seconds;
}

double rawTcpSeconds() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, 4);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int clients[2], servers[2];
    for (int i = 0; i < 2; ++i) {
        clients[i] = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(clients[i], reinterpret_cast<sockaddr*>(&address), sizeof(address));
        servers[i] = ::accept(listener, nullptr, nullptr);
    }
    const std::vector<char> frame(kMessageSize + kFrameOverhead, 0x42);
    const size_t total = kMessages * frame.size();
    const auto begin = std::chrono::steady_clock::now();
    std::thread readerA([&] { drainBytes(clients[0], total); });
    std::thread readerB([&] { drainBytes(clients[1], total); });
    // One writer for both sockets, like the server's single network thread, sending the same
    // buffer to each: the server too encodes a message once for all its viewers.
    for (int i = 0; i < kMessages; ++i) {
        for (int s : servers) {
            size_t done = 0;
            while (done < frame.size()) {
                const auto n = ::send(s, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
                if (n <= 0) throw std::runtime_error("raw send failed");
                done += size_t(n);
            }
        }
    }
    readerA.join();
    readerB.join();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (int i = 0; i < 2; ++i) {
        ::close(clients[i]);
        ::close(servers[i]);
    }
    ::close(listener);
    return seconds;
}

}  // namespace

int main() {
    const double megabytes = 2.0 * kMessages * (kMessageSize + kFrameOverhead) / (1024.0 * 1024.0);
    double websocket = 1e9, raw = 1e9;
    for (int round = 0; round < 3; ++round) {  // best of three for both, interleaved
        websocket = std::min(websocket, websocketSeconds());
        raw = std::min(raw, rawTcpSeconds());
    }
    const double websocketRate = megabytes / websocket, rawRate = megabytes / raw;
    std::printf("viewer websocket broadcast, 1 MiB messages to two viewers: %.0f MiB/s\n", websocketRate);
    std::printf("raw loopback TCP, same bytes to two sockets:             %.0f MiB/s\n", rawRate);
    std::printf("ratio %.2f (goal >= 0.60)\n", websocketRate / rawRate);
    return 0;
}
