// JSON operations a client sends: dispatch with capability and handler checks, and the
// subscription and client-channel operations.

#include <nlohmann/json.hpp>

#include "remote_connection/Capabilities.hpp"
#include "remote_connection/websocket/protocol/FrameCodec.hpp"
#include "remote_connection/websocket/server/ServerImpl.hpp"

namespace foxglove {

namespace {
bool handlerSet(const ServerHandlers& h, const std::string& op) {
    if (op == "subscribe") return bool(h.onSubscribe);
    if (op == "unsubscribe") return bool(h.onUnsubscribe);
    if (op == "advertise") return bool(h.onClientAdvertise);
    if (op == "unadvertise") return bool(h.onClientUnadvertise);
    if (op == "getParameters") return bool(h.onParameterRequest);
    if (op == "setParameters") return bool(h.onParameterChange);
    if (op == "subscribeParameterUpdates" || op == "unsubscribeParameterUpdates") return bool(h.onParameterSubscription);
    if (op == "subscribeConnectionGraph" || op == "unsubscribeConnectionGraph") return bool(h.onGraphSubscription);
    if (op == "fetchAsset") return bool(h.onFetchAsset);
    return false;
}

bool knownOperation(const std::string& op) {
    static const char* const kOperations[] = {"subscribe",
                                              "unsubscribe",
                                              "advertise",
                                              "unadvertise",
                                              "getParameters",
                                              "setParameters",
                                              "subscribeParameterUpdates",
                                              "unsubscribeParameterUpdates",
                                              "subscribeConnectionGraph",
                                              "unsubscribeConnectionGraph",
                                              "fetchAsset"};
    for (const auto* known : kOperations) {
        if (op == known) return true;
    }
    return false;
}
}  // namespace

void ServerImpl::handleTextMessage(const ClientHandle& client, const std::string& text) {
    const auto payload = nlohmann::json::parse(text);
    const std::string op = payload.at("op").get<std::string>();

    const auto capability = tavk::remote::capabilityByClientOperation.find(op);
    if (capability != tavk::remote::capabilityByClientOperation.end() && !capabilityEnabled(capability->second)) {
        logAndSendStatus(client, StatusSeverity::ERROR,
                         "Operation '" + op + "' not supported as server capability '" + capability->second + "' is missing");
        return;
    }
    if (!knownOperation(op)) throw std::runtime_error("Unknown operation: " + std::to_string(operationHash(op)));
    if (!handlerSet(_handlers, op)) {
        logAndSendStatus(client, StatusSeverity::ERROR, "Operation '" + op + "' not supported as server handler function is missing");
        return;
    }
    try {
        if (op == "subscribe") handleSubscribe(payload, client);
        else if (op == "unsubscribe") handleUnsubscribe(payload, client);
        else if (op == "advertise") handleClientAdvertise(payload, client);
        else if (op == "unadvertise") handleClientUnadvertise(payload, client);
        else if (op == "getParameters") handleGetParameters(payload, client);
        else if (op == "setParameters") handleSetParameters(payload, client);
        else if (op == "subscribeParameterUpdates") handleSubscribeParameterUpdates(payload, client);
        else if (op == "unsubscribeParameterUpdates") handleUnsubscribeParameterUpdates(payload, client);
        else if (op == "subscribeConnectionGraph") handleSubscribeConnectionGraph(client);
        else if (op == "unsubscribeConnectionGraph") handleUnsubscribeConnectionGraph(client);
        else if (op == "fetchAsset") handleFetchAsset(payload, client);
    } catch (const ExeptionWithId<uint32_t>& e) {
        logAndSendStatus(client, StatusSeverity::ERROR,
                         std::string(e.what()) + " (op: " + op + ", id: " + std::to_string(e.id()) + ")");
    } catch (const std::exception& e) {
        logAndSendStatus(client, StatusSeverity::ERROR, std::string(e.what()) + " (op: " + op + ")");
    } catch (...) {
        logAndSendStatus(client, StatusSeverity::ERROR, "Failed to execute handler (op: " + op + ")");
    }
}

void ServerImpl::handleSubscribe(const nlohmann::json& payload, const ClientHandle& client) {
    {
        std::shared_lock lock(_clientsLock);
        clientRecord(client);  // a client that is gone ends the frame here
    }
    for (const auto& subscription : payload.at("subscriptions")) {
        const uint32_t subscriptionId = readId(subscription, "id");
        const uint32_t channelId = readId(subscription, "channelId");
        bool used = false;
        {
            // The live table, so an id taken by an earlier element of this frame counts too.
            std::shared_lock lock(_clientsLock);
            for (const auto& [channel, id] : clientRecord(client).channelSubscriptions) used = used || id == subscriptionId;
        }
        if (used) {
            logAndSendStatus(client, StatusSeverity::ERROR,
                             "Client subscription id " + std::to_string(subscriptionId) + " was already used; ignoring subscription");
            continue;
        }
        bool available = false;
        {
            std::shared_lock lock(_channelsLock);
            available = _channels.count(channelId) != 0;
        }
        if (!available) {
            logAndSendStatus(client, StatusSeverity::WARNING,
                             "Channel " + std::to_string(channelId) + " is not available; ignoring subscription");
            continue;
        }
        _handlers.onSubscribe(channelId, client);
        std::unique_lock lock(_clientsLock);
        clientRecord(client).channelSubscriptions.emplace(channelId, subscriptionId);
    }
}

void ServerImpl::handleUnsubscribe(const nlohmann::json& payload, const ClientHandle& client) {
    std::unordered_map<uint32_t, uint32_t> snapshot;
    {
        std::shared_lock lock(_clientsLock);
        snapshot = clientRecord(client).channelSubscriptions;
    }
    for (const auto& element : payload.at("subscriptionIds")) {
        const uint32_t subscriptionId = readId(element);
        std::optional<uint32_t> channelId;
        for (const auto& [channel, id] : snapshot) {
            if (id == subscriptionId) channelId = channel;
        }
        if (!channelId) {
            logAndSendStatus(client, StatusSeverity::WARNING,
                             "Client subscription id " + std::to_string(subscriptionId) + " did not exist; ignoring unsubscription");
            continue;
        }
        _handlers.onUnsubscribe(*channelId, client);
        std::unique_lock lock(_clientsLock);
        clientRecord(client).channelSubscriptions.erase(*channelId);
    }
}

void ServerImpl::handleClientAdvertise(const nlohmann::json& payload, const ClientHandle& client) {
    std::unique_lock publicationsLock(_clientPublicationsLock);
    auto [entry, created] = _clientPublications.try_emplace(client);
    auto& channels = entry->second;
    for (const auto& element : payload.at("channels")) {
        const uint32_t id = readId(element, "id");
        if (!created && channels.count(id) != 0) {
            logAndSendStatus(client, StatusSeverity::ERROR, "Channel " + std::to_string(id) + " was already advertised");
            continue;
        }
        const auto topic = element.at("topic").get<std::string>();
        bool whitelisted = false;
        for (const auto& pattern : _options.clientTopicPatterns) {
            if (std::regex_match(topic, pattern)) {
                whitelisted = true;
                break;
            }
        }
        if (!whitelisted) {
            logAndSendStatus(client, StatusSeverity::ERROR,
                             "Can't advertise channel " + std::to_string(id) + ", topic '" + topic + "' not whitelisted");
            continue;
        }
        ClientChannel channel{id, topic, element.at("encoding").get<std::string>(), element.at("schemaName").get<std::string>(), {}};
        _handlers.onClientAdvertise(channel, client);
        std::unique_lock clientsLock(_clientsLock);
        clientRecord(client).publishedChannelIds.insert(id);
        channels.emplace(id, std::move(channel));
    }
}

void ServerImpl::handleClientUnadvertise(const nlohmann::json& payload, const ClientHandle& client) {
    std::unique_lock publicationsLock(_clientPublicationsLock);
    const auto entry = _clientPublications.find(client);
    if (entry == _clientPublications.end()) {
        logAndSendStatus(client, StatusSeverity::ERROR, "Client has no advertised channels");
        return;
    }
    auto& channels = entry->second;
    for (const auto& element : payload.at("channelIds")) {
        const uint32_t id = readId(element);
        if (channels.count(id) == 0) continue;
        _handlers.onClientUnadvertise(id, client);
        std::unique_lock clientsLock(_clientsLock);
        auto& record = clientRecord(client);
        channels.erase(id);
        record.publishedChannelIds.erase(id);
    }
}

}  // namespace foxglove
