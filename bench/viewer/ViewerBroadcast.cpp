// Broadcast throughput of the viewer websocket server: 1 MiB messages to two subscribed raw
// viewers, against raw loopback TCP writing the same bytes to two sockets in the same run. The
// server and its two viewers connect once, the raw sockets connect and warm up once; a round
// moves the messages and nothing else. The raw writer sends one buffer to both sockets, as the
// server sends one encoded message to every subscriber; the readers on both sides are the same.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <stdexcept>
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

// The server with two subscribed viewers, for the whole run.
class WebsocketSide {
public:
    WebsocketSide() {
        foxglove::ServerOptions options;
        options.priorityMessageLimits = {{0, 10}};
        server_ = foxglove::createServer("bench", nullptr, options);
        foxglove::ServerHandlers handlers;
        handlers.onSubscribe = [](uint32_t, foxglove::ClientHandle) {};  // without one, subscribing is refused
        server_->setHandlers(handlers);
        server_->start("127.0.0.1", 0);
        server_->advertiseChannels({{"/bulk", "raw", "Bulk", "", {}}});
        a_ = std::make_unique<viewertest::RawWebSocketClient>(server_->getPort());
        b_ = std::make_unique<viewertest::RawWebSocketClient>(server_->getPort());
        for (auto* client : {a_.get(), b_.get()}) {
            client->skipGreeting();
            client->sendText(R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":1}]})");
            // A probe answered after the subscribe is recorded.
            client->sendText(R"({"op":"unsubscribe","subscriptionIds":[99]})");
            client->readText();
        }
    }
    ~WebsocketSide() { server_->stop(); }

    double seconds() {
        readerA_.reset();
        readerB_.reset();
        const auto begin = std::chrono::steady_clock::now();
        std::thread readerA([&] { readerA_.read(a_->fd(), kMessages); });
        std::thread readerB([&] { readerB_.read(b_->fd(), kMessages); });
        // Like a publisher of camera frames, stay at most a few messages ahead of the slower viewer
        // (the dropping policy would otherwise discard the excess).
        constexpr uint32_t kWindow = 4;
        for (uint32_t i = 0; i < kMessages; ++i) {
            if (i >= kWindow) {
                readerA_.waitFor(i - kWindow + 1);
                readerB_.waitFor(i - kWindow + 1);
            }
            server_->broadcastMessage(1, uint64_t(sequence_++), payload_.data(), payload_.size(), 0);
        }
        readerA.join();
        readerB.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }

private:
    std::unique_ptr<foxglove::ServerInterface> server_;
    std::unique_ptr<viewertest::RawWebSocketClient> a_, b_;
    viewerbench::ViewerReader readerA_{kFrameBytes, kReadBytes}, readerB_{kFrameBytes, kReadBytes};
    const std::vector<uint8_t> payload_ = std::vector<uint8_t>(kMessageSize, 0x42);
    uint64_t sequence_ = 0;
};

// Two loopback TCP connections for the whole run, warmed before any timing.
class RawSide {
public:
    RawSide() : frame_(kMessageSize + kFrameOverhead, 0x42) {
        // With TCP_NODELAY, as the server sets on its connections.
        for (int i = 0; i < 2; ++i) std::tie(clients_[i], servers_[i]) = benchsupport::tcpPair();
        seconds();  // a fresh connection starts with small windows
    }
    ~RawSide() {
        for (int i = 0; i < 2; ++i) {
            ::close(clients_[i]);
            ::close(servers_[i]);
        }
    }

    double seconds() {
        readerA_.reset();
        readerB_.reset();
        const auto begin = std::chrono::steady_clock::now();
        std::thread readerA([&] { readerA_.read(clients_[0], kMessages); });
        std::thread readerB([&] { readerB_.read(clients_[1], kMessages); });
        // One writer for both sockets, like the server's single network thread, sending the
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
        readerA.join();
        readerB.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }

private:
    const std::vector<char> frame_;
    viewerbench::ViewerReader readerA_{kFrameBytes, kReadBytes}, readerB_{kFrameBytes, kReadBytes};
    int clients_[2] = {-1, -1};
    int servers_[2] = {-1, -1};
};

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "bench_viewer_broadcast", 1);
    WebsocketSide websocket;
    RawSide raw;
    bench.throughput("viewer websocket broadcast, 1 MiB messages, 2 viewers", "raw loopback TCP, same bytes, 2 sockets",
                     [&] { return websocket.seconds(); }, [&] { return raw.seconds(); }, benchsupport::atLeast(0.6));
    bench.note("%u messages a round", kMessages);
    return bench.finish();
}
