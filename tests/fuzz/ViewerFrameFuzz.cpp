// Frames a viewer sends to the websocket server: JSON operations (text) and binary client
// messages and service calls, through a real connection on loopback. Two servers take them:
// the remote connection as applications run it (its services), and a bare server with every
// capability and handler, so each operation reaches its handling.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzHarness.hpp"
#include "remote_connection/websocket/server/ServerInterface.hpp"
#include "tavk/remote_connection/RemoteConnection.hpp"
#include "viewer/RawWebSocketClient.hpp"

namespace {

using fuzz::Bytes;
using nlohmann::json;

// Service id and call id of the probe that marks the end of an input's frames: the single
// worker answers it (a failure: no such service) only after handling every frame before it.
constexpr std::uint32_t PROBE_SERVICE = 0xFFFFFFF0u;
constexpr std::uint32_t PROBE_CALL = 0xFFFFFFF1u;

struct FullServer {
    std::unique_ptr<foxglove::ServerInterface> server;

    FullServer() {
        foxglove::ServerOptions options;
        options.capabilities = {"clientPublish", "parameters", "parametersSubscribe", "services", "connectionGraph", "assets", "time"};
        options.supportedEncodings = {"json", "protobuf"};
        options.metadata = {{"device", "VYRE-4"}};
        options.clientTopicPatterns = {std::regex(".*")};
        server = foxglove::createServer("fuzz", [](foxglove::WebSocketLogLevel, const char*) {}, options);
        auto* s = server.get();
        foxglove::ServerHandlers h;
        h.onSubscribe = [](uint32_t, foxglove::ClientHandle) {};
        h.onUnsubscribe = [](uint32_t, foxglove::ClientHandle) {};
        h.onClientAdvertise = [](const foxglove::ClientChannel&, foxglove::ClientHandle) {};
        h.onClientUnadvertise = [](uint32_t, foxglove::ClientHandle) {};
        h.onClientMessage = [](const foxglove::ClientDataFrame& frame, foxglove::ClientHandle) {
            if (frame.data.size() != frame.dataLength) __builtin_trap();
        };
        h.onParameterRequest = [s](const std::vector<std::string>& names, const std::optional<std::string>& id,
                                   foxglove::ClientHandle client) {
            std::vector<foxglove::Parameter> values;
            for (const auto& name : names) values.emplace_back(name, foxglove::ParameterValue(std::int64_t{7}));
            s->sendParameterValues(client, values, id);
        };
        h.onParameterChange = [s](const std::vector<foxglove::Parameter>& parameters, const std::optional<std::string>& id,
                                  foxglove::ClientHandle client) {
            s->sendParameterValues(client, parameters, id);
            s->broadcastParameterUpdates(parameters);
        };
        h.onParameterSubscription = [](const std::vector<std::string>&, foxglove::ParameterWatchAction, foxglove::ClientHandle) {};
        h.onServiceRequest = [s](const foxglove::ServiceResponse& request, foxglove::ClientHandle client) {
            s->sendServiceResponse(client, request);
        };
        h.onGraphSubscription = [s](bool subscribe) {
            if (subscribe) s->updateConnectionGraph({{"/camera", {"node-1"}}}, {{"/camera", {"viewer"}}}, {{"echo", {"node-1"}}});
        };
        h.onFetchAsset = [s](const std::string& uri, uint32_t requestId, foxglove::ClientHandle client) {
            foxglove::AssetReply reply;
            reply.requestId = requestId;
            reply.status = uri.empty() ? 1 : 0;
            reply.errorText = uri.empty() ? "empty uri" : "";
            reply.data.assign(uri.begin(), uri.end());
            s->sendFetchAssetResponse(client, reply);
        };
        server->setHandlers(h);
        server->start("127.0.0.1", 0);
        foxglove::ChannelWithoutId channel{"/camera", "protobuf", "tavk.proto.img_frame.ImgFrame", "", std::nullopt};
        server->advertiseChannels({channel});
        foxglove::ServiceWithoutId echo;
        echo.name = "echo";
        echo.type = "json";
        echo.request = foxglove::ServiceRequestDefinition{"json", "EchoRequest", "", ""};
        echo.response = foxglove::ServiceRequestDefinition{"json", "EchoResponse", "", ""};
        server->advertiseServices({echo});
    }
    ~FullServer() { server->stop(); }
};

struct ApplicationServer {
    tavk::RemoteConnection connection{"127.0.0.1", 0, false};

    ApplicationServer() {
        connection.registerService("echo", [](const json& request) { return request; });
        connection.registerBinaryService("bytes", [](const std::vector<std::uint8_t>& request) { return request; });
        (void)connection.addTopic("camera", "group");
    }
};

std::uint16_t viewerPort(bool application) {
    if (application) {
        static ApplicationServer server;
        return server.connection.getWebsocketPort();
    }
    static FullServer server;
    return server.server->getPort();
}

std::string probeFrame() {
    std::string frame(1, '\x02');
    for (const std::uint32_t v : {PROBE_SERVICE, PROBE_CALL, 0u})
        for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>(v >> (8 * i)));
    return frame;
}

// First byte, bit 0: the application's server instead of the bare one. Then records, one frame
// each: the record's first byte (bit 0) makes it binary, the rest is the payload.
void runViewerFrames(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    const bool application = (data[0] & 1) != 0;
    const auto port = viewerPort(application);
    std::unique_ptr<viewertest::RawWebSocketClient> client;
    try {
        // A generous bound: the machine may be loaded by other sanitized runs.
        client = std::make_unique<viewertest::RawWebSocketClient>(port, "foxglove.websocket.v1", 0, std::chrono::seconds(20));
    } catch (const std::exception& e) {
        // Our own server on loopback must answer the handshake.
        std::fprintf(stderr, "no handshake: %s\n", e.what());
        std::abort();
    }
    if (!client->upgraded()) std::abort();
    // Small frames each way: without this every exchange waits out a delayed acknowledgement.
    const int on = 1;
    ::setsockopt(client->fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fuzz::Records records{data + 1, size - 1};
    Bytes record;
    std::uint32_t repeat = 0;
    try {
        while (records.next(record, repeat)) {
            if (record.empty()) continue;
            const std::string payload(record.begin() + 1, record.end());
            for (std::uint32_t i = 0; i < std::min<std::uint32_t>(repeat, 64); ++i) {
                if (record[0] & 1)
                    client->sendBinary(payload);
                else
                    client->sendText(payload);
            }
        }
        client->sendBinary(probeFrame());
    } catch (const std::exception& e) {
        fuzz::refused("viewer frames", e);
        return;  // the server closed the connection (a frame the websocket layer refuses)
    }
    // Every answer is read until the probe's, so no input's work runs into the next one's.
    const std::string marker = "\"callId\":" + std::to_string(PROBE_CALL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto frame = client->read(std::max(left, std::chrono::milliseconds(1)));
        if (!frame && std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "the server did not answer the probe\n");
            std::abort();
        }
        if (frame && fuzz::tracing()) std::fprintf(stderr, "viewer got %d: %.160s\n", frame->opcode, frame->payload.c_str());
        if (!frame || frame->opcode == 8) return;  // closed by the server
        if (frame->opcode == 1 && frame->payload.find(marker) != std::string::npos) return;
    }
}

Bytes viewerFrame(bool binary, const std::string& payload) {
    return fuzz::withPrefix({static_cast<std::uint8_t>(binary ? 1 : 0)}, payload);
}

std::string clientMessage(std::uint32_t channel, const std::string& payload) {
    std::string frame(1, '\x01');
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>(channel >> (8 * i)));
    return frame + payload;
}

std::string serviceCall(std::uint32_t service, std::uint32_t call, const std::string& encoding, const std::string& payload) {
    std::string frame(1, '\x02');
    for (const std::uint32_t v : {service, call, static_cast<std::uint32_t>(encoding.size())})
        for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>(v >> (8 * i)));
    return frame + encoding + payload;
}

std::vector<Bytes> viewerFrameSeeds() {
    std::vector<Bytes> out;
    {
        Bytes seed{0};
        const std::vector<std::pair<bool, std::string>> frames{
            {false, R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":1}]})"},
            {false, R"({"op":"unsubscribe","subscriptionIds":[1]})"},
            {false, R"({"op":"advertise","channels":[{"id":5,"topic":"/in","encoding":"json","schemaName":"In"}]})"},
            {true, clientMessage(5, R"({"x":1})")},
            {false, R"({"op":"unadvertise","channelIds":[5]})"},
            {false, R"({"op":"getParameters","parameterNames":["a","b"],"id":"q1"})"},
            {false, R"({"op":"setParameters","parameters":[{"name":"a","value":[1,2.5,"x",true]}],"id":"q2"})"},
            {false, R"({"op":"subscribeParameterUpdates","parameterNames":["a"]})"},
            {false, R"({"op":"unsubscribeParameterUpdates","parameterNames":["a"]})"},
            {false, R"({"op":"subscribeConnectionGraph"})"},
            {false, R"({"op":"unsubscribeConnectionGraph"})"},
            {false, R"({"op":"fetchAsset","uri":"package://vyre/model.urdf","requestId":3})"},
            {true, serviceCall(1, 9, "json", R"({"k":"v"})")},
        };
        for (const auto& [binary, payload] : frames) fuzz::appendRecord(seed, viewerFrame(binary, payload));
        out.push_back(seed);
    }
    {
        // The application's services: keys, version, the registered ones.
        Bytes seed{1};
        for (std::uint32_t service = 1; service <= 6; ++service)
            fuzz::appendRecord(seed, viewerFrame(true, serviceCall(service, service, "json", R"({"key":"q"})")));
        fuzz::appendRecord(seed, viewerFrame(false, R"({"op":"subscribe","subscriptions":[{"id":2,"channelId":1}]})"));
        out.push_back(seed);
    }
    {
        // Parameters subscribed and left subscribed when the viewer goes.
        Bytes seed{0};
        fuzz::appendRecord(seed, viewerFrame(false, R"({"op":"subscribeParameterUpdates","parameterNames":["a","a"]})"), 3);
        fuzz::appendRecord(seed, viewerFrame(false, R"({"op":"subscribeConnectionGraph"})"), 2);
        out.push_back(seed);
    }
    return out;
}

TARVIK_FUZZ_THREADED_HARNESS(viewer_frames, runViewerFrames, viewerFrameSeeds)

}  // namespace
