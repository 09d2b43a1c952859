// Channel messages with priorities and the dropping policy, the server's time, and answers to
// service calls and asset requests.

#include <nlohmann/json.hpp>

#include "remote_connection/websocket/protocol/FrameCodec.hpp"
#include "remote_connection/websocket/server/ServerImpl.hpp"

namespace foxglove {

namespace {
// One warning clock per transport kind, shared by every server of that kind in the process.
DropWarningGate& dropWarningGate(bool tls) {
    // Initialised on first use, which C++ makes thread-safe. Index 0 is the plain transport and 1
    // is TLS.
    static DropWarningGate gates[2];
    return gates[tls ? 1 : 0];
}
}  // namespace

// Asks the policy about the connection's present backlog and the size of the new payload, and
// returns true when the message is to be left out.
bool ServerImpl::dropForConnection(const ClientHandle& client, Connection& connection, size_t size, uint8_t priority) {
    if (!shouldDropMessage(_options.droppingPolicy, _options.priorityByteLimits, _options.priorityMessageLimits,
                           connection.queuedFrames(), connection.queuedBytes(), size, priority)) {
        return false;
    }
    // Limits only the warning, not the dropping: while the gate is shut, messages are dropped
    // without a log line or status.
    if (dropWarningGate(_tls).shouldWarn(dropWarningNow())) {
        logAndSendStatus(client, StatusSeverity::WARNING, "Message dropped, priority level: " + std::to_string(priority));
    }
    return true;
}

// Returns quietly when the connection or the subscription is missing, because in a broadcast both
// are ordinary cases and not errors.
void ServerImpl::deliverLocked(const ClientHandle& client, uint32_t channelId, uint64_t timestamp, SharedPayload& payload,
                               uint8_t priority) {
    const auto connection = connectionOf(client);
    if (!connection) return;
    if (dropForConnection(client, *connection, payload.size, priority)) return;
    const auto record = _clients.find(client);
    if (record == _clients.end()) return;
    const auto subscription = record->second.channelSubscriptions.find(channelId);
    if (subscription == record->second.channelSubscriptions.end()) return;
    // The viewer knows the channel by the subscription id it chose, so that number goes into the
    // header in place of the channel id.
    queueMessageData(*connection, subscription->second, timestamp, payload);
}

// The payload is a reference on purpose: the owner set here stays with the caller's variable for
// the next viewer. If 3 viewers take a 1,000,000-byte message, it is copied once and three 13-byte
// headers are made; if no viewer takes it, it is not copied at all.
void ServerImpl::queueMessageData(Connection& connection, uint32_t subscriptionId, uint64_t timestamp, SharedPayload& payload) {
    // Bytes the caller still owns are copied once, for the first viewer that takes them; every
    // later viewer's frame shares that copy and differs only in its 13-byte header.
    if (!payload.owner) payload = _framePool->copyOf(payload.data, payload.size);
    const auto header = messageDataHeader(subscriptionId, timestamp);
    try {
        connection.sendBinary(header.data(), header.size(), payload);
    } catch (const std::exception&) {
        // The connection closed meanwhile; its close handler cleans up.
    }
}

// The null owner marks the bytes as borrowed. They are copied before being queued, so the caller
// may reuse its buffer once the call returns.
void ServerImpl::broadcastMessage(uint32_t channelId, uint64_t timestamp, const uint8_t* payload, size_t size, uint8_t priority) {
    broadcastSharedMessage(channelId, timestamp, SharedPayload{nullptr, payload, size}, priority);
}

// The payload is taken by value, so replacing its owner during the loop does not affect the
// caller's object.
void ServerImpl::broadcastSharedMessage(uint32_t channelId, uint64_t timestamp, SharedPayload payload, uint8_t priority) {
    std::shared_lock lock(_clientsLock);
    for (const auto& [handle, record] : _clients) deliverLocked(handle, channelId, timestamp, payload, priority);
}

// Same checks as deliverLocked, but for a single client and with _clientsLock taken here, so it
// must not be called with that lock held.
void ServerImpl::sendMessage(const ClientHandle& client, uint32_t channelId, uint64_t timestamp, const uint8_t* payload,
                             size_t size, uint8_t priority) {
    const auto connection = connectionOf(client);
    if (!connection) return;
    if (dropForConnection(client, *connection, size, priority)) return;
    uint32_t subscriptionId = 0;
    {
        std::shared_lock lock(_clientsLock);
        const auto record = _clients.find(client);
        if (record == _clients.end()) return;
        const auto subscription = record->second.channelSubscriptions.find(channelId);
        if (subscription == record->second.channelSubscriptions.end()) return;
        // Copied out so that the lock is free while the payload is copied and queued. The shared
        // pointer in connection keeps the connection object alive meanwhile.
        subscriptionId = subscription->second;
    }
    SharedPayload bytes{nullptr, payload, size};
    queueMessageData(*connection, subscriptionId, timestamp, bytes);
}

// Skips the dropping policy and the subscriptions: every client gets the time, from a frame that
// is built once.
void ServerImpl::broadcastTime(uint64_t timestamp) {
    const auto frame = timeFrame(timestamp);
    std::shared_lock lock(_clientsLock);
    for (const auto& [handle, record] : _clients) sendBinaryFrame(handle, frame);
}

void ServerImpl::sendServiceResponse(const ClientHandle& client, const ServiceResponse& response) {
    sendBinaryFrame(client, serviceResponseFrame(response));
}

// Sent as JSON text, whereas a successful response is a binary frame. Both ids are repeated so the
// client can tell which call failed.
void ServerImpl::sendServiceFailure(const ClientHandle& client, uint32_t serviceId, uint32_t callId, const std::string& message) {
    sendJsonText(client, {{"op", "serviceCallFailure"}, {"serviceId", serviceId}, {"callId", callId}, {"message", message}});
}

// A viewer that left before its asset was ready is normal, so a missing connection or a failed
// send is not logged, unlike in sendBinaryFrame.
void ServerImpl::sendFetchAssetResponse(const ClientHandle& client, const AssetReply& reply) {
    const auto connection = connectionOf(client);
    if (!connection) return;
    try {
        connection->send(std::make_shared<const std::string>(fetchAssetResponseFrame(reply)), false);
    } catch (const std::exception&) {
    }
}

}  // namespace foxglove
