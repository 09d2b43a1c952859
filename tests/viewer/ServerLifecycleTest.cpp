/*
 * Drives a real server on the loopback interface through raw websocket clients and checks what it
 * sends, throws and logs. Most expectations count log fragments in a LogRecorder, so the log texts
 * are part of what these tests pin down. Events that happen on server threads are awaited with
 * eventually() before they are counted. One test exercises the work queue alone, without a server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "RawWebSocketClient.hpp"
#include "ServerTestSupport.hpp"
#include "remote_connection/websocket/flow/WorkQueue.hpp"

using namespace viewertest;
using namespace std::chrono_literals;

namespace {
// The callback points into the recorder, so the log must outlive the server. The tests declare it
// first, which makes it the last to be destroyed.
std::unique_ptr<foxglove::ServerInterface> plainServer(LogRecorder& log, foxglove::ServerOptions options = {}) {
    return foxglove::createServer("lifecycle", log.callback(), options);
}
}  // namespace

TEST(ViewerServerLifecycle, PortZeroDoubleStartUsedPortAndPortBeforeStart) {
    LogRecorder log;
    auto server = plainServer(log);
    EXPECT_EQ(log.count("Server running without TLS"), 1u);
    try {
        server->getPort();
        FAIL() << "getPort before start must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Server not listening on any port. Has it been started before?");
    }
    // Port 0 lets the system pick a free port, so test runs side by side do not collide; the real
    // number has to be read back with getPort().
    server->start("127.0.0.1", 0);
    const auto port = server->getPort();
    EXPECT_NE(port, 0);
    EXPECT_EQ(log.count("WebSocket server listening at ws://127.0.0.1:" + std::to_string(port)), 1u);

    try {
        server->start("127.0.0.1", 0);
        FAIL() << "second start must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Server already started");
    }
    EXPECT_EQ(server->getPort(), port);  // the first start keeps running

    // A recorder of its own keeps the second server's lines out of the counts taken on the first
    // log.
    LogRecorder otherLog;
    auto other = plainServer(otherLog);
    try {
        other->start("127.0.0.1", port);
        FAIL() << "a used port must fail";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 is a starts-with check. The tail is left open because it carries
        // the reason for the failure.
        EXPECT_EQ(std::string(e.what()).rfind("Failed to listen on port " + std::to_string(port) + ": ", 0), 0u) << e.what();
    }
    // A successful upgrade shows that neither the second start nor the rival server disturbed the
    // running one.
    RawWebSocketClient client(port);
    EXPECT_TRUE(client.upgraded());
    server->stop();
    server->stop();  // a second stop does nothing
    EXPECT_EQ(log.count("Stopping WebSocket server"), 1u);
}

TEST(ViewerServerLifecycle, DestroyingAStartedServerStopsIt) {
    LogRecorder log;
    {
        auto server = plainServer(log);
        server->start("127.0.0.1", 0);
        RawWebSocketClient client(server->getPort());
        client.skipGreeting();
    }  // no stop: the destructor must stop and join instead of terminating the process
    // The recorder lives outside the block, so lines logged during destruction can still be
    // counted here.
    EXPECT_EQ(log.count("WebSocket server run loop terminated"), 1u);
}

TEST(ViewerServerLifecycle, StopReturnsSoonWhenAClientNeverAnswersTheClose) {
    LogRecorder log;
    auto server = plainServer(log);
    server->start("127.0.0.1", 0);
    RawWebSocketClient silent(server->getPort());
    RawWebSocketClient polite(server->getPort());
    silent.skipGreeting();
    polite.skipGreeting();
    // Both connections must be registered before the stop, or the count of 2 in the closing line
    // below would depend on timing.
    ASSERT_TRUE(eventually([&] { return log.count("connected via /viewer?x=1") == 2; }));

    std::atomic<bool> stopped{false};
    // stop() blocks this thread while it waits for the clients, so the polite answer has to come
    // from another one.
    std::thread answering([&] {
        // The polite client answers the close frame; the silent one never reads.
        while (!stopped) {
            // The short read timeout lets the loop look at the stopped flag again; opcode 8 is a
            // close frame.
            if (auto frame = polite.read(50ms); frame && frame->opcode == 8) {
                // The close code is big-endian: 0x03 * 256 + 0xE9 = 1001. The cast matters because
                // a signed char holding 0xE9 would compare as negative. The reason text starts at
                // byte 2.
                EXPECT_EQ(uint8_t(frame->payload[0]), 0x03);  // 1001 going away
                EXPECT_EQ(uint8_t(frame->payload[1]), 0xE9);
                EXPECT_EQ(frame->payload.substr(2), "server shutdown");
                polite.sendFrame(8, frame->payload);
                break;
            }
        }
    });
    const auto begin = std::chrono::steady_clock::now();
    server->stop();
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    // Set before the join, otherwise the thread would loop forever if no close frame had arrived.
    stopped = true;
    answering.join();
    EXPECT_LT(elapsed, 2500ms);
    EXPECT_EQ(log.count("Closing 2 client connection(s)"), 1u);
    EXPECT_EQ(log.count("Failed to close all connections, forcefully stopping"), 1u);
    EXPECT_EQ(log.count("Terminating connection to "), 2u);
    EXPECT_EQ(log.count("All WebSocket connections closed"), 1u);
}

TEST(ViewerServerLifecycle, SubprotocolIsRequiredAndSelected) {
    LogRecorder log;
    auto server = plainServer(log);
    server->start("127.0.0.1", 0);
    RawWebSocketClient refused(server->getPort(), "");
    EXPECT_EQ(refused.responseHead().rfind("HTTP/1.1 400", 0), 0u) << refused.responseHead();
    RawWebSocketClient other(server->getPort(), "other.v1");
    EXPECT_EQ(other.responseHead().rfind("HTTP/1.1 400", 0), 0u);
    EXPECT_TRUE(eventually([&] { return log.count("which did not declare support for subprotocol foxglove.websocket.v1") == 2; }));

    // The supported name comes second, so the server has to search the whole offered list and
    // answer with the match alone.
    RawWebSocketClient accepted(server->getPort(), "other.v1, foxglove.websocket.v1");
    ASSERT_TRUE(accepted.upgraded());
    EXPECT_NE(accepted.responseHead().find("Sec-WebSocket-Protocol: foxglove.websocket.v1\r\n"), std::string::npos);
    // Whole strings are compared, so key order, empty lists and the order of the three greeting
    // messages are all fixed here.
    EXPECT_EQ(accepted.readText(), R"({"capabilities":[],"metadata":{},"name":"lifecycle","op":"serverInfo","sessionId":"","supportedEncodings":[]})");
    EXPECT_EQ(accepted.readText(), R"({"channels":[],"op":"advertise"})");
    EXPECT_EQ(accepted.readText(), R"({"op":"advertiseServices","services":[]})");
    server->stop();
}

TEST(ViewerServerLifecycle, AThrowingTaskSparesItsWorker) {
    LogRecorder log;
    std::atomic<int> ran{0};
    {
        foxglove::WorkQueue queue(log.callback(), 1);
        queue.addCallback([] { throw std::runtime_error(": boom"); });
        // An int is not a std::exception, so this task needs a catch-all handler and leaves no
        // message text to log.
        queue.addCallback([] { throw 42; });
        // Counts up only if the worker is still alive after both throws.
        queue.addCallback([&] { ++ran; });
        EXPECT_TRUE(eventually([&] { return ran == 1; }));
    }
    EXPECT_EQ(log.count("Caught unhandled exception in calback_queue: boom"), 1u);
    // The shorter fragment also matches the boom line, hence 2.
    EXPECT_EQ(log.count("Caught unhandled exception in calback_queue"), 2u);
}

TEST(ViewerServerLifecycle, ChannelThatCannotBeWrittenAsJsonIsRefusedBeforeRegistering) {
    LogRecorder log;
    auto server = plainServer(log);
    server->start("127.0.0.1", 0);
    // The byte 0xFF never occurs in valid UTF-8, so the topic cannot be serialized. The escape
    // ends at the t because that is not a hex digit.
    foxglove::ChannelWithoutId bad{"bad\xFFtopic", "json", "s", "{}", {}};
    foxglove::ChannelWithoutId good{"good", "json", "s", "{}", {}};
    // The good channel comes first, so registering one by one would leave it behind when the bad
    // one throws.
    EXPECT_THROW(server->advertiseChannels({good, bad}), std::invalid_argument);
    // Id 1 shows that the refused call used up no id.
    EXPECT_EQ(server->advertiseChannels({good}), std::vector<uint32_t>{1});
    RawWebSocketClient viewer(server->getPort());
    // Skips the serverInfo greeting; the channel list comes next.
    viewer.readText();
    EXPECT_EQ(viewer.readText(), R"({"channels":[{"encoding":"json","id":1,"schema":"{}","schemaName":"s","topic":"good"}],"op":"advertise"})");
    server->stop();
}
