// Parameters (requests, changes, watching) and the connection graph relayed to viewers.

#include <nlohmann/json.hpp>

#include "remote_connection/websocket/protocol/FrameCodec.hpp"
#include "remote_connection/websocket/server/ServerImpl.hpp"

namespace foxglove {

namespace {
std::optional<std::string> optionalId(const nlohmann::json& payload) {
    if (!payload.contains("id")) return std::nullopt;
    return payload.at("id").get<std::string>();
}

nlohmann::json graphEntries(const MapOfSets& map, const char* idsKey) {
    auto array = nlohmann::json::array();
    for (const auto& [name, ids] : map) {
        array.push_back({{"name", name}, {idsKey, std::vector<std::string>(ids.begin(), ids.end())}});
    }
    return array;
}

bool sameSet(const std::unordered_set<std::string>& a, const std::unordered_set<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (const auto& id : a) {
        if (b.count(id) == 0) return false;
    }
    return true;
}

nlohmann::json changedEntries(const MapOfSets& updated, const MapOfSets& stored, const char* idsKey,
                              std::unordered_set<std::string>& names) {
    auto array = nlohmann::json::array();
    for (const auto& [name, ids] : updated) {
        const auto old = stored.find(name);
        if (old == stored.end() || !sameSet(old->second, ids)) {
            array.push_back({{"name", name}, {idsKey, std::vector<std::string>(ids.begin(), ids.end())}});
        }
        names.insert(name);
    }
    return array;
}
}  // namespace

bool ServerImpl::isParameterWatched(const std::string& name) const {
    for (const auto& [handle, names] : _paramWatches) {
        if (names.count(name) != 0) return true;
    }
    return false;
}

void ServerImpl::handleGetParameters(const nlohmann::json& payload, const ClientHandle& client) {
    const auto names = payload.at("parameterNames").get<std::vector<std::string>>();
    _handlers.onParameterRequest(names, optionalId(payload), client);
}

void ServerImpl::handleSetParameters(const nlohmann::json& payload, const ClientHandle& client) {
    const auto parameters = payload.at("parameters").get<std::vector<Parameter>>();
    _handlers.onParameterChange(parameters, optionalId(payload), client);
}

void ServerImpl::handleSubscribeParameterUpdates(const nlohmann::json& payload, const ClientHandle& client) {
    const auto names = payload.at("parameterNames").get<std::unordered_set<std::string>>();
    std::vector<std::string> firstWatched;
    {
        std::lock_guard lock(_paramWatchLock);
        for (const auto& name : names) {
            if (!isParameterWatched(name)) firstWatched.push_back(name);
        }
        _paramWatches[client].insert(names.begin(), names.end());
    }
    if (!firstWatched.empty()) _handlers.onParameterSubscription(firstWatched, ParameterWatchAction::SUBSCRIBE, client);
}

void ServerImpl::handleUnsubscribeParameterUpdates(const nlohmann::json& payload, const ClientHandle& client) {
    const auto names = payload.at("parameterNames").get<std::unordered_set<std::string>>();
    {
        std::lock_guard lock(_paramWatchLock);
        auto& set = _paramWatches[client];
        for (const auto& name : names) set.erase(name);
    }
    releaseUnwatchedParameters(client, names);
}

void ServerImpl::releaseUnwatchedParameters(const ClientHandle& client, const std::unordered_set<std::string>& names) {
    std::vector<std::string> unwatched;
    {
        std::lock_guard lock(_paramWatchLock);
        for (const auto& name : names) {
            if (!isParameterWatched(name)) unwatched.push_back(name);
        }
    }
    if (!_handlers.onParameterSubscription || unwatched.empty()) return;
    for (const auto& name : unwatched) log(WebSocketLogLevel::Info, "Unsubscribing from parameter '" + name + "'.");
    try {
        _handlers.onParameterSubscription(unwatched, ParameterWatchAction::UNSUBSCRIBE, client);
    } catch (const std::exception& e) {
        logAndSendStatus(client, StatusSeverity::ERROR, e.what());
    } catch (...) {
        logAndSendStatus(client, StatusSeverity::ERROR, "Failed to unsubscribe from one more more parameters");
    }
}

void ServerImpl::sendParameterValues(const ClientHandle& client, const std::vector<Parameter>& parameters,
                                     const std::optional<std::string>& requestId) {
    auto array = nlohmann::json::array();
    for (const auto& parameter : parameters) {
        if (parameter.getType() != ParameterType::NOT_SET) array.push_back(parameter);
    }
    nlohmann::json message = {{"op", "parameterValues"}, {"parameters", std::move(array)}};
    if (requestId) message["id"] = *requestId;
    sendRawText(client, jsonText(message));
}

void ServerImpl::broadcastParameterUpdates(const std::vector<Parameter>& parameters) {
    std::lock_guard lock(_paramWatchLock);
    for (const auto& [handle, names] : _paramWatches) {
        std::vector<Parameter> watched;
        for (const auto& parameter : parameters) {
            if (names.count(parameter.getName()) != 0) watched.push_back(parameter);
        }
        if (!watched.empty()) sendParameterValues(handle, watched, std::nullopt);
    }
}

void ServerImpl::handleSubscribeConnectionGraph(const ClientHandle& client) {
    // The client is looked up first, so a client that is gone leaves the count alone.
    {
        std::unique_lock lock(_clientsLock);
        clientRecord(client).watchesGraph = true;
    }
    bool first = false;
    {
        std::unique_lock lock(_graphLock);
        first = ++_graph.watcherCount == 1;
    }
    if (first) {
        log(WebSocketLogLevel::Info, "Subscribing to connection graph updates.");
        _handlers.onGraphSubscription(true);
    }
    nlohmann::json message;
    {
        std::shared_lock lock(_graphLock);
        message = {{"op", "connectionGraphUpdate"},
                   {"publishedTopics", graphEntries(_graph.publishedTopics, "publisherIds")},
                   {"subscribedTopics", graphEntries(_graph.subscribedTopics, "subscriberIds")},
                   {"advertisedServices", graphEntries(_graph.advertisedServices, "providerIds")},
                   {"removedTopics", nlohmann::json::array()},
                   {"removedServices", nlohmann::json::array()}};
    }
    sendRawText(client, jsonText(message));
}

void ServerImpl::handleUnsubscribeConnectionGraph(const ClientHandle& client) {
    bool wasWatching = false;
    {
        std::unique_lock lock(_clientsLock);
        auto& record = clientRecord(client);
        wasWatching = record.watchesGraph;
        record.watchesGraph = false;
    }
    if (!wasWatching) {
        logAndSendStatus(client, StatusSeverity::ERROR, "Client was not subscribed to connection graph updates");
        return;
    }
    bool last = false;
    {
        std::unique_lock lock(_graphLock);
        last = --_graph.watcherCount == 0;
    }
    if (last) {
        log(WebSocketLogLevel::Info, "Unsubscribing from connection graph updates.");
        _handlers.onGraphSubscription(false);
    }
}

void ServerImpl::updateConnectionGraph(const MapOfSets& published, const MapOfSets& subscribed, const MapOfSets& services) {
    std::unordered_set<std::string> newTopics, newServices, knownTopics, knownServices;
    nlohmann::json publishedDiff, subscribedDiff, servicesDiff;
    {
        std::unique_lock lock(_graphLock);
        publishedDiff = changedEntries(published, _graph.publishedTopics, "publisherIds", newTopics);
        subscribedDiff = changedEntries(subscribed, _graph.subscribedTopics, "subscriberIds", newTopics);
        servicesDiff = changedEntries(services, _graph.advertisedServices, "providerIds", newServices);
        for (const auto& [name, ids] : _graph.publishedTopics) knownTopics.insert(name);
        for (const auto& [name, ids] : _graph.subscribedTopics) knownTopics.insert(name);
        for (const auto& [name, ids] : _graph.advertisedServices) knownServices.insert(name);
        _graph.publishedTopics = published;
        _graph.subscribedTopics = subscribed;
        _graph.advertisedServices = services;
    }
    std::vector<std::string> removedTopics, removedServices;
    for (const auto& name : knownTopics) {
        if (newTopics.count(name) == 0) removedTopics.push_back(name);
    }
    for (const auto& name : knownServices) {
        if (newServices.count(name) == 0) removedServices.push_back(name);
    }
    if (publishedDiff.empty() && subscribedDiff.empty() && servicesDiff.empty() && removedTopics.empty() &&
        removedServices.empty()) {
        return;
    }
    const auto text = jsonText({{"op", "connectionGraphUpdate"},
                                {"publishedTopics", publishedDiff},
                                {"subscribedTopics", subscribedDiff},
                                {"advertisedServices", servicesDiff},
                                {"removedTopics", removedTopics},
                                {"removedServices", removedServices}});
    std::shared_lock lock(_clientsLock);
    for (const auto& [handle, record] : _clients) {
        if (!record.watchesGraph) continue;
        const auto connection = connectionOf(handle);
        if (!connection) throw std::runtime_error("Bad Connection");
        connection->send(std::make_shared<const std::string>(text), true);
    }
}

}  // namespace foxglove
