// Per-client state kept by the server: subscriptions, parameter watches and connection-graph
// subscribers, seen through raw viewers.

#include <gtest/gtest.h>

#include <condition_variable>
#include <nlohmann/json.hpp>

#include "RawWebSocketClient.hpp"
#include "ServerTestSupport.hpp"

using namespace viewertest;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Starts a server whose handlers write each call as a line into `calls`, so a test can compare
// which client requests reached the owner and in what order. Handlers run off the test thread,
// hence the mutex around `calls` and the gate. Tests call start() first, because viewer() needs
// the server's port.
class ViewerClientState : public ::testing::Test {
   protected:
    void start(std::vector<std::string> capabilities) {
        foxglove::ServerOptions options;
        options.capabilities = std::move(capabilities);
        server = foxglove::createServer("state", log.callback(), options);
        foxglove::ServerHandlers h;
        // Waits at the gate before recording, which lets a test hold up the server's worker. With
        // the gate open, as it is by default, the wait returns at once.
        h.onSubscribe = [this](uint32_t channel, foxglove::ClientHandle) {
            std::unique_lock lock(mutex);
            gateCv.wait(lock, [this] { return gateOpen; });
            calls.push_back("subscribe " + std::to_string(channel));
        };
        h.onUnsubscribe = [this](uint32_t channel, foxglove::ClientHandle) { record("unsubscribe " + std::to_string(channel)); };
        h.onParameterSubscription = [this](const std::vector<std::string>& names, foxglove::ParameterWatchAction action,
                                           foxglove::ClientHandle) {
            // Sorted so that the expected lines do not depend on the order in which the server
            // passes the names.
            auto sorted = names;
            std::sort(sorted.begin(), sorted.end());
            std::string line = action == foxglove::ParameterWatchAction::SUBSCRIBE ? "watch" : "unwatch";
            for (const auto& n : sorted) line += " " + n;
            record(line);
        };
        h.onGraphSubscription = [this](bool subscribe) {
            record(subscribe ? "graph on" : "graph off");
            // Recorded after the update returns, so "graph updated" also proves that the call from
            // inside the handler came back.
            if (!subscribe) {
                // The owner may update the graph from inside the handler.
                server->updateConnectionGraph({{"/t", {"p9"}}}, {}, {});
                record("graph updated");
            }
        };
        server->setHandlers(h);
        server->start("127.0.0.1", 0);
    }
    void TearDown() override {
        // Opened before stopping: a subscribe handler still waiting at the gate would otherwise
        // never return, for instance after a failed ASSERT left it closed.
        openGate();
        if (server) server->stop();
    }

    void record(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    // Empties the list as it returns it, so each check sees the calls made since the previous one.
    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    // Leaves the list untouched, which makes it fit for polling before takeCalls().
    size_t callCount() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    void openGate() {
        {
            std::lock_guard lock(mutex);
            gateOpen = true;
        }
        gateCv.notify_all();
    }
    std::unique_ptr<RawWebSocketClient> viewer() {
        auto client = std::make_unique<RawWebSocketClient>(server->getPort());
        client->skipGreeting();
        return client;
    }
    /// Sends a frame and waits until the single worker has handled it (a probe answered after it).
    void roundTrip(RawWebSocketClient& client, const std::string& frame) {
        client.sendText(frame);
        // The probe unsubscribes an id that no test uses. Its "did not exist" reply marks the end
        // of the frame's handling, and texts that arrive before it are kept in `replies`.
        client.sendText(R"({"op":"unsubscribe","subscriptionIds":[4000000000]})");
        while (true) {
            const auto text = client.readText();
            if (text.find("4000000000 did not exist") != std::string::npos) return;
            replies.push_back(text);
        }
    }

    // Declared before `server` and so destroyed after it, because the server was given this
    // recorder's callback.
    LogRecorder log;
    std::unique_ptr<foxglove::ServerInterface> server;
    std::mutex mutex;
    std::condition_variable gateCv;
    bool gateOpen = true;
    std::vector<std::string> calls;
    // Grows over successive round trips, whichever client they used, until a test clears it.
    std::vector<std::string> replies;
};

}  // namespace

TEST_F(ViewerClientState, SubscriptionIdsAreCheckedAgainstTheLiveTableAndRefusedWhenTheyWrap) {
    start({});
    server->advertiseChannels({{"/a", "json", "A", "", {}}, {"/b", "json", "B", "", {}}});
    auto client = viewer();
    // Both entries use id 5 within one message. The first is accepted and the second refused, so
    // the check must see entries added earlier in the same message.
    roundTrip(*client, R"({"op":"subscribe","subscriptions":[{"id":5,"channelId":1},{"id":5,"channelId":2}]})");
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"subscribe 1"});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], R"({"level":2,"message":"Client subscription id 5 was already used; ignoring subscription","op":"status"})");

    replies.clear();
    // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits; 3.9 would be cut to 3. Both would
    // then be unused, valid ids, so the refusal has to come before any conversion.
    roundTrip(*client, R"({"op":"subscribe","subscriptions":[{"id":4294967297,"channelId":2}]})");
    roundTrip(*client, R"({"op":"subscribe","subscriptions":[{"id":3.9,"channelId":2}]})");
    EXPECT_TRUE(takeCalls().empty());
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(json::parse(replies[0]).at("message"), "Invalid id 4294967297: ids are unsigned 32-bit integers (op: subscribe)");
    EXPECT_EQ(json::parse(replies[1]).at("message"), "Invalid id 3.9: ids are unsigned 32-bit integers (op: subscribe)");
}

TEST_F(ViewerClientState, ParameterWatchesAcrossThreeViewers) {
    start({"parametersSubscribe"});
    auto a = viewer();
    auto b = viewer();
    auto c = viewer();
    roundTrip(*a, R"({"op":"subscribeParameterUpdates","parameterNames":["a","b"]})");
    roundTrip(*b, R"({"op":"subscribeParameterUpdates","parameterNames":["a"]})");
    roundTrip(*c, R"({"op":"subscribeParameterUpdates","parameterNames":["a","c","c"]})");
    // The handler hears of a name when it gains its first watcher. b's "a" is already watched by a
    // and causes no call; c adds just "c", reported once although listed twice.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"watch a b", "watch c"}));

    roundTrip(*a, R"({"op":"unsubscribeParameterUpdates","parameterNames":["a","never"]})");
    // "a" is still watched by b and c, so it is not reported. "never" has no watcher left, and is
    // reported although it had none before.
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"unwatch never"});
    EXPECT_EQ(log.count("Unsubscribing from parameter 'never'."), 1u);

    // Updates are filtered by viewer: a has given up "a" and gets just "b", while b gets just "a".
    server->broadcastParameterUpdates({foxglove::Parameter("a", int64_t(1)), foxglove::Parameter("b", true)});
    EXPECT_EQ(a->readText(), R"({"op":"parameterValues","parameters":[{"name":"b","value":true}]})");
    EXPECT_EQ(b->readText(), R"({"op":"parameterValues","parameters":[{"name":"a","value":1}]})");

    b.reset();  // c still watches "a"
    ASSERT_TRUE(eventually([&] { return log.count(" disconnected") == 1; }));
    EXPECT_TRUE(takeCalls().empty());
    c.reset();
    ASSERT_TRUE(eventually([&] { return callCount() == 1; }));
    // c was the last watcher of both names. "b" is missing here because viewer a still watches it.
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"unwatch a c"});
}

TEST_F(ViewerClientState, ConnectionGraphSubscribersAcrossThreeViewers) {
    start({"connectionGraph"});
    // Set before anyone subscribes, so the first text each viewer gets must be the whole current
    // graph.
    server->updateConnectionGraph({{"/cam", {"n1"}}}, {}, {{"svc", {"n2"}}});
    auto a = viewer();
    auto b = viewer();
    auto c = viewer();
    for (auto* v : {a.get(), b.get(), c.get()}) {
        v->sendText(R"({"op":"subscribeConnectionGraph"})");
        EXPECT_EQ(v->readText(), R"({"advertisedServices":[{"name":"svc","providerIds":["n2"]}],"op":"connectionGraphUpdate",)"
                                 R"("publishedTopics":[{"name":"/cam","publisherIds":["n1"]}],"removedServices":[],"removedTopics":[],"subscribedTopics":[]})");
    }
    // Three viewers subscribed, but the handler runs just for the change from none to one.
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"graph on"});

    // Subscribers are sent the difference: the unchanged /cam is not repeated, and the missing svc
    // appears under removedServices.
    server->updateConnectionGraph({{"/cam", {"n1"}}}, {}, {});
    for (auto* v : {a.get(), b.get(), c.get()}) {
        EXPECT_EQ(v->readText(), R"({"advertisedServices":[],"op":"connectionGraphUpdate","publishedTopics":[],"removedServices":["svc"],"removedTopics":[],"subscribedTopics":[]})");
    }
    roundTrip(*c, R"({"op":"unsubscribeConnectionGraph"})");
    // The first unsubscribe gets no reply; this second one finds no subscription and gives the
    // single error expected below.
    roundTrip(*c, R"({"op":"unsubscribeConnectionGraph"})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], R"({"level":2,"message":"Client was not subscribed to connection graph updates","op":"status"})");
    a.reset();
    ASSERT_TRUE(eventually([&] { return log.count(" disconnected") == 1; }));
    // b is still subscribed, so the owner must not be told that the graph is unwatched.
    EXPECT_TRUE(takeCalls().empty());

    // The last subscriber leaves by disconnecting; its handler updates the graph without a deadlock.
    b.reset();
    // Waits for two calls because the handler records once before and once after its graph update.
    ASSERT_TRUE(eventually([&] { return callCount() == 2; }));
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"graph off", "graph updated"}));

    // And by unsubscribing.
    auto d = viewer();
    roundTrip(*d, R"({"op":"subscribeConnectionGraph"})");
    roundTrip(*d, R"({"op":"unsubscribeConnectionGraph"})");
    // The count had fallen to zero, so this viewer switches the graph on again and, being alone,
    // off again.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"graph on", "graph off", "graph updated"}));
}

TEST_F(ViewerClientState, GraphSubscriptionOfAViewerThatLeftIsNotCounted) {
    start({"connectionGraph"});
    server->advertiseChannels({{"/a", "json", "A", "", {}}});
    auto busy = viewer();
    auto leaving = viewer();
    // Closed before the subscribe request is sent, so the handler is sure to find it shut.
    gateOpen = false;  // the single worker blocks in the subscribe handler
    busy->sendText(R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":1}]})");
    leaving->sendText(R"({"op":"subscribeConnectionGraph"})");
    leaving.reset();
    // The disconnect is logged while the worker is still held, so the graph request is handled
    // after its viewer has gone.
    ASSERT_TRUE(eventually([&] { return log.count(" disconnected") == 1; }));
    openGate();
    ASSERT_TRUE(eventually([&] { return callCount() == 1; }));
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"subscribe 1"});

    auto next = viewer();
    roundTrip(*next, R"({"op":"subscribeConnectionGraph"})");
    // Had the departed viewer been counted, this one would be the second subscriber and "graph on"
    // would not appear. Its round trip also passes through the same worker, so a late call for the
    // departed viewer would show up here.
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"graph on"});
}
