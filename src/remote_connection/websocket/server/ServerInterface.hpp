#pragma once

#include "utility/InternalApi.hpp"

#include <memory>
#include <string>

#include "remote_connection/websocket/server/ServerTypes.hpp"

namespace foxglove {

/// The viewer's websocket server as its owner sees it; every operation may be called from any
/// thread once the server is constructed.
class TAVK_INTERNAL_API ServerInterface {
   public:
    virtual ~ServerInterface() = default;

    virtual void start(const std::string& host, uint16_t port) = 0;
    virtual void stop() = 0;

    virtual std::vector<uint32_t> advertiseChannels(const std::vector<ChannelWithoutId>& channels) = 0;
    virtual void unadvertiseChannels(const std::vector<uint32_t>& channelIds) = 0;
    virtual void sendParameterValues(ClientHandle client, const std::vector<Parameter>& parameters,
                                     const std::optional<std::string>& requestId = std::nullopt) = 0;
    virtual void broadcastParameterUpdates(const std::vector<Parameter>& parameters) = 0;
    virtual std::vector<uint32_t> advertiseServices(const std::vector<ServiceWithoutId>& services) = 0;
    virtual void unadvertiseServices(const std::vector<uint32_t>& serviceIds) = 0;

    virtual void setHandlers(const ServerHandlers& handlers) = 0;

    virtual void broadcastMessage(uint32_t channelId, uint64_t timestamp, const uint8_t* payload, size_t payloadSize,
                                  uint8_t priority) = 0;
    /// broadcastMessage with a payload the caller hands over: every viewer's frame carries these
    /// same bytes, none is copied (a payload without an owner is copied once, as broadcastMessage's).
    virtual void broadcastSharedMessage(uint32_t channelId, uint64_t timestamp, SharedPayload payload, uint8_t priority) = 0;
    virtual void sendMessage(ClientHandle client, uint32_t channelId, uint64_t timestamp, const uint8_t* payload,
                             size_t payloadSize, uint8_t priority) = 0;
    virtual void broadcastTime(uint64_t timestamp) = 0;
    virtual void sendServiceResponse(ClientHandle client, const ServiceResponse& response) = 0;
    virtual void sendServiceFailure(ClientHandle client, uint32_t serviceId, uint32_t callId, const std::string& message) = 0;
    virtual void updateConnectionGraph(const MapOfSets& publishedTopics, const MapOfSets& subscribedTopics,
                                       const MapOfSets& advertisedServices) = 0;
    virtual void sendFetchAssetResponse(ClientHandle client, const AssetReply& reply) = 0;
    virtual void sendStatus(const Status& status) = 0;
    virtual void removeStatus(const std::vector<std::string>& statusIds) = 0;

    virtual uint16_t getPort() = 0;
    virtual std::string endpointText(ClientHandle client) = 0;
};

/// Builds the TLS server when options.tlsEnabled is set, the plain one otherwise.
TAVK_INTERNAL_API std::unique_ptr<ServerInterface> createServer(const std::string& name, const LogCallback& logger, const ServerOptions& options);

}  // namespace foxglove
