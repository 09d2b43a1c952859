#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "RawWebSocketClient.hpp"
#include "ServerTestSupport.hpp"
#include "remote_connection/websocket/protocol/FrameCodec.hpp"

using namespace viewertest;
using namespace std::chrono_literals;

namespace {

// Large enough that the frames still wait on the connections, behind the viewers' small
// receive buffers, when the broadcasting call returns.
constexpr size_t kPayloadSize = 4 << 20;

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 131 + i / 251);
    return bytes;
}

class ViewerBroadcast : public ::testing::Test {
   protected:
    void SetUp() override {
        foxglove::ServerOptions options;
        options.priorityMessageLimits = {{0, 10}};
        server = foxglove::createServer("broadcast", log.callback(), options);
        foxglove::ServerHandlers handlers;
        handlers.onSubscribe = [this](uint32_t, foxglove::ClientHandle) { ++subscriptions; };
        handlers.onUnsubscribe = [](uint32_t, foxglove::ClientHandle) {};
        server->setHandlers(handlers);
        server->start("127.0.0.1", 0);
        server->advertiseChannels({{"/frames", "raw", "Frame", "", {}}});
    }
    void TearDown() override { server->stop(); }

    /// A viewer with a small receive buffer, subscribed to the channel under `subscriptionId`
    /// unless that is 0.
    std::unique_ptr<RawWebSocketClient> viewer(uint32_t subscriptionId) {
        auto client = std::make_unique<RawWebSocketClient>(server->getPort(), "foxglove.websocket.v1", 4096);
        client->skipGreeting();
        if (subscriptionId != 0) {
            const int before = subscriptions;
            client->sendText(R"({"op":"subscribe","subscriptions":[{"id":)" + std::to_string(subscriptionId) +
                             R"(,"channelId":1}]})");
            EXPECT_TRUE(eventually([&] { return subscriptions == before + 1; }));
        }
        return client;
    }

    LogRecorder log;
    std::unique_ptr<foxglove::ServerInterface> server;
    std::atomic<int> subscriptions{0};
};

}  // namespace

// One payload reaches every subscribed viewer under that viewer's own subscription id, whether
// the caller keeps its bytes (they are copied before the call returns, so the caller may reuse
// them at once) or hands them over (shared by the viewers' frames and let go once written).
TEST_F(ViewerBroadcast, EveryViewerGetsThePayloadUnderItsOwnSubscriptionId) {
    auto first = viewer(7);
    auto second = viewer(4000000000u);
    auto bystander = viewer(0);
    const auto original = pattern(kPayloadSize);

    std::vector<uint8_t> reused = original;
    server->broadcastMessage(1, 0x0102030405060708ull, reused.data(), reused.size(), 0);
    std::fill(reused.begin(), reused.end(), uint8_t(0));

    auto handedOver = std::make_shared<const std::vector<uint8_t>>(original);
    std::weak_ptr<const std::vector<uint8_t>> released = handedOver;
    server->broadcastSharedMessage(1, 9, {handedOver, handedOver->data(), handedOver->size()}, 0);
    handedOver.reset();

    for (const auto& [client, subscriptionId] : {std::pair{first.get(), 7u}, std::pair{second.get(), 4000000000u}}) {
        SCOPED_TRACE(subscriptionId);
        for (const uint64_t timestamp : {0x0102030405060708ull, 9ull}) {
            const auto frame = client->read(10s);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->opcode, 2);
            EXPECT_TRUE(frame->payload == foxglove::messageDataFrame(subscriptionId, timestamp, original.data(), original.size()))
                << "frame of " << frame->payload.size() << " bytes differs";
        }
    }
    EXPECT_FALSE(bystander->read(300ms));
    EXPECT_TRUE(eventually([&] { return released.expired(); }));
}

// A viewer's ping that arrives while a large frame is still being written is answered after the
// frame: the writes that hand the socket whole frames never let the pong in among its bytes.
TEST_F(ViewerBroadcast, PingDuringALargeFrameIsAnsweredAfterIt) {
    auto client = viewer(3);
    const auto payload = pattern(kPayloadSize);
    server->broadcastMessage(1, 5, payload.data(), payload.size(), 0);
    client->sendFrame(0x9, "probe");

    const auto frame = client->read(10s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, 2);
    EXPECT_TRUE(frame->payload == foxglove::messageDataFrame(3, 5, payload.data(), payload.size()))
        << "frame of " << frame->payload.size() << " bytes differs";
    const auto pong = client->read(10s);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 0xA);
    EXPECT_EQ(pong->payload, "probe");
}
