#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "RawWebSocketClient.hpp"
#include "ServerTestSupport.hpp"
#include "remote_connection/websocket/flow/DropPolicy.hpp"

using namespace viewertest;
using namespace std::chrono_literals;

namespace {

// The drop-warning clock, moved by the tests only forward.
std::atomic<int64_t> fakeNowMs{1'000'000'000'000};
std::chrono::system_clock::time_point fakeNow() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(fakeNowMs.load()));
}

class ViewerDropping : public ::testing::Test {
   protected:
    void SetUp() override {
        foxglove::setDropWarningClock(&fakeNow);
        fakeNowMs += 3600 * 1000;  // far from any warning of an earlier test
    }
    void TearDown() override {
        if (server) server->stop();
        foxglove::setDropWarningClock(nullptr);
    }

    void startServer(foxglove::ServerOptions options) {
        server = foxglove::createServer("dropping", log.callback(), options);
        foxglove::ServerHandlers handlers;
        handlers.onSubscribe = [this](uint32_t, foxglove::ClientHandle) { ++subscriptions; };
        handlers.onUnsubscribe = [](uint32_t, foxglove::ClientHandle) {};
        server->setHandlers(handlers);
        server->start("127.0.0.1", 0);
        server->advertiseChannels({{"/images", "raw", "Image", "", {}}});
    }

    /// A subscribed client with a tiny receive buffer that then stops reading.
    std::unique_ptr<RawWebSocketClient> stalledSubscriber(uint32_t subscriptionId) {
        auto client = std::make_unique<RawWebSocketClient>(server->getPort(), "foxglove.websocket.v1", 4096);
        client->skipGreeting();
        const int before = subscriptions;
        client->sendText(R"({"op":"subscribe","subscriptions":[{"id":)" + std::to_string(subscriptionId) + R"(,"channelId":1}]})");
        EXPECT_TRUE(eventually([&] { return subscriptions == before + 1; }));
        return client;
    }

    void broadcast(int count, size_t size = 64 * 1024) {
        const std::vector<uint8_t> payload(size, 0x5A);
        for (int i = 0; i < count; ++i) server->broadcastMessage(1, uint64_t(i), payload.data(), payload.size(), 0);
    }

    /// Reads what the client got until the line is quiet: message frames and drop warnings.
    std::pair<int, int> drain(RawWebSocketClient& client) {
        int messages = 0, warnings = 0;
        while (auto frame = client.read(700ms)) {
            if (frame->opcode == 2 && uint8_t(frame->payload[0]) == 1) ++messages;
            if (frame->opcode == 1) {
                EXPECT_EQ(frame->payload, R"({"level":1,"message":"Message dropped, priority level: 0","op":"status"})");
                ++warnings;
            }
        }
        return {messages, warnings};
    }

    LogRecorder log;
    std::unique_ptr<foxglove::ServerInterface> server;
    std::atomic<int> subscriptions{0};
};

}  // namespace

TEST_F(ViewerDropping, StalledViewerKeepsAtMostTheQueuedFrameLimit) {
    for (const uint8_t policy : {uint8_t(1), uint8_t(0)}) {
        SCOPED_TRACE(int(policy));
        foxglove::ServerOptions options;
        options.droppingPolicy = policy;
        options.priorityMessageLimits = {{0, 3}};
        options.priorityByteLimits = {{0, 3 * (64 * 1024 + 13) + 1}};  // room for three frames, not four
        startServer(options);
        auto stalled = stalledSubscriber(7);
        constexpr int kSent = 150;  // ~10 MB: far beyond what the socket buffers hold
        broadcast(kSent);
        const auto [messages, warnings] = drain(*stalled);
        EXPECT_GE(messages, 3);  // the queued frames at least
        EXPECT_LT(messages, kSent);  // the rest was dropped for this viewer only
        EXPECT_LE(warnings, 1);      // the warning clock did not move
        server->stop();
        server.reset();
    }
}

TEST_F(ViewerDropping, OneWarningPerTwoAndAHalfSecondsForAllViewers) {
    foxglove::ServerOptions options;
    options.priorityMessageLimits = {{0, 3}};
    startServer(options);
    auto first = stalledSubscriber(1);
    auto second = stalledSubscriber(2);
    const std::string warning = ": Message dropped, priority level: 0";

    broadcast(150);  // both viewers over their limit; the clock stands still
    const auto afterFill = log.count(warning);
    EXPECT_LE(afterFill, 1u);  // at most the one that ends an earlier period

    // Ten frames at each step: more than a queue holds even if the network thread has just
    // taken the queued frames to write them.
    fakeNowMs += 2500;
    broadcast(10);
    EXPECT_EQ(log.count(warning), afterFill);
    fakeNowMs += 1;  // 2.501 s after the last warning or the first drop
    broadcast(10);
    EXPECT_EQ(log.count(warning), afterFill + 1);  // one warning, for one viewer
    for (const auto& line : log.lines()) {
        if (line.text.find(warning) != std::string::npos) {
            EXPECT_EQ(line.level, foxglove::WebSocketLogLevel::Warn);
            EXPECT_EQ(line.text.rfind("127.0.0.1:", 0), 0u);
        }
    }
    const auto [firstMessages, firstWarnings] = drain(*first);
    const auto [secondMessages, secondWarnings] = drain(*second);
    EXPECT_EQ(size_t(firstWarnings + secondWarnings), afterFill + 1);
    EXPECT_LT(firstMessages, 156);
    EXPECT_LT(secondMessages, 156);
}

TEST_F(ViewerDropping, PriorityWithoutALimitFailsOnceAViewerIsConnected) {
    startServer({});
    const uint8_t byte = 1;
    EXPECT_NO_THROW(server->broadcastMessage(1, 0, &byte, 1, 9));  // nobody connected
    auto viewer = std::make_unique<RawWebSocketClient>(server->getPort());
    viewer->skipGreeting();
    ASSERT_TRUE(eventually([&] { return log.count("connected via") == 1; }));
    EXPECT_THROW(server->broadcastMessage(1, 0, &byte, 1, 9), std::out_of_range);
}
