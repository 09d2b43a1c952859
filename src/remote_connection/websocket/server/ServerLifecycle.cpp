// Construction, start and stop of the websocket server, and the forwarding of the public
// server templates to the shared implementation.

#include <chrono>

#include "remote_connection/websocket/server/Server.hpp"
#include "remote_connection/websocket/server/ServerImpl.hpp"

namespace foxglove {

ServerImpl::ServerImpl(std::string name, LogCallback logger, const ServerOptions& options, bool tls)
    : _name(std::move(name)), _logger(std::move(logger)), _options(options), _tls(tls) {
    TransportSettings settings;
    settings.tls = tls;
    settings.certificatePath = options.certificatePath;
    settings.privateKeyPath = options.privateKeyPath;
    // Beast compresses every message of a connection that negotiated permessage-deflate, so the
    // extension is offered only when message data is meant to be compressed.
    settings.perMessageDeflate = options.compressFrames;
    settings.subprotocol = kSubprotocol;
    try {
        _transport = Transport::create(settings, *this, _logger);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Failed to initialize websocket server: ") + e.what());
    }
    if (!tls) log(WebSocketLogLevel::Info, "Server running without TLS");
    _requestWorkQueue = std::make_unique<WorkQueue>(_logger, size_t(options.workerThreadCount));
}

ServerImpl::~ServerImpl() {
    try {
        stop();
    } catch (const std::exception& e) {
        log(WebSocketLogLevel::Error, std::string("Stopping the server failed: ") + e.what());
    }
    _requestWorkQueue.reset();  // workers joined before the transport goes
}

void ServerImpl::log(WebSocketLogLevel level, const std::string& text) const {
    if (_logger) _logger(level, text.c_str());
}

void ServerImpl::start(const std::string& host, uint16_t port) {
    std::lock_guard lifecycle(_lifecycleMutex);
    if (_runThread.joinable()) throw std::runtime_error("Server already started");
    if (_stopped) throw std::runtime_error("Server was stopped and cannot be started again");
    _transport->listen(host, port);
    try {
        _transport->startAccepting();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Failed to start accepting connections: ") + e.what());
    }
    _runThread = std::thread([this] {
        log(WebSocketLogLevel::Info, "WebSocket server run loop started");
        _transport->run();
        log(WebSocketLogLevel::Info, "WebSocket server run loop stopped");
    });
    // From here on a failure must not leave a running thread behind.
    auto failAfterThreadStarted = [&](const std::string& message) {
        _transport->stopListening();
        _transport->stopLoop();
        _runThread.join();
        _stopped = true;
        throw std::runtime_error(message);
    };
    if (!_transport->listening()) failAfterThreadStarted("WebSocket server failed to listen on port " + std::to_string(port));
    std::string address;
    uint16_t localPort = 0;
    try {
        address = _transport->localAddress();
        localPort = _transport->localPort();
    } catch (const std::exception& e) {
        failAfterThreadStarted(std::string("Failed to resolve the local endpoint: ") + e.what());
    }
    log(WebSocketLogLevel::Info, std::string("WebSocket server listening at ") + (_options.tlsEnabled ? "wss" : "ws") +
                                     "://" + address + ":" + std::to_string(localPort));
}

void ServerImpl::stop() {
    std::lock_guard lifecycle(_lifecycleMutex);
    if (_stopped || _transport->stopped()) return;
    _stopped = true;
    log(WebSocketLogLevel::Info, "Stopping WebSocket server");
    _transport->stopListening();

    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::shared_lock lock(_clientsLock);
        for (const auto& [handle, record] : _clients) {
            if (auto connection = connectionOf(handle)) connections.push_back(std::move(connection));
        }
    }
    if (!connections.empty() && _runThread.joinable()) {
        log(WebSocketLogLevel::Info, "Closing " + std::to_string(connections.size()) + " client connection(s)");
        // The closes run on the network thread; this thread only waits, with a deadline.
        for (const auto& connection : connections) {
            try {
                connection->close(1001, "server shutdown");
            } catch (const std::exception& e) {
                log(WebSocketLogLevel::Error, std::string("Failed to close connection: ") + e.what());
            }
        }
        if (!_transport->waitStopped(std::chrono::milliseconds(1000))) {
            log(WebSocketLogLevel::Error, "Failed to close all connections, forcefully stopping");
            for (const auto& connection : connections) {
                log(WebSocketLogLevel::Error, "Terminating connection to " + connection->endpointText());
                connection->terminate();
            }
            _transport->waitStopped(std::chrono::milliseconds(100));
            _transport->stopLoop();
        }
    } else if (!_runThread.joinable() || !_transport->waitStopped(std::chrono::milliseconds(1000))) {
        _transport->stopLoop();  // half-open handshakes would otherwise hold the loop
    }
    log(WebSocketLogLevel::Info, "All WebSocket connections closed");
    if (_runThread.joinable()) {
        log(WebSocketLogLevel::Info, "Waiting for WebSocket server run loop to terminate");
        _runThread.join();
        log(WebSocketLogLevel::Info, "WebSocket server run loop terminated");
    }
    std::unique_lock lock(_clientsLock);
    _clients.clear();
}

uint16_t ServerImpl::getPort() {
    try {
        return _transport->localPort();
    } catch (const std::exception&) {
        throw std::runtime_error("Server not listening on any port. Has it been started before?");
    }
}

std::string ServerImpl::endpointText(const ClientHandle& client) const {
    const auto connection = connectionOf(client);
    return connection ? connection->endpointText() : "(unknown)";
}

ClientHandle ServerImpl::handleOf(const std::shared_ptr<Connection>& connection) {
    return std::static_pointer_cast<void>(connection);
}

std::shared_ptr<Connection> ServerImpl::connectionOf(const ClientHandle& client) {
    // Handles are only ever made from a shared_ptr<Connection> (handleOf).
    return std::static_pointer_cast<Connection>(client.lock());
}

// ---- the public templates ----

template <typename Config>
Server<Config>::Server(std::string name, LogCallback logger, const ServerOptions& options)
    : _impl(std::make_unique<ServerImpl>(std::move(name), std::move(logger), options, Config::tls)) {}
template <typename Config>
Server<Config>::~Server() = default;
template <typename Config>
void Server<Config>::start(const std::string& host, uint16_t port) {
    _impl->start(host, port);
}
template <typename Config>
void Server<Config>::stop() {
    _impl->stop();
}
template <typename Config>
std::vector<uint32_t> Server<Config>::advertiseChannels(const std::vector<ChannelWithoutId>& channels) {
    return _impl->advertiseChannels(channels);
}
template <typename Config>
void Server<Config>::unadvertiseChannels(const std::vector<uint32_t>& channelIds) {
    _impl->unadvertiseChannels(channelIds);
}
template <typename Config>
void Server<Config>::sendParameterValues(ClientHandle client, const std::vector<Parameter>& parameters,
                                         const std::optional<std::string>& requestId) {
    _impl->sendParameterValues(client, parameters, requestId);
}
template <typename Config>
void Server<Config>::broadcastParameterUpdates(const std::vector<Parameter>& parameters) {
    _impl->broadcastParameterUpdates(parameters);
}
template <typename Config>
std::vector<uint32_t> Server<Config>::advertiseServices(const std::vector<ServiceWithoutId>& services) {
    return _impl->advertiseServices(services);
}
template <typename Config>
void Server<Config>::unadvertiseServices(const std::vector<uint32_t>& serviceIds) {
    _impl->unadvertiseServices(serviceIds);
}
template <typename Config>
void Server<Config>::setHandlers(const ServerHandlers& handlers) {
    _impl->setHandlers(handlers);
}
template <typename Config>
void Server<Config>::broadcastMessage(uint32_t channelId, uint64_t timestamp, const uint8_t* payload, size_t payloadSize,
                                      uint8_t priority) {
    _impl->broadcastMessage(channelId, timestamp, payload, payloadSize, priority);
}
template <typename Config>
void Server<Config>::broadcastSharedMessage(uint32_t channelId, uint64_t timestamp, SharedPayload payload, uint8_t priority) {
    _impl->broadcastSharedMessage(channelId, timestamp, std::move(payload), priority);
}
template <typename Config>
void Server<Config>::sendMessage(ClientHandle client, uint32_t channelId, uint64_t timestamp, const uint8_t* payload,
                                 size_t payloadSize, uint8_t priority) {
    _impl->sendMessage(client, channelId, timestamp, payload, payloadSize, priority);
}
template <typename Config>
void Server<Config>::broadcastTime(uint64_t timestamp) {
    _impl->broadcastTime(timestamp);
}
template <typename Config>
void Server<Config>::sendServiceResponse(ClientHandle client, const ServiceResponse& response) {
    _impl->sendServiceResponse(client, response);
}
template <typename Config>
void Server<Config>::sendServiceFailure(ClientHandle client, uint32_t serviceId, uint32_t callId, const std::string& message) {
    _impl->sendServiceFailure(client, serviceId, callId, message);
}
template <typename Config>
void Server<Config>::updateConnectionGraph(const MapOfSets& publishedTopics, const MapOfSets& subscribedTopics,
                                           const MapOfSets& advertisedServices) {
    _impl->updateConnectionGraph(publishedTopics, subscribedTopics, advertisedServices);
}
template <typename Config>
void Server<Config>::sendFetchAssetResponse(ClientHandle client, const AssetReply& reply) {
    _impl->sendFetchAssetResponse(client, reply);
}
template <typename Config>
void Server<Config>::sendStatus(const Status& status) {
    _impl->sendStatus(status);
}
template <typename Config>
void Server<Config>::removeStatus(const std::vector<std::string>& statusIds) {
    _impl->removeStatus(statusIds);
}
template <typename Config>
uint16_t Server<Config>::getPort() {
    return _impl->getPort();
}
template <typename Config>
std::string Server<Config>::endpointText(ClientHandle client) {
    return _impl->endpointText(client);
}

template class Server<WebSocketNoTls>;
template class Server<WebSocketTls>;

std::unique_ptr<ServerInterface> createServer(const std::string& name, const LogCallback& logger, const ServerOptions& options) {
    if (options.tlsEnabled) return std::make_unique<Server<WebSocketTls>>(name, logger, options);
    return std::make_unique<Server<WebSocketNoTls>>(name, logger, options);
}

}  // namespace foxglove
