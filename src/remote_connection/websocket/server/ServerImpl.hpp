/*
 * Holds the running server's knowledge of its viewers and of what it offers them, together with
 * the operations on both. The transport reports handshakes, opened and closed connections and
 * frames through TransportEvents; frames are passed to _requestWorkQueue, whose workers decode
 * them and call the application's handlers. In the other direction, advertising and delivery calls
 * look up the clients and queue frames on their connections. Network, worker and application
 * threads meet in the client, channel, service, parameter and graph tables, each guarded by its
 * own lock.
 */
#pragma once
// State and operations of the websocket server, shared by both transports. The operations are
// defined by job in the ServerXxx.cpp files beside this header.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json_fwd.hpp>

#include "remote_connection/websocket/flow/DropPolicy.hpp"
#include "remote_connection/websocket/flow/FramePool.hpp"
#include "remote_connection/websocket/flow/WorkQueue.hpp"
#include "remote_connection/websocket/transport/Transport.hpp"

namespace foxglove {

// Compared as a whole with each subprotocol a client offers in the handshake.
inline constexpr const char* kSubprotocol = "foxglove.websocket.v1";

// What the server remembers about one connected viewer, from onConnectionOpen until
// onConnectionClose. Guarded by _clientsLock.
struct ClientRecord {
    // The endpoint text taken when the connection opened, kept so that the disconnect can be
    // logged under the same name.
    std::string name;
    ClientHandle handle;
    // Holds at most one subscription per channel. With the entry 7 -> 2, a message on channel 7
    // goes to this viewer labelled 2.
    std::unordered_map<uint32_t, uint32_t> channelSubscriptions;  // channel id -> subscription id
    // Read on disconnect to tell the application which of the client's own channels end with it.
    std::unordered_set<uint32_t> publishedChannelIds;
    // True while this client is counted in Graph::watcherCount. The two must change together, or
    // the count would never reach zero or would reach it too early.
    bool watchesGraph = false;
};

class ServerImpl final : public TransportEvents {
   public:
    ServerImpl(std::string name, LogCallback logger, const ServerOptions& options, bool tls);
    ~ServerImpl() override;

    // lifecycle
    void start(const std::string& host, uint16_t port);
    void stop();
    // Replaces the whole set without a lock, while worker and network threads read it unlocked.
    // Install the handlers before start.
    void setHandlers(const ServerHandlers& handlers) { _handlers = handlers; }
    uint16_t getPort();
    std::string endpointText(const ClientHandle& client) const;

    // advertising and status
    std::vector<uint32_t> advertiseChannels(const std::vector<ChannelWithoutId>& channels);
    void unadvertiseChannels(const std::vector<uint32_t>& channelIds);
    std::vector<uint32_t> advertiseServices(const std::vector<ServiceWithoutId>& services);
    void unadvertiseServices(const std::vector<uint32_t>& serviceIds);
    void sendStatus(const Status& status);
    void removeStatus(const std::vector<std::string>& statusIds);

    // delivery
    void broadcastMessage(uint32_t channelId, uint64_t timestamp, const uint8_t* payload, size_t size, uint8_t priority);
    /// A payload without an owner is copied once, like broadcastMessage's.
    void broadcastSharedMessage(uint32_t channelId, uint64_t timestamp, SharedPayload payload, uint8_t priority);
    // Does nothing if the client is gone, is not subscribed to the channel or has too much queued
    // already.
    void sendMessage(const ClientHandle& client, uint32_t channelId, uint64_t timestamp, const uint8_t* payload,
                     size_t size, uint8_t priority);
    void broadcastTime(uint64_t timestamp);
    void sendServiceResponse(const ClientHandle& client, const ServiceResponse& response);
    void sendServiceFailure(const ClientHandle& client, uint32_t serviceId, uint32_t callId, const std::string& message);
    void sendFetchAssetResponse(const ClientHandle& client, const AssetReply& reply);

    // parameters and connection graph
    void sendParameterValues(const ClientHandle& client, const std::vector<Parameter>& parameters,
                             const std::optional<std::string>& requestId);
    void broadcastParameterUpdates(const std::vector<Parameter>& parameters);
    void updateConnectionGraph(const MapOfSets& published, const MapOfSets& subscribed, const MapOfSets& services);

    // transport events (network thread)
    bool acceptHandshake(const std::shared_ptr<Connection>& connection, const std::vector<std::string>& subprotocols) override;
    void onConnectionOpen(const std::shared_ptr<Connection>& connection) override;
    void onConnectionClose(const std::shared_ptr<Connection>& connection) override;
    void onMessage(const std::shared_ptr<Connection>& connection, FrameBytes payload, bool text) override;

   private:
    // The last known connection graph and the number of viewers following it, all guarded by
    // _graphLock.
    struct Graph {
        // When it falls to zero, onGraphSubscription(false) tells the application that updates are
        // no longer wanted.
        int32_t watcherCount = 0;
        MapOfSets publishedTopics;
        MapOfSets subscribedTopics;
        MapOfSets advertisedServices;
    };

    static ClientHandle handleOf(const std::shared_ptr<Connection>& connection);
    // May return null once the client has gone, so every caller has to test the result. The shared
    // pointer then keeps the connection object alive while it is used.
    static std::shared_ptr<Connection> connectionOf(const ClientHandle& client);

    // logging and sending
    void log(WebSocketLogLevel level, const std::string& text) const;
    void sendJsonText(const ClientHandle& client, const nlohmann::json& value);
    void sendRawText(const ClientHandle& client, const std::string& text);
    void sendBinaryFrame(const ClientHandle& client, std::string bytes);
    void sendStatusToClient(const ClientHandle& client, const Status& status);
    // Safe to call from a catch block for std::exception failures in sending, as those are logged
    // and not thrown again.
    void logAndSendStatus(const ClientHandle& client, StatusSeverity level, const std::string& message,
                          const std::optional<std::string>& id = std::nullopt);
    bool capabilityEnabled(const std::string& capability) const;
    /// The live record of a client; throws std::out_of_range when it is gone. Needs _clientsLock.
    ClientRecord& clientRecord(const ClientHandle& client);

    // frames from clients (worker threads)
    void processQueuedMessage(const ClientHandle& client, const FrameBytes& payload, bool text);
    void handleTextMessage(const ClientHandle& client, const std::string& text);
    void handleSubscribe(const nlohmann::json& payload, const ClientHandle& client);
    void handleUnsubscribe(const nlohmann::json& payload, const ClientHandle& client);
    void handleClientAdvertise(const nlohmann::json& payload, const ClientHandle& client);
    void handleClientUnadvertise(const nlohmann::json& payload, const ClientHandle& client);
    void handleBinaryMessage(const ClientHandle& client, const std::string& bytes);
    void handleClientMessageData(const ClientHandle& client, const std::string& bytes);
    void handleServiceCallRequest(const ClientHandle& client, const std::string& bytes);
    void handleFetchAsset(const nlohmann::json& payload, const ClientHandle& client);
    void handleGetParameters(const nlohmann::json& payload, const ClientHandle& client);
    void handleSetParameters(const nlohmann::json& payload, const ClientHandle& client);
    void handleSubscribeParameterUpdates(const nlohmann::json& payload, const ClientHandle& client);
    void handleUnsubscribeParameterUpdates(const nlohmann::json& payload, const ClientHandle& client);
    void handleSubscribeConnectionGraph(const ClientHandle& client);
    void handleUnsubscribeConnectionGraph(const ClientHandle& client);
    /// Whether some viewer watches the parameter. Needs _paramWatchLock.
    bool isParameterWatched(const std::string& name) const;
    void releaseUnwatchedParameters(const ClientHandle& client, const std::unordered_set<std::string>& names);

    /// Sends one message-data frame unless the dropping policy refuses it. Needs _clientsLock shared.
    /// A payload without an owner is replaced by the shared copy the first delivery makes.
    void deliverLocked(const ClientHandle& client, uint32_t channelId, uint64_t timestamp, SharedPayload& payload,
                       uint8_t priority);
    // Does not consult the dropping policy or the subscriptions; deliverLocked and sendMessage do
    // so first.
    void queueMessageData(Connection& connection, uint32_t subscriptionId, uint64_t timestamp, SharedPayload& payload);
    bool dropForConnection(const ClientHandle& client, Connection& connection, size_t size, uint8_t priority);

    const std::string _name;
    const LogCallback _logger;
    // A const copy, so capabilities, metadata and limits can be read from any thread without a
    // lock.
    const ServerOptions _options;
    const bool _tls;
    // Supplies the shared copies of payloads that arrive without an owner.
    std::shared_ptr<FramePool> _framePool = std::make_shared<FramePool>();
    std::unique_ptr<Transport> _transport;
    // Must be joined before this object is destroyed, because destroying a joinable std::thread
    // ends the process.
    std::thread _runThread;
    std::mutex _lifecycleMutex;  // start and stop
    bool _stopped = false;
    // Its callbacks hold a raw this and use the tables and locks declared below, which are
    // destroyed before the queue is. The workers therefore have to be finished before member
    // destruction begins.
    std::unique_ptr<WorkQueue> _requestWorkQueue;

    // Guarded by _channelsLock. Ids are not handed out again after a channel is withdrawn, so a
    // late request cannot hit a newer channel by its old number.
    uint32_t _channelCounter = 0;
    // Ordered by ClientHandleLess, as are the two other tables keyed by client. Broadcasts iterate
    // over it with shared access; adding, removing or editing a record needs exclusive access.
    std::map<ClientHandle, ClientRecord, ClientHandleLess> _clients;
    std::unordered_map<uint32_t, Channel> _channels;
    // The channels that clients publish to the server, by client and then by channel id. Guarded
    // by _clientPublicationsLock, and separate from _channels, which holds what the server offers.
    std::map<ClientHandle, std::unordered_map<uint32_t, ClientChannel>, ClientHandleLess> _clientPublications;
    // The parameter names each client watches. An entry is removed with its client, so a departed
    // viewer does not keep a parameter watched.
    std::map<ClientHandle, std::unordered_set<std::string>, ClientHandleLess> _paramWatches;
    uint32_t _serviceCounter = 0;
    // Stored without the id, which is the key; the full Service is put together whenever one is
    // announced.
    std::unordered_map<uint32_t, ServiceWithoutId> _services;
    ServerHandlers _handlers;
    // Mutable so that const member functions can lock it too. None of these locks is recursive: a
    // thread that holds one must not call an operation that takes it again.
    mutable std::shared_mutex _clientsLock;
    std::shared_mutex _channelsLock;
    std::shared_mutex _clientPublicationsLock;
    std::shared_mutex _servicesLock;
    std::mutex _paramWatchLock;
    Graph _graph;
    // Not held during onGraphSubscription, as that handler may call updateConnectionGraph.
    std::shared_mutex _graphLock;
};

}  // namespace foxglove
