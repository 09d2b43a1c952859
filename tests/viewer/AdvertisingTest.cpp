/*
 * Runs one server and one raw viewer over loopback and checks both what the advertising calls
 * return and the exact JSON the viewer receives. Texts are read in the order they were sent, so a
 * call that ought to send nothing is proven by the next text belonging to a later call.
 */
#include <gtest/gtest.h>

#include "RawWebSocketClient.hpp"
#include "ServerTestSupport.hpp"

using namespace viewertest;

namespace {
foxglove::ChannelWithoutId channel(const std::string& topic) {
    return {topic, "json", "S", "", std::nullopt};
}
foxglove::ServiceWithoutId service(const std::string& name, bool valid = true) {
    foxglove::ServiceWithoutId s{name, "T", std::nullopt, std::nullopt, std::string("req"), std::string("res")};
    // Without a request schema, and with `request` already unset, the service has no description
    // of its request and is refused.
    if (!valid) s.requestSchema.reset();
    return s;
}
}  // namespace

TEST(ViewerAdvertising, IdSequencesAndWithdrawalMessages) {
    LogRecorder log;
    auto server = foxglove::createServer("ads", log.callback(), {});
    server->start("127.0.0.1", 0);
    RawWebSocketClient viewer(server->getPort());
    viewer.skipGreeting();

    EXPECT_TRUE(server->advertiseChannels({}).empty());
    EXPECT_EQ(server->advertiseChannels({channel("/a"), channel("/b")}), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(server->advertiseChannels({channel("/c"), channel("/d")}), (std::vector<uint32_t>{3, 4}));
    // Id 3 is withdrawn, yet the next channel gets 5: ids are not reused.
    server->unadvertiseChannels({3, 3, 99});
    EXPECT_EQ(server->advertiseChannels({channel("/e")}), std::vector<uint32_t>{5});
    // These two reads take the advertisements of /a, /b and of /c, /d; the empty call sent none.
    viewer.readText();
    viewer.readText();
    EXPECT_EQ(viewer.readText(), R"({"channelIds":[3,3,99],"op":"unadvertise"})");  // every id passed
    viewer.readText();

    try {
        server->advertiseServices({service("first"), service("second", false)});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid service definition: Either `request` or `requestSchema` must be defined");
    }
    auto noResponse = service("third");
    noResponse.request = foxglove::ServiceRequestDefinition{};
    noResponse.responseSchema.reset();
    EXPECT_THROW(server->advertiseServices({noResponse}), std::runtime_error);
    // "first" took id 1 before "second" threw, and the refused services used up no id, so this one
    // gets 2.
    EXPECT_EQ(server->advertiseServices({service("fourth")}), std::vector<uint32_t>{2});
    EXPECT_EQ(viewer.readText(),
              R"({"op":"advertiseServices","services":[{"id":2,"name":"fourth","requestSchema":"req","responseSchema":"res","type":"T"}]})");
    server->unadvertiseServices({42});  // nothing registered: nothing sent
    // Id 1 was registered although its batch threw. Unlike channels, unknown and repeated ids are
    // left out of the message.
    server->unadvertiseServices({1, 42, 1});
    EXPECT_EQ(viewer.readText(), R"({"op":"unadvertiseServices","serviceIds":[1]})");

    server->sendStatus({foxglove::StatusSeverity::INFO, "hello", std::nullopt});
    server->sendStatus({foxglove::StatusSeverity::ERROR, "bad", std::string("s1")});
    server->removeStatus({});
    EXPECT_EQ(viewer.readText(), R"({"level":0,"message":"hello","op":"status"})");
    EXPECT_EQ(viewer.readText(), R"({"id":"s1","level":2,"message":"bad","op":"status"})");
    EXPECT_EQ(viewer.readText(), R"({"op":"removeStatus","statusIds":[]})");
    server->stop();
}
