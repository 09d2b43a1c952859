/*
 * Presents the server as a class template whose whole state is one ServerImpl, so the plain and
 * the TLS variant share one implementation and the Config type only picks the transport. Callers
 * install handlers, start the server, advertise channels or services to obtain ids, and pass those
 * ids back to send messages or to withdraw the offer. Calls that take a ClientHandle address one
 * viewer; the broadcast calls pick the receivers themselves.
 */
#pragma once

#include "utility/InternalApi.hpp"

#include <memory>

#include "remote_connection/websocket/server/ServerInterface.hpp"

namespace foxglove {

/// Transport configurations of the server.
struct TAVK_INTERNAL_API WebSocketNoTls {
    static constexpr bool tls = false;
};
struct TAVK_INTERNAL_API WebSocketTls {
    static constexpr bool tls = true;
};

// Only declared here, so that code including this header does not pull in the JSON, queue and
// transport headers behind the implementation.
class ServerImpl;

/// The "foxglove.websocket.v1" server over a plain (WebSocketNoTls) or TLS (WebSocketTls)
/// transport. Destroying a started server stops it first.
template <typename Config>
class Server final : public ServerInterface {
   public:
    Server(std::string name, LogCallback logger, const ServerOptions& options);
    // Has to be defined where ServerImpl is a complete type, because destroying the unique_ptr
    // deletes it; a destructor defaulted in this header would not compile for its users.
    ~Server() override;

    void start(const std::string& host, uint16_t port) override;
    void stop() override;
    std::vector<uint32_t> advertiseChannels(const std::vector<ChannelWithoutId>& channels) override;
    void unadvertiseChannels(const std::vector<uint32_t>& channelIds) override;
    // A call made through ServerInterface takes the default argument declared there, not this one,
    // since defaults follow the static type.
    void sendParameterValues(ClientHandle client, const std::vector<Parameter>& parameters,
                             const std::optional<std::string>& requestId = std::nullopt) override;
    void broadcastParameterUpdates(const std::vector<Parameter>& parameters) override;
    std::vector<uint32_t> advertiseServices(const std::vector<ServiceWithoutId>& services) override;
    void unadvertiseServices(const std::vector<uint32_t>& serviceIds) override;
    void setHandlers(const ServerHandlers& handlers) override;
    void broadcastMessage(uint32_t channelId, uint64_t timestamp, const uint8_t* payload, size_t payloadSize,
                          uint8_t priority) override;
    void broadcastSharedMessage(uint32_t channelId, uint64_t timestamp, SharedPayload payload, uint8_t priority) override;
    void sendMessage(ClientHandle client, uint32_t channelId, uint64_t timestamp, const uint8_t* payload,
                     size_t payloadSize, uint8_t priority) override;
    void broadcastTime(uint64_t timestamp) override;
    void sendServiceResponse(ClientHandle client, const ServiceResponse& response) override;
    void sendServiceFailure(ClientHandle client, uint32_t serviceId, uint32_t callId, const std::string& message) override;
    void updateConnectionGraph(const MapOfSets& publishedTopics, const MapOfSets& subscribedTopics,
                               const MapOfSets& advertisedServices) override;
    void sendFetchAssetResponse(ClientHandle client, const AssetReply& reply) override;
    void sendStatus(const Status& status) override;
    void removeStatus(const std::vector<std::string>& statusIds) override;
    uint16_t getPort() override;
    std::string endpointText(ClientHandle client) override;

   private:
    std::unique_ptr<ServerImpl> _impl;
};

// Stops every including source file from instantiating the class again. The members have no bodies
// here, so a third Config type would need an explicit instantiation next to their definitions to
// link.
extern template class Server<WebSocketNoTls>;
extern template class Server<WebSocketTls>;

}  // namespace foxglove
