// The life of one viewer connection: handshake, greeting, the queuing of its frames for the
// worker threads, and the release of everything it held when it goes.

#include <nlohmann/json.hpp>

#include "remote_connection/websocket/protocol/FrameCodec.hpp"
#include "remote_connection/websocket/server/ServerImpl.hpp"

namespace foxglove {

// One matching entry anywhere in the client's list is enough; an empty list is refused.
bool ServerImpl::acceptHandshake(const std::shared_ptr<Connection>& connection, const std::vector<std::string>& subprotocols) {
    for (const auto& protocol : subprotocols) {
        if (protocol == kSubprotocol) return true;
    }
    log(WebSocketLogLevel::Info, "Rejecting client " + connection->endpointText() +
                                     " which did not declare support for subprotocol " + kSubprotocol);
    return false;
}

// Registers the client and then greets it with serverInfo, the channels and the services, in that
// order. The two lists are sent even when they are empty.
void ServerImpl::onConnectionOpen(const std::shared_ptr<Connection>& connection) {
    const auto handle = handleOf(connection);
    const auto endpoint = connection->endpointText();
    log(WebSocketLogLevel::Info, "Client " + endpoint + " connected via " + connection->resource());
    {
        std::unique_lock lock(_clientsLock);
        // Registered before the channel and service tables are read. Something advertised at the
        // same moment is then in the greeting, in the broadcast or in both; reading the tables
        // first could let it slip between the two.
        _clients.emplace(handle, ClientRecord{endpoint, handle, {}, {}, false});
    }
    // Starts as an explicit object so that empty metadata is sent as {} and not as null.
    nlohmann::json metadata = nlohmann::json::object();
    for (const auto& [key, value] : _options.metadata) metadata[key] = value;
    sendJsonText(handle, {{"op", "serverInfo"},
                          {"name", _name},
                          {"capabilities", _options.capabilities},
                          {"supportedEncodings", _options.supportedEncodings},
                          {"metadata", std::move(metadata)},
                          {"sessionId", _options.sessionId}});

    auto channels = nlohmann::json::array();
    {
        // Held just long enough to copy the table, so that sending does not block a thread that is
        // advertising.
        std::shared_lock lock(_channelsLock);
        for (const auto& [id, channel] : _channels) channels.push_back(channel);
    }
    sendJsonText(handle, {{"op", "advertise"}, {"channels", std::move(channels)}});

    auto services = nlohmann::json::array();
    {
        std::shared_lock lock(_servicesLock);
        for (const auto& [id, service] : _services) services.push_back(Service(id, service));
    }
    sendJsonText(handle, {{"op", "advertiseServices"}, {"services", std::move(services)}});
}

// Takes the client out of the table first and calls the handlers afterwards without _clientsLock,
// so a handler may use server operations that need that lock. From the erase on, broadcasts no
// longer reach this client.
void ServerImpl::onConnectionClose(const std::shared_ptr<Connection>& connection) {
    const auto handle = handleOf(connection);
    std::string name;
    std::unordered_map<uint32_t, uint32_t> subscriptions;
    std::unordered_set<uint32_t> publishedChannelIds;
    bool watchedGraph = false;
    {
        std::unique_lock lock(_clientsLock);
        const auto it = _clients.find(handle);
        // Without a record there is nothing to release. A repeated close of the same connection
        // also ends here, so handlers and the graph's watcher count are not touched twice.
        if (it == _clients.end()) {
            log(WebSocketLogLevel::Error, "Client " + connection->endpointText() + " disconnected but not found in _clients");
            return;
        }
        name = it->second.name;
        log(WebSocketLogLevel::Info, "Client " + name + " disconnected");
        // The contents are moved out, since the record is erased a few lines below but the
        // handlers still need these ids.
        subscriptions = std::move(it->second.channelSubscriptions);
        publishedChannelIds = std::move(it->second.publishedChannelIds);
        watchedGraph = it->second.watchesGraph;
        _clients.erase(it);
    }

    // Keeps one throwing handler from cutting the cleanup short: the exception is logged and the
    // next step still runs.
    auto guarded = [this](auto&& call) {
        try {
            call();
        } catch (const std::exception& e) {
            log(WebSocketLogLevel::Error, std::string("Exception caught when closing connection: ") + e.what());
        } catch (...) {
            log(WebSocketLogLevel::Error, "Exception caught when closing connection");
        }
    };

    for (const auto id : publishedChannelIds) {
        log(WebSocketLogLevel::Info, "Client " + name + " unadvertising channel " + std::to_string(id) + " due to disconnect");
        // These calls come before the client's entry in _clientPublications is erased, and without
        // that lock held.
        if (_handlers.onClientUnadvertise) guarded([&] { _handlers.onClientUnadvertise(id, handle); });
    }
    {
        std::unique_lock lock(_clientPublicationsLock);
        _clientPublications.erase(handle);
    }
    // The application hears of each lost subscription just as if the viewer had dropped it, so it
    // can stop producing data nobody receives.
    if (_handlers.onUnsubscribe) {
        for (const auto& subscription : subscriptions) {
            // A plain name: clang 14 cannot capture a structured binding in a lambda.
            const auto channelId = subscription.first;
            guarded([&] { _handlers.onUnsubscribe(channelId, handle); });
        }
    }
    std::unordered_set<std::string> watched;
    {
        std::lock_guard lock(_paramWatchLock);
        const auto it = _paramWatches.find(handle);
        if (it != _paramWatches.end()) {
            // Moved out and erased under the lock, then used after it is free. For a client that
            // watched no parameters the set stays empty.
            watched = std::move(it->second);
            _paramWatches.erase(it);
        }
    }
    releaseUnwatchedParameters(handle, watched);

    if (watchedGraph) {
        bool lastWatcher = false;
        {
            std::unique_lock lock(_graphLock);
            // Only the step down to zero counts. With two watchers, the first to leave brings the
            // count to 1 and nothing happens; the second brings it to 0 and the handler is told to
            // stop.
            lastWatcher = --_graph.watcherCount == 0;
        }
        // Called without the graph lock: the handler may update the graph.
        if (lastWatcher && _handlers.onGraphSubscription) {
            log(WebSocketLogLevel::Info, "Unsubscribing from connection graph updates.");
            guarded([&] { _handlers.onGraphSubscription(false); });
        }
    }
}

// Does no parsing itself, so a slow handler does not hold up the network thread. The payload is
// moved into the callback, and the callback uses this, so the server must outlive its queued work.
void ServerImpl::onMessage(const std::shared_ptr<Connection>& connection, FrameBytes payload, bool text) {
    _requestWorkQueue->addCallback([this, handle = handleOf(connection), payload = std::move(payload), text] {
        processQueuedMessage(handle, payload, text);
    });
}

// The last stop for exceptions from the message handlers: none gets out to the work queue, and the
// client receives the text as an error status. A request that lacks a required field is answered
// this way.
void ServerImpl::processQueuedMessage(const ClientHandle& client, const FrameBytes& payload, bool text) {
    try {
        if (text) {
            handleTextMessage(client, *payload);
        } else {
            handleBinaryMessage(client, *payload);
        }
    } catch (const std::exception& e) {
        logAndSendStatus(client, StatusSeverity::ERROR, e.what());
    } catch (...) {
        logAndSendStatus(client, StatusSeverity::ERROR, "Exception occurred when executing message handler");
    }
}

}  // namespace foxglove
