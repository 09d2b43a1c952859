// 1080p NV12 frames published through RemoteConnection::addTopic to one subscribed viewer,
// against raw loopback TCP moving the same bytes in the same run.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/LoopbackTcp.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/remote_connection/RemoteConnection.hpp"
#include "viewer/RawWebSocketClient.hpp"
#include "viewer/RemoteTestMessages.hpp"

namespace {

constexpr int kFrames = 48;
constexpr std::size_t kWindow = 2;  // frames the publisher stays ahead of the viewer

void drain(int fd, std::size_t total, std::atomic<std::size_t>& got) {
    std::vector<char> buffer(1 << 20);
    while (got < total) {
        const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) throw std::runtime_error("reader lost its connection");
        got += static_cast<std::size_t>(n);
    }
}

/// Seconds to deliver kFrames frames of `frameBytes` on the wire each.
double remoteSeconds(const std::shared_ptr<tavk::ImgFrame>& frame, std::size_t wireBytes) {
    tavk::RemoteConnection remote("127.0.0.1", 0, false, 0);
    auto queue = remote.addTopic("frames", "bench", 4, true);
    viewertest::RawWebSocketClient viewer(remote.getWebsocketPort());
    viewer.skipGreeting();
    queue->send(frame);  // the first frame advertises the channel
    std::uint32_t channel = 0;
    while (channel == 0) {
        const auto message = nlohmann::json::parse(viewer.readText(std::chrono::seconds(10)));
        if (message.at("op") == "advertise") channel = message.at("channels").at(0).at("id");
    }
    viewer.sendText(R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":)" + std::to_string(channel) + "}]}");
    // A service call answered after the subscribe shows it is recorded.
    std::string call(1, '\x02');
    for (std::uint32_t v : {2u, 1u, 4u})
        for (int i = 0; i < 4; ++i) call.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    call += "json{}";
    viewer.sendBinary(call);
    while (true) {
        auto reply = viewer.read(std::chrono::seconds(10));
        if (!reply) throw std::runtime_error("no service reply");
        if (reply->opcode == 2 && static_cast<std::uint8_t>(reply->payload[0]) == 3) break;
    }
    const std::size_t total = kFrames * wireBytes;
    std::atomic<std::size_t> got{0};
    const auto begin = std::chrono::steady_clock::now();
    std::thread reader([&] { drain(viewer.fd(), total, got); });
    for (int i = 0; i < kFrames; ++i) {
        while (static_cast<std::size_t>(i) >= got.load() / wireBytes + kWindow) std::this_thread::sleep_for(std::chrono::microseconds(50));
        queue->send(frame);
    }
    reader.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double rawSeconds(std::size_t wireBytes) {
    const auto [client, server] = benchsupport::tcpPair();
    const std::vector<std::uint8_t> bytes(wireBytes, 0x5A);
    std::atomic<std::size_t> got{0};
    const auto begin = std::chrono::steady_clock::now();
    std::thread reader([&, fd = client] { drain(fd, kFrames * wireBytes, got); });
    for (int i = 0; i < kFrames; ++i) benchsupport::sendAll(server, bytes.data(), bytes.size());
    reader.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ::close(client);
    ::close(server);
    return seconds;
}

}  // namespace

int main() {
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    const auto frame = viewertest::nv12Frame(1, 1920, 1080);
    const std::size_t payload = frame->serializeProto(false).size();
    const std::size_t wireBytes = payload + 13 + 10;  // message-data header, websocket header
    double remote = 1e9, raw = 1e9;
    for (int round = 0; round < 3; ++round) {  // best of three, interleaved
        remote = std::min(remote, remoteSeconds(frame, wireBytes));
        raw = std::min(raw, rawSeconds(wireBytes));
    }
    const double mib = kFrames * static_cast<double>(wireBytes) / (1024.0 * 1024.0);
    std::printf("remote connection topic, 1080p NV12 ImgFrame to one viewer: %.0f MiB/s\n", mib / remote);
    std::printf("raw loopback TCP, same bytes:                                %.0f MiB/s\n", mib / raw);
    std::printf("ratio %.2f (goal >= 0.50)\n", raw / remote);
    return 0;
}
