// The remote connection's public facade, its construction and its teardown.

#include "tavk/remote_connection/RemoteConnection.hpp"

#include <exception>
#include <stdexcept>

#include "remote_connection/RemoteConnectionImpl.hpp"
#include "remote_connection/ViewerHttpServer.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

namespace {

void forwardServerLog(foxglove::WebSocketLogLevel level, const char* text) {
    if (level == foxglove::WebSocketLogLevel::Debug) {
        logger::debug("{}: {}", "WebSocketServer", text);
    } else {
        logger::info("{}: {}", "WebSocketServer", text);
    }
}

}  // namespace

RemoteConnectionImpl::RemoteConnectionImpl(const std::string& address, std::uint16_t websocketPort, bool serveViewer,
                                           std::uint16_t httpPort) {
    // A failure after the websocket server started must stop it again: the destructor does
    // not run for an object whose constructor threw.
    try {
        if (!initWebsocketServer(address, websocketPort)) {
            throw std::runtime_error("Failed to initialize websocket server");
        }
        if (serveViewer && !initHttpServer(address, httpPort)) {
            throw std::runtime_error("Failed to initialize http server");
        }
        exposeKeyPressedService();
        exposeTopicGroupsService();
        exposeLibraryVersionService();
    } catch (...) {
        shutdown();
        throw;
    }
}

RemoteConnectionImpl::~RemoteConnectionImpl() {
    shutdown();
}

bool RemoteConnectionImpl::initWebsocketServer(const std::string& address, std::uint16_t port) {
    foxglove::ServerOptions options;
    options.capabilities = {"services"};
    options.supportedEncodings = {"json", "binary"};
    options.priorityMessageLimits = {{0, 3}, {1, 5}};
    options.droppingPolicy = 1;

    messagePriority = [](DatatypeEnum type) -> std::uint8_t {
        return (type == DatatypeEnum::ImgDetections || type == DatatypeEnum::ImgAnnotations) ? 1 : 0;
    };

    server = foxglove::createServer("Tarvik RemoteConnection", forwardServerLog, options);
    if (!server) {
        logger::error("Failed to create server");
        return false;
    }

    foxglove::ServerHandlers handlers;
    handlers.onSubscribe = [this](std::uint32_t channelId, foxglove::ClientHandle client) {
        logger::info("Client {} subscribed to {}", server->endpointText(client), channelId);
    };
    handlers.onUnsubscribe = [this](std::uint32_t channelId, foxglove::ClientHandle client) {
        logger::info("Client {} unsubscribed from {}", server->endpointText(client), channelId);
    };
    handlers.onServiceRequest = [this](const foxglove::ServiceResponse& request, foxglove::ClientHandle client) {
        onServiceRequest(request, client);
    };
    server->setHandlers(handlers);

    try {
        server->start(address, port);
    } catch (const std::exception& e) {
        logger::error("Failed to start server: {}", e.what());
        return false;
    }
    logger::info("Server started at {}:{}", address, port);
    return true;
}

void RemoteConnectionImpl::shutdown() {
    {
        // A waitKey still waiting returns -1 before the members it reads go away.
        std::unique_lock<std::mutex> lock(keyMutex);
        closing = true;
        keyCondition.notify_all();
        keyCondition.wait(lock, [this] { return keyWaiters == 0; });
    }

    std::vector<TopicData*> entries;
    {
        std::lock_guard<std::mutex> lock(topicsMutex);
        for (auto& [name, topic] : topics) entries.push_back(&topic);
    }
    // Entries stay in place until the end: only removeTopic erases, and it is not called
    // concurrently with the destructor.
    for (auto* topic : entries) stopTopic(*topic);
    if (server) server->stop();
    for (auto* topic : entries) finishTopic(*topic);
    httpServer.reset();
}

std::uint16_t RemoteConnectionImpl::getWebsocketPort() const {
    return server->getPort();
}

// ------------------------------------------------------------------------------ Public facade

RemoteConnection::RemoteConnection(const std::string& address, std::uint16_t websocketPort, bool serveViewer,
                                   std::uint16_t httpPort)
    : impl(std::make_unique<RemoteConnectionImpl>(address, websocketPort, serveViewer, httpPort)) {}

RemoteConnection::~RemoteConnection() = default;

std::shared_ptr<MessageQueue> RemoteConnection::addTopic(const std::string& topicName, const std::string& group,
                                                         unsigned maxSize, bool blocking, bool preferVisualization) {
    return impl->addTopic(topicName, group, maxSize, blocking, preferVisualization);
}

void RemoteConnection::addTopic(const std::string& topicName, Node::Output& output, const std::string& group,
                                bool preferVisualization) {
    impl->addTopic(topicName, output, group, preferVisualization);
}

bool RemoteConnection::removeTopic(const std::string& topicName) {
    return impl->removeTopic(topicName);
}

void RemoteConnection::registerPipeline(const Pipeline& pipeline) {
    impl->registerPipeline(pipeline);
}

void RemoteConnection::registerService(const std::string& serviceName,
                                       std::function<nlohmann::json(const nlohmann::json&)> callback) {
    impl->registerService(serviceName, std::move(callback));
}

void RemoteConnection::registerBinaryService(
    const std::string& serviceName,
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> callback) {
    impl->registerBinaryService(serviceName, std::move(callback));
}

int RemoteConnection::waitKey(int delay) {
    return impl->waitKey(delay);
}

void RemoteConnection::setPipelineStateTimeout(std::chrono::milliseconds timeout) {
    impl->setPipelineStateTimeout(timeout);
}

std::uint16_t RemoteConnection::getWebsocketPort() const {
    return impl->getWebsocketPort();
}

}  // namespace tavk
