// tavk::RemoteConnection in process: lifecycle and failures, the viewer bundle server (checked
// with curl), topics with a stalled viewer, output topics, and teardown while everything waits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>
#include <cstring>
#include <fstream>
#include <sstream>

#include "RawWebSocketClient.hpp"
#include "RemoteTestMessages.hpp"
#include "ServerTestSupport.hpp"
#include "pipeline/PipelineImpl.hpp"
#include "remote_connection/ViewerHttpServer.hpp"
#include "remote_connection/websocket/flow/DropPolicy.hpp"
#include "support/LibraryLogCapture.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/node/host/PipelineStateMerge.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/remote_connection/RemoteConnection.hpp"
#include "tavk/utility/Resources.hpp"
#include "utility/media/MimeTypes.hpp"

using namespace tavk;
using namespace viewertest;
using namespace std::chrono_literals;

namespace {

/// A port that was free a moment ago (the socket is closed again).
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

/// A listening socket that holds a port for the test's duration.
struct HeldPort {
    int fd = -1;
    std::uint16_t port = 0;
    HeldPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(fd, 1);
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd); }
};

struct HttpReply {
    int status = 0;
    std::string contentType;
    std::string body;
};

/// GET with the curl program, an HTTP client that is not ours.
HttpReply curlGet(std::uint16_t port, const std::string& path) {
    char bodyFile[] = "/tmp/viewer-body-XXXXXX";
    const int fd = ::mkstemp(bodyFile);
    ::close(fd);
    const std::string command = "curl -s --noproxy '*' -o " + std::string(bodyFile) +
                                " -w '%{http_code} %{content_type}' 'http://127.0.0.1:" + std::to_string(port) + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run curl: install it with scripts/install-deps.sh");
    char line[512] = {};
    const auto got = std::fread(line, 1, sizeof(line) - 1, pipe);
    ::pclose(pipe);
    HttpReply reply;
    std::istringstream head(std::string(line, got));
    head >> reply.status >> reply.contentType;
    std::ifstream in(bodyFile, std::ios::binary);
    reply.body.assign(std::istreambuf_iterator<char>(in), {});
    std::remove(bodyFile);
    if (reply.status == 0) throw std::runtime_error("curl got no answer (is curl installed? scripts/install-deps.sh)");
    return reply;
}

std::string bundleFile(const std::string& path) {
    const auto file = Resources::getInstance().getEmbeddedVisualizer().getFile(path);
    if (!file) return {};
    return std::string(file->begin(), file->end());
}

void quietServices() {
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
}

/// Binary service call of the sub-protocol.
std::string serviceCall(std::uint32_t serviceId, std::uint32_t callId, const std::string& data) {
    std::string frame(1, '\x02');
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    u32(serviceId);
    u32(callId);
    u32(4);
    frame += "json" + data;
    return frame;
}

/// The data of the next service response (opcode 3), skipping other frames.
std::string serviceResponseData(RawWebSocketClient& client, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto frame = client.read(1s);
        if (!frame) continue;
        if (frame->opcode == 2 && static_cast<std::uint8_t>(frame->payload[0]) == 3) {
            std::uint32_t encodingLength = 0;
            std::memcpy(&encodingLength, frame->payload.data() + 9, 4);
            return frame->payload.substr(13 + encodingLength);
        }
        if (frame->opcode == 1 && frame->payload.find("serviceCallFailure") != std::string::npos) return frame->payload;
    }
    throw std::runtime_error("no service response");
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

/// Channel ids by topic from the advertisements the client reads.
std::map<std::string, std::uint32_t> readAdvertisements(RawWebSocketClient& client, std::size_t wanted) {
    std::map<std::string, std::uint32_t> channels;
    while (channels.size() < wanted) {
        const auto message = nlohmann::json::parse(client.readText(10s));
        if (message.at("op") != "advertise") continue;
        for (const auto& channel : message.at("channels")) channels[channel.at("topic")] = channel.at("id");
    }
    return channels;
}

}  // namespace

TEST(RemoteConnectionMime, TypesByExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"index/index.html", "text/html"},           {"a.htm", "text/html"},
        {"index/app.min.js", "application/javascript"}, {"s.css", "text/css"},
        {"i.png", "image/png"},                      {"i.jpg", "image/jpeg"},
        {"i.jpeg", "image/jpeg"},                    {"i.gif", "image/gif"},
        {"logo.svg", "image/svg+xml"},               {"m.json", "application/json"},
        {"t.txt", "text/plain"},                     {"favicon.ico", "application/octet-stream"},
        {"index/LICENSE", "application/octet-stream"}, {"INDEX.HTML", "application/octet-stream"},
        {"dir.v1/file", "application/octet-stream"}, {"", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(getMimeType(path), type) << path;
}

TEST(RemoteConnectionAdvice, LinesByHostAndPort) {
    std::ostringstream at8082;
    printViewerAdvice(at8082, "192.0.2.7", 8082);
    EXPECT_EQ(at8082.str(),
              "To connect to the VYRE visualizer use the following:\n"
              "If you are opening the visualizer locally, open http://localhost:8082 in your browser\n"
              "If you are using peripheral mode and viewing from another machine, open http://192.0.2.7:8082 in your browser\n"
              "If you are using vyreapp base image, open https://192.0.2.7:9000 in your browser\n");
    std::ostringstream at8080;
    printViewerAdvice(at8080, "127.0.0.1", 8080);
    EXPECT_EQ(at8080.str(),
              "To connect to the VYRE visualizer use the following:\n"
              "If you are opening the visualizer locally, open http://localhost:8080 in your browser\n"
              "If you are using peripheral mode and viewing from another machine, set the http port to 8082. "
              "Your current port setting is: 8080\n"
              "If you are using vyreapp base image, set the http port to 8082. Your current port setting is: 8080\n");
    EXPECT_EQ(viewerAdviceHost("0.0.0.0"), platform::getLocalIpAddress());
    EXPECT_EQ(viewerAdviceHost("127.0.0.1"), "127.0.0.1");
}

TEST(RemoteConnectionHttp, ServesTheBundleAndPrintsTheAdvice) {
    quietServices();
    const auto httpPort = freePort();
    testing::internal::CaptureStdout();
    RemoteConnection remote("127.0.0.1", 0, true, httpPort);
    const auto advice = testing::internal::GetCapturedStdout();
    EXPECT_NE(advice.find("open http://localhost:" + std::to_string(httpPort) + " in your browser\n"), std::string::npos)
        << advice;
    EXPECT_NE(advice.find("Your current port setting is: " + std::to_string(httpPort) + "\n"), std::string::npos);

    struct Case {
        std::string path, entry, type;
        int status;
    };
    const std::vector<Case> cases = {
        {"/", "index/index.html", "text/html", 200},
        {"/index.html", "index/index.html", "text/html", 200},
        {"/assets/main.js", "index/assets/main.js", "application/javascript", 200},
        {"/app.js", "index/app.js", "application/javascript", 200},
        {"/style.css", "index/style.css", "text/css", 200},
        {"/manifest.json", "index/manifest.json", "application/json", 200},
        {"/logo.svg", "index/logo.svg", "image/svg+xml", 200},
        {"/favicon.ico", "index/favicon.ico", "application/octet-stream", 200},
        {"/LICENSE", "index/LICENSE", "application/octet-stream", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto reply = curlGet(httpPort, c.path);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.contentType, c.type);
        const auto expected = bundleFile(c.entry);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(reply.body, expected);
    }
    for (const std::string path : {"/missing.html", "/INDEX.HTML", "/index/index.html"}) {
        const auto reply = curlGet(httpPort, path);
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.contentType, "text/plain") << path;
        EXPECT_EQ(reply.body, "File not found") << path;
    }
}

TEST(RemoteConnectionLifecycle, WithoutTheViewerNoHttpPortIsTouched) {
    quietServices();
    HeldPort taken;
    RemoteConnection remote("127.0.0.1", 0, false, taken.port);
    EXPECT_GT(remote.getWebsocketPort(), 0);
}

TEST(RemoteConnectionLifecycle, SecondObjectOnTheSameHttpPortThrowsAndReleasesItsWebsocketPort) {
    quietServices();
    LibraryLogCapture log;
    const auto httpPort = freePort();
    testing::internal::CaptureStdout();
    RemoteConnection first("127.0.0.1", 0, true, httpPort);
    testing::internal::GetCapturedStdout();
    const auto websocketPort = freePort();
    try {
        RemoteConnection second("127.0.0.1", websocketPort, true, httpPort);
        FAIL() << "the second server bound the same HTTP port";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to initialize http server");
    }
    EXPECT_TRUE(log.contains("Failed to bind the http server to port " + std::to_string(httpPort)));
    // The websocket server the failed constructor had started is gone: its port is free again.
    RemoteConnection third("127.0.0.1", websocketPort, false, 0);
    EXPECT_EQ(third.getWebsocketPort(), websocketPort);
    // The first one still serves.
    EXPECT_EQ(curlGet(httpPort, "/").status, 200);
}

TEST(RemoteConnectionLifecycle, WebsocketServerThatCannotStart) {
    quietServices();
    LibraryLogCapture log;
    try {
        RemoteConnection remote("256.0.0.1", 0, false, 0);
        FAIL() << "started on an invalid address";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to initialize websocket server");
    }
    EXPECT_TRUE(log.contains("Failed to start server: "));
}

TEST(RemoteConnectionTopics, NameThatIsNotUtf8IsRefused) {
    quietServices();
    RemoteConnection remote("127.0.0.1", 0, false, 0);
    EXPECT_THROW(remote.addTopic("bad\xff", "g"), std::invalid_argument);
    EXPECT_FALSE(remote.removeTopic("bad\xff"));
    // The connection goes on serving topics.
    auto queue = remote.addTopic("good", "g");
    queue->send(viewertest::detections(1));
    EXPECT_TRUE(remote.removeTopic("good"));
}

TEST(RemoteConnectionTopics, MessageOfAnotherSchemaIsSkippedAndLoggedOnce) {
    quietServices();
    LibraryLogCapture log;
    RemoteConnection remote("127.0.0.1", 0, false, 0);
    RawWebSocketClient client(remote.getWebsocketPort());
    client.skipGreeting();
    auto queue = remote.addTopic("mixed", "g");
    queue->send(viewertest::detections(1));
    const auto channels = readAdvertisements(client, 1);
    client.sendText(R"({"op":"subscribe","subscriptions":[{"id":9,"channelId":)" +
                    std::to_string(channels.at("mixed")) + "}]}");
    ASSERT_TRUE(eventually([&] { return log.contains("subscribed to"); }, 10s));
    queue->send(viewertest::nv12Frame(2));
    queue->send(viewertest::nv12Frame(3));
    queue->send(viewertest::detections(4));
    std::vector<std::int64_t> received;
    auto take = [&](const auto& frame) {
        if (frame->opcode != 2 || static_cast<std::uint8_t>(frame->payload[0]) != 1) return;
        const auto payload = frame->payload.substr(13);
        ImgDetections decoded;
        decoded.deserializeProto(std::vector<std::uint8_t>(payload.begin(), payload.end()));
        received.push_back(decoded.getSequenceNum());
    };
    // The detections come after the two skipped frames; then nothing more may follow. The first
    // message is published right after the channel is advertised, so a subscription that is
    // quicker than that publish gets it too.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((received.empty() || received.back() != 4) && std::chrono::steady_clock::now() < deadline)
        if (auto frame = client.read(1000ms)) take(frame);
    while (auto frame = client.read(1000ms)) take(frame);
    if (!received.empty() && received.front() == 1) received.erase(received.begin());
    EXPECT_EQ(received, std::vector<std::int64_t>{4});
    const std::string skipped = "Message of another schema than tavk.proto.img_detections.ImgDetections skipped on topic: mixed";
    ASSERT_TRUE(eventually([&] { return log.contains(skipped); }, 10s));
    const auto text = log.text();
    const auto at = text.find(skipped);
    EXPECT_EQ(text.find(skipped, at + 1), std::string::npos);
}

namespace {

// The drop warning clock stands still at the start of the epoch, so no warning ever joins the
// queued frames of the stalled viewer.
std::chrono::system_clock::time_point frozenClock() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1));
}

}  // namespace

TEST(RemoteConnectionTopics, StalledViewerKeepsThreeFramesThenTwoDetectionsMore) {
    quietServices();
    LibraryLogCapture log;
    foxglove::setDropWarningClock(&frozenClock);
    {
        RemoteConnection remote("127.0.0.1", 0, false, 0);
        RawWebSocketClient client(remote.getWebsocketPort(), "foxglove.websocket.v1", 4096);
        client.skipGreeting();
        auto frames = remote.addTopic("frames", "g", 256, true);
        auto detections = remote.addTopic("detections", "g", 64, true);
        frames->send(viewertest::nv12Frame(0, 640, 480));
        detections->send(viewertest::detections(0));
        const auto channels = readAdvertisements(client, 2);
        client.sendText(R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":)" +
                        std::to_string(channels.at("frames")) + R"(},{"id":2,"channelId":)" +
                        std::to_string(channels.at("detections")) + "}]}");
        ASSERT_TRUE(eventually([&] { return occurrences(log.text(), " subscribed to ") == 2; }, 10s));

        // Far more than the socket buffers hold: the viewer's queue is full of frames after this.
        for (int i = 1; i <= 120; ++i) frames->send(viewertest::nv12Frame(i, 640, 480));
        ASSERT_TRUE(eventually([&] { return frames->getSize() == 0; }, 30s));
        std::this_thread::sleep_for(300ms);
        for (int i = 1; i <= 10; ++i) detections->send(viewertest::detections(i));
        ASSERT_TRUE(eventually([&] { return detections->getSize() == 0; }, 30s));
        std::this_thread::sleep_for(300ms);

        int receivedFrames = 0;
        int receivedDetections = 0;
        while (auto frame = client.read(1500ms)) {
            if (frame->opcode != 2 || static_cast<std::uint8_t>(frame->payload[0]) != 1) continue;
            std::uint32_t subscription = 0;
            std::memcpy(&subscription, frame->payload.data() + 1, 4);
            (subscription == 1 ? receivedFrames : receivedDetections) += 1;
        }
        EXPECT_LT(receivedFrames, 121);
        EXPECT_GE(receivedFrames, 3);
        // With three frames waiting, detections (limit 5) still got two places.
        EXPECT_EQ(receivedDetections, 2);
    }
    foxglove::setDropWarningClock(nullptr);
}

namespace {

/// Sends an image every few milliseconds and records a failure of its sends.
class FrameSource : public NodeCRTP<node::ThreadedHostNode, FrameSource> {
public:
    static constexpr const char* NAME = "FrameSource";
    Output out{*this, {"out", "", {{DatatypeEnum::ImgFrame, true}}}};
    std::atomic<int> sent{0};
    std::atomic<bool> failed{false};
    std::string failure;

    void run() override {
        while (mainLoop()) {
            try {
                out.send(viewertest::nv12Frame(sent));
                ++sent;
            } catch (const std::exception& e) {
                failure = e.what();
                failed = true;
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
};

}  // namespace

TEST(RemoteConnectionTopics, RemovingAnOutputTopicLeavesTheNodeRunning) {
    quietServices();
    Pipeline pipeline;
    auto source = pipeline.create<FrameSource>();
    RemoteConnection remote("127.0.0.1", 0, false, 0);
    RawWebSocketClient client(remote.getWebsocketPort());
    client.skipGreeting();
    remote.addTopic("source", source->out, "nodes");
    pipeline.start();
    const auto channels = readAdvertisements(client, 1);
    ASSERT_TRUE(remote.removeTopic("source"));
    const auto unadvertise = nlohmann::json::parse(client.readText(10s));
    EXPECT_EQ(unadvertise.at("op"), "unadvertise");
    EXPECT_EQ(unadvertise.at("channelIds"), nlohmann::json::array({channels.at("source")}));
    const int before = source->sent;
    ASSERT_TRUE(eventually([&] { return source->sent > before + 20 || source->failed; }, 20s));
    EXPECT_FALSE(source->failed) << source->failure;
    pipeline.stop();
}

TEST(RemoteConnectionServices, PipelineStateThatNeverComesIsAnsweredWithAnError) {
    quietServices();
    Pipeline pipeline;
    auto merge = pipeline.create<node::PipelineStateMerge>();
    pipeline.enablePipelineDebugging(true);
    // A merge node with neither side enabled never answers; its queues replace the ones the
    // debugging set-up gives the pipeline.
    auto stateOut = merge->out.createOutputQueue(1, false);
    auto stateRequest = merge->request.createInputQueue(16, false);
    pipeline.build();
    pipeline.impl()->setPipelineStateQueues(stateOut, stateRequest, nullptr, nullptr);
    pipeline.start();
    RemoteConnection remote("127.0.0.1", 0, false, 0);
    remote.setPipelineStateTimeout(300ms);
    RawWebSocketClient client(remote.getWebsocketPort());
    client.skipGreeting();
    remote.registerPipeline(pipeline);
    client.sendBinary(serviceCall(6, 1, "{}"));
    const auto reply = serviceResponseData(client);
    EXPECT_EQ(reply.rfind(R"({"error": "No pipeline state answered the request within 300 ms)", 0), 0u) << reply;
    // The handler worker is free again: other services answer.
    client.sendBinary(serviceCall(2, 2, "{}"));
    EXPECT_EQ(serviceResponseData(client), "{}");
    pipeline.stop();
}

TEST(RemoteConnectionServices, UnbuiltPipelineAdvertisesNothing) {
    quietServices();
    Pipeline pipeline;
    pipeline.create<FrameSource>();
    RemoteConnection remote("127.0.0.1", 0, false, 0);
    try {
        remote.registerPipeline(pipeline);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Pipeline is not built. Call Pipeline::build first!");
    }
    RawWebSocketClient client(remote.getWebsocketPort());
    client.readText();
    client.readText();
    const auto services = nlohmann::json::parse(client.readText());
    EXPECT_EQ(services.at("services").size(), 3u);
    // The next service still gets id 4.
    remote.registerService("next", [](const nlohmann::json& j) { return j; });
    const auto advertised = nlohmann::json::parse(client.readText());
    EXPECT_EQ(advertised.at("services").at(0).at("id"), 4);
}

TEST(RemoteConnectionLifecycle, DestructionWhileTopicsWaitViewersAreConnectedAndWaitKeyWaits) {
    quietServices();
    auto remote = std::make_unique<RemoteConnection>("127.0.0.1", 0, false, 0);
    auto silent = remote->addTopic("silent", "g");
    auto busy = remote->addTopic("busy", "g", 4, false);
    busy->send(viewertest::nv12Frame(1));
    // The viewer's greeting may already advertise "busy": its advertisements are read with it.
    RawWebSocketClient viewer(remote->getWebsocketPort());
    RawWebSocketClient stalled(remote->getWebsocketPort(), "foxglove.websocket.v1", 4096);
    stalled.skipGreeting();
    const auto channels = readAdvertisements(viewer, 1);
    const std::string subscribe = R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":)" +
                                  std::to_string(channels.at("busy")) + "}]}";
    viewer.sendText(subscribe);
    stalled.sendText(subscribe);
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (int i = 0; feeding; ++i) {
            try {
                busy->send(viewertest::nv12Frame(i, 320, 240));
            } catch (const MessageQueue::QueueException&) {
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    auto* connection = remote.get();
    auto key = std::async(std::launch::async, [connection] { return connection->waitKey(0); });
    std::this_thread::sleep_for(200ms);
    remote.reset();
    EXPECT_EQ(key.get(), -1);
    feeding = false;
    feeder.join();
    EXPECT_TRUE(silent->isClosed());
}

namespace {

/// Outputs of several message kinds; it sends nothing.
class KindsSource : public NodeCRTP<node::ThreadedHostNode, KindsSource> {
public:
    static constexpr const char* NAME = "KindsSource";
    Output tracklets{*this, {"tracklets", "", {{DatatypeEnum::Tracklets, false}}}};
    Output info{*this, {"info", "", {{DatatypeEnum::SystemInformation, false}, {DatatypeEnum::IMUData, false}}}};
    Output anything{*this, {"anything", "", {{DatatypeEnum::Buffer, true}}}};
    Output map{*this, {"map", "", {{DatatypeEnum::Map2D, false}}}};
    void run() override {}
};

}  // namespace

// An output whose messages the viewer cannot show is refused when it is added, not logged
// once the pipeline runs.
TEST(RemoteConnectionTopics, AnOutputThatCannotBePublishedIsRefusedAtAddTopic) {
    quietServices();
    Pipeline pipeline;
    auto source = pipeline.create<KindsSource>();
    RemoteConnection remote("127.0.0.1", 0, false, 0);
    try {
        remote.addTopic("tracks", source->tracklets, "g");
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "Topic 'tracks': output 'tracklets' of node KindsSource sends no message the viewer can show; a "
                     "topic publishes ImgFrame, EncodedFrame, SegmentationMask, NNData, ImgDetections, "
                     "SpatialImgDetections, IMUData, PointCloudData, RGBDData or ImgAnnotations");
    }
    EXPECT_FALSE(remote.removeTopic("tracks"));
    EXPECT_THROW(remote.addTopic("map", source->map, "g"), std::invalid_argument);
    // One publishable kind among several, any kind, and a kind shown through its visualization.
    EXPECT_NO_THROW(remote.addTopic("info", source->info, "g"));
    EXPECT_NO_THROW(remote.addTopic("anything", source->anything, "g"));
    EXPECT_NO_THROW(remote.addTopic("map as annotations", source->map, "g", true));
}
