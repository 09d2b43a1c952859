// Advertising channels and services, status messages, and the per-client sending functions
// every other operation uses.

#include <nlohmann/json.hpp>

#include "remote_connection/websocket/protocol/FrameCodec.hpp"
#include "remote_connection/websocket/server/ServerImpl.hpp"

namespace foxglove {

// Turns a failed conversion to JSON text into a log entry. Neither this function nor the two below
// let a std::exception out, so a loop over all clients goes on to the next one when a single
// client fails.
void ServerImpl::sendJsonText(const ClientHandle& client, const nlohmann::json& value) {
    try {
        sendRawText(client, jsonText(value));
    } catch (const std::exception& e) {
        log(WebSocketLogLevel::Error, e.what());
    }
}

// Sends text that is already serialised, which lets a broadcast convert its JSON once and reuse
// the result for every client. The final argument of send marks the frame as text; sendBinaryFrame
// passes false.
void ServerImpl::sendRawText(const ClientHandle& client, const std::string& text) {
    try {
        const auto connection = connectionOf(client);
        // Thrown only to reach the catch below, so a client that has gone and a send that fails
        // are reported in the same way.
        if (!connection) throw std::runtime_error("Bad Connection");
        connection->send(std::make_shared<const std::string>(text), true);
    } catch (const std::exception& e) {
        log(WebSocketLogLevel::Error, e.what());
    }
}

// Takes the bytes by value so that a caller with a temporary gives up its buffer without a copy; a
// caller that reuses one frame for several clients pays one copy for each.
void ServerImpl::sendBinaryFrame(const ClientHandle& client, std::string bytes) {
    try {
        const auto connection = connectionOf(client);
        if (!connection) throw std::runtime_error("Bad Connection");
        connection->send(std::make_shared<const std::string>(std::move(bytes)), false);
    } catch (const std::exception& e) {
        log(WebSocketLogLevel::Error, e.what());
    }
}

// The level travels as a number, and the "id" key is left out entirely when the status has none.
// An id is what removeStatus later uses to refer to the message.
void ServerImpl::sendStatusToClient(const ClientHandle& client, const Status& status) {
    nlohmann::json message = {{"op", "status"}, {"level", uint8_t(status.level)}, {"message", status.message}};
    if (status.id) message["id"] = *status.id;
    sendJsonText(client, message);
}

// Reports one problem to both sides: the log line is prefixed with the client's endpoint, while
// the client gets the bare message. Levels other than INFO and WARNING are logged as errors.
void ServerImpl::logAndSendStatus(const ClientHandle& client, StatusSeverity level, const std::string& message,
                                  const std::optional<std::string>& id) {
    const std::string line = endpointText(client) + ": " + message;
    switch (level) {
        case StatusSeverity::INFO: log(WebSocketLogLevel::Info, line); break;
        case StatusSeverity::WARNING: log(WebSocketLogLevel::Warn, line); break;
        default: log(WebSocketLogLevel::Error, line); break;
    }
    sendStatusToClient(client, Status{level, message, id});
}

// Returns the new ids in the order of the input. With the counter at 4, two channels get ids 5 and
// 6. The counter is raised before use, so the first id is 1 and the 0 in the trial conversion
// belongs to no registered channel.
std::vector<uint32_t> ServerImpl::advertiseChannels(const std::vector<ChannelWithoutId>& channels) {
    if (channels.empty()) return {};
    // A channel that cannot be written as JSON would break the greeting of every later viewer:
    // refuse the whole list before anything is registered.
    for (const auto& channel : channels) {
        try {
            jsonText(nlohmann::json(Channel(0, channel)));
        } catch (const std::exception& e) {
            throw std::invalid_argument("Cannot advertise channel '" + channel.topic + "': " + e.what());
        }
    }
    std::vector<uint32_t> ids;
    auto array = nlohmann::json::array();
    {
        // Covers only the registration. It is released before the clients are locked, so these two
        // locks are never held together here.
        std::unique_lock lock(_channelsLock);
        for (const auto& input : channels) {
            const uint32_t id = ++_channelCounter;
            ids.push_back(id);
            Channel channel(id, input);
            // Copied into the announcement first, because the next line moves the channel into the
            // table.
            array.push_back(channel);
            _channels.emplace(id, std::move(channel));
        }
    }
    const auto text = jsonText({{"op", "advertise"}, {"channels", std::move(array)}});
    // Shared access is enough, since sending leaves the client records unchanged; the lock keeps
    // clients from being added or removed during the loop.
    std::shared_lock lock(_clientsLock);
    for (const auto& [handle, record] : _clients) sendRawText(handle, text);
    return ids;
}

// Removes the channels from the table before telling anyone, so a viewer that connects from then
// on is not greeted with them. Ids that are not registered are ignored by erase but still appear
// in the announcement.
void ServerImpl::unadvertiseChannels(const std::vector<uint32_t>& channelIds) {
    if (channelIds.empty()) return;
    {
        std::unique_lock lock(_channelsLock);
        for (auto id : channelIds) _channels.erase(id);
    }
    const auto text = jsonText({{"op", "unadvertise"}, {"channelIds", channelIds}});
    // Exclusive, unlike in advertiseChannels, because the loop also edits each client's
    // subscriptions. Once they are gone, deliverLocked and sendMessage find no subscription for
    // these channels and send nothing.
    std::unique_lock lock(_clientsLock);
    for (auto& [handle, record] : _clients) {
        for (auto id : channelIds) record.channelSubscriptions.erase(id);
        sendRawText(handle, text);
    }
}

// Tries the JSON conversion of the whole list before taking any lock, as advertiseChannels does,
// and returns ids in input order. Service ids come from their own counter, so a service and a
// channel may have the same number.
std::vector<uint32_t> ServerImpl::advertiseServices(const std::vector<ServiceWithoutId>& services) {
    if (services.empty()) return {};
    for (const auto& service : services) {
        try {
            jsonText(nlohmann::json(Service(0, service)));
        } catch (const std::exception& e) {
            throw std::invalid_argument("Cannot advertise service '" + service.name + "': " + e.what());
        }
    }
    // Held until the announcement has gone to all clients, so that concurrent service
    // announcements leave in the order in which the table changed. _clientsLock is taken second,
    // here and in unadvertiseServices; nesting them the other way round elsewhere could deadlock.
    std::unique_lock servicesLock(_servicesLock);
    std::vector<uint32_t> ids;
    auto array = nlohmann::json::array();
    for (const auto& service : services) {
        // The request may be described in either of two forms, and one is enough; the same goes
        // for the response below.
        if (!service.request && !service.requestSchema) {
            throw std::runtime_error("Invalid service definition: Either `request` or `requestSchema` must be defined");
        }
        if (!service.response && !service.responseSchema) {
            throw std::runtime_error("Invalid service definition: Either `response` or `responseSchema` must be defined");
        }
        const uint32_t id = ++_serviceCounter;
        _services.emplace(id, service);
        ids.push_back(id);
        array.push_back(Service(id, service));
    }
    const auto text = jsonText({{"op", "advertiseServices"}, {"services", std::move(array)}});
    std::shared_lock clientsLock(_clientsLock);
    for (const auto& [handle, record] : _clients) sendRawText(handle, text);
    return ids;
}

void ServerImpl::unadvertiseServices(const std::vector<uint32_t>& serviceIds) {
    std::unique_lock servicesLock(_servicesLock);
    std::vector<uint32_t> removed;
    for (auto id : serviceIds) {
        // Only ids that were really registered are announced. For the input 3, 3, 9 with just
        // service 3 present, clients are told about 3 once, and if nothing was removed they hear
        // nothing.
        if (_services.erase(id) != 0) removed.push_back(id);
    }
    if (removed.empty()) return;
    const auto text = jsonText({{"op", "unadvertiseServices"}, {"serviceIds", removed}});
    std::shared_lock clientsLock(_clientsLock);
    for (const auto& [handle, record] : _clients) sendRawText(handle, text);
}

// Goes to every connected client but is not logged, in contrast to logAndSendStatus.
void ServerImpl::sendStatus(const Status& status) {
    std::shared_lock lock(_clientsLock);
    for (const auto& [handle, record] : _clients) sendStatusToClient(handle, status);
}

void ServerImpl::removeStatus(const std::vector<std::string>& statusIds) {
    std::shared_lock lock(_clientsLock);
    for (const auto& [handle, record] : _clients) {
        sendJsonText(handle, {{"op", "removeStatus"}, {"statusIds", statusIds}});
    }
}

// Exact, case-sensitive comparison. The options are const after construction, so no lock is
// needed.
bool ServerImpl::capabilityEnabled(const std::string& capability) const {
    for (const auto& c : _options.capabilities) {
        if (c == capability) return true;
    }
    return false;
}

// The reference is valid only while the caller holds _clientsLock, because onConnectionClose may
// erase the record as soon as the lock is free.
ClientRecord& ServerImpl::clientRecord(const ClientHandle& client) {
    const auto it = _clients.find(client);
    if (it == _clients.end()) throw std::out_of_range("invalid map<K, T> key");
    return it->second;
}

}  // namespace foxglove
