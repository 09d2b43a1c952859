// Broadcast throughput of the viewer websocket server: 1 MiB messages to 1, 2 and 4 subscribed
// raw viewers, against raw loopback TCP writing the same bytes to as many sockets in the same
// run. The server and its viewers connect once, the raw sockets connect and warm up once; a round
// moves the messages and nothing else. The raw writer sends one buffer to every socket, as the
// server sends one encoded message to every subscriber; the readers on both sides are the same.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../support/LoopbackTcp.hpp"
#include "../support/Rules.hpp"
#include "ViewerReader.hpp"
#include "remote_connection/websocket/server/Server.hpp"
#include "viewer/RawWebSocketClient.hpp"

namespace {

constexpr size_t kMessageSize = 1 << 20;
constexpr uint32_t kMessages = 96;
constexpr size_t kFrameOverhead = 10 + 13;  // websocket header of a large frame, message-data header
constexpr size_t kFrameBytes = kMessageSize + kFrameOverhead;
constexpr size_t kReadBytes = 1 << 20;  // what a viewer's receive takes at most, on both sides

// The server with its subscribed viewers, for the whole run.
class WebsocketSide {
public:
    explicit WebsocketSide(int viewers) {
        foxglove::ServerOptions options;
        options.priorityMessageLimits = {{0, 10}};
        server_ = foxglove::createServer("bench", nullptr, options);
        foxglove::ServerHandlers handlers;
        handlers.onSubscribe = [](uint32_t, foxglove::ClientHandle) {};  // without one, subscribing is refused
        server_->setHandlers(handlers);
        server_->start("127.0.0.1", 0);
        server_->advertiseChannels({{"/bulk", "raw", "Bulk", "", {}}});
        for (int i = 0; i < viewers; ++i) {
            clients_.push_back(std::make_unique<viewertest::RawWebSocketClient>(server_->getPort()));
            readers_.push_back(std::make_unique<viewerbench::ViewerReader>(kFrameBytes, kReadBytes));
        }
        for (auto& client : clients_) {
            client->skipGreeting();
            client->sendText(R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":1}]})");
            // A probe answered after the subscribe is recorded.
            client->sendText(R"({"op":"unsubscribe","subscriptionIds":[99]})");
            client->readText();
        }
    }
    ~WebsocketSide() { server_->stop(); }

    double seconds() {
        for (auto& reader : readers_) reader->reset();
        const auto begin = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < readers_.size(); ++i)
            threads.emplace_back([this, i] { readers_[i]->read(clients_[i]->fd(), kMessages); });
        // Like a publisher of camera frames, stay at most a few messages ahead of the slowest viewer
        // (the dropping policy would otherwise discard the excess).
        constexpr uint32_t kWindow = 4;
        for (uint32_t i = 0; i < kMessages; ++i) {
            if (i >= kWindow)
                for (auto& reader : readers_) reader->waitFor(i - kWindow + 1);
            server_->broadcastMessage(1, uint64_t(sequence_++), payload_.data(), payload_.size(), 0);
        }
        for (auto& thread : threads) thread.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }

private:
    std::unique_ptr<foxglove::ServerInterface> server_;
    std::vector<std::unique_ptr<viewertest::RawWebSocketClient>> clients_;
    std::vector<std::unique_ptr<viewerbench::ViewerReader>> readers_;
    const std::vector<uint8_t> payload_ = std::vector<uint8_t>(kMessageSize, 0x42);
    uint64_t sequence_ = 0;
};

// One loopback TCP connection per viewer for the whole run, warmed before any timing.
class RawSide {
public:
    explicit RawSide(int viewers) : frame_(kMessageSize + kFrameOverhead, 0x42) {
        // With TCP_NODELAY, as the server sets on its connections.
        for (int i = 0; i < viewers; ++i) {
            const auto [client, server] = benchsupport::tcpPair();
            clients_.push_back(client);
            servers_.push_back(server);
            readers_.push_back(std::make_unique<viewerbench::ViewerReader>(kFrameBytes, kReadBytes));
        }
        seconds();  // a fresh connection starts with small windows
    }
    ~RawSide() {
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            ::close(clients_[i]);
            ::close(servers_[i]);
        }
    }

    double seconds() {
        for (auto& reader : readers_) reader->reset();
        const auto begin = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < readers_.size(); ++i)
            threads.emplace_back([this, i] { readers_[i]->read(clients_[i], kMessages); });
        // One writer for every socket, like the server's single network thread, sending the
        // same buffer to each.
        for (uint32_t i = 0; i < kMessages; ++i) {
            for (int s : servers_) {
                size_t done = 0;
                while (done < frame_.size()) {
                    const auto n = ::send(s, frame_.data() + done, frame_.size() - done, MSG_NOSIGNAL);
                    if (n <= 0) throw std::runtime_error("raw send failed");
                    done += size_t(n);
                }
            }
        }
        for (auto& thread : threads) thread.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }

private:
    const std::vector<char> frame_;
    std::vector<std::unique_ptr<viewerbench::ViewerReader>> readers_;
    std::vector<int> clients_;
    std::vector<int> servers_;
};

}  // namespace

int main(int argc, char** argv) {
    // 1 and 4 viewers show how the broadcast scales; 2 is the figure the goal was first set on.
    benchsupport::Bench bench(argc, argv, "bench_viewer_broadcast", 3);
    for (const int viewers : {1, 2, 4}) {
        WebsocketSide websocket(viewers);
        RawSide raw(viewers);
        const std::string on = ", " + std::to_string(viewers) + (viewers == 1 ? " viewer" : " viewers");
        const std::string sockets = std::to_string(viewers) + (viewers == 1 ? " socket" : " sockets");
        bench.throughput(
            "viewer websocket broadcast, 1 MiB messages" + on, "raw loopback TCP, same bytes, " + sockets,
            [&] { return websocket.seconds(); }, [&] { return raw.seconds(); }, benchsupport::atLeast(0.6));
    }
    bench.note("%u messages a round", kMessages);
    return bench.finish();
}
